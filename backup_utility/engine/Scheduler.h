#pragma once
// The schedule check and the run queue: the check that queues due tasks, the Run button's
// manual run and the Stop button.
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
// The Run button.
void Run_BTN_Action(BackupHost &host, const fw::Date &now);
// The Stop button.
void Stop_now_BTN_Action(BackupHost &host, const fw::Date &now);

// When a check last queued the task (the time of its "queued" log line); none when never. The
// one-hour rule counts this queuing as a run, whatever its result.
std::optional<fw::Date> LastScheduledQueuing(fw::Database &db, long long taskId);

// Starts the worker when it is idle (not running, or suspended).
void StartWorkerIfIdle(BackupHost &host);

} // namespace backup
