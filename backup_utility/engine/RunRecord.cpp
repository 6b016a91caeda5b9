#include "RunRecord.h"

#include "CopyCutoff.h"
#include "TaskDatabase.h"

#include "fw/core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace backup {

using detail::earliestInstant;
using detail::kSeconds1904To1970;
using detail::utcOffsetAt;

namespace {

// A mark that is not known, in a line that goes on with the source. An earlier version reads it as
// the mark of a destination no run goes to now, which never lends its cut-off.
constexpr const char *kNoMark = "-";

// Successful runs, beside the task database: "t_id wall-clock-seconds utc-offset [mark [source]]"
// per line, oldest first, the mark "-" where it is not known and a source follows. Lines of earlier
// versions have no source, some no mark, and some are the starts of runs that failed later.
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
            if (fields >> r.destination && fields >> r.source && r.destination == kNoMark)
                r.destination.clear();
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
        if (!r.source.empty())
            text << ' ' << (r.destination.empty() ? kNoMark : r.destination) << ' ' << r.source;
        else if (!r.destination.empty())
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

std::string SourceIdentity(const std::string &path, const struct stat &st)
{
    // FNV-1a over the path, and over the folder's file system and inode: the file system's own
    // identifier where it gives one (it stays the same from one mount to the next, where the
    // device number of some need not), else the device number.
    std::uint64_t digest = 14695981039346656037ULL;
    const auto add = [&digest](const void *bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            digest ^= static_cast<const unsigned char *>(bytes)[i];
            digest *= 1099511628211ULL;
        }
    };
    add(path.data(), path.size() + 1);
    if (S_ISDIR(st.st_mode)) {
        std::uint64_t fileSystem = st.st_dev;
        struct statfs fs
        {
        };
        if (::statfs(path.c_str(), &fs) == 0) {
            std::uint64_t id = 0;
            std::memcpy(&id, &fs.f_fsid, std::min(sizeof id, sizeof fs.f_fsid));
            if (id != 0)
                fileSystem = id;
        }
        const std::uint64_t inode = st.st_ino;
        add(&fileSystem, sizeof fileSystem);
        add(&inode, sizeof inode);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

RunStart StartRun(int t_id)
{
    ::tzset();
    // The offset of the moment itself: in the hour that the change back from summer time
    // repeats, the wall-clock reading alone would name the first of the two instants.
    const std::int64_t started = fw::UnixNow();
    const std::int64_t offset = utcOffsetAt(started);
    return {t_id, started + offset + kSeconds1904To1970, offset, {}, {}};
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

CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination, const std::string &source)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    const std::vector<RunStart> runs = recordedRuns();
    const auto start = startOfCutoff(runs, t_id, wall);
    const auto readThisSource = [&source](const RunStart &r) { return r.source.empty() || r.source == source; };
    // A cut-off holds for the source its run read and the destination it is known to have written
    // to, and only there.
    if (start && !destination.empty() && start->destination == destination && readThisSource(*start))
        return {CutoffChoice::Kind::Kept, instantOf(wall, start)};
    CutoffChoice choice{start && !readThisSource(*start)       ? CutoffChoice::Kind::OtherSource
                        : start && !start->destination.empty() ? CutoffChoice::Kind::Elsewhere
                                                               : CutoffChoice::Kind::NotKnown,
                        instantOf(wall, start)};
    // The last run to this destination holds its copies: it stands in only when it read this source.
    std::optional<RunStart> last;
    for (const auto &r : runs) {
        if (r.task == t_id && !destination.empty() && r.destination == destination &&
            (!last || r.Instant() > last->Instant()))
            last = r;
    }
    if (last && readThisSource(*last))
        choice.lastHere = last;
    return choice;
}

} // namespace backup
