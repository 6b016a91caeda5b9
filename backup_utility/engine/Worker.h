#pragma once
// The worker: runs the waiting rows of the run queue one after the other.
#include <string>

namespace fw {
class Database;
}

namespace backup {

class BackupHost;

// One run of the worker thread: runs the waiting rows of the run queue, oldest queue time first.
void RunQueuedTasks(BackupHost &host);
// Runs one task on the given connection. True when the task ran and every file of it was
// copied or skipped; False when the task is gone, its folders are missing or a file failed.
bool exec_backup_task(BackupHost &host, int taskId, fw::Database &db);

// Id of the task whose copy is under way, 0 when none (the check does not queue it again).
int RunningTaskId();

} // namespace backup
