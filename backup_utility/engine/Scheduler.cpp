#include "Scheduler.h"

#include "BackupHost.h"
#include "CopyCutoff.h"
#include "Log_Module.h"
#include "TaskDatabase.h"
#include "Worker.h"

#include "fw/text.h"
#include "fw/thread.h"

namespace backup {

namespace {

// The moment of one check: the local reading that the schedule goes by, and the instant it stands
// for (a reading of the hour that the change back from summer time repeats stands for two).
struct CheckTime
{
    fw::Date local;
    std::int64_t instant;
};

// A local reading lies ahead of the clock when even the earliest instant it can stand for is
// later than now by more than the clock margin: a run stored while the clock ran ahead (a hardware
// clock that keeps local time before network time corrects it, a dead clock battery, a clock set by
// hand). A reading a few seconds or minutes ahead is a run of a moment ago that network time has
// since corrected by that much, and the same-hour rule holds for it as for any other. In the hour
// that repeats in autumn a reading of the first pass is not ahead of the second.
bool aheadOfTheClock(const CheckTime &now, const fw::Date &reading)
{
    return detail::earliestInstant(reading.TotalSeconds()) > now.instant + kClockMarginSeconds;
}

// The one-hour rule: True when `last` lies at most an hour back and in the same hour of the day,
// and not ahead of the clock: a time still to come is no run of this hour.
bool inThisHour(const CheckTime &now, const fw::Date &last)
{
    return now.local.TotalSeconds() - last.TotalSeconds() <= kOneHour && now.local.Hour() == last.Hour() &&
           !aheadOfTheClock(now, last);
}

// A schedule row is due in its hour of a matching day.
struct Slot
{
    long long hour, monthday, weekday;
};

Slot slotOf(const fw::Date &local)
{
    return {local.Hour(), local.Day() - 1, local.DayOfWeek() - 1};
}

// The slots due at this check: this hour of today, and every whole hour that the change to summer
// time skipped right before this hour began (02:00 to 02:59 on the day the clocks go from 02:00 to
// 03:00): those run at the checks of the hour after the change, and the one-hour rule keeps them
// to one run. Each with its own local date. The hour that repeats in autumn is one hour of the day
// and skips nothing.
std::vector<Slot> slotsDue(const CheckTime &now)
{
    std::vector<Slot> slots{slotOf(now.local)};
    const std::int64_t hourStartWall = now.local.TotalSeconds() - (now.local.Minute() * 60LL + now.local.Second());
    const std::int64_t hourStart = now.instant - (now.local.TotalSeconds() - hourStartWall);
    // The reading just before this hour began; without a change it is the last second of the hour
    // before. Zones change by a few hours at most.
    const std::int64_t before = fw::Date::FromUnix(hourStart - 1).TotalSeconds();
    std::int64_t skipped = (before / 3600 + 1) * 3600; // the next whole hour after it
    for (int n = 0; skipped < hourStartWall && n < 24; ++n, skipped += 3600)
        slots.push_back(slotOf(fw::Date{skipped}));
    return slots;
}

// Whether the task's log tells already that its stored last backup time `lastText` lies ahead of
// the clock (a line that starts with `prefix`). Asked only while a stored time lies ahead, at the
// check that queues the task. Such a line is said at a check after the clock was set back, so it
// follows the lines that the run which stored the time logged while the clock read that time or
// later: the log is read back from its end down to the first of those, found through the index of
// task and time, and the task's history before them is not read. Without such a line (the task's
// log was cleared since) the whole log is read back once; the line is then said, and later looks
// find it at once.
bool aheadToldBefore(fw::Database &db, long long id, const std::string &lastText, const std::string &prefix)
{
    long long after = 0;
    if (auto run = db.SQLSelect("select rowid from t_log where t_id=? and log_time>=? order by log_time limit 1",
                                {id, lastText})) {
        if (!run->EOF())
            after = run->IdxField(1).IntegerValue();
        run->Close();
    }
    // "+t_id": read back from the end of the table by rowid, which stops at the newest match.
    auto rs = db.SQLSelect("select 1 from t_log where rowid>? and +t_id=? and substr(mesg,1,?)=? order by rowid desc "
                           "limit 1",
                           {after, id, static_cast<long long>(prefix.size()), prefix});
    const bool told = rs && !rs->EOF();
    if (rs)
        rs->Close();
    return told;
}

void check(BackupHost &host, const CheckTime &now);

} // namespace

std::optional<ScheduledRun> LastScheduledRun(fw::Database &db, long long taskId, const std::string &lastState)
{
    // Each scheduled queuing leaves its line "TID#<id> queued at <time>" under the task's id
    // (the Run button's lines read "priority queued" and do not match). Lines are appended, so
    // the newest is found first from the end. ("+t_id": the table is read back from its end, which
    // stops at the newest match; through the index of task and time every line of the task would
    // be read and sorted, millions for a long log.)
    const std::string idText = std::to_string(taskId);
    auto rs =
        db.SQLSelect("select rowid, log_time from t_log where +t_id=? and mesg like ? order by rowid desc limit 1",
                     {taskId, "TID#" + idText + " queued at %"});
    if (!rs || rs->EOF() || rs->IdxField(2).StringValue().empty())
        return std::nullopt;
    ScheduledRun run{rs->IdxField(2).DateValue(), std::nullopt};
    const long long queuedRow = rs->IdxField(1).IntegerValue();
    rs->Close();
    // A run that began and never recorded its end leaves the mark in the task's row (or the mark
    // of a run the program's end cut off); its result line, if it had one, would be that of an
    // earlier run.
    if (lastState == kStateRunning || lastState == kStateInterrupted)
        return run;
    // The run ended when its result line or the Stop button's line followed the queuing. A line
    // that a crash lost only makes the task run once more.
    auto end = db.SQLSelect("select log_time from t_log where +t_id=? and rowid>? and (mesg like ? or mesg like ? or "
                            "mesg like ?) order by rowid desc limit 1",
                            {taskId, queuedRow, "Task#" + idText + " backup successed at %",
                             "Task#" + idText + " backup failed at %", std::string{"% terminated by use at %"}});
    if (end && !end->EOF() && !end->IdxField(1).StringValue().empty())
        run.ended = end->IdxField(1).DateValue();
    if (end)
        end->Close();
    return run;
}

void StartWorkerIfIdle(BackupHost &host)
{
    fw::Thread &worker = host.ExecThread();
    const int state = worker.State();
    if (state == fw::Thread::NotRunning || state == fw::Thread::Suspended)
        worker.Run();
}

void check_task_to_queue(BackupHost &host, std::int64_t unixNow)
{
    check(host, {fw::Date::FromUnix(unixNow), unixNow});
}

void check_task_to_queue(BackupHost &host, const fw::Date &now)
{
    check(host, {now, detail::earliestInstant(now.TotalSeconds())});
}

namespace {

void check(BackupHost &host, const CheckTime &now)
{
    const std::string nowText = DateTimeText(now.local);
    fw::Database *db = host.TargetDB();
    if (db == nullptr) {
        Log_Module::add_log("DB is null", -1, 0);
        return;
    }

    // The task being copied has no queue row any more; it is left out by its id so that a
    // long copy is not queued again while it lasts. A task with rows for two of the slots is
    // taken once.
    std::string slotsSql;
    std::vector<fw::SQLValue> params;
    for (const Slot &slot : slotsDue(now)) {
        slotsSql +=
            std::string{slotsSql.empty() ? "" : " or "} + "(sch.start_hour=? and (sch.monthday=? or sch.weekday=?))";
        params.insert(params.end(), {slot.hour, slot.monthday, slot.weekday});
    }
    params.emplace_back(static_cast<long long>(RunningTaskId()));
    auto rs = db->SQLSelect("SELECT sch.t_id,sch.enabled, ta.last_backup_time, ta.last_state FROM schedule as sch, "
                            "task as ta where sch.t_id=ta.t_id and (" +
                                slotsSql +
                                ") and sch.t_id not in (select t_id from task_queue) and sch.t_id<>? "
                                "group by sch.t_id",
                            params);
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
            // task again at every check of its hour: a scheduled run queued in this hour that
            // ended counts as well, and the skip line gives the time it ended. One that never
            // ended (the program was ended or killed during it) does not count: the task runs
            // again, with the cut-off of the last run that ended.
            bool due = !inThisHour(now, last);
            if (due) {
                const auto run = LastScheduledRun(*db, id, rs->IdxField(4).StringValue());
                if (run && inThisHour(now, run->queued) && run->ended) {
                    last = *run->ended;
                    due = false;
                }
            }
            if (!due) {
                Log_Module::add_log("TID#" + std::to_string(id) + " already executed in this hour(last backup time=" +
                                        DateTimeText(last) + "), skip",
                                    1, 0);
            } else {
                // A last backup time ahead of the clock is said once: the run stores its own time
                // in its place when it succeeds, and while failed runs keep it, the task's log
                // already holds the line.
                if (!lastText.empty() && aheadOfTheClock(now, last)) {
                    const std::string ahead = "TID#" + std::to_string(id) + " last backup time=" + DateTimeText(last) +
                                              " lies ahead of the clock";
                    if (!aheadToldBefore(*db, id, DateTimeText(last), ahead))
                        Log_Module::add_log(ahead + " at " + nowText +
                                                ", so it is no run in this hour (the clock was set back since)",
                                            1, static_cast<int>(id));
                }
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

} // namespace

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
        host.ShowMessage(NotSavedText(*db,
                                      "The task [" + host.TaskListName(host.CurrentSelection()) + "] was not queued",
                                      "then press Run again"));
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
    // Read before the kill: the run hides its panel as it unwinds.
    const std::string taskText = host.RunningTaskText();
    const int tid = static_cast<int>(fw::Val(host.HiddenTid()));
    const int marked = RunningTaskId();
    host.ExecThread().Kill();
    Log_Module::add_log(taskText + " terminated by use at " + nowText, -1, tid);
    // The run ended by the user's choice: its row loses the mark of a run under way, so that the
    // check does not run it again in its hour. The line above goes into the file first.
    fw::Database *db = host.TargetDB();
    if (db != nullptr && marked != 0 &&
        !WriteAndCommit(*db, "update task set last_state=? where t_id=? and last_state=?",
                        {std::string{kStateStopped}, static_cast<long long>(marked), std::string{kStateRunning}}))
        ShowErrorOnce(host, db->ErrorMessage());
    Log_Module::Flush();
    host.HideRunningTask();
}

std::string RunningTaskLabel(const BackupHost &host)
{
    const int marked = RunningTaskId();
    if (marked == 0)
        return {};
    // Named as the Stop button names it while the panel shows the task.
    const bool shown = host.RunningPanelVisible() && static_cast<int>(fw::Val(host.HiddenTid())) == marked;
    return shown ? host.RunningTaskText() : "Task#" + std::to_string(marked);
}

void LogRunEndedWithTheProgram(BackupHost &host, const fw::Date &now)
{
    const int marked = RunningTaskId();
    if (marked == 0)
        return;
    Log_Module::add_log(RunningTaskLabel(host) + " interrupted, the program was ended at " + DateTimeText(now), -1,
                        marked);
    // The row tells it too. The run still counts as one that never ended: the next start within
    // its hour runs the task again.
    fw::Database *db = host.TargetDB();
    if (db != nullptr)
        WriteAndCommit(*db, "update task set last_state=? where t_id=? and last_state=?",
                       {std::string{kStateInterrupted}, static_cast<long long>(marked), std::string{kStateRunning}});
    // The process ends next, perhaps without running its exit handlers.
    Log_Module::Flush();
}

} // namespace backup
