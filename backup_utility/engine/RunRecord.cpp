#include "RunRecord.h"

#include "CopyCutoff.h"
#include "TaskDatabase.h"

#include "fw/core.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace backup {

using detail::earliestInstant;
using detail::kSeconds1904To1970;
using detail::utcOffsetAt;

namespace {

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

namespace {

std::vector<RunStart> recordedStarts()
{
    const std::string path = runRecordPath();
    return path.empty() ? std::vector<RunStart>{} : readRunStarts(path);
}

// The instant a cut-off's reading `wall` stands for: by the offset of the start recorded for it,
// or, without one, the earliest the machine's zone allows.
std::int64_t instantOf(std::int64_t wall, const std::optional<RunStart> &start)
{
    return start ? wall - kSeconds1904To1970 - start->offset : earliestInstant(wall);
}

} // namespace

std::int64_t CutoffInstant(int t_id, const fw::Date &since)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    return instantOf(wall, startOfCutoff(recordedStarts(), t_id, wall));
}

CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    const std::vector<RunStart> starts = recordedStarts();
    const auto start = startOfCutoff(starts, t_id, wall);
    // A cut-off holds for the destination its run wrote to. A run whose destination is not known
    // (an earlier version's, or one that could not mark its destination) is taken as one to this.
    if (!start || start->destination.empty() || start->destination == destination)
        return {CutoffChoice::Kind::Kept, instantOf(wall, start), {}};
    std::optional<RunStart> last;
    for (const auto &r : starts) {
        if (r.task == t_id && !destination.empty() && r.destination == destination &&
            (!last || r.wall - r.offset > last->wall - last->offset))
            last = r;
    }
    if (!last)
        return {CutoffChoice::Kind::None, 0, {}};
    return {CutoffChoice::Kind::Earlier, instantOf(last->wall, last), fw::Date{last->wall}};
}

} // namespace backup
