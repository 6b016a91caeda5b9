#pragma once
// The worker: runs the waiting rows of the run queue one after the other.
#include "fw/database.h"

#include <string>

namespace backup {

class BackupHost;
struct RunStart;

// Last_state of a task whose run has begun and not recorded its end: while it runs, and after
// the program was ended or killed in the middle of it.
inline constexpr const char *kStateRunning = "Running";
// Last_state after the user stopped the run with the Stop button.
inline constexpr const char *kStateStopped = "Stopped";
// Last_state of a run that the program's end cut off (its window closed, Quit, a termination
// signal). Like "Running", it is a run that never ended: the next check in its hour runs it again.
inline constexpr const char *kStateInterrupted = "Interrupted";

// One run of the worker thread: runs the waiting rows of the run queue, oldest queue time first.
void RunQueuedTasks(BackupHost &host);
// Runs one task on the given connection. True when the task ran and every file of it was
// copied or skipped; False when the task is gone, its folders are missing or a file failed.
// run: the start of its copy and the destination it wrote to, for the record of a successful run.
bool exec_backup_task(BackupHost &host, int taskId, fw::Database &db, RunStart &run);

// Id of the task whose run the worker has marked as begun and not yet ended, 0 when none: the
// check does not queue it again, and the Stop button and the end of the program name it.
int RunningTaskId();

} // namespace backup
