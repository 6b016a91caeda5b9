// Log_Module: log lines into t_log and the log list, counters and the totals line; and a task's
// lines read back page by page, as the log dialog reads them.
#include "engine_test_support.h"

#include "LogPages.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

using namespace enginetest;
namespace LM = backup::Log_Module;

namespace {

class LogModule : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartFramework();
        UseProgramFolder(dir.path());
        db = MakeDatabase(dir.path());
    }
    TempDir dir;
    std::string db;
    FakeHost host; // the log's host: its list lines and its boxes
};

TEST(LogModuleSizes, DoubleToStrAtTheUnitBoundaries)
{
    const struct
    {
        double bytes;
        const char *text;
    } cases[] = {
        {0, "0.00 Bytes"},       {1023, "1023.00 Bytes"},           {1024, "1.00 KB"},
        {1536, "1.50 KB"},       {1048575, "1024.00 KB"},           {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"}, {5.0 * 1073741824 + 1, "5.00 GB"}, {2.0 * 1099511627776, "2048.00 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LM::double_to_str(c.bytes), c.text) << "size text of " << c.bytes << " bytes";
}

TEST(LogModuleCounts, AddCountTalliesOneFileEach)
{
    LM::init();
    EXPECT_EQ(LM::read_count(), "Total 0.00 Bytes transfered, 0 files success, 0 files failed, 0 files skipped");
    LM::add_count(true, 1536, false);
    LM::add_count(true, 1024, true); // success wins over skipped, and its size counts
    LM::add_count(false, 999, false);
    LM::add_count(false, 999, true);
    LM::add_count(false, 0, true);
    EXPECT_EQ(LM::read_count(), "Total 2.50 KB transfered, 2 files success, 1 files failed, 2 files skipped")
        << "a failed or skipped file must not add its size";
    LM::init();
    EXPECT_EQ(LM::read_count(), "Total 0.00 Bytes transfered, 0 files success, 0 files failed, 0 files skipped");
}

TEST_F(LogModule, LineIsStoredAsWrittenAndListedWithTimeAndTaskId)
{
    fw::SetNowForTesting([] { return fw::Date{2026, 3, 7, 8, 9, 10}.ToUnix(); });
    LM::add_log("Source file[/home/Bob's Files/a b.txt] no change, skipped", 0, 7);
    LM::add_log("DB is null", -1, 0);

    EXPECT_EQ(Query(db, "select t_id, log_time, mesg, err_code from t_log order by rowid"),
              (Rows{{"7", "2026-03-07 08:09:10", "Source file[/home/Bob's Files/a b.txt] no change, skipped", "0"},
                    {"0", "2026-03-07 08:09:10", "DB is null", "-1"}}))
        << "apostrophes must be stored as written, with the time of the call";
    EXPECT_EQ(host.logList, (std::vector<std::string>{
                                "2026-03-07 08:09:10[7] Source file[/home/Bob's Files/a b.txt] no change, skipped",
                                "2026-03-07 08:09:10[0] DB is null"}));
    EXPECT_TRUE(host.shown.empty()) << "a stored line shows nothing";
}

TEST_F(LogModule, MissingDatabaseBeepsTellsAndListsNothing)
{
    std::remove(db.c_str());
    LM::add_log("Exec_Thread starting", 0, 0);
    EXPECT_TRUE(host.logList.empty()) << "a line that could not be stored is not listed either";
    const auto &shown = host.shown;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, FakeHost::Shown::Beep);
    EXPECT_EQ(shown[1].kind, FakeHost::Shown::Message);
    EXPECT_EQ(shown[1].text, "DB file [backup_utility.db] not found!");
    EXPECT_FALSE(Exists(db)) << "logging must not create a database file";
}

TEST_F(LogModule, FailedInsertIsShownAndTheLineStillListed)
{
    Exec(db, "drop table t_log");
    LM::add_log("Exec_Thread stopped", 0, 0);
    LM::Flush(); // a line within 100 ms of the last write waits for the next one
    ASSERT_EQ(host.logList.size(), 1u);
    EXPECT_NE(host.logList[0].find("[0] Exec_Thread stopped"), std::string::npos);
    const auto &shown = host.shown;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, FakeHost::Shown::Message);
    EXPECT_NE(shown[0].text.find("t_log"), std::string::npos) << "the database's own message names the table";
}

// The worker is killed (the Stop button) while an error box of the log's write is up in it: the
// log goes on writing the lines logged after.
TEST_F(LogModule, AWorkerKilledWhileTheLogShowsAnErrorBoxLeavesTheLogWriting)
{
    LM::CloseConnection(); // nothing held back from before
    backup::ForgetShownErrors();
    Exec(db, "alter table t_log rename to t_log_away"); // the write fails, and its box shows
    bool boxUp = false;
    host.onMessage = [&](const std::string &) {
        boxUp = true;
        const double until = fw::Milliseconds() + 30000; // up until the worker is killed
        while (fw::Milliseconds() < until)
            fw::YieldToNext();
    };
    fw::Thread worker;
    worker.RunEvent = [] {
        LM::add_log("from the worker", 0, 1);
        LM::Flush();
    };
    worker.Run();
    ASSERT_TRUE(WaitInLoop([&] { return boxUp; }));
    worker.Kill();
    ASSERT_TRUE(WaitInLoop([&] { return worker.State() == fw::Thread::NotRunning; }));
    host.onMessage = nullptr;

    Exec(db, "alter table t_log_away rename to t_log");
    LM::add_log("after the worker", 0, 0);
    LM::Flush();
    EXPECT_EQ(Query(db, "select mesg from t_log"), Rows{{"after the worker"}});
}

// Logs the lines, of task 1, one after the other, and writes them: True when they went in as one
// write. Lines logged within 100 ms of the log's last write wait and go in together; a lead line of
// no task, written first, makes that last write, and the lines are one write when the last of them
// came within 100 ms of the moment the lead line was logged (a machine that stalls longer may part
// them, and the caller logs them again).
bool LogAsOneWrite(const std::vector<std::string> &lines)
{
    const auto start = std::chrono::steady_clock::now();
    LM::add_log("lead", 0, 0);
    LM::Flush();
    for (const std::string &line : lines)
        LM::add_log(line, 0, 1);
    const bool together = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100);
    LM::Flush();
    return together;
}

// A write of several lines goes in whole or not at all. A line refused in the middle of one (by a
// trigger here; a damaged page or a full disk refuses a row wherever it falls) ends the write: it
// leaves nothing of the write in t_log and is told in the database's own words, its own and no
// later line's; the writes after it go in.
TEST_F(LogModule, ALineRefusedInTheMiddleOfAWriteLeavesNothingOfItAndTheNextWritesGoIn)
{
    LM::CloseConnection(); // nothing held back from before
    backup::ForgetShownErrors();
    for (const std::string which : {"first", "last"})
        Exec(db, "create trigger refuse_" + which + " before insert on t_log when NEW.mesg = 'refused " + which +
                     "' begin select raise(abort, 'the " + which + " line is refused'); end");
    const std::vector<std::string> refusedWrite{"copied a", "copied b", "refused first", "copied c", "refused last"};
    for (int tries = 1; !LogAsOneWrite(refusedWrite); ++tries) {
        ASSERT_LT(tries, 20) << "the lines never came within 100 ms of each other";
        Exec(db, "delete from t_log");
        host.shown.clear();
        backup::ForgetShownErrors();
    }
    EXPECT_EQ(Query(db, "select mesg from t_log where t_id=1"), Rows{})
        << "nothing of a write goes in unless all of it does: neither the lines before the refused one nor those after";
    const auto told = host.MessageCounts();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told.begin()->first.find("the first line is refused"), std::string::npos) << told.begin()->first;

    // The next write, of lines the trigger lets pass; then, the trigger gone, the refused line again.
    LogAsOneWrite({"copied d", "copied e"});
    Exec(db, "drop trigger refuse_first");
    LogAsOneWrite({"refused first", "copied f"});
    EXPECT_EQ(Query(db, "select mesg from t_log where t_id=1 order by rowid"),
              (Rows{{"copied d"}, {"copied e"}, {"refused first"}, {"copied f"}}));
    EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=0"), (Rows{{"3"}})) << "every lead line";
    EXPECT_EQ(host.MessageCounts(), told) << "the writes after it tell nothing";
}

// Lines logged in quick succession wait for one transaction; another connection of the program
// neither waits on them (every connection runs on the one thread: waiting would last until its
// busy time-out) nor runs a statement without them: they go in before its statement.
TEST_F(LogModule, AnotherConnectionFindsEveryLineAndDoesNotWait)
{
    for (int i = 0; i < 300; ++i)
        LM::add_log("line " + std::to_string(i), 0, 1);
    fw::Database other;
    ASSERT_TRUE(backup::ConnectTaskDatabase(other, backup::DatabaseName()));
    EXPECT_TRUE(other.SQLExecute("insert into t_log(t_id,log_time,mesg,err_code) values(2,'x','other',0)"))
        << other.ErrorMessage();
    EXPECT_TRUE(other.Commit()) << other.ErrorMessage();
    const auto rows = Query(db, "select mesg from t_log order by rowid");
    ASSERT_EQ(rows.size(), 301u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], "line " + std::to_string(i));
    EXPECT_EQ(rows.back()[0], "other") << "the other connection's row comes after the lines logged before it";
    EXPECT_TRUE(host.shown.empty());
}

// Quit closes the log's connection: what it held back is written first.
TEST_F(LogModule, ClosingTheConnectionWritesEveryLine)
{
    for (int i = 0; i < 300; ++i)
        LM::add_log("line " + std::to_string(i), 0, 1);
    LM::CloseConnection();
    sqlite3 *h = nullptr; // straight through SQLite: nothing of the program runs before the read
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "select count(*) from t_log", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 300);
    sqlite3_finalize(st);
    sqlite3_close(h);
}

// ---------------------------------------------------------------------------------------------
// A task's lines, page by page

class LogPages : public LogModule
{
  protected:
    void SetUp() override
    {
        LogModule::SetUp();
        ASSERT_TRUE(backup::ConnectTaskDatabase(conn, backup::DatabaseName()));
        ASSERT_TRUE(backup::EnsureLogIndex(conn)) << conn.ErrorMessage();
    }
    // n lines of task 1, written out of time order, many of one time (ties run across pages),
    // between lines of task 2 and of no task.
    void WriteLines(int n, bool someWithoutTime = false)
    {
        std::string values;
        for (int i = 0; i < n; ++i) {
            const std::string time = someWithoutTime && i % 9 == 4 ? "NULL"
                                                                   : "'2026-05-0" + std::to_string(1 + (i * 7) % 3) +
                                                                         " 10:00:0" + std::to_string((i / 5) % 4) + "'";
            values += (values.empty() ? "" : ",") + std::string{"(1,"} + time + ",'line " + std::to_string(i) +
                      "',0),(2,'2026-05-01 09:00:00','other',0),(0,'2026-05-01 09:00:00','program',0)";
        }
        Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values" + values);
    }
    // The task's lines in the order the dialog shows them, read straight from the file.
    Rows Expected() { return Query(db, "select log_time,mesg from t_log where t_id=1 order by log_time,rowid"); }
    static Rows Read(backup::TaskLogPages &pages, const std::vector<int> &order)
    {
        Rows out(static_cast<std::size_t>(pages.Count()));
        for (int row : order) {
            const backup::LogLine *line = pages.Line(row);
            if (line == nullptr)
                ADD_FAILURE() << "row " << row << " cannot be read";
            else
                out[static_cast<std::size_t>(row)] = {line->time.empty() ? "NULL" : line->time, line->mesg};
        }
        return out;
    }
    backup::TaskLogPages::DatabaseOf Conn()
    {
        return [this] { return &conn; };
    }
    fw::Database conn;
};

// Read forwards, backwards and by jumps, with pages of 7 lines and counting steps of 10: every
// line where the order puts it, at every page boundary, whichever neighbour a page is read from.
TEST_F(LogPages, EveryLineStandsWhereTheOrderPutsItHoweverThePagesAreRead)
{
    for (const bool withoutTime : {false, true}) {
        SCOPED_TRACE(withoutTime ? "some lines without a time" : "every line with its time");
        Exec(db, "delete from t_log");
        constexpr int n = 100;
        WriteLines(n, withoutTime);
        const Rows expected = Expected();
        ASSERT_EQ(expected.size(), std::size_t{n});
        std::vector<int> forward(n);
        for (int i = 0; i < n; ++i)
            forward[static_cast<std::size_t>(i)] = i;
        std::vector<int> backward(forward.rbegin(), forward.rend());
        std::vector<int> jumps;
        for (int i = 0; i < n; ++i)
            jumps.push_back((i * 37 + 11) % n);
        for (const std::vector<int> *order : {&forward, &backward, &jumps}) {
            backup::TaskLogPages pages{Conn(), 1, 7, 10};
            ASSERT_TRUE(pages.Open()) << conn.ErrorMessage();
            int count = pages.Count();
            while (!pages.Counted()) {
                ASSERT_TRUE(pages.CountMore()) << conn.ErrorMessage();
                EXPECT_GE(pages.Count(), count) << "the count only grows";
                count = pages.Count();
            }
            EXPECT_EQ(pages.Count(), n);
            EXPECT_EQ(Read(pages, *order), expected);
            EXPECT_LE(pages.KeptLines(), std::size_t{7 * backup::TaskLogPages::kKeptPages});
            EXPECT_EQ(pages.Line(n), nullptr);
            EXPECT_EQ(pages.Line(-1), nullptr);
        }
    }
}

// The lines are those there were at the opening: lines written later, also with an earlier time,
// are not among them; and the pages let go of their lines when they go.
TEST_F(LogPages, TheLinesAreThoseOfTheOpeningAndGoWithThePages)
{
    WriteLines(30);
    const Rows expected = Expected();
    const std::size_t before = backup::TaskLogPages::KeptLinesInProcess();
    {
        backup::TaskLogPages pages{Conn(), 1, 7, 10};
        ASSERT_TRUE(pages.Open());
        Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-01-01 00:00:00','later',0)");
        while (!pages.Counted())
            pages.CountMore();
        EXPECT_EQ(pages.Count(), 30);
        std::vector<int> all(30);
        for (int i = 0; i < 30; ++i)
            all[static_cast<std::size_t>(i)] = i;
        EXPECT_EQ(Read(pages, all), expected);
        EXPECT_EQ(backup::TaskLogPages::KeptLinesInProcess(), before + pages.KeptLines());
    }
    EXPECT_EQ(backup::TaskLogPages::KeptLinesInProcess(), before);
}

// Opening reads one page however long the log is, and counting reads no line.
TEST_F(LogPages, OpeningReadsOnePageAndCountingReadsNoLine)
{
    constexpr int n = 3000;
    WriteLines(n);
    RowsRead read{conn};
    backup::TaskLogPages pages{Conn(), 1, 200, 1000};
    ASSERT_TRUE(pages.Open());
    EXPECT_LE(read.rows, 200 + 2) << "the newest row's id and one page";
    read.rows = 0;
    int steps = 0;
    while (!pages.Counted()) {
        ASSERT_TRUE(pages.CountMore());
        ++steps;
    }
    EXPECT_EQ(pages.Count(), n);
    EXPECT_LE(read.rows, steps) << "a row per step: where the next one starts, or the count of the rest";
    read.rows = 0;
    ASSERT_NE(pages.Line(2500), nullptr);
    EXPECT_EQ(pages.Line(2500)->mesg, Expected()[2500][1]);
    EXPECT_EQ(read.rows, 200) << "a jump reads its page";
}

} // namespace
