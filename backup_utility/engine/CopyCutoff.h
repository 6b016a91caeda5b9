#pragma once
// The incremental rule's cut-off and what counts as changed since it: a file whose content or
// status changed, a link made or renamed, and a folder moved or renamed into place; and the local
// wall-clock readings that cut-offs and file dates are given in.
#include "fw/date.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace backup {

// An incremental run takes a file as changed when its modification time or its status-change
// time lies at or after the cut-off less this margin (seconds). The clock of the run that stored
// the cut-off may have been ahead of the clock that stamps the files: a computer whose clock
// network time corrects after the run, or a second computer that shares the task database. A file
// edited just before such a cut-off has a time before it, and without the margin every later run
// would skip it. A file changed within the margin before the cut-off is copied once more.
inline constexpr std::int64_t kClockMarginSeconds = 300;

} // namespace backup

namespace backup::detail {

// Local readings (the catalog's dates, the task's cut-off text) count seconds since 1904.
inline constexpr std::int64_t kSeconds1904To1970 = 2082844800;
// The UTC offset (seconds) of the instant unixTime in the zone as the C library has it now.
std::int64_t utcOffsetAt(std::int64_t unixTime);
// The earliest instant (Unix seconds) that the local reading `wall` (seconds since 1904) can stand
// for: the earlier one in the autumn fold, the earlier plausible one in the spring gap.
std::int64_t earliestInstant(std::int64_t wall);

// The instant from which an incremental run copies (Unix seconds, the clock margin already taken
// off). The catalog gives file dates as local wall-clock readings: a reading counts as at or after
// the cut-off when some instant it can stand for is (in the hour that the change back from summer
// time repeats, a reading stands for two). The earliest such reading is worked out once per run,
// so that a file costs one comparison per date.
class Cutoff
{
  public:
    explicit Cutoff(std::int64_t instant);

    std::int64_t Instant() const { return instant_; }
    // A catalog date (local wall-clock seconds since 1904).
    bool Reached(const fw::Date &localReading) const
    {
        return static_cast<std::int64_t>(localReading.TotalSeconds()) >= fromReading_;
    }
    // A date as the file system gives it.
    bool Reached(const struct timespec &t) const { return static_cast<std::int64_t>(t.tv_sec) >= instant_; }

  private:
    std::int64_t instant_;
    std::int64_t fromReading_;
};

// The system sets a folder's status-change time when it is renamed or moved, and both times, to
// one instant, when an entry is added to it, removed or renamed in it: a folder whose status
// changed after its entries last did, at or after the cut-off, was moved or renamed into place
// since (or had its permissions changed). The files beneath it may be older than the cut-off and
// their copies those of another folder. (A folder whose entries changed within the margin before
// the cut-off and that was then moved into place is one of them.)
bool MovedIntoPlace(const Cutoff &since, const struct stat &folder);

// Follows the path the task names as the system does, one name at a time, and answers the log
// line for the first link on the way that was made or renamed since the cut-off, or the first
// folder on the way above the source that was moved into place since: the source is then another
// one than at the last run, and every file is copied. None when the way is as it was. The source
// itself is not looked at here.
std::optional<std::string> ChangedOnTheWay(const std::string &path, const Cutoff &since);

} // namespace backup::detail
