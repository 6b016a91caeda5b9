// The schedule check, the Run button and the Stop button, with the clock given by the test.
#include "engine_test_support.h"

#include "Log_Module.h"
#include "Scheduler.h"
#include "TaskDatabase.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

class Scheduler : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartFramework();
        UseProgramFolder(dir.path());
        db = MakeDatabase(dir.path());
        host.OpenDatabase();
        // The worker only notes that it was started; the worker's own tests run it.
        host.worker.RunEvent = [this] { ++workerStarts; };
    }
    void schedule(int id, const char *monthday, const char *weekday, int hour)
    {
        Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(" + std::to_string(id) + "," +
                     monthday + "," + weekday + "," + std::to_string(hour) + ")");
    }
    Rows queue() { return Query(db, "select t_id, queue_time, mode from task_queue order by rowid"); }
    // What a run of the worker leaves behind: the queue row gone, its result line, and its start
    // as the last backup time when it succeeded (a failed run keeps the one before).
    void runQueued(int id, bool succeeded, const std::string &started, const std::string &ended)
    {
        const std::string idText = std::to_string(id);
        Exec(db, "delete from task_queue where t_id=" + idText);
        fw::Date end;
        EXPECT_TRUE(end.SetSQLDateTime(ended)) << ended;
        fw::SetNowForTesting([at = end.ToUnix()] { return at; }); // the result line's own time
        backup::Log_Module::add_log(
            "Task#" + idText + " backup " + (succeeded ? "successed" : "failed") + " at " + ended, 0, id);
        backup::Log_Module::Flush();
        if (succeeded)
            Exec(db, "update task set last_backup_time='" + started + "', last_state='Success' where t_id=" + idText);
        else
            Exec(db, "update task set last_state='Fail' where t_id=" + idText);
    }
    // Log lines of the check whose message starts with `start`.
    std::vector<std::string> linesStartingWith(const std::string &start)
    {
        std::vector<std::string> found;
        for (const std::string &row : LogRows(db))
            if (row.find("|" + start) != std::string::npos)
                found.push_back(row);
        return found;
    }
    // A check at the instant `at`, with the log's clock there too (its lines carry their own time).
    void checkAt(std::int64_t at)
    {
        fw::SetNowForTesting([at] { return at; });
        backup::check_task_to_queue(host, at);
    }
    void checkAt(const fw::Date &local) { checkAt(local.ToUnix()); }
    // Unix seconds of a UTC reading "yyyy-mm-dd hh:mm:ss".
    static std::int64_t utc(const char *text)
    {
        fw::Date d;
        EXPECT_TRUE(d.SetSQLDateTime(text)) << text;
        return d.TotalSeconds() - 2082844800;
    }
    TempDir dir;
    std::string db;
    FakeHost host;
    int workerStarts = 0;
};

TEST_F(Scheduler, CheckQueuesByDayHourAndTheOneHourRule)
{
    const fw::Date sunday10{2026, 12, 13, 10, 5, 0}; // a Sunday
    const struct
    {
        const char *what;
        const char *monthday;
        const char *weekday;
        int hour;
        const char *lastBackup;
        fw::Date now;
        bool queued;
        // The check's log line ("t_id|err_code|mesg"); when queued, a line before the queued one, or "".
        std::string line;
    } cases[] = {
        {"weekly for Sunday, on a Sunday", "NULL", "0", 10, "", sunday10, true, ""},
        {"weekly for Sunday, on a Monday", "NULL", "0", 10, "", fw::Date{2026, 12, 14, 10, 5, 0}, false,
         "0|1|No task need to queue at 2026-12-14 10:05:00"},
        {"another hour of the day", "NULL", "0", 11, "", sunday10, false,
         "0|1|No task need to queue at 2026-12-13 10:05:00"},
        {"day 31 in a month of 30 days", "30", "NULL", 10, "", fw::Date{2026, 11, 30, 10, 0, 0}, false,
         "0|1|No task need to queue at 2026-11-30 10:00:00"},
        {"day 31 in a month of 31 days", "30", "NULL", 10, "", fw::Date{2026, 12, 31, 10, 0, 0}, true, ""},
        {"last run 59 minutes ago, in the hour before", "NULL", "0", 10, "2026-12-13 09:06:00", sunday10, true, ""},
        {"last run 10 minutes ago, in the same hour", "NULL", "0", 10, "2026-12-13 09:55:00",
         fw::Date{2026, 12, 13, 10, 5, 0}, true, ""},
        {"last run 10 minutes ago, same hour", "NULL", "0", 10, "2026-12-13 10:10:00",
         fw::Date{2026, 12, 13, 10, 20, 0}, false,
         "0|1|TID#1 already executed in this hour(last backup time=2026-12-13 10:10:00), skip"},
        {"last backup time 25 s ahead of the clock: a run of a moment ago, the clock since corrected", "NULL", "0", 10,
         "2026-12-13 10:05:25", sunday10, false,
         "0|1|TID#1 already executed in this hour(last backup time=2026-12-13 10:05:25), skip"},
        {"last backup time ahead by the clock margin", "NULL", "0", 10, "2026-12-13 10:10:00", sunday10, false,
         "0|1|TID#1 already executed in this hour(last backup time=2026-12-13 10:10:00), skip"},
        {"last backup time ahead by a second more than the clock margin", "NULL", "0", 10, "2026-12-13 10:10:01",
         sunday10, true,
         "1|1|TID#1 last backup time=2026-12-13 10:10:01 lies ahead of the clock at 2026-12-13 10:05:00, so it is "
         "no run in this hour (the clock was set back since)"},
        {"last backup time 25 minutes ahead of the clock, same hour", "NULL", "0", 10, "2026-12-13 10:30:00", sunday10,
         true,
         "1|1|TID#1 last backup time=2026-12-13 10:30:00 lies ahead of the clock at 2026-12-13 10:05:00, so it is "
         "no run in this hour (the clock was set back since)"},
        {"last backup time ahead of the clock, another hour", "NULL", "0", 10, "2026-12-14 11:30:00", sunday10, true,
         "1|1|TID#1 last backup time=2026-12-14 11:30:00 lies ahead of the clock at 2026-12-13 10:05:00, so it is "
         "no run in this hour (the clock was set back since)"},
        {"a week ago in the same hour", "NULL", "0", 10, "2026-12-06 10:05:00", sunday10, true, ""},
        {"never run", "30", "0", 10, "", sunday10, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from task; delete from schedule; delete from task_queue; delete from t_log");
        AddTask(db, 1, "t", "/s", "/d", false, "", c.lastBackup);
        schedule(1, c.monthday, c.weekday, c.hour);
        workerStarts = 0;
        backup::check_task_to_queue(host, c.now);
        WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 2000);
        const std::string nowText = c.now.SQLDateTime();
        if (c.queued) {
            EXPECT_EQ(queue(), (Rows{{"1", nowText, "RUN"}}));
            std::vector<std::string> lines{"1|0|TID#1 queued at " + nowText};
            if (!c.line.empty())
                lines.insert(lines.begin(), c.line);
            EXPECT_EQ(LogRows(db), lines);
            // Started after the insert; the stand-in worker leaves the row, so the look for
            // waiting rows at the end of the check may start it again.
            EXPECT_GE(workerStarts, 1) << "the idle worker starts";
        } else {
            EXPECT_TRUE(queue().empty());
            EXPECT_EQ(LogRows(db), std::vector<std::string>{c.line});
            EXPECT_EQ(workerStarts, 0);
        }
    }
}

// A run stored while the clock was ahead (a hardware clock that keeps local time before network
// time corrects it, a dead clock battery, a clock set by hand) does not hold the task back once the
// clock is right again; the log says so once, also while failed runs keep that time.
TEST_F(Scheduler, LastBackupTimeAheadOfTheClockIsNoRunOfThisHour)
{
    const ScopedZone zone{"Europe/Berlin"};
    const struct
    {
        const char *what;
        fw::Date aheadCheck; // the check, and the run it queued, while the clock ran ahead
        const char *stored;  // the start of that run
    } cases[] = {
        {"25 minutes", fw::Date{2027, 12, 14, 18, 25, 5}, "2027-12-14 18:25:06"},
        {"a day", fw::Date{2027, 12, 15, 18, 30, 5}, "2027-12-15 18:30:06"},
        {"a year", fw::Date{2028, 12, 14, 18, 0, 5}, "2028-12-14 18:00:06"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from task; delete from schedule; delete from task_queue; delete from t_log");
        AddTask(db, 1, "t", "/s", "/d", false, "", "2027-12-13 18:00:06");
        for (int day = 0; day < 7; ++day) // every day at 18
            schedule(1, "NULL", std::to_string(day).c_str(), 18);
        checkAt(c.aheadCheck);
        ASSERT_EQ(queue().size(), 1u);
        fw::Date ended = c.aheadCheck;
        ended.SetMinute(ended.Minute() + 10);
        runQueued(1, true, c.stored, ended.SQLDateTime());

        // The clock is set back.
        const std::string told = "1|1|TID#1 last backup time=" + std::string{c.stored} +
                                 " lies ahead of the clock at 2027-12-14 18:00:05, so it is no run in this hour (the "
                                 "clock was set back since)";
        checkAt(fw::Date{2027, 12, 14, 18, 0, 5});
        EXPECT_EQ(queue(), (Rows{{"1", "2027-12-14 18:00:05", "RUN"}})) << "the scheduled run goes ahead";
        EXPECT_EQ(linesStartingWith("TID#1 last backup time="), std::vector<std::string>{told});

        // The run fails and keeps the stored time: its hour counts as run, and the next day runs
        // again without a second line.
        runQueued(1, false, "2027-12-14 18:00:06", "2027-12-14 18:10:00");
        checkAt(fw::Date{2027, 12, 14, 18, 12, 5});
        EXPECT_TRUE(queue().empty());
        checkAt(fw::Date{2027, 12, 15, 18, 0, 5});
        EXPECT_EQ(queue(), (Rows{{"1", "2027-12-15 18:00:05", "RUN"}}));

        // A run that succeeds stores its own time, and the hour's usual skip holds again.
        runQueued(1, true, "2027-12-15 18:00:06", "2027-12-15 18:10:00");
        checkAt(fw::Date{2027, 12, 15, 18, 20, 5});
        checkAt(fw::Date{2027, 12, 16, 18, 0, 5});
        EXPECT_EQ(queue(), (Rows{{"1", "2027-12-16 18:00:05", "RUN"}}));
        EXPECT_EQ(linesStartingWith("TID#1 last backup time="), std::vector<std::string>{told}) << "said once";
        EXPECT_EQ(linesStartingWith("TID#1 already executed"),
                  (std::vector<std::string>{
                      "0|1|TID#1 already executed in this hour(last backup time=2027-12-14 18:10:00), skip",
                      "0|1|TID#1 already executed in this hour(last backup time=2027-12-15 18:00:06), skip"}));
        WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 2000);
    }
}

// The night the clocks go forward (02:00 becomes 03:00) the hour 2 never comes: a task scheduled
// then runs once, at the first check of the hour after the change, by the date of that day. The
// hour that repeats when they go back runs once. No other hour is made up afterwards.
TEST_F(Scheduler, HoursOfTheChangesOfSummerTimeRunOnce)
{
    const ScopedZone zone{"Europe/Berlin"};
    const std::vector<std::string> spring = {
        "2027-03-28 00:59:30", // 01:59:30 CET
        "2027-03-28 01:00:30", // 03:00:30 CEST: right after the change
        "2027-03-28 01:30:00", // 03:30 CEST
        "2027-03-28 02:00:30", // 04:00:30 CEST
    };
    const std::vector<std::string> autumn = {
        "2027-10-31 00:00:30", // 02:00:30 CEST
        "2027-10-31 00:40:00", // 02:40 CEST
        "2027-10-31 01:00:00", // 02:00 CET, the hour again
        "2027-10-31 01:00:30", // 02:00:30 CET
        "2027-10-31 01:59:30", // 02:59:30 CET
        "2027-10-31 02:00:30", // 03:00:30 CET
    };
    const struct
    {
        const char *what;
        std::vector<std::pair<const char *, const char *>> rows; // monthday, weekday (at hour 2)
        std::vector<std::string> checks;                         // instants, UTC
        std::vector<std::string> queued;                         // queue times, local
    } cases[] = {
        {"spring, weekly on Sunday", {{"NULL", "0"}}, spring, {"2027-03-28 03:00:30"}},
        {"spring, monthly on the 28th", {{"27", "NULL"}}, spring, {"2027-03-28 03:00:30"}},
        {"spring, every day",
         {{"NULL", "0"}, {"NULL", "1"}, {"NULL", "2"}, {"NULL", "3"}, {"NULL", "4"}, {"NULL", "5"}, {"NULL", "6"}},
         spring,
         {"2027-03-28 03:00:30"}},
        {"spring, the program started after the hour after the change", {{"NULL", "0"}}, {spring[3]}, {}},
        {"autumn, weekly on Sunday", {{"NULL", "0"}}, autumn, {"2027-10-31 02:00:30"}},
        {"autumn, monthly on the 31st", {{"30", "NULL"}}, autumn, {"2027-10-31 02:00:30"}},
        {"autumn, the program started in the hour's second pass",
         {{"NULL", "0"}},
         {autumn.begin() + 2, autumn.end()},
         {"2027-10-31 02:00:00"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from task; delete from schedule; delete from task_queue; delete from t_log");
        AddTask(db, 1, "t", "/s", "/d", false, "", "2027-01-01 12:00:00");
        for (const auto &[monthday, weekday] : c.rows)
            schedule(1, monthday, weekday, 2);
        std::vector<std::string> queuedAt;
        for (const std::string &at : c.checks) {
            checkAt(utc(at.c_str()));
            const Rows q = queue();
            if (!q.empty()) {
                queuedAt.push_back(q[0][1]);
                runQueued(1, true, q[0][1], q[0][1]);
            }
        }
        EXPECT_EQ(queuedAt, c.queued);
        EXPECT_EQ(linesStartingWith("TID#1 queued at ").size(), c.queued.size());
        WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 2000);
    }
}

TEST_F(Scheduler, QueuedTaskIsNotQueuedAgainButWaitingRowsStartTheWorker)
{
    AddTask(db, 1, "t", "/s", "/d");
    schedule(1, "NULL", "0", 10);
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    backup::check_task_to_queue(host, fw::Date{2026, 12, 13, 10, 0, 0});
    WaitInLoop([&] { return workerStarts > 0; }, 2000);
    EXPECT_EQ(queue().size(), 1u) << "a task with a waiting row is left out";
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"0|1|No task need to queue at 2026-12-13 10:00:00"});
    EXPECT_EQ(workerStarts, 1) << "the waiting row starts the idle worker";
}

TEST_F(Scheduler, CheckWithoutConnectionLogsDbIsNull)
{
    host.db.reset();
    backup::check_task_to_queue(host, fw::Date{2026, 12, 13, 10, 0, 0});
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"0|-1|DB is null"});
}

TEST_F(Scheduler, RunButtonQueuesAheadOfScheduledRuns)
{
    AddTask(db, 3, "Bob's Files", "/s", "/d");
    host.names = {"Bob's Files"};

    host.SetSelection(-1, -1);
    backup::QueueManualRun(host, fw::Date{2026, 12, 13, 10, 0, 0});
    EXPECT_FALSE(host.runButton) << "without a selection the Run button disables itself";
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(LogRows(db).empty());

    host.SetSelection(3, 0);
    const fw::Date now{2026, 12, 13, 10, 1, 2};
    backup::QueueManualRun(host, now);
    backup::QueueManualRun(host, now); // a second press queues a second run
    WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning && workerStarts > 0; }, 2000);
    EXPECT_EQ(queue(), (Rows{{"3", "2000-01-01 00:00:00", "RUN"}, {"3", "2000-01-01 00:00:00", "RUN"}}));
    EXPECT_EQ(LogRows(db), (std::vector<std::string>{"3|0|TID#3 priority queued at 2026-12-13 10:01:02",
                                                     "3|0|TID#3 priority queued at 2026-12-13 10:01:02"}));
    EXPECT_TRUE(host.logTabShown) << "an idle worker starts and the Log page comes to the front";
    EXPECT_GE(workerStarts, 1);
    EXPECT_TRUE(host.shown.empty()) << "no question while no task runs";
}

TEST_F(Scheduler, RunButtonAsksWhileATaskRuns)
{
    AddTask(db, 3, "second", "/s", "/d");
    host.names = {"second"};
    host.SetSelection(3, 0);
    host.ShowRunningTask(9, "first");
    bool release = false;
    host.worker.RunEvent = [&] {
        while (!release)
            host.worker.Sleep(5);
    };
    host.worker.Run();

    host.answers = {false};
    backup::QueueManualRun(host, fw::Date{2026, 12, 13, 10, 0, 0});
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].kind, FakeHost::Shown::Question);
    EXPECT_EQ(host.shown[0].text, "Are you sure to start the task: second ?");
    EXPECT_EQ(host.shown[0].explanation, "This task will be started right after current running task[Task: first]!");
    EXPECT_TRUE(queue().empty()) << "Cancel queues nothing";

    host.answers = {true};
    backup::QueueManualRun(host, fw::Date{2026, 12, 13, 10, 0, 0});
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_FALSE(host.logTabShown) << "the busy worker is not started and the page stays";
    release = true;
    EXPECT_TRUE(WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 5000));
}

TEST_F(Scheduler, StopKillsTheWorkerAndKeepsTheQueue)
{
    Exec(db, "insert into task_queue values(4,'2026-12-13 10:00:00','RUN')");
    bool reachedEnd = false;
    host.worker.RunEvent = [&] {
        host.worker.Sleep(60000);
        reachedEnd = true;
    };
    host.ShowRunningTask(7, "Bob's Files");
    host.worker.Run();
    ASSERT_TRUE(WaitInLoop([&] { return host.worker.State() == fw::Thread::Sleeping; }, 2000));
    backup::StopRun(host, fw::Date{2026, 12, 13, 10, 2, 3});
    EXPECT_EQ(host.worker.State(), fw::Thread::NotRunning);
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"7|-1|Task: Bob's Files terminated by use at 2026-12-13 10:02:03"});
    EXPECT_FALSE(host.panelVisible);
    EXPECT_EQ(host.tid, "0");
    EXPECT_EQ(queue().size(), 1u) << "stopping changes nothing in the queue";
}

} // namespace
