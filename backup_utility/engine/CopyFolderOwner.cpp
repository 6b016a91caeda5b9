// Where a task's copy goes and whose it is: two copies compared by the place their paths reach
// and by their names as the destination compares them.
#include "CopyFolderOwner.h"

#include "CopyDescriptors.h"
#include "SameNames.h"

#include "fw/folderitem.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace backup {
namespace {

using detail::Fd;
using detail::FileId;
using detail::idOf;
namespace stdfs = std::filesystem;

// The name a task's copy takes in its destination folder: its source's own (a link named as the
// source gives its own name), as the copy engine names it.
std::string copyNameOf(const std::string &src)
{
    return fw::FolderItem{src}.Name();
}

// The path of a task's copy as the task names it, as the run's log lines name it.
std::string copyPathOf(const std::string &dst, const std::string &name)
{
    const std::string folder = fw::FolderItem{dst}.ShellPath();
    return (folder == "/" ? std::string{} : folder) + "/" + name;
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

// Where a path leads: its path as listed, and the entry it reaches when there is one.
struct Place
{
    std::string path;
    std::optional<FileId> id;
    bool folder = false;
};

Place placeAt(std::string listed)
{
    Place place{std::move(listed), std::nullopt, false};
    struct stat st
    {
    };
    if (::stat(place.path.c_str(), &st) == 0) {
        place.id = idOf(st);
        place.folder = S_ISDIR(st.st_mode);
    }
    return place;
}

Place placeOf(const std::string &path)
{
    return placeAt(listedPath(path));
}

// Two paths lead to one place: the same entry, whichever way they reach it (a link, "..", a bind
// mount); where one of them reaches nothing (a drive that is away), the same path once resolved.
bool samePlace(const Place &a, const Place &b)
{
    return a.id && b.id ? *a.id == *b.id : a.path == b.path;
}

// Whether the destination folder `folder` keeps the names a and b as one entry: the same name, or
// names that differ in case or accents alone where the folder folds them (asked of the entries
// they lead to, or of the folder when neither leads to one). A folder that is not there (a drive
// that is away) may fold them.
bool oneEntry(const std::string &folder, const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    if (detail::FoldedName(a) != detail::FoldedName(b))
        return false;
    const Fd dir = detail::openPathFolder(folder);
    if (!dir)
        return true;
    struct stat st
    {
    };
    const bool hasA = ::fstatat(dir.get(), a.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int errA = hasA ? 0 : errno;
    const bool hasB = ::fstatat(dir.get(), b.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int errB = hasB ? 0 : errno;
    if (hasA && hasB) {
        // The entry each name leads to is the one the folder lists it under.
        detail::ListedNames listed{dir.get()};
        return listed.ListedInstead(a).value_or(a) == listed.ListedInstead(b).value_or(b);
    }
    if (hasA || hasB)
        return (hasA ? errB : errA) != ENOENT; // one name reaches nothing where the other has its entry
    return detail::ListedNames{dir.get()}.FoldsNames();
}

// The entry of the source folder `folder` whose copy in the destination folder `dst` is `name`:
// the entry of that name, or of a name the destination keeps as the same entry.
std::optional<std::string> entryCopiedAs(const std::string &folder, const std::string &name, const std::string &dst)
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
        if (detail::FoldedName(e->d_name) == key && oneEntry(dst, name, e->d_name)) {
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

// Whether a and b lead to one entry: the same text, or the same entry whichever way they reach it.
bool sameEntry(const std::string &a, const std::string &b)
{
    return a == b || samePlace(placeOf(a), placeOf(b));
}

// The copy of a task: what its stored paths tell by their text, and what they reach, looked at
// when first needed and then once. What another task's paths reach is asked only where the text
// leaves a shared place possible: a share of that task that does not answer holds up no other
// task, and one task compared with many costs next to nothing per task.
class CopyOf
{
  public:
    // resolved: this task's destination is also taken with its links resolved for the text
    // comparisons (the task being checked; its own paths are looked at anyway).
    CopyOf(const TaskCopy &task, bool resolved) : task_{task}, name_{copyNameOf(task.src)}
    {
        if (None())
            return;
        folded_ = detail::FoldedName(name_);
        path_ = copyPathOf(task.dst, name_);
        std::error_code error;
        const stdfs::path absolute = stdfs::absolute(task.dst, error).lexically_normal();
        destinations_.push_back(foldedPathOf(absolute));
        if (resolved) {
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

    // Where the destination leads.
    const Place &Destination()
    {
        if (!destination_)
            destination_ = placeOf(task_.dst);
        return *destination_;
    }
    // Where the copy folder leads, by its names as listed.
    const Place &CopyFolder()
    {
        if (!copyFolder_)
            copyFolder_ = placeOf(path_);
        return *copyFolder_;
    }
    // The entry that the copy folder's path reaches as it is named (a folder bound there, a link):
    // none when there is none yet.
    const std::optional<FileId> &CopyEntry()
    {
        if (!copyEntryAsked_) {
            copyEntryAsked_ = true;
            struct stat st
            {
            };
            if (::stat(path_.c_str(), &st) == 0)
                copyEntry_ = idOf(st);
        }
        return copyEntry_;
    }

  private:
    const TaskCopy &task_;
    std::string name_, folded_, path_;
    // The destination by its text (and its links resolved), and the copy folder likewise.
    std::vector<FoldedPath> destinations_, copyFolders_;
    std::optional<Place> destination_, copyFolder_;
    bool copyEntryAsked_ = false;
    std::optional<FileId> copyEntry_;
};

// Whether the copy of `inner` lands inside the copy folder of `outer`, on its copy of an entry of
// its source: where it lands, as inner names it, what of inner's source is copied there and that
// entry of outer's source. Only the folders up from inner's destination are looked at.
std::optional<SharedCopy> landsInside(CopyOf &inner, CopyOf &outer)
{
    const Place &outerCopy = outer.CopyFolder();
    if (!outerCopy.id || !outerCopy.folder)
        return std::nullopt;
    stdfs::path at = inner.Destination().path;
    std::vector<std::string> below; // the names from `at` down to inner's destination, innermost first
    for (;;) {
        if (samePlace(placeAt(at.string()), outerCopy)) {
            std::string folder = outer.Task().src;
            for (auto it = below.rbegin(); it != below.rend(); ++it)
                folder += "/" + *it;
            const auto entry = entryCopiedAs(folder, inner.Name(), inner.Task().dst);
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
    if (mine.None() || theirs.None())
        return std::nullopt;
    std::optional<SharedCopy> shared;
    if (mine.Folded() == theirs.Folded()) {
        // Copies of one name, in one destination or in folders that lead to one (a folder bound
        // at the other's copy folder).
        const bool oneFolder = (samePlace(mine.Destination(), theirs.Destination()) &&
                                oneEntry(mine.Destination().path, mine.Name(), theirs.Name())) ||
                               (mine.CopyEntry() && theirs.CopyEntry() && *mine.CopyEntry() == *theirs.CopyEntry());
        if (oneFolder)
            shared = SharedCopy{{}, mine.Path(), mine.Task().src, theirs.Task().src};
    }
    if (!shared && mine.MayLieInside(theirs))
        shared = landsInside(mine, theirs);
    if (!shared && theirs.MayLieInside(mine)) {
        if (const auto around = landsInside(theirs, mine))
            shared = SharedCopy{{}, around->path, around->theirs, around->mine};
    }
    if (!shared || sameEntry(shared->mine, shared->theirs))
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

// The first of `others` whose copy goes where that of `task` would.
std::optional<SharedCopy> firstSharing(const TaskCopy &task, const std::vector<TaskCopy> &others)
{
    CopyOf mine{task, true};
    if (mine.None())
        return std::nullopt;
    for (const TaskCopy &other : others) {
        CopyOf theirs{other, false};
        if (auto shared = sharedWith(mine, theirs))
            return shared;
    }
    return std::nullopt;
}

} // namespace

std::optional<SharedCopy> CopyFolderKeptBy(fw::Database &db, const TaskCopy &task)
{
    return firstSharing(task, readTasks(db, "t_id < ?", task.id));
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

std::optional<std::string> CopyFolderRefusal(fw::Database &db, const TaskCopy &task)
{
    const std::vector<TaskCopy> stored = readTasks(db, "t_id = ?", task.id);
    const bool keepsItsPaths = !stored.empty() && stored.front().src == task.src && stored.front().dst == task.dst;
    const auto shared = firstSharing(task, readTasks(db, keepsItsPaths ? "t_id < ?" : "t_id <> ?", task.id));
    if (!shared)
        return std::nullopt;
    return "The copy of [" + shared->mine + "] would go to [" + shared->path + "], where the task \"" +
           shared->other.name + "\" keeps its copy of [" + shared->theirs +
           "].\nTwo tasks cannot share a copy folder: choose another destination folder, or a source folder of "
           "another name.";
}

} // namespace backup
