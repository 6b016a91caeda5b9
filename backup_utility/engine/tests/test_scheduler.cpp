// The schedule check, the Run button and the Stop button, with the clock given by the test.
#include "engine_test_support.h"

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
        std::string line; // the check's log line ("t_id|err_code|mesg"), or "" for the queued line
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
        {"last backup time in the future, same hour", "NULL", "0", 10, "2026-12-13 10:30:00", sunday10, false,
         "0|1|TID#1 already executed in this hour(last backup time=2026-12-13 10:30:00), skip"},
        {"last backup time in the future, another hour", "NULL", "0", 10, "2026-12-14 11:30:00", sunday10, true, ""},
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
            EXPECT_EQ(LogRows(db), std::vector<std::string>{"1|0|TID#1 queued at " + nowText});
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
