#pragma once
// The record of a task's runs, kept beside the task database (backup_utility.runs): when each run
// started, in which UTC offset, and which destination a successful run wrote to. From it an
// incremental run knows the exact instant of its cut-off and whether that cut-off holds for the
// destination it writes to now.
#include "fw/date.h"

#include <cstdint>
#include <string>

namespace backup {

// The instant (Unix seconds) from which an incremental run copies: the earliest instant that the
// local wall-clock cut-off `since` can stand for. When the start of the run that wrote it was
// recorded, the UTC offset of that moment is used, so a later change of time zone or clock
// shift does not move it; otherwise the machine's current zone is used, taking the earlier
// reading in the autumn fold and the earlier plausible one in the spring gap.
std::int64_t CutoffInstant(int t_id, const fw::Date &since);
// Records the start of a run of task t_id (its wall-clock time and UTC offset) beside the task
// database and returns that instant (Unix seconds); CopyFileorFolder calls it first.
std::int64_t RecordRunStart(int t_id);

// A cut-off holds only for the copy it was taken against: the destination that the run which
// stored it wrote to. Each destination folder of an incremental run carries a mark of its own (a
// small file, kDestinationMarkName in DestinationMark.h), and a successful run records the mark
// with its start. Two drives used in turn under one mount point, or a share and the bare folder it
// is mounted on, have different marks; the same drive mounted again keeps its own.
//
// What an incremental run goes by on the destination with the mark `destination` ("" for one
// without a mark), given the task's cut-off `since`.
struct CutoffChoice
{
    enum class Kind {
        Kept,    // the cut-off's run wrote to this destination (or it is not known where it wrote)
        Earlier, // it wrote to another one: the start of the last successful run to this one
        None,    // it wrote to another one and no run is known to have written to this one
    } kind;
    std::int64_t instant; // Kept, Earlier: the instant (Unix seconds)
    fw::Date earlier;     // Earlier: that start as a local reading
};
CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination);
// The mark of the destination the run of t_id that this process started last writes to.
void NoteRunDestination(int t_id, const std::string &mark);
// The run of t_id that this process started last has succeeded: its start becomes the cut-off of
// its destination (the worker calls it for a successful run).
void RecordRunSucceeded(int t_id);

} // namespace backup
