#include "CopyCutoff.h"

#include "CopyEngine.h"
#include "TaskDatabase.h"

#include "fw/core.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace backup {
namespace {

constexpr std::int64_t kSeconds1904To1970 = 2082844800;

// ---- wall clock and instants (the zone as the C library has it now) ----

std::int64_t utcOffsetAt(std::int64_t unixTime)
{
    const auto t = static_cast<time_t>(unixTime);
    struct tm tm
    {
    };
    return ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

// The local reading of an instant, as the catalog gives file dates (seconds since 1904).
std::int64_t readingOf(std::int64_t unixTime)
{
    return unixTime + utcOffsetAt(unixTime) + kSeconds1904To1970;
}

// The instants whose local reading is `wall` (seconds since 1904, local): one normally, two in
// the autumn fold, none in the spring gap; `all` gets every instant the nearby offsets give.
std::vector<std::int64_t> readingsOf(std::int64_t wall, std::vector<std::int64_t> *all = nullptr)
{
    const std::int64_t asUtc = wall - kSeconds1904To1970;
    std::vector<std::int64_t> offsets;
    for (int hours : {-26, -15, -7, 0, 7, 15, 26}) {
        const std::int64_t off = utcOffsetAt(asUtc + hours * 3600LL);
        if (std::find(offsets.begin(), offsets.end(), off) == offsets.end())
            offsets.push_back(off);
    }
    std::vector<std::int64_t> valid;
    for (std::int64_t off : offsets) {
        const std::int64_t t = asUtc - off;
        if (all)
            all->push_back(t);
        if (utcOffsetAt(t) == off)
            valid.push_back(t);
    }
    return valid;
}

std::int64_t earliestInstant(std::int64_t wall)
{
    std::vector<std::int64_t> all;
    const auto valid = readingsOf(wall, &all);
    const auto &from = valid.empty() ? all : valid;
    return *std::min_element(from.begin(), from.end());
}

// Starts of runs, beside the task database: "t_id wall-clock-seconds utc-offset" per line.
std::string runRecordPath()
{
    const fw::FolderItem db = DatabaseItem(DatabaseName());
    return db.IsValid() ? db.Parent().ShellPath() + "/backup_utility.runs" : std::string{};
}

// A run's start: the wall-clock reading and UTC offset of the moment, and, once the run has
// succeeded, the mark of the destination it wrote to (empty before, and for runs of earlier
// versions and of runs that wrote no mark).
struct RunStart
{
    long long task = 0;
    std::int64_t wall = 0;
    std::int64_t offset = 0;
    std::string destination;
};

std::vector<RunStart> readRunStarts(const std::string &path)
{
    std::vector<RunStart> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        RunStart r;
        if (fields >> r.task >> r.wall >> r.offset) {
            fields >> r.destination;
            out.push_back(std::move(r));
        }
    }
    return out;
}

// How many starts of each task are kept: the cut-off is the start of the last successful run,
// and the runs that failed after it are recorded too. The last successful start on each
// destination is kept as well, however long ago it was (a drive used once a month in turn with
// another).
constexpr int kRunStartsKept = 32;

void writeRunStarts(const std::string &path, const std::vector<RunStart> &starts)
{
    std::vector<RunStart> kept;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const auto same =
            std::count_if(kept.begin(), kept.end(), [&](const RunStart &r) { return r.task == it->task; });
        const bool lastOnItsDestination =
            !it->destination.empty() && std::none_of(kept.begin(), kept.end(), [&](const RunStart &r) {
                return r.task == it->task && r.destination == it->destination;
            });
        if (same < kRunStartsKept || lastOnItsDestination)
            kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    std::ostringstream text;
    for (const auto &r : kept) {
        text << r.task << ' ' << r.wall << ' ' << r.offset;
        if (!r.destination.empty())
            text << ' ' << r.destination;
        text << '\n';
    }
    // Replaced whole, so that a crash leaves the old record or the new one.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return; // a program folder that cannot be written: cut-offs are read in the current zone
    const std::string bytes = text.str();
    const bool ok =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
}

// The start this process recorded last for a task, with the mark of the destination its copy
// writes to.
struct StartedRun
{
    long long task = 0;
    std::int64_t wall = 0;
    std::int64_t offset = 0;
    std::string destination;
};
StartedRun &lastStarted()
{
    static StartedRun run;
    return run;
}

// The start recorded for the cut-off `wall` (seconds since 1904, local) of task t_id: the
// worker takes the cut-off just before the copy records its start, so the start recorded first at
// or after the cut-off's reading belongs to the same run. Within one reading (the autumn fold) the
// earlier instant wins.
std::optional<RunStart> startOfCutoff(const std::vector<RunStart> &starts, int t_id, std::int64_t wall)
{
    constexpr std::int64_t kSameRun = 600;
    std::optional<RunStart> best;
    for (const auto &r : starts) {
        if (r.task != t_id || r.wall < wall || r.wall - wall > kSameRun)
            continue;
        if (!best || r.wall < best->wall || (r.wall == best->wall && r.offset > best->offset))
            best = r;
    }
    return best;
}

} // namespace

namespace detail {

Cutoff::Cutoff(std::int64_t instant) : instant_{instant}, fromReading_{readingOf(instant)}
{
    // Readings grow with the instants they stand for, but at a change back to winter time, where
    // they start over an hour (or more) back: the first reading after such a change can lie
    // before the cut-off's own. The zone's changes within a day after the cut-off are looked for;
    // every later reading lies beyond the cut-off's.
    constexpr std::int64_t kStep = 1800, kSpan = 26 * 3600;
    std::int64_t before = instant, offBefore = utcOffsetAt(instant);
    for (std::int64_t at = instant + kStep; at <= instant + kSpan; at += kStep) {
        const std::int64_t off = utcOffsetAt(at);
        if (off != offBefore) {
            std::int64_t lo = before, hi = at; // the change lies in (lo, hi]
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (utcOffsetAt(mid) == offBefore ? lo : hi) = mid;
            }
            fromReading_ = std::min(fromReading_, readingOf(hi));
        }
        before = at;
        offBefore = off;
    }
}

bool MovedIntoPlace(const Cutoff &since, const struct stat &folder)
{
    const struct timespec &status = folder.st_ctim, &content = folder.st_mtim;
    const bool statusLater =
        status.tv_sec > content.tv_sec || (status.tv_sec == content.tv_sec && status.tv_nsec > content.tv_nsec);
    return statusLater && since.Reached(status);
}

std::optional<std::string> ChangedOnTheWay(const std::string &path, const Cutoff &since)
{
    // The names still to follow, the next one last.
    std::vector<std::string> names;
    auto push = [&names](const std::string &text) {
        std::vector<std::string> parts;
        std::string::size_type from = 0;
        while (from <= text.size()) {
            const auto to = std::min(text.find('/', from), text.size());
            if (to > from)
                parts.push_back(text.substr(from, to - from));
            from = to + 1;
        }
        names.insert(names.end(), parts.rbegin(), parts.rend());
    };
    std::string at; // the folder reached so far, without links; "" is the root
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return std::nullopt;
        at = cwd;
        if (at == "/")
            at.clear();
    }
    push(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            at.erase(std::min(at.size(), at.rfind('/')));
            continue;
        }
        const std::string next = at + "/" + name;
        struct stat st
        {
        };
        if (::lstat(next.c_str(), &st) != 0)
            return std::nullopt; // opening the source reports it
        if (S_ISLNK(st.st_mode)) {
            // A link is made new to point elsewhere: its own times are those of its making, or of
            // the rename that put it in place.
            if (since.Reached(st.st_ctim) || since.Reached(st.st_mtim))
                return "Source link[" + next + "] was changed since the last backup, every file is copied";
            if (++links > 40)
                return std::nullopt;
            std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                return std::nullopt;
            target.resize(static_cast<std::size_t>(n));
            if (!target.empty() && target[0] == '/')
                at.clear();
            push(target);
            continue;
        }
        if (names.empty())
            break; // the source itself: the walk looks at it
        if (S_ISDIR(st.st_mode) && MovedIntoPlace(since, st))
            return "Source folder[" + next + "] was moved or renamed since the last backup, every file is copied";
        at = next;
    }
    return std::nullopt;
}

} // namespace detail

std::int64_t RecordRunStart(int t_id)
{
    ::tzset();
    // The offset of the moment itself: in the hour that the change back from summer time
    // repeats, the wall-clock reading alone would name the first of the two instants.
    const std::int64_t started = fw::UnixNow();
    const std::int64_t offset = utcOffsetAt(started);
    const std::int64_t wall = started + offset + kSeconds1904To1970;
    lastStarted() = {t_id, wall, offset, {}};
    const std::string path = runRecordPath();
    if (path.empty())
        return started;
    std::vector<RunStart> starts = readRunStarts(path);
    starts.push_back({t_id, wall, offset, {}});
    writeRunStarts(path, starts);
    return started;
}

void NoteRunDestination(int t_id, const std::string &mark)
{
    if (lastStarted().task == t_id)
        lastStarted().destination = mark;
}

void RecordRunSucceeded(int t_id)
{
    const StartedRun run = lastStarted();
    const std::string path = runRecordPath();
    if (run.task != t_id || run.destination.empty() || path.empty())
        return;
    std::vector<RunStart> starts = readRunStarts(path);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        if (it->task == t_id && it->wall == run.wall && it->offset == run.offset) {
            it->destination = run.destination;
            writeRunStarts(path, starts);
            return;
        }
    }
}

std::int64_t CutoffInstant(int t_id, const fw::Date &since)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    const std::string path = runRecordPath();
    if (const auto start = startOfCutoff(path.empty() ? std::vector<RunStart>{} : readRunStarts(path), t_id, wall))
        return wall - kSeconds1904To1970 - start->offset;
    return earliestInstant(wall);
}

CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    const std::string path = runRecordPath();
    const std::vector<RunStart> starts = path.empty() ? std::vector<RunStart>{} : readRunStarts(path);
    const auto start = startOfCutoff(starts, t_id, wall);
    if (!start)
        return {CutoffChoice::Kind::Kept, earliestInstant(wall), {}};
    // A cut-off holds for the destination its run wrote to. A run whose destination is not known
    // (an earlier version's, or one that could not mark its destination) is taken as one to this.
    if (start->destination.empty() || start->destination == destination)
        return {CutoffChoice::Kind::Kept, wall - kSeconds1904To1970 - start->offset, {}};
    std::optional<RunStart> last;
    for (const auto &r : starts) {
        if (r.task == t_id && !destination.empty() && r.destination == destination &&
            (!last || r.wall - r.offset > last->wall - last->offset))
            last = r;
    }
    if (!last)
        return {CutoffChoice::Kind::None, 0, {}};
    return {CutoffChoice::Kind::Earlier, last->wall - kSeconds1904To1970 - last->offset, fw::Date{last->wall}};
}

} // namespace backup
