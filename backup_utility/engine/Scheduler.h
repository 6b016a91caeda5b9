#pragma once
// The schedule check and the run queue: the check that queues due tasks, a run started by hand
// and stopping the run under way.
#include "fw/date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fw {
class Database;
}

namespace backup {

class BackupHost;

// Text of queue_time for a run started by hand: earlier than every scheduled run.
inline constexpr const char *kManualQueueTime = "2000-01-01 00:00:00";
// A task is not queued twice within this many seconds of its last backup in the same hour. A last
// backup time more than the clock margin (kClockMarginSeconds) ahead of the clock is no run of this
// hour. An hour that the change to summer time skips is due at the checks of the hour after it, on
// that day.
inline constexpr long long kOneHour = 3600;

// One check at the instant `unixNow` (seconds since 1970 UTC; the window passes the clock's).
void check_task_to_queue(BackupHost &host, std::int64_t unixNow);
// The same at the local reading `now`; a reading of the hour that the change back from summer time
// repeats is taken as its first pass.
void check_task_to_queue(BackupHost &host, const fw::Date &now);
// Queues the selected task ahead of every scheduled run (asking first while another task runs)
// and starts the worker when it is idle.
void QueueManualRun(BackupHost &host, const fw::Date &now);
// Kills the worker and logs the running task as terminated. The user chose to end the run, so
// it counts as the task's run of its hour, as one that ended by itself does.
void StopRun(BackupHost &host, const fw::Date &now);
// The program is being ended (its window closed, Quit, a termination signal) while a task runs:
// logs the run as interrupted, marks the task's row so ("Interrupted") and writes both into the
// database at once. Called while the worker still runs. The run does not count as ended: the next
// start of the program runs the task again within its hour.
void LogRunEndedWithTheProgram(BackupHost &host, const fw::Date &now);
// The task the worker runs, as the Stop button and the log name it ("Task: <name>" while the
// panel shows it, else "Task#<id>"); "" when no task runs.
std::string RunningTaskLabel(const BackupHost &host);

// The newest scheduled run of a task: when a check queued it (the time of its "queued" log line)
// and when it ended (the time of the result line of the run, or of the Stop button's line, that
// followed); no end while the task's row still carries the mark of a run that has not ended.
struct ScheduledRun
{
    fw::Date queued;
    std::optional<fw::Date> ended;
};
// None when no check has queued the task (or its log was cleared since).
std::optional<ScheduledRun> LastScheduledRun(fw::Database &db, long long taskId, const std::string &lastState);

// Starts the worker when it is idle (not running, or suspended).
void StartWorkerIfIdle(BackupHost &host);

} // namespace backup
