#pragma once
// The record of a task's runs, kept beside the task database (backup_utility.runs): when each
// successful run started, in which UTC offset, and which destination it wrote to. From it an
// incremental run knows the exact instant of its cut-off and whether that cut-off holds for the
// destination it writes to now.
#include "fw/date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace backup {

// A run of a task as the record keeps it: the start of its copy (the local wall-clock reading,
// in seconds since 1904, and the UTC offset of that moment), the mark of the destination it
// wrote to ("" when that is not known: it could not be marked), and the source it read
// (SourceIdentity; "" when that is not known: a run an earlier version recorded). The copy of a
// run returns it and the worker records it once the run has succeeded.
struct RunStart
{
    int task = 0;
    std::int64_t wall = 0;
    std::int64_t offset = 0;
    std::string destination;
    std::string source;

    // The instant (Unix seconds) the run started.
    std::int64_t Instant() const;
};

// The start of a run of task t_id now, with no destination and no source yet.
RunStart StartRun(int t_id);
// What the record keeps of the source a run reads: the path the task names, and, for a folder, the
// folder it reaches (its file system and inode, st: its status as the path leads to it), as one
// digest. A folder put in place of another at the same path, or reached by a link pointed
// elsewhere, is another source, however old its files are; a file is judged by its own times.
std::string SourceIdentity(const std::string &path, const struct stat &st);
// Records the run, which has succeeded, beside the task database: its start becomes the cut-off of
// the destination it wrote to. The record keeps, of each task, the last successful run to each of
// the kDestinationsKept destinations it wrote to most recently (a run whose destination is not
// known counts as one more), so it stays as long whatever marks come and go.
void RecordSucceededRun(const RunStart &run);
inline constexpr int kDestinationsKept = 16;
// Forgets the runs of task t_id, whose task was deleted: a task given its id later has runs of its
// own only.
void ForgetRuns(int t_id);
// The largest task id that the record still names (0 for none). A new task is never given such an
// id, so it never goes by the runs of another task, also when the record outlived its database (a
// database restored from elsewhere, or one whose task went while the record could not be written).
int LargestRecordedTask();

// The instant (Unix seconds) from which an incremental run copies: the earliest instant that the
// local wall-clock cut-off `since` can stand for. When the start of the run that wrote it was
// recorded, the UTC offset of that moment is used, so a later change of time zone or clock
// shift does not move it; otherwise the machine's current zone is used, taking the earlier
// reading in the autumn fold and the earlier plausible one in the spring gap.
std::int64_t CutoffInstant(int t_id, const fw::Date &since);

// A cut-off holds only for the copy it was taken against: the destination that the run which
// stored it wrote to, from the source that run read. Each destination folder carries a mark of its own (a small file,
// DestinationMark.h), which every run reads before it writes there, and the record keeps the mark
// with the run; where a drive is mounted, or a folder bound, right at the copy folder, the copies
// lie there and the copy folder carries the mark that counts (CopyFolderPlace.h). Two drives used
// in turn under one mount point, or a share and the bare folder it is mounted on, have different
// marks; the same drive mounted again keeps its own.
//
// A run whose source is not known (recorded by an earlier version) counts as one of the source the
// task names now: the task's source was the same then unless the user changed it, which nothing
// recorded, and taking every such run as another source's would copy every file of every task
// once after an update.
//
// What an incremental run goes by on the destination with the mark `destination` ("" for one
// without a mark), reading the source `source` (SourceIdentity), given the task's cut-off `since`.
struct CutoffChoice
{
    enum class Kind {
        Kept,        // the cut-off's run read this source and wrote to this destination: it holds
        OtherSource, // it read another source (the task's source was changed since)
        Elsewhere,   // it wrote to another destination
        NotKnown,    // where it wrote is not known (a run recorded by an earlier version, or not at
                     // all, or one that could not mark its destination)
    } kind;
    std::int64_t instant = 0; // Kept, OtherSource: the cut-off's instant (Unix seconds)
    // All but Kept: the last successful run known to have written to this destination, when it
    // read this source, whose start the run goes by instead; none when there is none, and every
    // file is copied.
    std::optional<RunStart> lastHere{};
};
CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination, const std::string &source);

} // namespace backup
