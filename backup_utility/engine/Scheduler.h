#pragma once
// The schedule check and the run queue: the check that queues due tasks, a run started by hand
// and stopping the run under way.
#include "fw/date.h"

#include <optional>

namespace fw {
class Database;
}

namespace backup {

class BackupHost;

// Text of queue_time for a run started by hand: earlier than every scheduled run.
inline constexpr const char *kManualQueueTime = "2000-01-01 00:00:00";
// A task is not queued twice within this many seconds of its last backup in the same hour.
inline constexpr long long kOneHour = 3600;

// One check at the moment `now` (the window passes the current time; tests pass their own).
void check_task_to_queue(BackupHost &host, const fw::Date &now);
// Queues the selected task ahead of every scheduled run (asking first while another task runs)
// and starts the worker when it is idle.
void QueueManualRun(BackupHost &host, const fw::Date &now);
// Kills the worker and logs the running task as terminated.
void StopRun(BackupHost &host, const fw::Date &now);

// When a check last queued the task (the time of its "queued" log line); none when never. The
// one-hour rule counts this queuing as a run, whatever its result.
std::optional<fw::Date> LastScheduledQueuing(fw::Database &db, long long taskId);

// Starts the worker when it is idle (not running, or suspended).
void StartWorkerIfIdle(BackupHost &host);

} // namespace backup
