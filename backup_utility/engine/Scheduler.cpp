#include "Scheduler.h"

#include "BackupHost.h"
#include "Log_Module.h"
#include "TaskDatabase.h"
#include "Worker.h"

#include "fw/text.h"
#include "fw/thread.h"

namespace backup {

namespace {

// The one-hour rule: True when `last` lies more than an hour before now or in another hour of
// the day.
bool ranBefore(const fw::Date &now, const fw::Date &last)
{
    return now.TotalSeconds() - last.TotalSeconds() > kOneHour || now.Hour() != last.Hour();
}

} // namespace

std::optional<fw::Date> LastScheduledQueuing(fw::Database &db, long long taskId)
{
    // Each scheduled queuing leaves its line "TID#<id> queued at <time>" under the task's id
    // (the Run button's lines read "priority queued" and do not match). Lines are appended, so
    // the newest is found first from the end.
    auto rs = db.SQLSelect("select log_time from t_log where t_id=? and mesg like ? order by rowid desc limit 1",
                           {taskId, "TID#" + std::to_string(taskId) + " queued at %"});
    if (!rs || rs->EOF())
        return std::nullopt;
    std::optional<fw::Date> when;
    if (!rs->IdxField(1).StringValue().empty())
        when = rs->IdxField(1).DateValue();
    rs->Close();
    return when;
}

void StartWorkerIfIdle(BackupHost &host)
{
    fw::Thread &worker = host.ExecThread();
    const int state = worker.State();
    if (state == fw::Thread::NotRunning || state == fw::Thread::Suspended)
        worker.Run();
}

void check_task_to_queue(BackupHost &host, const fw::Date &now)
{
    const std::string nowText = DateTimeText(now);
    fw::Database *db = host.TargetDB();
    if (db == nullptr) {
        Log_Module::add_log("DB is null", -1, 0);
        return;
    }

    // The task being copied has no queue row any more; it is left out by its id so that a
    // long copy is not queued again while it lasts.
    auto rs = db->SQLSelect("SELECT sch.t_id,sch.enabled, ta.last_backup_time FROM schedule as sch, task as ta "
                            "where sch.t_id=ta.t_id and sch.start_hour=? and (sch.monthday=? or sch.weekday=?) "
                            "and sch.t_id not in (select t_id from task_queue) and sch.t_id<>?",
                            {static_cast<long long>(now.Hour()), static_cast<long long>(now.Day() - 1),
                             static_cast<long long>(now.DayOfWeek() - 1), static_cast<long long>(RunningTaskId())});
    if (rs) {
        if (rs->RecordCount() < 1)
            Log_Module::add_log("No task need to queue at " + nowText, 1, 0);
        while (!rs->EOF()) {
            fw::Date last{1970, 1, 1};
            const std::string lastText = rs->IdxField(3).StringValue();
            if (!lastText.empty())
                last = rs->IdxField(3).DateValue();
            const long long id = rs->IdxField(1).IntegerValue();
            // A run that failed keeps the old cut-off, so last_backup_time alone would queue the
            // task again at every check of its hour; the time it was last queued counts as well.
            bool due = ranBefore(now, last);
            if (due) {
                if (const auto attempt = LastScheduledQueuing(*db, id); attempt && !ranBefore(now, *attempt)) {
                    last = *attempt;
                    due = false;
                }
            }
            if (!due) {
                Log_Module::add_log("TID#" + std::to_string(id) + " already executed in this hour(last backup time=" +
                                        DateTimeText(last) + "), skip",
                                    1, 0);
            } else {
                if (!WriteAndCommit(*db, "insert into task_queue(t_id,queue_time,mode) values(?,?,'RUN')",
                                    {id, nowText})) {
                    ShowErrorOnce(host, db->ErrorMessage());
                } else {
                    Log_Module::add_log("TID#" + std::to_string(id) + " queued at " + nowText, 0, static_cast<int>(id));
                    StartWorkerIfIdle(host);
                }
            }
            rs->MoveNext();
            fw::YieldToNext();
        }
        rs->Close();
    }

    auto waiting = db->SQLSelect("select * from task_queue where mode='RUN'");
    if (waiting) {
        if (waiting->RecordCount() > 0)
            StartWorkerIfIdle(host);
        waiting->Close();
    }
}

void QueueManualRun(BackupHost &host, const fw::Date &now)
{
    const std::string nowText = DateTimeText(now);
    const int id = host.CurrentTaskId();
    if (id < 1) {
        host.SetRunButtonEnabled(false);
        return;
    }
    if (host.RunningPanelVisible() &&
        !host.Confirm("Are you sure to start the task: " + host.TaskListName(host.CurrentSelection()) + " ?",
                      "This task will be started right after current running task[" + host.RunningTaskText() + "]!"))
        return;
    fw::Database *db = host.TargetDB();
    if (db == nullptr)
        return;
    if (!WriteAndCommit(*db, "insert into task_queue(t_id,queue_time,mode) values(?,?,'RUN')",
                        {static_cast<long long>(id), std::string{kManualQueueTime}})) {
        host.ShowMessage(db->ErrorMessage());
        return;
    }
    Log_Module::add_log("TID#" + std::to_string(id) + " priority queued at " + nowText, 0, id);
    const int state = host.ExecThread().State();
    if (state == fw::Thread::NotRunning || state == fw::Thread::Suspended) {
        host.ShowLogTab();
        host.ExecThread().Run();
    }
}

void StopRun(BackupHost &host, const fw::Date &now)
{
    const std::string nowText = DateTimeText(now);
    host.ExecThread().Kill();
    Log_Module::add_log(host.RunningTaskText() + " terminated by use at " + nowText, -1,
                        static_cast<int>(fw::Val(host.HiddenTid())));
    Log_Module::Flush();
    host.HideRunningTask();
}

} // namespace backup
