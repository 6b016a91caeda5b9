// Where a task's copy goes and whose it is: two copies compared by the place their paths reach
// and by their names as the destination compares them.
#include "CopyFolderOwner.h"

#include "CopyDescriptors.h"
#include "SameNames.h"

#include "fw/core.h"
#include "fw/folderitem.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace backup {
namespace {

using detail::Fd;
using detail::FileId;
using detail::idOf;
namespace stdfs = std::filesystem;

// How many tasks' places are looked at at once: a share that answers slowly answers several looks
// in the time of one.
constexpr int kLookThreads = 16;

// The name a task's copy takes in its destination folder: its source's own (a link named as the
// source gives its own name), as the copy engine names it.
std::string copyNameOf(const std::string &src)
{
    return fw::FolderItem{src}.Name();
}

// The path of a task's copy as the task names it, as the run's log lines name it.
std::string copyPathOf(const std::string &dst, const std::string &name)
{
    return fw::PathInFolder(fw::FolderItem{dst}.ShellPath(), name);
}

// The path as the file system has it: absolute, its links, "." and ".." resolved, and each name
// as its folder lists it (a drive that folds case reaches its entry `Documents` by `documents`
// too). What of it does not exist stays as written, normalised.
std::string listedPath(const std::string &path)
{
    std::error_code error;
    const stdfs::path absolute = stdfs::absolute(path, error);
    stdfs::path resolved = stdfs::weakly_canonical(absolute, error);
    if (error)
        resolved = absolute.lexically_normal();
    std::string out;
    Fd folder{::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (const stdfs::path &part : resolved.relative_path()) {
        std::string name = part.string();
        if (name.empty() || name == ".")
            continue; // a trailing "/"
        struct stat st
        {
        };
        if (folder && ::fstatat(folder.get(), name.c_str(), &st, 0) == 0) {
            detail::ListedNames listed{folder.get()};
            if (const auto asListed = listed.ListedInstead(name))
                name = *asListed;
            folder = S_ISDIR(st.st_mode) ? Fd{::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}
                                         : Fd{};
        } else {
            folder = Fd{};
        }
        out += "/" + name;
    }
    return out.empty() ? "/" : out;
}

// The path as stored, absolute and normalised, as a destination that is away is taken: nothing
// of it is looked at.
std::string textPath(const std::string &path)
{
    std::error_code error;
    const stdfs::path absolute = stdfs::absolute(path, error).lexically_normal();
    std::string out;
    for (const stdfs::path &part : absolute.relative_path()) {
        const std::string name = part.string();
        if (!name.empty() && name != ".")
            out += "/" + name;
    }
    return out.empty() ? "/" : out;
}

// Where a path leads: the entry it reaches, when there is one, and its path as listed, each looked
// at when first needed and then once. A place that is not looked at (its task's places did not
// answer) reaches nothing and is its path as stored.
class Place
{
  public:
    Place() = default;
    Place(std::string path, bool looks) : path_{std::move(path)}, looks_{looks} {}
    // A place whose path is already as listed (or as stored, for one not looked at).
    static Place Listed(std::string path, bool looks)
    {
        Place place{std::move(path), looks};
        place.listed_ = place.path_;
        return place;
    }

    const std::optional<FileId> &Id()
    {
        reach();
        return id_;
    }
    bool Folder()
    {
        reach();
        return folder_;
    }
    const std::string &Path()
    {
        if (!listed_)
            listed_ = looks_ ? listedPath(path_) : textPath(path_);
        return *listed_;
    }
    // The path as stored, nothing of it looked at.
    const std::string &StoredPath()
    {
        if (!stored_)
            stored_ = looks_ ? textPath(path_) : Path();
        return *stored_;
    }
    bool Looks() const { return looks_; }
    // Everything looked at now.
    void LookNow()
    {
        reach();
        Path();
    }

  private:
    void reach()
    {
        if (reached_)
            return;
        reached_ = true;
        std::string path = path_;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back(); // a trailing "/" asks for a folder; the place is the entry
        // The entry's identity and kind as the look-up that found it tells them: a share is not
        // asked for its attributes once more (one request, not two, for each place).
        struct statx st
        {
        };
        if (looks_ && ::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) == 0) {
            id_ = FileId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
            folder_ = S_ISDIR(st.stx_mode);
        }
    }

    std::string path_;
    bool looks_ = true;
    bool reached_ = false;
    std::optional<FileId> id_;
    bool folder_ = false;
    std::optional<std::string> listed_, stored_;
};

// Two paths lead to one place: the same entry, whichever way they reach it (a link, "..", a bind
// mount); where one of them reaches nothing (a drive that is away), the same path once resolved;
// where one of them was not looked at (its links not resolved), also the same path as stored.
bool samePlace(Place &a, Place &b)
{
    if (a.Id() && b.Id())
        return *a.Id() == *b.Id();
    return a.Path() == b.Path() || ((!a.Looks() || !b.Looks()) && a.StoredPath() == b.StoredPath());
}

// Whether the destination folder `folder` keeps the names a and b as one entry: the same name, or
// names that differ in case or accents alone where the folder folds them (asked of the entries
// they lead to, or of the folder when neither leads to one). A folder that is not there (a drive
// that is away) or not looked at (`looks` false) may fold them.
bool oneEntry(const std::string &folder, bool looks, const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    if (detail::FoldedName(a) != detail::FoldedName(b))
        return false;
    const Fd dir = looks ? detail::openPathFolder(folder) : Fd{};
    if (!dir)
        return true;
    struct stat st
    {
    };
    const bool hasA = ::fstatat(dir.get(), a.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int errA = hasA ? 0 : errno;
    const bool hasB = ::fstatat(dir.get(), b.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int errB = hasB ? 0 : errno;
    detail::ListedNames listed{dir.get()};
    if (hasA && hasB) {
        // The entry each name leads to is the one the folder lists it under.
        return listed.ListedInstead(a).value_or(a) == listed.ListedInstead(b).value_or(b);
    }
    if (hasA || hasB)
        return (hasA ? errB : errA) != ENOENT; // one name reaches nothing where the other has its entry
    return listed.FoldsNames();
}

// The entry of the source folder `folder` whose copy in the destination folder `dst` is `name`:
// the entry of that name, or of a name the destination keeps as the same entry (dstLooks: the
// destination may be looked at).
std::optional<std::string> entryCopiedAs(const std::string &folder, const std::string &name, const std::string &dst,
                                         bool dstLooks)
{
    struct stat st
    {
    };
    if (::lstat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    const Fd dir = detail::openPathFolder(folder);
    DIR *listing = dir ? detail::openListing(dir.get()) : nullptr;
    if (listing == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    const std::string key = detail::FoldedName(name);
    while (const dirent *e = ::readdir(listing)) {
        if (detail::FoldedName(e->d_name) == key && oneEntry(dst, dstLooks, name, e->d_name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// A path by its names, each folded as a destination that folds names may take it (FoldedName).
using FoldedPath = std::vector<std::string>;

FoldedPath foldedPathOf(const stdfs::path &path)
{
    FoldedPath names;
    for (const stdfs::path &part : path.relative_path()) {
        const std::string name = part.string();
        if (!name.empty() && name != ".")
            names.push_back(detail::FoldedName(name));
    }
    return names;
}

// Whether `inner` is `outer` or lies below it, by their names.
bool atOrBelow(const FoldedPath &inner, const FoldedPath &outer)
{
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

// Whether a and b lead to one entry: the same text, or the same entry whichever way they reach it
// (each looked at where its `looks` says so).
bool sameEntry(const std::string &a, bool aLooks, const std::string &b, bool bLooks)
{
    if (a == b)
        return true;
    Place placeA{a, aLooks}, placeB{b, bLooks};
    return samePlace(placeA, placeB);
}

// The copy of a task: what its stored paths tell by their text, and what they reach, looked at
// when first needed and then once (not at all when `looks` is false: a task whose places did not
// answer is taken by its paths, as a destination that is away).
class CopyOf
{
  public:
    // resolved: this task's destination is also taken with its links resolved for the text
    // comparisons (the task being checked; its own paths are looked at anyway).
    CopyOf(TaskCopy task, bool resolved, bool looks)
        : task_{std::move(task)}, looks_{looks}, name_{copyNameOf(task_.src)}
    {
        if (None())
            return;
        folded_ = detail::FoldedName(name_);
        path_ = copyPathOf(task_.dst, name_);
        destination_ = Place{task_.dst, looks};
        copyFolder_ = Place{path_, looks};
        std::error_code error;
        const stdfs::path absolute = stdfs::absolute(task_.dst, error).lexically_normal();
        destinations_.push_back(foldedPathOf(absolute));
        if (resolved && looks) {
            const stdfs::path canonical = stdfs::weakly_canonical(absolute, error);
            if (!error && foldedPathOf(canonical) != destinations_.front())
                destinations_.push_back(foldedPathOf(canonical));
        }
        for (FoldedPath copy : destinations_) {
            copy.push_back(folded_);
            copyFolders_.push_back(std::move(copy));
        }
    }

    // A task without a source or destination has no copy.
    bool None() const { return name_.empty() || task_.dst.empty(); }
    const TaskCopy &Task() const { return task_; }
    bool Looks() const { return looks_; }
    const std::string &Name() const { return name_; }
    // The copy's name as a destination that folds names may take it.
    const std::string &Folded() const { return folded_; }
    // The copy's path as the task names it.
    const std::string &Path() const { return path_; }

    // Whether the text of this task's destination lies at or below the copy folder of `outer`.
    bool MayLieInside(const CopyOf &outer) const
    {
        for (const FoldedPath &destination : destinations_)
            for (const FoldedPath &copy : outer.copyFolders_)
                if (atOrBelow(destination, copy))
                    return true;
        return false;
    }
    // Whether comparing this copy with `other` may need a look at what their paths reach.
    bool MayShareWith(const CopyOf &other) const
    {
        return !None() && !other.None() &&
               (folded_ == other.folded_ || MayLieInside(other) || other.MayLieInside(*this));
    }

    // Where the destination leads.
    Place &Destination() { return destination_; }
    // Where the copy folder leads: the entry its path reaches as it is named (a folder bound there,
    // a link), and its names as listed.
    Place &CopyFolder() { return copyFolder_; }
    // Everything of this task's own places looked at now (the task checked, whose copy is then
    // compared with every other task's).
    void LookNow()
    {
        if (None())
            return;
        destination_.LookNow();
        copyFolder_.LookNow();
    }

  private:
    TaskCopy task_;
    bool looks_;
    std::string name_, folded_, path_;
    // The destination by its text (and its links resolved), and the copy folder likewise.
    std::vector<FoldedPath> destinations_, copyFolders_;
    Place destination_, copyFolder_;
};

// Whether the copy of `inner` lands inside the copy folder of `outer`, on its copy of an entry of
// its source: where it lands, as inner names it, what of inner's source is copied there and that
// entry of outer's source. Only the folders up from inner's destination are looked at.
std::optional<SharedCopy> landsInside(CopyOf &inner, CopyOf &outer)
{
    Place &outerCopy = outer.CopyFolder();
    if (!outerCopy.Id() || !outerCopy.Folder())
        return std::nullopt;
    stdfs::path at = inner.Destination().Path();
    std::vector<std::string> below; // the names from `at` down to inner's destination, innermost first
    for (;;) {
        Place here = Place::Listed(at.string(), inner.Looks());
        if (samePlace(here, outerCopy)) {
            std::string folder = outer.Task().src;
            for (auto it = below.rbegin(); it != below.rend(); ++it)
                folder += "/" + *it;
            const auto entry = entryCopiedAs(folder, inner.Name(), inner.Task().dst, inner.Looks());
            if (!entry)
                return std::nullopt;
            return SharedCopy{{}, inner.Path(), inner.Task().src, folder + "/" + *entry};
        }
        if (!at.has_relative_path())
            return std::nullopt;
        below.push_back(at.filename().string());
        at = at.parent_path();
    }
}

// Whether the copies of two tasks share a place: where, and what of each task's source would be
// copied there. The same entry copied to one place by both (a task of one folder run daily as an
// incremental and weekly as a full backup) writes the same names with the same content: no
// sharing.
std::optional<SharedCopy> sharedWith(CopyOf &mine, CopyOf &theirs)
{
    if (!mine.MayShareWith(theirs))
        return std::nullopt;
    std::optional<SharedCopy> shared;
    if (mine.Folded() == theirs.Folded()) {
        // Copies of one name, in one destination or in folders that lead to one (a folder bound
        // at the other's copy folder).
        Place &myCopy = mine.CopyFolder();
        Place &theirCopy = theirs.CopyFolder();
        const bool oneFolder = (samePlace(mine.Destination(), theirs.Destination()) &&
                                oneEntry(mine.Destination().Path(), mine.Looks(), mine.Name(), theirs.Name())) ||
                               (myCopy.Id() && theirCopy.Id() && *myCopy.Id() == *theirCopy.Id());
        if (oneFolder)
            shared = SharedCopy{{}, mine.Path(), mine.Task().src, theirs.Task().src};
    }
    if (!shared && mine.MayLieInside(theirs))
        shared = landsInside(mine, theirs);
    if (!shared && theirs.MayLieInside(mine)) {
        if (const auto around = landsInside(theirs, mine))
            shared = SharedCopy{{}, around->path, around->theirs, around->mine};
    }
    if (!shared || sameEntry(shared->mine, mine.Looks(), shared->theirs, theirs.Looks()))
        return std::nullopt;
    shared->other = theirs.Task();
    return shared;
}

// The tasks of `db` that `where` names, with `id` bound to it, by id.
std::vector<TaskCopy> readTasks(fw::Database &db, const std::string &where, long long id)
{
    std::vector<TaskCopy> tasks;
    auto rs = db.SQLSelect("select t_id, t_name, t_src, t_dst from task where " + where + " order by t_id", {id});
    if (!rs)
        return tasks;
    for (; !rs->EOF(); rs->MoveNext())
        tasks.push_back({rs->IdxField(1).IntegerValue(), rs->IdxField(2).StringValue(), rs->IdxField(3).StringValue(),
                         rs->IdxField(4).StringValue()});
    rs->Close();
    return tasks;
}

// The looks at places that outlived the check that started them (a share that does not answer):
// a later check takes those places by their paths at once, and starts no look that would wait as
// long, until that look has returned. Never destroyed: the looks may outlive everything else.
class OverdueLooks
{
  public:
    // One look at the places of a task, shared by the check and the thread that looks.
    struct Look
    {
        explicit Look(std::string placesKey) : key{std::move(placesKey)} {}
        const std::string key;
        bool started = false, ended = false, gaveUp = false, overdue = false; // under the lock
    };

    static OverdueLooks &Get()
    {
        static auto *looks = new OverdueLooks;
        return *looks;
    }

    // The key of the places of `task`.
    static std::string KeyOf(const TaskCopy &task) { return task.src + '\n' + task.dst; }

    // Whether a look at the places of this key outlived its check and is under way still.
    bool Pending(const std::string &key)
    {
        const std::lock_guard lock{m_};
        return keys_.count(key) != 0;
    }
    // Called by the thread that looks, when it starts and when it has returned.
    void Started(Look &look)
    {
        const std::lock_guard lock{m_};
        look.started = true;
        if (look.gaveUp)
            markOverdue(look); // taken up just as its check gave up on it
    }
    void Ended(Look &look)
    {
        const std::lock_guard lock{m_};
        look.ended = true;
        if (look.overdue && --keys_[look.key] == 0)
            keys_.erase(look.key);
    }
    // Called by the check that gave up on a look: one that started and has not returned is overdue.
    void GaveUp(Look &look)
    {
        const std::lock_guard lock{m_};
        look.gaveUp = true;
        if (look.started && !look.ended)
            markOverdue(look);
    }

  private:
    void markOverdue(Look &look)
    {
        if (!look.overdue) {
            look.overdue = true;
            ++keys_[look.key];
        }
    }

    std::mutex m_;
    std::map<std::string, int> keys_;
};

// Runs `look` off the window's thread as the look at the places of `task`: the jobs of one round,
// and what each one's look became.
class LookRound
{
  public:
    void Add(const TaskCopy &task, std::function<void()> look)
    {
        auto state = std::make_shared<OverdueLooks::Look>(OverdueLooks::KeyOf(task));
        looks_.push_back(state);
        jobs_.emplace_back([state, look = std::move(look)] {
            auto &overdue = OverdueLooks::Get();
            overdue.Started(*state);
            struct End
            {
                OverdueLooks::Look &look;
                ~End() { OverdueLooks::Get().Ended(look); }
            } end{*state};
            look();
        });
    }
    // Runs the looks, waiting at most ms; for each one, whether it returned in time.
    std::vector<bool> Run(int ms, const std::function<bool()> &giveUp)
    {
        std::vector<bool> returned = fw::RunOffMainThreadFor(std::move(jobs_), ms, kLookThreads, giveUp);
        jobs_.clear();
        for (std::size_t i = 0; i < looks_.size(); ++i)
            if (!returned[i])
                OverdueLooks::Get().GaveUp(*looks_[i]);
        return returned;
    }

  private:
    std::vector<std::shared_ptr<OverdueLooks::Look>> looks_;
    std::vector<std::function<void()>> jobs_;
};

using SteadyClock = std::chrono::steady_clock;

// The time left of the check's wait that began at `start`.
int msLeft(SteadyClock::time_point start)
{
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    return static_cast<int>(std::max<long long>(0, kOtherPlacesWaitMs - spent));
}

// The first of `others` whose copy goes where that of `task` would, and the tasks whose places
// did not answer in time. The task's own places are looked at first, then every other task's
// whose copy its text leaves possibly shared, several at once; a task not answered by the end of
// the wait, or whose look from an earlier check is under way still, is compared by its paths.
CopyFolderCheck firstSharing(const TaskCopy &task, const std::vector<TaskCopy> &others,
                             const std::function<bool()> &giveUp)
{
    CopyFolderCheck check;
    if (others.empty() || CopyOf{task, false, false}.None())
        return check;
    const auto start = SteadyClock::now();
    auto &overdue = OverdueLooks::Get();

    // The task's own places, looked at once for all the comparisons.
    std::optional<CopyOf> mine;
    if (!overdue.Pending(OverdueLooks::KeyOf(task))) {
        auto looked = std::make_shared<std::optional<CopyOf>>();
        LookRound own;
        own.Add(task, [looked, task] {
            CopyOf copy{task, true, true};
            copy.LookNow();
            *looked = std::move(copy);
        });
        if (own.Run(msLeft(start), giveUp).front())
            mine = std::move(*looked);
    }
    if (!mine) {
        mine.emplace(task, false, false);
        check.unanswered.push_back(task);
    }

    // Every other task whose copy may go where this one's does, compared on a thread of its own.
    std::vector<std::optional<SharedCopy>> found(others.size());
    std::vector<std::size_t> looked;
    std::vector<std::shared_ptr<std::optional<SharedCopy>>> answers;
    LookRound round;
    auto snapshot = std::make_shared<const CopyOf>(*mine);
    for (std::size_t i = 0; i < others.size(); ++i) {
        CopyOf theirs{others[i], false, false};
        if (!mine->MayShareWith(theirs))
            continue;
        if (!mine->Looks() || overdue.Pending(OverdueLooks::KeyOf(others[i]))) {
            found[i] = sharedWith(*mine, theirs);
            if (mine->Looks())
                check.unanswered.push_back(others[i]);
            continue;
        }
        auto answer = std::make_shared<std::optional<SharedCopy>>();
        round.Add(others[i], [snapshot, other = others[i], answer] {
            CopyOf me = *snapshot;
            CopyOf them{other, false, true};
            *answer = sharedWith(me, them);
        });
        looked.push_back(i);
        answers.push_back(std::move(answer));
    }
    const std::vector<bool> returned = round.Run(msLeft(start), giveUp);
    for (std::size_t j = 0; j < looked.size(); ++j) {
        const std::size_t i = looked[j];
        if (returned[j]) {
            found[i] = std::move(*answers[j]);
        } else {
            CopyOf theirs{others[i], false, false};
            found[i] = sharedWith(*mine, theirs);
            check.unanswered.push_back(others[i]);
        }
    }
    std::sort(check.unanswered.begin(), check.unanswered.end(),
              [](const TaskCopy &a, const TaskCopy &b) { return a.id < b.id; });
    for (auto &shared : found) {
        if (shared) {
            check.shared = std::move(shared);
            break;
        }
    }
    return check;
}

// "a", "a and b", "a, b and c"; past kNamed names, the rest counted.
constexpr std::size_t kNamed = 5;

std::string namesText(const std::vector<std::string> &names, const std::string &more)
{
    std::vector<std::string> shown(names.begin(), names.begin() + std::min(names.size(), kNamed));
    if (names.size() > shown.size())
        shown.push_back(std::to_string(names.size() - shown.size()) + more);
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i)
        out += (i == 0 ? "" : i + 1 == shown.size() ? " and " : ", ") + shown[i];
    return out;
}

} // namespace

CopyFolderCheck CopyFolderKeptBy(fw::Database &db, const TaskCopy &task)
{
    return firstSharing(task, readTasks(db, "t_id < ?", task.id), {});
}

std::string CopyFolderKeptLine(const SharedCopy &shared)
{
    struct stat st
    {
    };
    const bool folder = ::stat(shared.mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return std::string{folder ? "Output folder[" : "Output file["} + shared.path + "] holds the copy of [" +
           shared.theirs + "] of task#" + std::to_string(shared.other.id) + " [" + shared.other.name +
           "]: two tasks cannot share a copy folder, nothing copied. Choose another destination folder for one of "
           "them";
}

std::string CopyFolderUnansweredLine(const std::vector<TaskCopy> &unanswered)
{
    if (unanswered.size() == 1) {
        const TaskCopy &task = unanswered.front();
        return "Destination folder[" + task.dst + "] of task#" + std::to_string(task.id) + " [" + task.name +
               "] does not answer: whether the copies share a folder is told by their paths alone";
    }
    std::vector<std::string> names;
    for (const TaskCopy &task : unanswered)
        names.push_back("task#" + std::to_string(task.id) + " [" + task.name + "]");
    return "Destination folders of " + namesText(names, " more tasks") +
           " do not answer: whether the copies share a folder is told by their paths alone";
}

CopyFolderCheck CopyFolderSaveCheck(fw::Database &db, const TaskCopy &task, const std::function<bool()> &giveUp)
{
    const std::vector<TaskCopy> stored = readTasks(db, "t_id = ?", task.id);
    const bool keepsItsPaths = !stored.empty() && stored.front().src == task.src && stored.front().dst == task.dst;
    return firstSharing(task, readTasks(db, keepsItsPaths ? "t_id < ?" : "t_id <> ?", task.id), giveUp);
}

std::string CopyFolderRefusal(const SharedCopy &shared)
{
    return "The copy of [" + shared.mine + "] would go to [" + shared.path + "], where the task \"" +
           shared.other.name + "\" keeps its copy of [" + shared.theirs +
           "].\nTwo tasks cannot share a copy folder: choose another destination folder, or a source folder of "
           "another name.";
}

std::string CopyFolderUnansweredNote(const std::vector<TaskCopy> &unanswered)
{
    if (unanswered.size() == 1) {
        const TaskCopy &task = unanswered.front();
        return "The destination folder [" + task.dst + "] of the task \"" + task.name +
               "\" does not answer: whether the copies share a folder was told by their paths alone.";
    }
    std::vector<std::string> names;
    for (const TaskCopy &task : unanswered)
        names.push_back("\"" + task.name + "\"");
    return "The destination folders of the tasks " + namesText(names, " more") +
           " do not answer: whether the copies share a folder was told by their paths alone.";
}

} // namespace backup
