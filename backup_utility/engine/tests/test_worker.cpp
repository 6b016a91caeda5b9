// The worker: a run over the queue rows read at its start, task results and totals, the cut-off
// it stores, failed runs, and a stop in the middle of a large file.
#include "engine_test_support.h"
#include "mounts.h"

#include "CopyDurability.h"
#include "CopyFolderOwner.h"
#include "Log_Module.h"
#include "RunRecord.h"
#include "Scheduler.h"
#include "TaskDatabase.h"
#include "TempNames.h"
#include "Worker.h"

#include "process.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace enginetest;

namespace {

// Every look at the clock is one second later than the one before.
void tickingClock(const fw::Date &start)
{
    auto next = std::make_shared<std::int64_t>(start.ToUnix());
    fw::SetNowForTesting([next] { return (*next)++; });
}

// Messages with the time after " at " cut off, for comparing runs whose clock ticks.
std::vector<std::string> withoutTimes(const std::vector<std::string> &rows)
{
    std::vector<std::string> out;
    for (const auto &r : rows) {
        const auto at = r.find(" at ");
        out.push_back(at == std::string::npos ? r : r.substr(0, at + 4) + "T");
    }
    return out;
}

// The number of threads of this process.
int threadCount()
{
    std::ifstream status{"/proc/self/status"};
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Bytes of a large file that differ from block to block.
std::string patternedBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] = static_cast<char>(i / 4096);
    return bytes;
}

// The log's rows as the list shows them ("time[t_id] message"), read straight from the file
// without first having the program write what it holds back: what a reader in another
// process, or a crash right now, would find.
std::vector<std::string> storedLinesAsListed(const std::string &dbPath)
{
    std::vector<std::string> out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "select log_time, t_id, mesg from t_log order by rowid", -1, &st, nullptr);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            auto text = [&](int c) { return std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, c))); };
            out.push_back(text(0) + "[" + text(1) + "] " + text(2));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

class Worker : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        host.OpenDatabase();
        MakeDirs(dst);
    }
    std::string task(int id, const char *column)
    {
        return Query(db, std::string{"select "} + column + " from task where t_id=" + std::to_string(id))[0][0];
    }
    static void pinClock(const fw::Date &at)
    {
        fw::SetNowForTesting([t = at.ToUnix()] { return t; });
    }
    // The scheduler's check at `now`, and whatever run it starts until the worker has ended.
    bool checkAt(const fw::Date &now)
    {
        pinClock(now);
        backup::check_task_to_queue(host, now);
        return WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 60000);
    }
    // Adds the incremental task `id` whose last successful run, started at the local reading
    // `cutoff`, wrote to dst.
    void addTaskThatRanTo(int id, const std::string &name, const std::string &src, const std::string &cutoff)
    {
        AddTask(db, id, name, src, dst, true, "", cutoff);
        fw::Date at;
        ASSERT_TRUE(at.SetSQLDateTime(cutoff)) << cutoff;
        RecordRunTo(dst, id, at.ToUnix());
    }
    std::string dst = dir / "dst";
    FakeHost host;
};

TEST_F(Worker, EmptyQueueLogsStartAndStopOnly)
{
    ASSERT_TRUE(host.RunWorker());
    EXPECT_EQ(LogRows(db), (std::vector<std::string>{"0|0|Exec_Thread starting", "0|0|Exec_Thread stopped"}));
}

TEST_F(Worker, RunsManualRowsFirstAndStampsTheStartOfEachRun)
{
    const std::string src1 = dir / "one", src2 = dir / "two";
    MakeDirs(src1 + "/sub");
    WriteFile(src1 + "/a.txt", "aaaa");
    WriteFile(src1 + "/sub/b.txt", "bb");
    MakeDirs(src2);
    WriteFile(src2 + "/c.txt", std::string(2048, 'c'));
    AddTask(db, 1, "scheduled", src1, dst);
    AddTask(db, 2, "manual", src2, dst);
    Exec(db, "insert into task_queue values(1,'2026-12-13 10:00:00','RUN'),(2,'2000-01-01 00:00:00','RUN'),"
             "(2,'2000-01-01 00:00:00','RUN')");
    tickingClock(fw::Date{2026, 12, 13, 10, 0, 30});

    ASSERT_TRUE(host.RunWorker());

    EXPECT_EQ(withoutTimes(LogRows(db)),
              (std::vector<std::string>{
                  "0|0|Exec_Thread starting",
                  "2|0|Task#2 backup successed at T",
                  "2|0|Total 2.00 KB transfered, 1 files success, 0 files failed, 0 files skipped",
                  "2|0|Task#2 backup successed at T",
                  "2|0|Total 2.00 KB transfered, 1 files success, 0 files failed, 0 files skipped",
                  "1|0|Task#1 backup successed at T",
                  "1|0|Total 6.00 Bytes transfered, 2 files success, 0 files failed, 0 files skipped",
                  "0|0|Exec_Thread stopped",
              }))
        << "manual rows first, each run with its own result and totals";
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"one/", "one/a.txt=aaaa", "one/sub/", "one/sub/b.txt=bb", "two/",
                                                   "two/c.txt=" + std::string(2048, 'c')}));
    EXPECT_TRUE(Query(db, "select * from task_queue").empty()) << "every row read is taken";
    EXPECT_EQ(task(1, "last_state"), "Success");

    // The stored cut-off is when the run began, before the result line's time.
    const auto lines = LogRows(db);
    const std::string finished = lines[5].substr(lines[5].find(" at ") + 4);
    const std::string stored = task(1, "last_backup_time");
    EXPECT_LT(stored, finished) << "cut-off " << stored << ", run ended " << finished;
    EXPECT_GT(stored, lines[3].substr(lines[3].find(" at ") + 4)) << "taken when this task's run began";
    EXPECT_FALSE(host.panelVisible);
    EXPECT_EQ(host.tid, "0");
    EXPECT_EQ(backup::RunningTaskId(), 0);
}

TEST_F(Worker, RunWithAFailedFileIsAFailureAndKeepsTheCutoff)
{
    const std::string src = dir / "S";
    MakeDirs(src + "/sub");
    WriteFile(src + "/sub/x.txt", "x");
    WriteFile(src + "/y.txt", "y");
    MakeDirs(dst + "/S");
    WriteFile(dst + "/S/sub", "a file where the folder should go");
    addTaskThatRanTo(1, "t", src, "2026-01-01 00:00:00");
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the "Total" line below is split on purpose
    EXPECT_EQ(
        withoutTimes(LogRows(db)),
        (std::vector<std::string>{"0|0|Exec_Thread starting",
                                  "1|-1|Output item[" + dst + "/S/sub] is a file, the source is a folder: not replaced",
                                  "1|0|Task#1 backup failed at T",
                                  "1|0|Total 1.00 Bytes transfered, 1 files success, 1 files failed, 0 files "
                                  "skipped",
                                  "0|0|Exec_Thread stopped"}));
    EXPECT_EQ(task(1, "last_state"), "Fail");
    EXPECT_EQ(task(1, "last_backup_time"), "2026-01-01 00:00:00") << "the failed files are tried again next time";
    EXPECT_EQ(ReadFile(dst + "/S/y.txt"), "y");
}

// A scheduled run that fails keeps the cut-off, and still counts as the task's run of that hour:
// the checks of the rest of the hour skip it, the next scheduled hour runs it again and copies
// what changed since the last successful run.
TEST_F(Worker, AFailedScheduledRunIsNotRepeatedInItsHourAndTheNextRunKeepsTheCutoff)
{
    // The runs and the cut-off lie in December 2054, whose days fall on the weekdays of 2026's:
    // the files' status-change times, stamped now by the system's clock, lie before the cut-off,
    // and their modification times decide.
    const std::string src = dir / "S";
    WriteFile(src + "/before.txt", "unchanged since the last success");
    WriteFile(src + "/sub/after.txt", "changed since");
    SetMTime(src + "/before.txt", fw::Date{2054, 12, 1, 12, 0, 0});
    SetMTime(src + "/sub/after.txt", fw::Date{2054, 12, 10, 12, 0, 0});
    addTaskThatRanTo(1, "t", src, "2054-12-06 10:20:00");
    Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,0,10)"); // Sundays at 10
    // Of the length of its source: a copy of another length is made again.
    WriteFile(dst + "/S/before.txt", "copy written by the last success");
    // The copy cannot make the folder "sub": a file stands where it goes.
    WriteFile(dst + "/S/sub", "in the way");

    auto runs = [&] { return Query(db, "select count(*) from t_log where t_id=1 and mesg like 'Total %'")[0][0]; };

    ASSERT_TRUE(checkAt(fw::Date{2054, 12, 13, 10, 0, 5}));
    ASSERT_EQ(runs(), "1");
    ASSERT_EQ(task(1, "last_state"), "Fail");
    for (const fw::Date &later : {fw::Date{2054, 12, 13, 10, 1, 5}, fw::Date{2054, 12, 13, 10, 59, 59}}) {
        ASSERT_TRUE(checkAt(later));
        EXPECT_EQ(runs(), "1") << "checked at " << later.SQLDateTime() << ": a failed run is not repeated in its hour";
        EXPECT_TRUE(Query(db, "select * from task_queue").empty());
        EXPECT_EQ(LogRows(db).back(),
                  "0|1|TID#1 already executed in this hour(last backup time=2054-12-13 10:00:05), skip");
    }
    EXPECT_EQ(task(1, "last_backup_time"), "2054-12-06 10:20:00") << "the failed run keeps the cut-off";

    std::filesystem::remove(dst + "/S/sub");
    ASSERT_TRUE(checkAt(fw::Date{2054, 12, 20, 10, 0, 5}));
    EXPECT_EQ(runs(), "2") << "the next scheduled hour runs the task again";
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"S/", "S/before.txt=copy written by the last success", "S/sub/",
                                                   "S/sub/after.txt=changed since"}))
        << "what changed since the last success is copied, what did not is skipped";
}

// A database that cannot be written: the queue row of a task cannot be removed, so the task is
// not run (it would be run again at every start of the worker), and the errors of the run and of
// its log lines are each shown once, not once per line.
TEST_F(Worker, ADatabaseThatCannotBeWrittenRunsNothingAndShowsEachErrorOnce)
{
    const std::string src = dir / "S";
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/b.txt", "b");
    AddTask(db, 1, "t", src, dst);
    Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,0,10);"
             "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    host.db.reset();
    Exec(db, "pragma wal_checkpoint(truncate)");
    Immutable readOnly{db};
    if (!readOnly.set())
        GTEST_SKIP() << "the file system here cannot make a file immutable";
    host.OpenDatabase();

    for (int start = 0; start < 3; ++start) {
        ASSERT_TRUE(host.RunWorker());
        backup::check_task_to_queue(host, fw::Date{2026, 12, 13, 10, 0, 0});
        WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 20000);
    }
    EXPECT_TRUE(List(dst).empty()) << "a task whose queue row stays must not run";
    EXPECT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"1"}})) << "the row waits for a writable file";
    const auto boxes = host.MessageCounts();
    EXPECT_FALSE(boxes.empty()) << "the user is told";
    for (const auto &[text, times] : boxes)
        EXPECT_EQ(times, 1) << "shown " << times << " times: " << text;
    EXPECT_NE(std::find_if(host.logList.begin(), host.logList.end(),
                           [](const std::string &l) { return l.find("[1] Task#1 not run: ") != std::string::npos; }),
              host.logList.end())
        << "the log list says why the task did not run";
}

TEST_F(Worker, MissingFoldersOrTaskFailTheRunWithoutStrayFiles)
{
    const std::string src = dir / "S";
    MakeDirs(src);
    WriteFile(src + "/f", "f");
    const struct
    {
        const char *what;
        std::string src, dst;
        std::string line; // "" when the task row is gone
    } cases[] = {
        {"missing source", dir / "gone", dst, "1|-1|Source folder[" + (dir / "gone") + "] not found"},
        {"missing destination", src, dir / "unmounted/backup",
         "1|-1|Destination folder[" + (dir / "unmounted/backup") + "] not found"},
        {"task deleted after it was queued", src, dst, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from task; delete from t_log; delete from task_queue");
        backup::Log_Module::add_count(true, 77, false); // counts of an earlier task must not show
        if (!c.line.empty())
            AddTask(db, 1, "t", c.src, c.dst, false, "", "2026-01-01 00:00:00");
        Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        std::vector<std::string> expected{"0|0|Exec_Thread starting"};
        if (!c.line.empty())
            expected.push_back(c.line);
        expected.insert(expected.end(),
                        {"1|0|Task#1 backup failed at T",
                         "1|0|Total 0.00 Bytes transfered, 0 files success, 0 files failed, 0 files skipped",
                         "0|0|Exec_Thread stopped"});
        EXPECT_EQ(withoutTimes(LogRows(db)), expected);
        if (!c.line.empty()) {
            EXPECT_EQ(task(1, "last_backup_time"), "2026-01-01 00:00:00");
        }
        EXPECT_TRUE(List(dst).empty()) << "nothing is created for a run that cannot start";
        EXPECT_FALSE(Exists(dir / "unmounted"));
    }
}

// A list of excluded extensions stored by an earlier version in another form excludes what it
// says; an entry that no extension can equal is named in the run's log instead of being passed
// over in silence, and the run still succeeds.
TEST_F(Worker, ExcludedExtensionsStoredInAnotherFormExcludeWhatTheySay)
{
    const std::string src = dir / "S";
    for (const char *name : {"a.tmp", "b.bak", "c.tar.gz", "d.txt"})
        WriteFile(src + "/" + name, name);
    AddTask(db, 1, "t", src, dst, false, ".tmp, bak\n*.tar.gz");
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"S/", "S/c.tar.gz=c.tar.gz", "S/d.txt=d.txt"}));
    std::vector<std::string> lines;
    for (const auto &row : LogRows(db))
        if (row.find("xcluded") != std::string::npos)
            lines.push_back(row);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1|-1|Excluded extension[*.tar.gz] excludes nothing: a file's extension is only the text "
                         "after the last \".\" of its name",
                         "1|0|Source file[" + src + "/a.tmp] in excluded extensions list, skipped",
                         "1|0|Source file[" + src + "/b.bak] in excluded extensions list, skipped",
                     }));
    EXPECT_EQ(task(1, "last_state"), "Success");
}

TEST_F(Worker, StopInTheMiddleOfALargeFileLeavesNoPartialCopy)
{
    fw::SetClockScale(0.05); // 2.5 ms after each block: the stop comes in the middle of the file
    const std::string src = dir / "S";
    MakeDirs(src);
    const std::string big = patternedBytes(64 * 1048576);
    WriteFile(src + "/big.bin", big);
    MakeDirs(dst + "/S");
    WriteFile(dst + "/S/big.bin", "old copy");
    AddTask(db, 1, "big", src, dst);
    AddTask(db, 2, "next", src, dst);
    const fw::Date now{2026, 12, 13, 10, 0, 0};
    Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL," +
                 std::to_string(now.DayOfWeek() - 1) + ",10)");
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN'),(2,'2026-12-13 09:00:00','RUN')");

    host.worker.Run();
    ASSERT_TRUE(WaitInLoop([&] { return !host.progress.empty() && host.progress.back() >= 10; }, 20000));
    ASSERT_LT(host.progress.back(), 100) << "the file was copied before the stop could come";

    // While the copy runs, the check does not queue the running task again although its
    // schedule matches and it has never finished a run.
    backup::check_task_to_queue(host, now);
    EXPECT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"2"}}));

    backup::StopRun(host, now);
    EXPECT_EQ(host.worker.State(), fw::Thread::NotRunning);
    EXPECT_EQ(ReadFile(dst + "/S/big.bin"), "old copy") << "the old copy stays until a new one is whole";
    EXPECT_EQ(List(dst + "/S"), std::vector<std::string>{"big.bin"}) << "the partial copy is removed";
    EXPECT_EQ(backup::RunningTaskId(), 0);
    EXPECT_EQ(task(1, "last_state"), "Stopped") << "the run ended by the user's choice";
    EXPECT_EQ(task(1, "last_backup_time"), "NULL");
    EXPECT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"2"}})) << "rows read but not run stay queued";
    const auto rows = LogRows(db);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front(), "0|0|Exec_Thread starting");
    EXPECT_EQ(rows.back(), "1|-1|Task: big terminated by use at 2026-12-13 10:00:00");
    EXPECT_FALSE(host.panelVisible);
}

TEST_F(Worker, KilledProgramLeavesAnIntactDatabaseAndNoHalfWrittenFile)
{
    const std::string src = dir / "S";
    MakeDirs(src);
    std::string big(96 * 1048576, 'b');
    WriteFile(src + "/big.bin", big);
    WriteFile(src + "/a.txt", "a");
    MakeDirs(dst + "/S");
    WriteFile(dst + "/S/big.bin", "old copy");
    AddTask(db, 1, "big", src, dst);
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");

    const std::string child = workerChild();
    const pid_t pid = spawn(child, {child, dir.path(), "0.02"});
    ASSERT_NE(pid, 0) << child;

    // Kill it while big.bin is being written under its temporary name.
    const bool midway = WaitInLoop(
        [&] {
            for (const auto &name : List(dst + "/S")) {
                struct stat st
                {
                };
                if (backup::IsTempName(name) && ::stat((dst + "/S/" + name).c_str(), &st) == 0 &&
                    st.st_size >= 8 * 1048576)
                    return true;
            }
            return false;
        },
        30000);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(midway) << "the child never got into the copy";
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(ReadFile(dst + "/S/big.bin"), "old copy") << "nothing half-written under the real name";
    EXPECT_EQ(task(1, "last_state"), "Running") << "the killed run is not recorded as done";

    // The next run replaces the leftover and finishes the copy.
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_EQ(List(dst + "/S"), (std::vector<std::string>{"a.txt", "big.bin"}));
    EXPECT_TRUE(ReadFile(dst + "/S/big.bin") == big) << "the copy is whole after the next run";
    EXPECT_EQ(task(1, "last_state"), "Success");
}

TEST_F(Worker, FoldersThatCannotBeListedAreLoggedAndFailTheRunOfAnUnprivilegedUser)
{
    if (!CanRunAsNobody())
        GTEST_SKIP() << "running as nobody needs root and runuser";
    const std::string src = dir / "S";
    WriteFile(src + "/ok.txt", "ok");
    WriteFile(src + "/no-read/x.txt", "x");
    WriteFile(src + "/no-search/y.txt", "y");
    WriteFile(src + "/locked/z.txt", "z");
    AddTask(db, 1, "t", src, dst);
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    // Everything the run needs belongs to nobody.
    GiveToNobody(dir);
    ::chmod((src + "/no-read").c_str(), 0300);
    ::chmod((src + "/no-search").c_str(), 0600);
    ::chmod((src + "/locked").c_str(), 0);

    ASSERT_TRUE(RunWorkerAsNobody(dir)) << "the worker as nobody did not finish";

    EXPECT_EQ(withoutTimes(LogRows(db)),
              (std::vector<std::string>{
                  "0|0|Exec_Thread starting",
                  "1|-1|Source folder[" + src + "/locked] read error, error code=-13 (Permission denied)",
                  "1|-1|Source folder[" + src + "/no-read] read error, error code=-13 (Permission denied)",
                  "1|-1|Source file[" + src + "/no-search/y.txt] read error, error code=-13 (Permission denied)",
                  "1|0|Task#1 backup failed at T",
                  "1|0|Total 2.00 Bytes transfered, 1 files success, 3 files failed, 0 files skipped",
                  "0|0|Exec_Thread stopped",
              }));
    EXPECT_EQ(task(1, "last_state"), "Fail");
    EXPECT_EQ(ReadFile(dst + "/S/ok.txt"), "ok");
}

// What another SQLite program (Debian's Python with its sqlite3 module) answers to one statement
// on the file `path`: a line per row, fields joined by "|"; "failed: ..." when it fails.
std::string otherProgram(const std::string &path, const std::string &sql)
{
    const char *script = "import sqlite3, sys\n"
                         "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=5)\n"
                         "for s in sys.argv[2].split(';'):\n"
                         "    if s.startswith('pragma wal_checkpoint'):\n"
                         "        c.execute('pragma busy_timeout=0')\n"
                         "    for row in c.execute(s):\n"
                         "        print('|'.join(str(v) for v in row))\n"
                         "c.close()\n";
    const auto r = testsupport::RunCommand({"/usr/bin/python3", "-c", script, path, sql});
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return r.exitCode == 0 ? out : "failed: " + out;
}

// A task whose source holds the program folder (a home-folder backup) copies the program's own
// database while the program has it open and writes its log. In the middle of that copy another
// SQLite program rewrites every line of the log and moves its journal into the file (a
// checkpoint). The copy is the database as it stood at one instant: it opens in that other program
// by itself, whole, with the tasks written since the last checkpoint and every line as it was; no
// journal file stands beside it, not even one left there before, which SQLite would apply to it.
TEST_F(Worker, ACopyOfTheProgramsOpenDatabaseIsOneConsistentWhole)
{
    const TempDir out;
    // Lines enough for the file to take several blocks, moved into the file; then tasks, which
    // stay in its journal.
    constexpr int kLines = 20000;
    Exec(db, "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(kLines) +
                 ") insert into t_log(t_id, log_time, mesg, err_code) select 9, '2026-01-01 00:00:00', 'before line ' "
                 "|| i || ' ' || hex(zeroblob(40)), 0 from n;"
                 "pragma wal_checkpoint(TRUNCATE)");
    AddTask(db, 1, "Home", dir.path(), out.path());
    AddTask(db, 2, "Photos", dir / "photos", out.path());
    AddTask(db, 3, "Music", dir / "music", out.path());
    const std::string copyFolder = out / std::filesystem::path{dir.path()}.filename().string();
    const std::string copy = copyFolder + "/backup_utility.db";
    const char *journals[] = {"-wal", "-shm", "-journal"};
    for (const char *journal : journals)
        WriteFile(copy + journal, "left by an earlier copy");

    bool rewritten = false;
    host.onProgress = [&](int value) {
        if (rewritten || value <= 0 || value >= 100 || host.currentFile.rfind(db + " ", 0) != 0)
            return;
        rewritten = true;
        EXPECT_EQ(otherProgram(db, "update t_log set mesg = 'after!' || substr(mesg, 7) where t_id = 9;"
                                   "pragma wal_checkpoint(TRUNCATE)")
                      .rfind("failed", 0),
                  std::string::npos);
    };
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    ASSERT_TRUE(rewritten) << "the database was not copied in blocks";
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_EQ(List(copyFolder), (std::vector<std::string>{"backup_utility.db", "dst"}))
        << "a journal file beside the copy, or a file of the copy's making";

    EXPECT_EQ(otherProgram(copy, "pragma integrity_check"), "ok");
    EXPECT_EQ(otherProgram(copy, "select group_concat(t_name, ',') from (select t_name from task order by t_id)"),
              "Home,Photos,Music");
    EXPECT_EQ(otherProgram(copy, "select substr(mesg, 1, 6), count(*) from t_log where t_id = 9 group by 1"),
              "before|" + std::to_string(kLines))
        << "the copy is not the database of one instant";
    std::vector<std::string> said;
    for (const auto &row : LogRows(db))
        if (row.rfind("1|", 0) == 0 && row.find("|Task#1 ") == std::string::npos &&
            row.find("|Total ") == std::string::npos)
            said.push_back(row);
    EXPECT_EQ(said, std::vector<std::string>{"1|0|Source file[" + db +
                                             "] is a database in use by this program: copied through SQLite as one "
                                             "consistent whole, without journal files"});
    EXPECT_EQ(otherProgram(db, "pragma integrity_check"), "ok");
}

// A home-folder run onto a backup drive, which is then taken away while the program goes on
// running: nothing of the program holds a file there open, the copy of its database included.
TEST_F(Worker, AfterAHomeFolderRunTheBackupDriveCanBeUnmounted)
{
    const TempDir drives;
    LoopDrive drive{drives / "usb.img", drives / "usb"};
    NAS_REQUIRE_MOUNTED(drive);
    AddTask(db, 1, "Home", dir.path(), drive.Path());
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_EQ(task(1, "last_state"), "Success");
    const std::string copy = drive.Path() + "/" + std::filesystem::path{dir.path()}.filename().string();
    EXPECT_EQ(otherProgram(copy + "/backup_utility.db", "select t_name from task"), "Home");
    EXPECT_TRUE(drive.Unmount()) << drive.Why();
}

// The copy of the program's database is written through the descriptor of its temporary file, as
// every copy is, never through a path: it works at any depth of the destination (SQLite itself
// opens no path longer than 512 bytes), and what stands at a name in the destination is never
// opened. Here the temporary file is removed when the copy begins and a link to a file elsewhere
// is planted at the name by which the system then shows it ("<name> (deleted)"): the file the link
// leads to stays as it was, and the copy fails, saying why.
TEST_F(Worker, TheCopyOfTheProgramsDatabaseIsWrittenThroughItsDescriptorOnly)
{
    const TempDir out;
    std::string deep = out.path();
    for (const char part : {'a', 'b', 'c'})
        deep += "/" + std::string(200, part);
    MakeDirs(deep);
    ASSERT_GT(deep.size(), 600u);
    const std::string victim = out / "elsewhere.txt";
    WriteFile(victim, "a file of the user's");
    const std::string home = std::filesystem::path{dir.path()}.filename().string();
    const struct
    {
        const char *what;
        std::string destination;
        bool plantLink;
    } cases[]{
        {"a destination path of more than 512 bytes", deep, false},
        {"a link planted where the temporary file was", out.path(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from task; delete from t_log");
        AddTask(db, 1, "Home", dir.path(), c.destination);
        const std::string copyFolder = c.destination + "/" + home;
        bool planted = false;
        host.onProgress = [&](int value) {
            if (!c.plantLink || planted || value != 0 || host.currentFile.rfind(db + " ", 0) != 0)
                return;
            for (const std::string &name : List(copyFolder)) {
                if (name.rfind(".~backup-", 0) != 0)
                    continue;
                const std::string temp = copyFolder + "/" + name;
                planted = ::unlink(temp.c_str()) == 0 && ::symlink(victim.c_str(), (temp + " (deleted)").c_str()) == 0;
            }
        };
        Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(ReadFile(victim), "a file of the user's") << "the copy went through a link";
        if (c.plantLink) {
            ASSERT_TRUE(planted) << "the temporary file of the database's copy was not found";
            EXPECT_EQ(task(1, "last_state"), "Fail");
            const std::string failed = "1|-1|Output file[" + copyFolder +
                                       "/backup_utility.db] not copied: its temporary file was replaced by another "
                                       "entry during the copy";
            const auto rows = LogRows(db);
            EXPECT_NE(std::find(rows.begin(), rows.end(), failed), rows.end()) << "the failure is not logged";
            continue;
        }
        EXPECT_EQ(task(1, "last_state"), "Success");
        // Looked at through a short path: no SQLite program opens the long one.
        WriteFile(out / "short.db", ReadFile(copyFolder + "/backup_utility.db"));
        EXPECT_EQ(otherProgram(out / "short.db", "select t_name from task"), "Home");
        EXPECT_EQ(otherProgram(out / "short.db", "pragma integrity_check"), "ok");
    }
}

TEST_F(Worker, RunCountsAsDoneOnlyWhenItsCopiesAreOnDisk)
{
    const std::string src = dir / "S";
    WriteFile(src + "/a.txt", "a");
    addTaskThatRanTo(1, "t", src, "2026-01-01 00:00:00");
    struct Reset
    {
        ~Reset() { backup::SetFlushForTesting(nullptr); }
    } reset;
    int flushes = 0;
    bool fail = true;
    backup::SetFlushForTesting([&](int fd) {
        ++flushes;
        if (fail) {
            errno = EIO;
            return -1;
        }
        return ::syncfs(fd);
    });
    for (bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "flush fails" : "flush succeeds");
        fail = failing;
        flushes = 0;
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(flushes, 1) << "one flush of the destination's file system per run";
        const auto rows = withoutTimes(LogRows(db));
        ASSERT_GE(rows.size(), 3u);
        if (failing) {
            EXPECT_EQ(rows[1], "1|-1|Destination folder[" + dst + "] flush error, error code=5 (Input/output error)");
            EXPECT_EQ(rows[2], "1|0|Task#1 backup failed at T");
            EXPECT_EQ(task(1, "last_backup_time"), "2026-01-01 00:00:00") << "the cut-off stays";
        } else {
            EXPECT_EQ(rows[1], "1|0|Task#1 backup successed at T");
            EXPECT_NE(task(1, "last_backup_time"), "2026-01-01 00:00:00");
        }
    }
}

// A file deleted while an earlier, large file is copied (a download finished and moved away) has
// its own line and is no failure: the run succeeds and the cut-off moves on.
TEST_F(Worker, AFileDeletedWhileAnEarlierOneIsCopiedIsLoggedAndTheRunSucceeds)
{
    const std::string src = dir / "S";
    WriteFile(src + "/a-large.bin", std::string(4 * 1048576, 'L'));
    WriteFile(src + "/b-download.part", "partial");
    addTaskThatRanTo(1, "t", src, "2026-01-01 00:00:00");
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    bool deleted = false;
    host.onCurrentFile = [&](const std::string &text) {
        if (text.rfind(src + "/a-large.bin ", 0) == 0) // its copy is under way
            deleted = ::unlink((src + "/b-download.part").c_str()) == 0;
    };
    ASSERT_TRUE(host.RunWorker());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(withoutTimes(LogRows(db)),
              (std::vector<std::string>{
                  "0|0|Exec_Thread starting",
                  "1|0|Source file[" + src + "/b-download.part] no longer exists, nothing copied",
                  "1|0|Task#1 backup successed at T",
                  "1|0|Total 4.00 MB transfered, 1 files success, 0 files failed, 1 files skipped",
                  "0|0|Exec_Thread stopped",
              }));
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_NE(task(1, "last_backup_time"), "2026-01-01 00:00:00") << "the cut-off moves on";
    EXPECT_EQ(List(dst + "/S"), std::vector<std::string>{"a-large.bin"});
}

// A file replaced by a folder of the same name while an earlier, large file is copied (after its
// folder was listed, before its turn) is walked as the folder it is: its content is copied, and
// the run's result counts it. An information line and a success without that content would move
// the cut-off past it for good.
TEST_F(Worker, AFileReplacedByAFolderWhileAnEarlierOneIsCopiedIsCopiedAsAFolder)
{
    const std::string src = dir / "S";
    WriteFile(src + "/a-large.bin", std::string(4 * 1048576, 'L'));
    WriteFile(src + "/b-report", "draft");
    addTaskThatRanTo(1, "t", src, "2026-01-01 00:00:00");
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    bool replaced = false;
    host.onCurrentFile = [&](const std::string &text) {
        if (text.rfind(src + "/a-large.bin ", 0) != 0) // its copy is under way
            return;
        std::filesystem::remove(src + "/b-report");
        WriteFile(src + "/b-report/page 1.txt", "page one");
        WriteFile(src + "/b-report/sub/page 2.txt", "page two");
        replaced = true;
    };
    ASSERT_TRUE(host.RunWorker());
    ASSERT_TRUE(replaced);
    EXPECT_EQ(withoutTimes(LogRows(db)),
              (std::vector<std::string>{
                  "0|0|Exec_Thread starting",
                  "1|0|Task#1 backup successed at T",
                  "1|0|Total 4.00 MB transfered, 3 files success, 0 files failed, 0 files skipped",
                  "0|0|Exec_Thread stopped",
              }));
    EXPECT_EQ(Tree(dst + "/S/b-report"),
              (std::vector<std::string>{"page 1.txt=page one", "sub/", "sub/page 2.txt=page two"}));
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_NE(task(1, "last_backup_time"), "2026-01-01 00:00:00") << "the cut-off moves on";
}

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A copy is never more open than its source, for a user without root's rights: each copy gets
// its source's bits under the umask (no set-id bits), an older copy that is more open is narrowed
// (also when it is skipped as unchanged), read-only folders are still filled, and read-only copies
// are still brought up to date by a later run.
TEST_F(Worker, CopiesAreNeverMoreOpenThanTheirSourcesForAnUnprivilegedUser)
{
    if (!CanRunAsNobody())
        GTEST_SKIP() << "running as nobody needs root and runuser";
    // The cut-off and the run lie in 2054: the status-change times of the sources, stamped now by
    // the system's clock (also by the changes of owner and mode below), lie before the cut-off,
    // and their modification times decide.
    const std::string src = dir / "S";
    const fw::Date changed{2054, 6, 1, 12, 0, 0};
    const std::int64_t runAt = fw::Date{2054, 12, 15, 10, 0, 0}.ToUnix();
    enum Kind { File, Folder };
    const struct
    {
        const char *path;
        Kind kind;
        mode_t source;
        mode_t copy; // under the umask 022
    } entries[] = {
        {"private.key", File, 0600, 0600},
        {"shared.txt", File, 0644, 0644},
        {"team.txt", File, 0664, 0644},
        {"tool", File, 04755, 0755},
        {"readonly.txt", File, 0400, 0400},
        {"private", Folder, 0700, 0700},
        {"private/inner.txt", File, 0644, 0644},
        {"locked", Folder, 0500, 0500},
        {"locked/a.txt", File, 0444, 0444},
        {"was-open", Folder, 0700, 0700}, // its copy exists, 0777
        {"was-open/b.txt", File, 0640, 0640},
        {"narrow.txt", File, 0600, 0600},   // its copy exists, 0666, and is skipped as unchanged
        {"replaced.txt", File, 0600, 0600}, // its copy exists, 0644, and is replaced
    };
    for (const auto &e : entries) {
        if (e.kind == Folder)
            MakeDirs(src + "/" + e.path);
        else
            WriteFile(src + "/" + e.path, std::string{"data of "} + e.path);
    }
    for (const auto &e : entries)
        SetMTime(src + "/" + e.path, changed);
    SetMTime(src + "/narrow.txt", fw::Date{2053, 6, 1, 12, 0, 0}); // unchanged since the cut-off
    // Copies left by an earlier version, more open than their sources.
    WriteFile(dst + "/S/narrow.txt", "data of narrow.txt");
    WriteFile(dst + "/S/replaced.txt", "old");
    MakeDirs(dst + "/S/was-open");
    addTaskThatRanTo(1, "t", src, "2054-01-01 00:00:00");
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    GiveToNobody(dir);
    ::chmod(src.c_str(), 0755);
    for (const auto &e : entries)
        ASSERT_EQ(::chmod((src + "/" + e.path).c_str(), e.source), 0) << e.path;
    ::chmod((dst + "/S/narrow.txt").c_str(), 0666);
    ::chmod((dst + "/S/replaced.txt").c_str(), 0644);
    ::chmod((dst + "/S/was-open").c_str(), 0777);

    auto modesAreRight = [&] {
        for (const auto &e : entries) {
            struct stat st
            {
            };
            ASSERT_EQ(::lstat((dst + "/S/" + e.path).c_str(), &st), 0) << e.path;
            EXPECT_EQ(Octal(st.st_mode), Octal(e.copy)) << e.path << " (source " << Octal(e.source) << ")";
            EXPECT_EQ(st.st_uid, 65534u) << e.path;
        }
    };
    ASSERT_EQ(::access(kFaketime.c_str(), R_OK), 0) << "the test needs " << kFaketime;
    ASSERT_TRUE(RunWorkerAsNobody(dir, runAt)) << "the worker as nobody did not finish";
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_EQ(Query(db, "select mesg from t_log where mesg like 'Source%' or mesg like 'Output%'"),
              (Rows{{"Source file[" + src + "/narrow.txt] no change, skipped"}}))
        << "no file failed";
    modesAreRight();
    EXPECT_EQ(ReadFile(dst + "/S/replaced.txt"), "data of replaced.txt");
    EXPECT_EQ(ReadFile(dst + "/S/locked/a.txt"), "data of locked/a.txt") << "a read-only folder is filled";

    // The read-only sources change (their owner may rename a new version into place): a later run
    // brings their read-only copies up to date.
    for (const char *path : {"readonly.txt", "locked/a.txt"}) {
        WriteFile(src + "/" + path, std::string{"new data of "} + path);
        SetMTime(src + "/" + path, changed);
    }
    Exec(db, "update task set incr=0; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(RunWorkerAsNobody(dir, runAt + 3600)) << "the worker as nobody did not finish";
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_EQ(ReadFile(dst + "/S/readonly.txt"), "new data of readonly.txt");
    EXPECT_EQ(ReadFile(dst + "/S/locked/a.txt"), "new data of locked/a.txt");
    modesAreRight();
}

// A copy more open than its source that belongs to another user (the program ran as another user
// before, or a second computer with other user ids shares the device) cannot be narrowed: it is
// replaced by a new copy with the source's mode, whether its source changed or not. Only where it
// cannot be replaced either (another user's file in a shared folder with the sticky bit) does the
// file fail, with a line saying that the copy stays more open than its source.
TEST_F(Worker, ACopyThatCannotBeNarrowedIsReplacedForAnUnprivilegedUser)
{
    if (!CanRunAsNobody())
        GTEST_SKIP() << "running as nobody needs root and runuser";
    // The cut-off and the run lie in 2054: the status-change times of the sources, stamped now by
    // the system's clock (also by the changes of owner and mode below), lie before the cut-off,
    // and their modification times decide.
    const std::string src = dir / "S", shared = dir / "Shared";
    const fw::Date cutoff{2054, 1, 1, 0, 0, 0};
    const struct
    {
        std::string source;  // in the source folder of its task
        bool unchanged;      // since the cut-off: a run would skip it
        std::string oldCopy; // the content of its copy, root's, 0644
    } files[] = {
        {src + "/changed.key", false, "old copy"},
        {src + "/unchanged.key", true, "data of unchanged.key"},
        {shared + "/in-sticky-folder.key", true, "data of in-sticky-folder.key"},
    };
    auto copyOf = [&](const std::string &source) { return dst + source.substr(dir.path().size()); };
    for (const auto &f : files) {
        WriteFile(f.source, "data of " + f.source.substr(f.source.rfind('/') + 1));
        SetMTime(f.source, f.unchanged ? fw::Date{2053, 6, 1, 12, 0, 0} : fw::Date{2054, 6, 1, 12, 0, 0});
        WriteFile(copyOf(f.source), f.oldCopy);
    }
    addTaskThatRanTo(1, "own folder", src, cutoff.SQLDateTime());
    addTaskThatRanTo(2, "shared folder", shared, cutoff.SQLDateTime());
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN'),(2,'2000-01-01 00:00:00','RUN')");
    GiveToNobody(dir);
    for (const auto &f : files) {
        ASSERT_EQ(::chmod(f.source.c_str(), 0600), 0);
        ASSERT_EQ(::chown(copyOf(f.source).c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(copyOf(f.source).c_str(), 0644), 0);
    }
    // A folder everybody may write to, as /tmp is: only an entry's owner may rename over it.
    ::chmod(shared.c_str(), 0777);
    ASSERT_EQ(::chown((dst + "/Shared").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((dst + "/Shared").c_str(), 01777), 0);

    ASSERT_EQ(::access(kFaketime.c_str(), R_OK), 0) << "the test needs " << kFaketime;
    ASSERT_TRUE(RunWorkerAsNobody(dir, fw::Date{2054, 12, 15, 10, 0, 0}.ToUnix()))
        << "the worker as nobody did not finish";

    auto copyIs = [&](const std::string &path, mode_t mode, uid_t owner, const std::string &content) {
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(Octal(st.st_mode), Octal(mode)) << path;
        EXPECT_EQ(st.st_uid, owner) << path;
        EXPECT_EQ(ReadFile(path), content) << path;
    };
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_EQ(Query(db, "select mesg from t_log where t_id=1 and (mesg like 'Source%' or mesg like 'Output%')"), Rows{})
        << "no file failed";
    EXPECT_EQ(Query(db, "select mesg from t_log where t_id=1 and mesg like 'Total%'"),
              (Rows{{"Total 40.00 Bytes transfered, 2 files success, 0 files failed, 0 files skipped"}}));
    copyIs(dst + "/S/changed.key", 0600, 65534, "data of changed.key");
    copyIs(dst + "/S/unchanged.key", 0600, 65534, "data of unchanged.key");

    const std::string stuck = dst + "/Shared/in-sticky-folder.key";
    EXPECT_EQ(task(2, "last_state"), "Fail");
    EXPECT_EQ(
        Query(db, "select mesg from t_log where t_id=2 and (mesg like 'Source%' or mesg like 'Output%')"),
        (Rows{{"Output file[" + stuck + "] write error, error code=-1 (Operation not permitted)"},
              {"Output file[" + stuck +
               "] is more open than its source and cannot be narrowed, error code=-1 (Operation not permitted)"}}));
    copyIs(stuck, 0644, 0, "data of in-sticky-folder.key");
    EXPECT_EQ(List(dst + "/Shared"), std::vector<std::string>{"in-sticky-folder.key"}) << "no temporary file is left";
}

// The flush at the end of a run may take seconds (a slow disk, a network share): it runs off the
// main thread, the program's events go on meanwhile, and Stop still ends the run.
TEST_F(Worker, TheFlushLeavesTheProgramLiveAndStopStillEndsTheRun)
{
    const std::string src = dir / "S";
    WriteFile(src + "/a.txt", "a");
    AddTask(db, 1, "t", src, dst);
    struct Reset
    {
        ~Reset() { backup::SetFlushForTesting(nullptr); }
    } reset;
    // The flush blocks until the test opens the gate, at most for a bound, so that a flush on the
    // main thread fails the test instead of hanging it. Shared with the flush's own thread.
    struct Gate
    {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> inside{0};
        std::atomic<int> ended{0};
        void Open()
        {
            {
                std::lock_guard lock{m};
                open = true;
            }
            cv.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>();
    backup::SetFlushForTesting([gate](int fd) {
        ++gate->inside;
        {
            std::unique_lock lock{gate->m};
            gate->cv.wait_for(lock, std::chrono::seconds{15}, [&] { return gate->open; });
        }
        const int rc = ::syncfs(fd);
        --gate->inside;
        ++gate->ended;
        return rc;
    });
    auto queue = [&] {
        {
            std::lock_guard lock{gate->m};
            gate->open = false;
        }
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        host.worker.Run();
        return WaitInLoop([&] { return gate->inside == 1; });
    };

    ASSERT_TRUE(queue()) << "the flush did not start, or the main thread was blocked in it";
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(WaitInLoop([&] { return timerFired; })) << "events must go on during the flush";
    EXPECT_EQ(gate->inside, 1) << "all of that while the flush still blocked";
    EXPECT_EQ(host.worker.State(), fw::Thread::Waiting);
    EXPECT_TRUE(host.panelVisible);
    gate->Open();
    ASSERT_TRUE(WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(task(1, "last_state"), "Success");

    // Stop while the flush blocks: the run ends at once; the flush ends by itself later.
    ASSERT_TRUE(queue());
    backup::StopRun(host, fw::Date{2026, 12, 13, 10, 0, 0});
    EXPECT_EQ(host.worker.State(), fw::Thread::NotRunning);
    EXPECT_FALSE(host.panelVisible);
    EXPECT_EQ(Query(db, "select count(*) from t_log where mesg like 'Task#1 backup%'"), (Rows{{"0"}}))
        << "a stopped run has no result";
    gate->Open();
    EXPECT_TRUE(WaitInLoop([&] { return gate->ended == 2; })) << "the flush of the stopped run ran to its end";

    // And the program goes on as before.
    ASSERT_TRUE(queue());
    gate->Open();
    ASSERT_TRUE(WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(task(1, "last_state"), "Success");
}

// A destination may hold another file system (a second disk mounted inside it): the run flushes
// every one it wrote to, and a failing flush of any of them fails the run and names its folder.
TEST_F(Worker, EveryFileSystemTheRunWroteToIsFlushed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a file system needs root";
    const std::string src = dir / "S";
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/disk2/b.txt", "b");
    const std::string disk2 = dst + "/S/disk2";
    MakeDirs(disk2);
    if (::mount("tmpfs", disk2.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount
    {
        std::string path;
        ~Unmount()
        {
            backup::SetFlushForTesting(nullptr);
            ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{disk2};
    struct stat dstSt
    {
    }, diskSt{};
    ASSERT_EQ(::stat(dst.c_str(), &dstSt), 0);
    ASSERT_EQ(::stat(disk2.c_str(), &diskSt), 0);
    ASSERT_NE(dstSt.st_dev, diskSt.st_dev);
    AddTask(db, 1, "t", src, dst);

    std::mutex m; // the flushes run on threads of their own
    std::vector<dev_t> flushed;
    bool failSecond = false;
    backup::SetFlushForTesting([&](int fd) {
        struct stat st
        {
        };
        ::fstat(fd, &st);
        std::lock_guard lock{m};
        flushed.push_back(st.st_dev);
        if (failSecond && st.st_dev == diskSt.st_dev) {
            errno = EIO;
            return -1;
        }
        return ::syncfs(fd);
    });
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the second disk's flush fails" : "both flushes succeed");
        failSecond = failing;
        flushed.clear();
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(flushed, (std::vector<dev_t>{dstSt.st_dev, diskSt.st_dev})) << "each file system once";
        EXPECT_EQ(ReadFile(disk2 + "/b.txt"), "b");
        const auto rows = withoutTimes(LogRows(db));
        ASSERT_GE(rows.size(), 3u);
        if (failing) {
            EXPECT_EQ(rows[1], "1|-1|Destination folder[" + disk2 + "] flush error, error code=5 (Input/output error)");
            EXPECT_EQ(task(1, "last_state"), "Fail");
        } else {
            EXPECT_EQ(rows[1], "1|0|Task#1 backup successed at T");
            EXPECT_EQ(task(1, "last_state"), "Success");
        }
    }
}

TEST_F(Worker, IncrementalRunAfterTheTimeZoneMovedWestCopiesWhatChanged)
{
    const std::string src = dir / "S";
    // The first run's start, 2054-05-28 20:26:40 UTC: in a year to come, so that the files'
    // status-change times, stamped now by the system's clock, lie before the cut-offs and their
    // modification times decide.
    const std::int64_t start = 2663612800;
    auto setTime = [](const std::string &path, std::int64_t t) {
        struct timespec times[2]{{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    WriteFile(src + "/edited.txt", "first");
    WriteFile(src + "/same.txt", "same");
    setTime(src + "/edited.txt", start - 7200);
    setTime(src + "/same.txt", start - 3600);
    AddTask(db, 1, "t", src, dst, true);
    {
        ScopedZone tokyo{"Asia/Tokyo"};
        fw::SetNowForTesting([] { return start; });
        Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
    }
    ASSERT_EQ(ReadFile(dst + "/S/edited.txt"), "first");
    // An hour after that run began, the file is edited; then the machine moves to UTC.
    WriteFile(src + "/edited.txt", "second");
    setTime(src + "/edited.txt", start + 3600);
    {
        ScopedZone utc{"UTC"};
        fw::SetNowForTesting([] { return start + 7200; });
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
    }
    fw::SetNowForTesting(nullptr);
    EXPECT_EQ(ReadFile(dst + "/S/edited.txt"), "second") << "a file changed after the cut-off is never skipped";
    const auto rows = withoutTimes(LogRows(db));
    EXPECT_EQ(rows[1], "1|0|Source file[" + src + "/same.txt] no change, skipped") << "what did not change stays";
    EXPECT_EQ(rows[2], "1|0|Task#1 backup successed at T");
}

TEST_F(Worker, EveryListedLineIsInTheLogWhenARunEndsFailsOrIsStopped)
{
    const std::string src = dir / "S";
    MakeDirs(src);
    for (int i = 0; i < 40; ++i)
        WriteFile(src + "/f" + std::to_string(i), "x");
    std::string big(32 * 1048576, '\0');
    WriteFile(src + "/zz.bin", big);
    AddTask(db, 1, "ok", src, dst);
    AddTask(db, 2, "fails", dir / "missing", dst);
    const struct
    {
        const char *name;
        int task;
        bool stop;
    } cases[] = {{"completed run", 1, false}, {"failed run", 2, false}, {"stopped run", 1, true}};
    for (const auto &c : cases) {
        Exec(db, "delete from t_log");
        Exec(db, "insert into task_queue values(" + std::to_string(c.task) + ",'2000-01-01 00:00:00','RUN')");
        host.logList.clear();
        host.progress.clear();
        if (c.stop) {
            fw::SetClockScale(0.05); // the stop comes while zz.bin is copied
            host.worker.Run();
            ASSERT_TRUE(WaitInLoop([&] { return !host.progress.empty() && host.progress.back() >= 10; }, 20000));
            backup::StopRun(host, fw::Date::Now());
            fw::SetClockScale(0.001);
        } else {
            ASSERT_TRUE(host.RunWorker()) << c.name;
        }
        EXPECT_GE(host.logList.size(), 2u) << c.name;
        EXPECT_EQ(storedLinesAsListed(db), host.logList) << c.name << ": every line, in order, as listed";
    }
}

TEST_F(Worker, AKilledProgramLosesOnlyItsLastLogLines)
{
    const std::string progressFile = dir / "progress";
    const std::string child = workerChild();
    const pid_t pid = spawn(child, {child, dir.path(), "0.001", "log", progressFile});
    ASSERT_NE(pid, 0) << child;
    auto progress = [&] {
        std::vector<std::pair<long, long long>> lines; // number, monotonic ms when logged
        std::ifstream in(progressFile);
        long n = 0;
        long long ms = 0;
        while (in >> n >> ms)
            lines.emplace_back(n, ms);
        return lines;
    };
    const bool logging = WaitInLoop([&] { return progress().size() > 2000; }, 30000);
    ::kill(pid, SIGKILL);
    const auto killedAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(logging) << "the child never logged its lines";
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto stored = Query(db, "select mesg from t_log where t_id=1 order by rowid");
    long older = 0; // lines logged more than 500 ms before the kill
    for (const auto &[n, ms] : progress()) {
        if (ms < killedAt - 500)
            older = n + 1;
    }
    ASSERT_GT(older, 0);
    ASSERT_GE(stored.size(), static_cast<std::size_t>(older)) << "lines logged well before the kill are lost";
    for (long i = 0; i < older; ++i)
        ASSERT_EQ(stored[static_cast<std::size_t>(i)][0], "line " + std::to_string(i));
}

// Sets a file's modification time to a Unix instant (a link's own, not its target's).
void setModified(const std::string &path, std::int64_t unixTime)
{
    struct timespec times[2]{{unixTime, 0}, {unixTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Waits for a child process and tells how it ended.
std::string waitChild(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return "lost";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "other";
}

// True once a temporary copy of at least `bytes` lies in folder: the copy of a large file is
// under way.
bool copyingLargeFile(const std::string &folder, off_t bytes)
{
    for (const auto &name : List(folder)) {
        struct stat st
        {
        };
        if (backup::IsTempName(name) && ::stat((folder + "/" + name).c_str(), &st) == 0 && st.st_size >= bytes)
            return true;
    }
    return false;
}

// Starts a worker child that runs the queued tasks with the framework clock scaled by clockScale,
// through `env` with the settings envSettings (a clock of its own); its pid, or 0.
pid_t spawnWorkerChild(const TempDir &dir, const std::string &clockScale,
                       const std::vector<std::string> &envSettings = {})
{
    std::vector<std::string> args{"env"};
    args.insert(args.end(), envSettings.begin(), envSettings.end());
    args.insert(args.end(), {workerChild(), dir.path(), clockScale});
    return spawn("/usr/bin/env", args); // env takes the child's place: the pid is the worker's
}

// Runs the queued tasks in a worker child and kills it once it is in the middle of a large file's
// copy into folder: how the child ended ("signal 9"), or what went wrong. With clockAt the child's
// clock starts at that Unix instant.
std::string killWorkerChildMidCopy(const TempDir &dir, const std::string &folder,
                                   std::optional<std::int64_t> clockAt = std::nullopt)
{
    const pid_t pid = spawnWorkerChild(dir, "0.5", clockAt ? clockStartingAt(*clockAt) : std::vector<std::string>{});
    if (pid == 0)
        return "the child did not start";
    const bool midway = WaitInLoop([&] { return copyingLargeFile(folder, 4 * 1048576); }, 60000);
    ::kill(pid, SIGKILL);
    const std::string ended = waitChild(pid);
    return midway ? ended : "the child never got into the copy (" + ended + ")";
}

// Runs the queued tasks in a worker child whose clock is off by `offset` (as FAKETIME reads it:
// "+1d", "+90s"); how the child ended.
std::string runWorkerWithClockOff(const TempDir &dir, const std::string &offset)
{
    const pid_t pid = spawnWorkerChild(dir, "0.001", withFakeClock({"FAKETIME=" + offset}));
    return pid != 0 ? waitChild(pid) : "not started";
}

// Runs the queued tasks in a worker child whose clock starts at the Unix instant `start` and runs
// on from there; how the child ended.
std::string runWorkerWithClockAt(const TempDir &dir, std::int64_t start)
{
    const pid_t pid = spawnWorkerChild(dir, "0.001", clockStartingAt(start));
    return pid != 0 ? waitChild(pid) : "not started";
}

// A cut-off that cannot be the start of an earlier run, because it lies after the start of the
// run that reads it or is no date at all, would skip every change of an incremental run; that
// run sets it aside with one line and copies as a full run, and the run after it goes by the
// cut-off it stored.
TEST_F(Worker, ACutoffLaterThanTheRunOrUnreadableIsSetAsideForOneRun)
{
    const std::string src = dir / "S";
    const std::string monthAhead = fw::Date::FromUnix(unixNow() + 30 * 86400).SQLDateTime();
    const struct
    {
        const char *what;
        std::function<void()> store; // leaves the task's stored cut-off
        std::string line;            // "" for the line of the cut-off that last_backup_time holds
    } cases[] = {
        {"stored by a run while the clock was a day ahead",
         [&] {
             ASSERT_EQ(::access(kFaketime.c_str(), R_OK), 0) << "the test needs " << kFaketime;
             Exec(db, "update task set last_backup_time=NULL; insert into task_queue values(1,'2000-01-01 "
                      "00:00:00','RUN')");
             ASSERT_EQ(runWorkerWithClockOff(dir, "+1d"), "exit 0");
             ASSERT_GT(task(1, "last_backup_time"), backup::DateTimeText(fw::Date::Now())) << "the clock was not ahead";
         },
         ""},
        // No run stands behind a row edited by hand.
        {"a month ahead in the row", [&] { Exec(db, "update task set last_backup_time='" + monthAhead + "'"); },
         "1|0|Last backup time[" + monthAhead +
             "] is that of a backup to a drive or share that is not known, every file is copied"},
        {"no date", [&] { Exec(db, "update task set last_backup_time='13.12.2026 10:00'"); },
         "1|0|Last backup time[13.12.2026 10:00] cannot be read, every file is copied"},
    };
    AddTask(db, 1, "t", src, dst, true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fw::SetNowForTesting(nullptr);
        std::filesystem::remove_all(dst + "/S");
        std::filesystem::remove(dir / "backup_utility.runs");
        WriteFile(src + "/edited.txt", "first");
        WriteFile(src + "/same.txt", "same");
        c.store();
        // Edited after the copies were made, an hour ago, by the clock that is right.
        MakeDirs(dst + "/S");
        WriteFile(dst + "/S/edited.txt", "copy of first");
        WriteFile(dst + "/S/same.txt", "same");
        WriteFile(src + "/edited.txt", "second");
        setModified(src + "/edited.txt", unixNow() - 3600);
        setModified(src + "/same.txt", unixNow() - 7200);
        const std::string stored = task(1, "last_backup_time");

        // The two runs come an hour from now and an hour after that, by their clock: what the
        // system's clock stamps now, as the status changes of the files above, then lies before
        // the cut-off the first run stores, also less its margin.
        const std::int64_t runAt = unixNow() + 3600;
        pinClock(fw::Date::FromUnix(runAt));
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(withoutTimes(LogRows(db)),
                  (std::vector<std::string>{
                      "0|0|Exec_Thread starting",
                      c.line.empty() ? "1|0|Last backup time[" + stored +
                                           "] is later than the start of this run, every file is copied"
                                     : c.line,
                      "1|0|Task#1 backup successed at T",
                      "1|0|Total 10.00 Bytes transfered, 2 files success, 0 files failed, 0 files skipped",
                      "0|0|Exec_Thread stopped",
                  }))
            << "every file is copied, and the log says why";
        EXPECT_EQ(ReadFile(dst + "/S/edited.txt"), "second");
        EXPECT_EQ(task(1, "last_backup_time"), backup::DateTimeText(fw::Date::FromUnix(runAt)))
            << "the next cut-off is this run's start";

        // The next run goes by that cut-off: what changed since is copied, nothing else.
        WriteFile(src + "/edited.txt", "third");
        setModified(src + "/edited.txt", runAt + 60);
        pinClock(fw::Date::FromUnix(runAt + 3600));
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(withoutTimes(LogRows(db)),
                  (std::vector<std::string>{
                      "0|0|Exec_Thread starting",
                      "1|0|Source file[" + src + "/same.txt] no change, skipped",
                      "1|0|Task#1 backup successed at T",
                      "1|0|Total 5.00 Bytes transfered, 1 files success, 0 files failed, 1 files skipped",
                      "0|0|Exec_Thread stopped",
                  }));
        EXPECT_EQ(ReadFile(dst + "/S/edited.txt"), "third");
    }
}

// A run whose clock was ahead (a computer whose clock network time corrects after the run, or a
// second computer that shares the task database) stores a cut-off that lies ahead of the real
// clock. A file edited before the real clock reaches that cut-off has a time before it: the runs
// after the clock has passed the cut-off must still copy the edit, not skip it for good. Those
// runs have their clocks set past it, each an hour after the start of the run before, as the runs
// of later hours would have.
TEST_F(Worker, AnEditBeforeACutoffStoredByAClockAheadIsCopiedByTheLaterRuns)
{
    ASSERT_EQ(::access(kFaketime.c_str(), R_OK), 0) << "the test needs " << kFaketime;
    const std::string src = dir / "S";
    WriteFile(src + "/edited.txt", "first");
    WriteFile(src + "/same.txt", "same");
    setModified(src + "/same.txt", unixNow() - 7200);
    AddTask(db, 1, "t", src, dst, true);
    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_EQ(runWorkerWithClockOff(dir, "+90s"), "exit 0");
    ASSERT_EQ(ReadFile(dst + "/S/edited.txt"), "first");
    const std::string stored = task(1, "last_backup_time");
    fw::Date cutoff;
    ASSERT_TRUE(cutoff.SetSQLDateTime(stored)) << stored;
    const std::int64_t cutoffInstant = backup::CutoffInstant(1, cutoff);

    // Edited before the real clock reaches the cut-off.
    WriteFile(src + "/edited.txt", "second");
    struct stat edited
    {
    };
    ASSERT_EQ(::stat((src + "/edited.txt").c_str(), &edited), 0);
    ASSERT_LT(edited.st_mtime, cutoffInstant) << "the clock of the first run was not ahead";

    // The next runs start once the clock has passed the cut-off, so they go by it. The first goes
    // by the cut-off stored ahead, within whose margin lie the edit and also the status change
    // of same.txt (made, by the clock that is right, just before the first run): it copies both,
    // and does so by that cut-off, not as a run that sets it aside. The second goes by the start
    // of the first and copies nothing.
    const std::vector<std::string> lines[] = {
        {"1|0|Task#1 backup successed at T",
         "1|0|Total 10.00 Bytes transfered, 2 files success, 0 files failed, 0 files skipped"},
        {"1|0|Source file[" + src + "/edited.txt] no change, skipped",
         "1|0|Source file[" + src + "/same.txt] no change, skipped", "1|0|Task#1 backup successed at T",
         "1|0|Total 0.00 Bytes transfered, 0 files success, 0 files failed, 2 files skipped"},
    };
    std::int64_t after = cutoffInstant; // the next run starts an hour after this instant
    for (const auto &expected : lines) {
        SCOPED_TRACE("the run an hour after " + fw::Date::FromUnix(after).SQLDateTime());
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_EQ(runWorkerWithClockAt(dir, after + 3600), "exit 0");
        std::vector<std::string> rows{"0|0|Exec_Thread starting"};
        rows.insert(rows.end(), expected.begin(), expected.end());
        rows.emplace_back("0|0|Exec_Thread stopped");
        EXPECT_EQ(withoutTimes(LogRows(db)), rows) << "the cut-off was used, not set aside";
        EXPECT_EQ(ReadFile(dst + "/S/edited.txt"), "second") << "the edit is copied, not skipped for good";
        fw::Date started;
        ASSERT_TRUE(started.SetSQLDateTime(task(1, "last_backup_time")));
        ASSERT_GT(backup::CutoffInstant(1, started), after) << "the run's clock was not past the cut-off";
        after = backup::CutoffInstant(1, started);
    }
}

// A link named as a task's source is followed, to a file as to a folder: the run copies what it
// leads to under the link's name, counts it and succeeds, and the next incremental run skips what
// has not changed. A link pointed elsewhere since the last run may lead to files older than the
// cut-off whose copies are those of its old target: that run copies every file, and says why.
TEST_F(Worker, ALinkNamedAsTheSourceIsFollowedAndOnePointedElsewhereIsCopiedAgain)
{
    const std::string src = dir / "S", targets = dir / "targets";
    const struct
    {
        const char *link;       // in src, the source of its task
        const char *old, *now;  // what it leads to in targets, first and from the third run on
        const char *copied;     // the file copied, inside what the link leads to ("" for a file)
        std::string oldContent; // of that file, in old and in now
        std::string newContent;
    } cases[] = {
        {"file-link", "old.txt", "new.txt", "", "old file", "new file"},
        {"folder-link", "old", "new", "/f.txt", "old data", "new data"},
    };
    int id = 0;
    for (const auto &c : cases) {
        // Both targets were last changed well before any cut-off of the runs below.
        WriteFile(targets + "/" + c.old + c.copied, c.oldContent);
        WriteFile(targets + "/" + c.now + c.copied, c.newContent);
        setModified(targets + "/" + c.old + c.copied, unixNow() - 7200);
        setModified(targets + "/" + c.now + c.copied, unixNow() - 7200);
        MakeDirs(src);
        ASSERT_EQ(::symlink((targets + "/" + c.old).c_str(), (src + "/" + c.link).c_str()), 0);
        setModified(src + "/" + c.link, unixNow() - 3600);
        AddTask(db, ++id, c.link, src + "/" + c.link, dst, true);
    }
    // The system's clock stamps every change of a link or file with its status-change time. The
    // first two runs start at the instant of a cut-off placed against that clock: by the start of
    // the first, by which the second goes, what was made above counts as unchanged, and the links
    // pointed elsewhere after the second run (made new, both their times are those of their
    // making) count as changed since the start of the second, by which the third goes.
    const fw::Date firstRuns = CutoffBeforeWhatComesNext(1, dst);
    // Each run: the lines of each task between the first line and its result line, the totals.
    auto run = [&](const std::vector<std::string> &lines, const std::string &totals) {
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN'),"
                 "(2,'2000-01-01 00:00:01','RUN')");
        ASSERT_TRUE(host.RunWorker());
        std::vector<std::string> expected{"0|0|Exec_Thread starting"};
        for (int t = 1; t <= 2; ++t) {
            const std::string task = std::to_string(t);
            const std::string &line = lines[static_cast<std::size_t>(t - 1)];
            if (!line.empty())
                expected.push_back(task + "|0|" + line);
            expected.push_back(task + "|0|Task#" + task + " backup successed at T");
            expected.push_back(task + "|0|Total " + totals);
        }
        expected.push_back("0|0|Exec_Thread stopped");
        EXPECT_EQ(withoutTimes(LogRows(db)), expected);
    };
    const std::string fileLink = src + "/file-link", folderLink = src + "/folder-link";
    pinClock(firstRuns);
    {
        SCOPED_TRACE("first run");
        run({"", ""}, "8.00 Bytes transfered, 1 files success, 0 files failed, 0 files skipped");
        EXPECT_EQ(Tree(dst),
                  (std::vector<std::string>{"file-link=old file", "folder-link/", "folder-link/f.txt=old data"}));
    }
    {
        SCOPED_TRACE("second run, nothing changed");
        run({"Source file[" + fileLink + "] no change, skipped",
             "Source file[" + folderLink + "/f.txt] no change, skipped"},
            "0.00 Bytes transfered, 0 files success, 0 files failed, 1 files skipped");
    }
    for (const auto &c : cases) {
        ASSERT_EQ(::unlink((src + "/" + c.link).c_str()), 0);
        ASSERT_EQ(::symlink((targets + "/" + c.now).c_str(), (src + "/" + c.link).c_str()), 0);
    }
    pinClock(fw::Date::FromUnix(firstRuns.ToUnix() + 3600));
    {
        SCOPED_TRACE("third run, the links point elsewhere");
        run({"Source link[" + fileLink + "] was changed since the last backup, every file is copied",
             "Source link[" + folderLink + "] was changed since the last backup, every file is copied"},
            "8.00 Bytes transfered, 1 files success, 0 files failed, 0 files skipped");
        EXPECT_EQ(Tree(dst),
                  (std::vector<std::string>{"file-link=new file", "folder-link/", "folder-link/f.txt=new data"}));
    }
}

// A cut-off holds only for the source its run read. After the task's source was changed (Modify)
// to another folder, or another folder stands at its path (put in place and then added to, or
// reached by a link pointed elsewhere), the next run copies every file, as a task's first run does:
// here the other folder is another version of the same documents, whose files have the names and
// lengths of the first one's and times before the first run. The run after it skips what did not
// change. Changing only the task's name, its excluded extensions or its schedule keeps the cut-off,
// and so does a record of an earlier version, which does not say what source its run read.
TEST_F(Worker, ACutoffHoldsOnlyForTheSourceItsRunRead)
{
    const std::vector<std::string> names{"one.txt", "three.txt", "two.txt"};
    // The folders of a case: the first source, and another folder of the same name.
    struct Folders
    {
        std::string base, first, other;
    };
    const struct
    {
        const char *name;
        bool linked; // the task names a link to the first folder
        std::function<void(int id, const Folders &f)> change;
        std::vector<std::string> added; // files the other folder gained after it was put in place
        bool otherSource;               // the change puts another source in place
    } cases[] = {
        {"the task's source changed to another folder of the same name",
         false,
         [&](int id, const Folders &f) {
             Exec(db, "update task set t_src='" + f.other + "' where t_id=" + std::to_string(id));
         },
         {},
         true},
        {"another folder put in place at the same path, a file added to it since",
         false,
         [](int, const Folders &f) {
             ASSERT_EQ(::rename(f.first.c_str(), (f.first + ".before").c_str()), 0);
             ASSERT_EQ(::rename(f.other.c_str(), f.first.c_str()), 0);
             WriteFile(f.first + "/four.txt", "new four");
         },
         {"four.txt"},
         true},
        // (The link's own times, made after the cut-off, would tell too, but for a clock that ran
        // ahead when the cut-off was stored, as the test's clock does.)
        {"a link named as the source pointed at another folder",
         true,
         [](int, const Folders &f) {
             ASSERT_EQ(::unlink((f.base + "/Docs").c_str()), 0);
             ASSERT_EQ(::symlink(f.other.c_str(), (f.base + "/Docs").c_str()), 0);
         },
         {},
         true},
        {"only the task's name, excluded extensions and schedule changed",
         false,
         [&](int id, const Folders &) {
             const std::string tid = std::to_string(id);
             Exec(db, "update task set t_name='Papers', excluded_extensions='tmp' where t_id=" + tid +
                          "; insert into schedule values(" + tid + ",-1,3,4,1)");
         },
         {},
         false},
        {"the first run recorded by an earlier version",
         false,
         [&](int, const Folders &) {
             // Its lines end with the mark: no source.
             const std::string record = dir / "backup_utility.runs";
             std::istringstream lines(ReadFile(record));
             std::string line, earlier;
             while (std::getline(lines, line)) {
                 std::istringstream fields(line);
                 std::string task, wall, offset, mark;
                 fields >> task >> wall >> offset >> mark;
                 earlier += task + " " + wall + " " + offset + (mark.empty() || mark == "-" ? "" : " " + mark) + "\n";
             }
             WriteFile(record, earlier);
         },
         {},
         false},
    };
    const std::int64_t made = unixNow();
    int id = 0, n = 0; // the runs come an hour apart, all after the files were made
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const std::string base = dir / ("case" + std::to_string(id));
        const Folders f{base, base + "/old/Docs", base + "/new/Docs"};
        for (const std::string &name : names) {
            WriteFile(f.first + "/" + name, "old " + name);
            WriteFile(f.other + "/" + name, "new " + name); // of the same length
            setModified(f.first + "/" + name, made - 86400);
            setModified(f.other + "/" + name, made - 86400);
        }
        if (c.linked) {
            ASSERT_EQ(::symlink(f.first.c_str(), (base + "/Docs").c_str()), 0);
        }
        const std::string destination = base + "/dst";
        MakeDirs(destination);
        AddTask(db, id, "Docs", c.linked ? base + "/Docs" : f.first, destination, true);
        const auto run = [&] {
            pinClock(fw::Date::FromUnix(made + 3600 * ++n));
            Exec(db, "delete from t_log; insert into task_queue values(" + std::to_string(id) +
                         ",'2000-01-01 00:00:00','RUN')");
            EXPECT_TRUE(host.RunWorker());
            EXPECT_EQ(task(id, "last_state"), "Success");
            std::vector<std::string> lines;
            for (const auto &row : LogRows(db)) {
                if (row.rfind(std::to_string(id) + "|", 0) == 0 && row.find("|Task#") == std::string::npos &&
                    row.find("|Total ") == std::string::npos)
                    lines.push_back(row);
            }
            return lines;
        };
        const auto copies = [&](const char *version, const std::vector<std::string> &added) {
            std::vector<std::string> out;
            for (const std::string &name : names)
                out.push_back(name + "=" + version + " " + name);
            for (const std::string &name : added)
                out.push_back(name + "=new four");
            std::sort(out.begin(), out.end());
            return out;
        };
        const auto allSkipped = [&] {
            const std::string source = task(id, "t_src");
            std::vector<std::string> out;
            for (const std::string &name : names)
                out.push_back(std::to_string(id) + "|0|Source file[" + source + "/" + name + "] no change, skipped");
            for (const std::string &name : c.added)
                out.push_back(std::to_string(id) + "|0|Source file[" + source + "/" + name + "] no change, skipped");
            std::sort(out.begin(), out.end());
            return out;
        };

        EXPECT_EQ(run(), std::vector<std::string>{});
        EXPECT_EQ(Tree(destination + "/Docs"), copies("old", {}));
        const std::string firstRun = backup::DateTimeText(fw::Date::FromUnix(made + 3600 * n));
        c.change(id, f);
        if (c.otherSource) {
            EXPECT_EQ(run(), std::vector<std::string>{std::to_string(id) + "|0|Last backup time[" + firstRun +
                                                      "] is that of a backup of another source, every file is copied"});
            EXPECT_EQ(Tree(destination + "/Docs"), copies("new", c.added));
        } else {
            EXPECT_EQ(run(), allSkipped());
            EXPECT_EQ(Tree(destination + "/Docs"), copies("old", {}));
        }
        SCOPED_TRACE("the run after it, nothing changed");
        auto lines = run();
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines, allSkipped());
    }
    fw::SetNowForTesting(nullptr);
}

// A scheduled run that the program never finished (here: killed in the middle of a large file)
// does not count as the task's run of its hour: the next check in that hour runs the task again,
// with the cut-off of the last run that ended, and only that run counts.
TEST_F(Worker, AScheduledRunKilledInTheMiddleRunsAgainInItsHour)
{
    ASSERT_EQ(::access(kFaketime.c_str(), R_OK), 0) << "the test needs " << kFaketime;
    // The runs and the cut-off lie in December 2054, whose days fall on the weekdays of 2026's:
    // the files' status-change times, stamped now by the system's clock, lie before the cut-off,
    // and their modification times decide.
    const std::string src = dir / "S";
    const std::string big = patternedBytes(48 * 1048576);
    WriteFile(src + "/big.bin", big);
    SetMTime(src + "/big.bin", fw::Date{2054, 12, 10, 12, 0, 0});
    WriteFile(src + "/old.txt", "unchanged since the last success");
    SetMTime(src + "/old.txt", fw::Date{2054, 12, 1, 12, 0, 0});
    // Of the length of its source: a copy of another length is made again.
    WriteFile(dst + "/S/old.txt", "copy written by the last success");
    addTaskThatRanTo(1, "big", src, "2054-12-06 10:20:00");
    Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,0,10)"); // Sundays at 10

    // The check queues the run; the program that runs it, just after, is killed in the middle of
    // big.bin.
    host.worker.RunEvent = [] {};
    ASSERT_TRUE(checkAt(fw::Date{2054, 12, 13, 10, 0, 5}));
    ASSERT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"1"}}));
    host.worker.RunEvent = [this] { backup::RunQueuedTasks(host); };
    ASSERT_EQ(killWorkerChildMidCopy(dir, dst + "/S", fw::Date{2054, 12, 13, 10, 0, 10}.ToUnix()), "signal 9");
    EXPECT_EQ(task(1, "last_state"), "Running") << "the row shows a run that never ended";
    EXPECT_EQ(task(1, "last_backup_time"), "2054-12-06 10:20:00");

    ASSERT_TRUE(checkAt(fw::Date{2054, 12, 13, 10, 5, 0}));
    EXPECT_EQ(Query(db, "select count(*) from t_log where mesg like 'TID#1 queued at %'"), (Rows{{"2"}}))
        << "queued again in its hour";
    EXPECT_TRUE(ReadFile(dst + "/S/big.bin") == big) << "the run was made again and copied the file whole";
    EXPECT_EQ(ReadFile(dst + "/S/old.txt"), "copy written by the last success") << "the cut-off of the last ended run";
    EXPECT_EQ(Query(db, "select count(*) from t_log where mesg like 'Last backup time[%'"), (Rows{{"0"}}))
        << "neither run set the cut-off aside";
    EXPECT_EQ(task(1, "last_state"), "Success");
    EXPECT_EQ(task(1, "last_backup_time"), "2054-12-13 10:05:00");

    ASSERT_TRUE(checkAt(fw::Date{2054, 12, 13, 10, 30, 0}));
    EXPECT_TRUE(Query(db, "select * from task_queue").empty()) << "the run that ended counts for its hour";
    EXPECT_EQ(LogRows(db).back(),
              "0|1|TID#1 already executed in this hour(last backup time=2054-12-13 10:05:00), skip");
}

// Where the log alone would mislead, the mark of a run under way decides: a manual run of the task
// that ended after the scheduled queuing (here: stopped by the user) leaves its end line behind
// that queuing, and the scheduled run that was cut off after it left none. Its mark shows that the
// scheduled run never ended, whether the program was killed ("Running") or ended while its window
// logged the run as interrupted ("Interrupted"), so a check later in the hour runs the task again.
TEST_F(Worker, AScheduledRunCutOffAfterAManualRunThatEndedRunsAgainInItsHour)
{
    const std::string src = dir / "S";
    const std::string big = patternedBytes(48 * 1048576);
    WriteFile(src + "/big.bin", big);
    const struct
    {
        const char *what;
        bool killed; // else the program ends while the worker runs in it
        const char *state;
    } ways[] = {{"the program is killed", true, "Running"}, {"the program is ended", false, "Interrupted"}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        Exec(db, "delete from task; delete from t_log; delete from task_queue; delete from schedule");
        std::filesystem::remove_all(dst + "/S");
        addTaskThatRanTo(1, "big", src, "2026-12-06 10:20:00");
        Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,0,10)"); // Sundays at 10

        // The check queues the scheduled run while the worker is busy elsewhere.
        host.worker.RunEvent = [] {};
        ASSERT_TRUE(checkAt(fw::Date{2026, 12, 13, 10, 0, 5}));
        ASSERT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"1"}}));

        // The user runs the task by hand; it goes first, and the user stops it in the middle of
        // big.bin.
        host.worker.RunEvent = [this] { backup::RunQueuedTasks(host); };
        pinClock(fw::Date{2026, 12, 13, 10, 1, 0});
        host.taskId = 1;
        host.progress.clear();
        fw::SetClockScale(0.05);
        backup::QueueManualRun(host, fw::Date{2026, 12, 13, 10, 1, 0});
        ASSERT_TRUE(WaitInLoop([&] { return !host.progress.empty() && host.progress.back() >= 10; }, 20000));
        ASSERT_LT(host.progress.back(), 100) << "the manual run copied the file before the stop could come";
        backup::StopRun(host, fw::Date{2026, 12, 13, 10, 2, 0});
        ASSERT_EQ(task(1, "last_state"), "Stopped") << "the manual run ended";
        ASSERT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"1"}})) << "the scheduled run still waits";

        // The scheduled run starts and is cut off in the middle of big.bin.
        if (way.killed) {
            fw::SetClockScale(0.001);
            ASSERT_EQ(killWorkerChildMidCopy(dir, dst + "/S"), "signal 9");
        } else {
            host.progress.clear();
            host.worker.Run();
            ASSERT_TRUE(WaitInLoop([&] { return !host.progress.empty() && host.progress.back() >= 10; }, 20000));
            ASSERT_LT(host.progress.back(), 100) << "the scheduled run copied the file before the end could come";
            backup::LogRunEndedWithTheProgram(host, fw::Date{2026, 12, 13, 10, 3, 0});
            host.worker.Kill();
            fw::SetClockScale(0.001);
            EXPECT_EQ(LogRows(db).back(), "1|-1|Task: big interrupted, the program was ended at 2026-12-13 10:03:00");
        }
        ASSERT_EQ(task(1, "last_state"), way.state);

        ASSERT_TRUE(checkAt(fw::Date{2026, 12, 13, 10, 5, 0}));
        EXPECT_EQ(Query(db, "select count(*) from t_log where mesg like 'TID#1 queued at %'"), (Rows{{"2"}}))
            << "queued again in its hour: the run that ended was the manual one";
        EXPECT_TRUE(ReadFile(dst + "/S/big.bin") == big) << "the run was made again and copied the file whole";
        EXPECT_EQ(task(1, "last_state"), "Success");
        EXPECT_EQ(task(1, "last_backup_time"), "2026-12-13 10:05:00");
    }
}

// A scheduled run that ended, whichever way, is the task's run of its hour, and the skip line of
// the later checks gives the time it ran, not the time it was queued.
TEST_F(Worker, AScheduledRunThatEndedCountsForItsHourAndTheSkipLineShowsWhenItRan)
{
    const std::string src = dir / "S";
    WriteFile(src + "/a.txt", "a");
    std::string big(64 * 1048576, '\0');
    WriteFile(dir / "B/big.bin", big);
    struct Reset
    {
        ~Reset() { backup::SetFlushForTesting(nullptr); }
    } reset;
    const fw::Date queued{2026, 12, 13, 10, 0, 5}, ran{2026, 12, 13, 10, 20, 0}, later{2026, 12, 13, 10, 40, 0};
    auto pinClock = [](const fw::Date &at) { fw::SetNowForTesting([t = at.ToUnix()] { return t; }); };
    const struct
    {
        const char *what;
        std::string src, dst;
        const char *state;
        const char *result; // the run's result line, "" for none
        bool throws;        // an exception is thrown inside the run (by the flush at its end)
    } cases[] = {
        {"succeeded", src, dst, "Success", "Task#1 backup successed at 2026-12-13 10:20:00", false},
        {"failed", src, dir / "unmounted", "Fail", "Task#1 backup failed at 2026-12-13 10:20:00", false},
        {"stopped by the user", dir / "B", dst, "Stopped", "", false},
        {"ended by an exception", src, dst, "Fail", "Task#1 backup failed at 2026-12-13 10:20:00", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.progress.clear();
        Exec(db, "delete from task; delete from schedule; delete from t_log; delete from task_queue");
        AddTask(db, 1, "t", c.src, c.dst, false, "", "2026-12-06 10:20:00");
        Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,0,10)");
        if (c.throws)
            backup::SetFlushForTesting([](int) -> int { throw std::runtime_error{"thrown inside the run"}; });
        else
            backup::SetFlushForTesting(nullptr);

        host.worker.RunEvent = [] {};
        pinClock(queued);
        backup::check_task_to_queue(host, queued);
        ASSERT_TRUE(WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 20000));
        ASSERT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"1"}}));

        // The worker was busy elsewhere: the run comes twenty minutes after its queuing.
        host.worker.RunEvent = [this] { backup::RunQueuedTasks(host); };
        pinClock(ran);
        if (std::string{c.state} == "Stopped") {
            fw::SetClockScale(0.05); // the stop comes while big.bin is copied
            host.worker.Run();
            ASSERT_TRUE(WaitInLoop([&] { return !host.progress.empty() && host.progress.back() >= 10; }, 20000));
            backup::StopRun(host, ran);
            fw::SetClockScale(0.001);
        } else {
            ASSERT_TRUE(host.RunWorker());
        }
        EXPECT_EQ(task(1, "last_state"), c.state);
        if (*c.result != 0) {
            EXPECT_EQ(Query(db, "select count(*) from t_log where mesg='" + std::string{c.result} + "'"),
                      (Rows{{"1"}}));
        }
        EXPECT_FALSE(host.panelVisible) << "the running-task panel is hidden";
        EXPECT_EQ(host.tid, "0");
        EXPECT_EQ(host.worker.State(), fw::Thread::NotRunning);

        pinClock(later);
        backup::check_task_to_queue(host, later);
        ASSERT_TRUE(WaitInLoop([&] { return host.worker.State() == fw::Thread::NotRunning; }, 20000));
        EXPECT_TRUE(Query(db, "select * from task_queue").empty()) << "not queued again in its hour";
        EXPECT_EQ(LogRows(db).back(),
                  "0|1|TID#1 already executed in this hour(last backup time=2026-12-13 10:20:00), skip");
    }
}

// Two tasks never copy into one folder: /home/alice/Documents and /home/bob/Documents, both backed
// up to one destination, would write over each other's files, and each incremental run would skip
// the other's as unchanged. Tasks that share a copy folder all the same (stored by an earlier
// version, or whose paths came to reach one folder since) stay, and the task of the lower id keeps
// the folder: a run of the other fails with a line naming it and copies nothing, before or after a
// run of the first. The folder is found whichever way a path reaches it, also where a folder is
// bound at the copy folder. Two tasks of one source into one folder (a daily incremental and a
// weekly full backup) copy the same files to the same names: both run.
TEST_F(Worker, ATaskWhoseCopyFolderIsAnotherTasksFailsAndCopiesNothing)
{
    const std::string alice = dir / "alice/Documents";
    WriteFile(alice + "/x.txt", "alice x");
    WriteFile(alice + "/y.txt", "alice y");
    WriteFile(alice + "/Music/m.txt", "alice m");
    WriteFile(dir / "bob/Documents/y.txt", "bob y");
    WriteFile(dir / "bob/documents/y.txt", "bob y");
    WriteFile(dir / "bob/Music/m.txt", "bob m");
    WriteFile(dir / "bob/Videos/v.txt", "bob v");
    WriteFile(dir / "bob/file/Documents", "bob's file");
    WriteFile(dir / "bob/dst/Documents/y.txt", "bob y"); // a folder of the destination's name
    ASSERT_EQ(::symlink(dst.c_str(), (dir / "link").c_str()), 0);
    MakeDirs(dir / "alias");
    ASSERT_EQ(::symlink(alice.c_str(), (dir / "alias/Documents").c_str()), 0);
    ASSERT_EQ(::symlink((dst + "/Documents").c_str(), (dir / "inside").c_str()), 0);
    const std::string bound = dir / "bound";
    MakeDirs(bound);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mount(dst.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    }
    struct Unmount
    {
        std::string path;
        bool mounted;
        ~Unmount()
        {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{bound, root};
    const std::vector<std::string> alicesCopy{"Documents/", "Documents/Music/", "Documents/Music/m.txt=alice m",
                                              "Documents/x.txt=alice x", "Documents/y.txt=alice y"};
    const struct
    {
        const char *what;
        std::string src, dst;
        std::string shared, theirs;          // where both copies go, and whose copy is there; "": apart
        std::vector<std::string> bobsCopy{}; // in dst, when the copies are apart
        std::string copyBoundAt{};           // where Alice's copy folder is bound for the case
    } cases[] = {
        {"the same destination", dir / "bob/Documents", dst, dst + "/Documents", alice},
        {"the destination with a trailing /", dir / "bob/Documents", dst + "/", dst + "/Documents", alice},
        {"the destination through ..", dir / "bob/Documents", dir / "bob/../dst", dir / "bob/../dst/Documents", alice},
        {"a link to the destination", dir / "bob/Documents", dir / "link", dir / "link/Documents", alice},
        {"a bind mount of the destination", dir / "bob/Documents", bound, bound + "/Documents", alice},
        {"a file of the copy folder's name", dir / "bob/file/Documents", dst, dst + "/Documents", alice},
        {"inside the copy folder, onto the copy of a folder of its source", dir / "bob/Music", dst + "/Documents",
         dst + "/Documents/Music", alice + "/Music"},
        {"a link into the copy folder, onto the copy of a folder of its source", dir / "bob/Music", dir / "inside",
         dir / "inside/Music", alice + "/Music"},
        {"a copy folder that holds the other's, with a folder of its name", dir / "bob/dst", dir.path(),
         dst + "/Documents", alice},
        {"a folder bound at the copy folder",
         dir / "bob/Documents",
         dir / "d2",
         dir / "d2/Documents",
         alice,
         {},
         dir / "d2/Documents"},
        {"the same source", alice, dst, "", ""},
        {"the same source through a link of its name", dir / "alias/Documents", dir / "link", "", ""},
        {"inside the copy folder, onto the copy of the same folder", alice + "/Music", dst + "/Documents", "", ""},
        {"another name", dir / "bob/Music", dst, "", "", {"Music/", "Music/m.txt=bob m"}},
        {"a name in other case on a disk that tells case apart",
         dir / "bob/documents",
         dst,
         "",
         "",
         {"documents/", "documents/y.txt=bob y"}},
        {"inside the copy folder, where its source has no such folder",
         dir / "bob/Videos",
         dst + "/Documents",
         "",
         "",
         {"Documents/Videos/", "Documents/Videos/v.txt=bob v"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.dst == bound || !c.copyBoundAt.empty()) && !root)
            continue; // a bind mount needs root
        Exec(db, "delete from task; delete from t_log");
        for (const auto &entry : std::filesystem::directory_iterator(dst)) // dst itself may be bound
            std::filesystem::remove_all(entry.path());
        MakeDirs(dst + "/Documents"); // a copy of Alice's that a run left
        std::optional<BindMount> copyBound;
        if (!c.copyBoundAt.empty()) {
            copyBound.emplace(dst + "/Documents", c.copyBoundAt);
            ASSERT_TRUE(copyBound->Mounted()) << copyBound->Why();
        }
        AddTask(db, 1, "Alice", alice, dst);
        AddTask(db, 2, "Bob", c.src, c.dst);
        // Bob's task runs before Alice's and after it.
        Exec(db, "insert into task_queue values(2,'2000-01-01 00:00:00','RUN'),(1,'2000-01-01 00:00:01','RUN'),"
                 "(2,'2000-01-01 00:00:02','RUN')");
        ASSERT_TRUE(host.RunWorker());

        std::vector<std::string> expected = alicesCopy;
        if (c.shared.empty()) {
            EXPECT_EQ(task(2, "last_state"), "Success");
            expected.insert(expected.end(), c.bobsCopy.begin(), c.bobsCopy.end());
            std::sort(expected.begin(), expected.end());
        } else {
            const std::string line = "2|-1|Output " +
                                     std::string{c.src == dir / "bob/file/Documents" ? "file" : "folder"} + "[" +
                                     c.shared + "] holds the copy of [" + c.theirs +
                                     "] of task#1 [Alice]: two tasks cannot share a copy folder, nothing copied. "
                                     "Choose another destination folder for one of them";
            const std::vector<std::string> failed{
                line, "2|0|Task#2 backup failed at T",
                "2|0|Total 0.00 Bytes transfered, 0 files success, 0 files failed, 0 files skipped"};
            std::vector<std::string> bobs;
            for (const auto &row : withoutTimes(LogRows(db)))
                if (row.rfind("2|", 0) == 0)
                    bobs.push_back(row);
            std::vector<std::string> twice = failed;
            twice.insert(twice.end(), failed.begin(), failed.end());
            EXPECT_EQ(bobs, twice);
            EXPECT_EQ(task(2, "last_state"), "Fail");
        }
        EXPECT_EQ(task(1, "last_state"), "Success");
        std::vector<std::string> copies = Tree(dst);
        // A destination inside Alice's copy has its mark there.
        copies.erase(std::remove_if(copies.begin(), copies.end(),
                                    [](const std::string &e) { return e.rfind("Documents/.backup_utility-", 0) == 0; }),
                     copies.end());
        EXPECT_EQ(copies, expected) << "Alice's copy holds her files alone";
    }
}

// A share of another task that stops answering (a NAS switched off under a hard mount) holds up
// no run whose copy cannot go there: another task's paths are looked at only where the names of
// the copies leave a shared folder possible. The run ends while the share still answers nothing.
TEST_F(Worker, AShareOfAnotherTaskThatStopsAnsweringHoldsUpNoRun)
{
    const std::string backing = dir / "nas-backing", share = dir / "nas";
    MakeDirs(backing);
    ModeFs nas{backing, share};
    NAS_REQUIRE_MOUNTED(nas);
    WriteFile(dir / "alice/Documents/x.txt", "alice x");
    WriteFile(dir / "bob/Music/m.txt", "bob m");
    AddTask(db, 1, "Alice", dir / "alice/Documents", share);
    AddTask(db, 2, "Bob", dir / "bob/Music", dst);
    Exec(db, "insert into task_queue values(2,'2000-01-01 00:00:00','RUN')");
    const PausedMount paused{nas};
    ASSERT_TRUE(paused.Paused());
    ASSERT_TRUE(host.RunWorker());
    EXPECT_TRUE(paused.StillPaused()) << "the run waited for the share of another task";
    EXPECT_EQ(task(2, "last_state"), "Success");
    EXPECT_EQ(Tree(dst + "/Music"), std::vector<std::string>{"m.txt=bob m"});
}

// Alice, Bob and Carol back up their Documents to folders of a share that stops answering (a NAS
// switched off under a hard mount, which holds every look at it); Dave backs up his Documents to a
// local folder. Their copies have one name, so Dave's run looks at where theirs go: off the
// window's thread, for kOtherPlacesWaitMs at most, after which their places are taken by their
// paths. The run says whose destinations did not answer and ends with its result while the share
// still answers nothing. A later run starts no second look at those places while the first is
// under way still: it leaves no more threads behind.
TEST_F(Worker, AShareOfOtherTasksWithCopiesOfTheSameNameThatStopsAnsweringHoldsUpNoRun)
{
    const std::string backing = dir / "nas-backing", share = dir / "nas";
    const std::vector<std::string> people{"alice", "bob", "carol"};
    for (const std::string &who : people) {
        MakeDirs(backing + "/" + who);
        WriteFile(dir / (who + "/Documents/x.txt"), who + " x");
    }
    WriteFile(dir / "dave/Documents/x.txt", "dave x");
    ModeFs nas{backing, share};
    NAS_REQUIRE_MOUNTED(nas);
    AddTask(db, 1, "Alice", dir / "alice/Documents", share + "/alice");
    AddTask(db, 2, "Bob", dir / "bob/Documents", share + "/bob");
    AddTask(db, 3, "Carol", dir / "carol/Documents", share + "/carol");
    AddTask(db, 4, "Dave", dir / "dave/Documents", dst);
    const std::string notAnswered = "4|0|Destination folders of task#1 [Alice], task#2 [Bob] and task#3 [Carol] do "
                                    "not answer: whether the copies share a folder is told by their paths alone";
    const PausedMount paused{nas, 30000};
    ASSERT_TRUE(paused.Paused());

    Exec(db, "insert into task_queue values(4,'2000-01-01 00:00:00','RUN')");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.RunWorker());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(paused.StillPaused()) << "the run waited for the share of other tasks until it answered";
    EXPECT_GE(took, std::chrono::milliseconds{backup::kOtherPlacesWaitMs})
        << "the check ended before its limit, without the other tasks' places";
    EXPECT_EQ(task(4, "last_state"), "Success");
    EXPECT_EQ(Tree(dst + "/Documents"), std::vector<std::string>{"x.txt=dave x"});
    std::vector<std::string> rows = LogRows(db);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), notAnswered), 1) << testing::PrintToString(rows);

    const int threadsAfterTheFirst = threadCount();
    Exec(db, "delete from t_log");
    Exec(db, "insert into task_queue values(4,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_TRUE(paused.StillPaused());
    EXPECT_EQ(task(4, "last_state"), "Success");
    rows = LogRows(db);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), notAnswered), 1) << testing::PrintToString(rows);
    EXPECT_TRUE(WaitInLoop([&] { return threadCount() <= threadsAfterTheFirst; }, 10000))
        << threadCount() << " threads, " << threadsAfterTheFirst << " after the first run: the second run looked again";
}

// A task whose places do not answer is compared by its paths as stored, and this task's paths
// are then taken as stored too: a destination both name by one link is one folder whichever folder
// the link leads to, and the run copies nothing into the other task's copy folder.
TEST_F(Worker, ATaskThatDoesNotAnswerIsComparedByThePathsAsBothStoreThem)
{
    const std::string backing = dir / "nas-backing", share = dir / "nas", real = dir / "real", link = dir / "backups";
    MakeDirs(backing + "/Documents");
    WriteFile(dir / "dave/Documents/x.txt", "dave x");
    MakeDirs(real);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ModeFs nas{backing, share};
    NAS_REQUIRE_MOUNTED(nas);
    AddTask(db, 1, "Bob", share + "/Documents", link); // Bob's documents on the NAS
    AddTask(db, 2, "Dave", dir / "dave/Documents", link);
    const PausedMount paused{nas, 30000};
    ASSERT_TRUE(paused.Paused());

    Exec(db, "insert into task_queue values(2,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_TRUE(paused.StillPaused());
    EXPECT_EQ(task(2, "last_state"), "Fail") << testing::PrintToString(LogRows(db));
    EXPECT_FALSE(std::filesystem::exists(real + "/Documents")) << "Dave's files went into Bob's copy folder";
}

} // namespace
