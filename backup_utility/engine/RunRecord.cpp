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

// Successful runs, beside the task database: "t_id wall-clock-seconds utc-offset [mark]" per
// line, oldest first. Lines of earlier versions have no mark, and some are the starts of runs
// that failed later.
std::string runRecordPath()
{
    const fw::FolderItem db = DatabaseItem(DatabaseName());
    return db.IsValid() ? db.Parent().ShellPath() + "/backup_utility.runs" : std::string{};
}

std::vector<RunStart> readRuns(const std::string &path)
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

std::vector<RunStart> recordedRuns()
{
    const std::string path = runRecordPath();
    return path.empty() ? std::vector<RunStart>{} : readRuns(path);
}

void writeRuns(const std::string &path, const std::vector<RunStart> &runs)
{
    std::ostringstream text;
    for (const auto &r : runs) {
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

// The start recorded for the cut-off `wall` (seconds since 1904, local) of task t_id: the
// worker takes the cut-off just before the copy takes its start, so the start recorded first at
// or after the cut-off's reading belongs to the same run. Within one reading (the autumn fold) the
// earlier instant wins.
std::optional<RunStart> startOfCutoff(const std::vector<RunStart> &runs, int t_id, std::int64_t wall)
{
    constexpr std::int64_t kSameRun = 600;
    std::optional<RunStart> best;
    for (const auto &r : runs) {
        if (r.task != t_id || r.wall < wall || r.wall - wall > kSameRun)
            continue;
        if (!best || r.wall < best->wall || (r.wall == best->wall && r.offset > best->offset))
            best = r;
    }
    return best;
}

// The instant a cut-off's reading `wall` stands for: by the offset of the start recorded for it,
// or, without one, the earliest the machine's zone allows.
std::int64_t instantOf(std::int64_t wall, const std::optional<RunStart> &start)
{
    return start ? wall - kSeconds1904To1970 - start->offset : earliestInstant(wall);
}

} // namespace

std::int64_t RunStart::Instant() const
{
    return wall - kSeconds1904To1970 - offset;
}

RunStart StartRun(int t_id)
{
    ::tzset();
    // The offset of the moment itself: in the hour that the change back from summer time
    // repeats, the wall-clock reading alone would name the first of the two instants.
    const std::int64_t started = fw::UnixNow();
    const std::int64_t offset = utcOffsetAt(started);
    return {t_id, started + offset + kSeconds1904To1970, offset, {}};
}

void RecordSucceededRun(const RunStart &run)
{
    const std::string path = runRecordPath();
    if (path.empty())
        return;
    std::vector<RunStart> runs = readRuns(path);
    runs.push_back(run);
    // Of the task, the newest line of each destination, for the destinations written to last.
    std::vector<RunStart> kept;
    std::vector<std::string> destinations;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->task == run.task) {
            const bool seen =
                std::find(destinations.begin(), destinations.end(), it->destination) != destinations.end();
            if (seen || static_cast<int>(destinations.size()) >= kDestinationsKept)
                continue;
            destinations.push_back(it->destination);
        }
        kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    writeRuns(path, kept);
}

void ForgetRuns(int t_id)
{
    const std::string path = runRecordPath();
    if (path.empty())
        return;
    std::vector<RunStart> runs = readRuns(path);
    const auto gone = std::remove_if(runs.begin(), runs.end(), [t_id](const RunStart &r) { return r.task == t_id; });
    if (gone == runs.end())
        return;
    runs.erase(gone, runs.end());
    writeRuns(path, runs);
}

int LargestRecordedTask()
{
    int largest = 0;
    for (const auto &r : recordedRuns())
        largest = std::max(largest, r.task);
    return largest;
}

std::int64_t CutoffInstant(int t_id, const fw::Date &since)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    return instantOf(wall, startOfCutoff(recordedRuns(), t_id, wall));
}

CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    const std::vector<RunStart> runs = recordedRuns();
    const auto start = startOfCutoff(runs, t_id, wall);
    // A cut-off holds for the destination its run is known to have written to, and only there.
    if (start && !destination.empty() && start->destination == destination)
        return {CutoffChoice::Kind::Kept, instantOf(wall, start)};
    CutoffChoice choice{start && !start->destination.empty() ? CutoffChoice::Kind::Elsewhere
                                                             : CutoffChoice::Kind::NotKnown};
    for (const auto &r : runs) {
        if (r.task == t_id && !destination.empty() && r.destination == destination &&
            (!choice.lastHere || r.Instant() > choice.lastHere->Instant()))
            choice.lastHere = r;
    }
    return choice;
}

} // namespace backup
