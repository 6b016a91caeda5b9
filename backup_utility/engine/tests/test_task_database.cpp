// The task database: opening or creating "backup_utility.db" with its four tables, the journal
// rules of every connection, a file that is not a database, and the Delete button.
#include "engine_test_support.h"
#include "mounts.h"
#include "process.h"

#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace enginetest;

namespace {

class TaskDatabase : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartFramework();
        UseProgramFolder(dir.path());
    }
    std::string dbPath() const { return dir / "backup_utility.db"; }
    TempDir dir;
    FakeHost host;
};

using Shown = FakeHost::Shown;

// Whether a descriptor of this process is open on the file at path.
bool heldOpen(const std::string &path)
{
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        if (std::filesystem::read_symlink(fd.path(), link).string() == path)
            return true;
    }
    return false;
}

std::string pragma(fw::Database &db, const char *name)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db.Handle(), (std::string{"PRAGMA "} + name).c_str(), -1, &st, nullptr);
    std::string value;
    if (sqlite3_step(st) == SQLITE_ROW)
        value = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return value;
}

TEST_F(TaskDatabase, MissingFileIsCreatedWithTheFourTablesWhenTheUserAgrees)
{
    std::unique_ptr<fw::Database> target;
    host.answers = {true};
    ASSERT_TRUE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
    ASSERT_TRUE(target && target->IsConnected());

    const auto &shown = host.shown;
    ASSERT_EQ(shown.size(), 3u) << "beep, question, success message";
    EXPECT_EQ(shown[0].kind, Shown::Beep);
    EXPECT_EQ(shown[1].kind, Shown::Question);
    EXPECT_EQ(shown[1].text, "DB file [backup_utility.db] not found!");
    EXPECT_EQ(shown[1].explanation, "Do you want to create an new one?");
    EXPECT_EQ(shown[2].kind, Shown::Message);
    EXPECT_EQ(shown[2].text, "DB file create successed!");

    // SQLite keeps the statement as sent, apart from the words "create table" it writes upper-case.
    const auto stored = [](const char *statement) { return "CREATE TABLE" + std::string{statement}.substr(12); };
    EXPECT_EQ(Query(dbPath(), "select name, sql from sqlite_master order by rowid"),
              (Rows{{"schedule", stored(backup::CreateStatements()[0])},
                    {"t_log", stored(backup::CreateStatements()[1])},
                    {"task", stored(backup::CreateStatements()[2])},
                    {"task_queue", stored(backup::CreateStatements()[3])},
                    {"t_log_task_time", "CREATE INDEX t_log_task_time on t_log(t_id, log_time)"}}))
        << "exactly the four tables, no keys, and the index of the log";
    EXPECT_EQ(std::string{backup::CreateStatements()[2]},
              "create table task(t_id integer, t_name text, t_src text, t_dst text, create_time timestamp, "
              "modify_time timestamp, Last_state text, comments text, excluded_extensions text, incr boolean, "
              "Last_backup_time timestamp)");

    // Every kind of connection runs in WAL with synchronous NORMAL.
    fw::Database other;
    ASSERT_TRUE(backup::ConnectTaskDatabase(other, "backup_utility.db"));
    for (fw::Database *db : {target.get(), &other}) {
        EXPECT_EQ(pragma(*db, "journal_mode"), "wal");
        EXPECT_EQ(pragma(*db, "synchronous"), "1") << "synchronous NORMAL";
    }
}

TEST_F(TaskDatabase, DecliningCreatesNothing)
{
    std::unique_ptr<fw::Database> target;
    host.answers = {false};
    EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
    const auto &shown = host.shown;
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].kind, Shown::Message);
    EXPECT_EQ(shown[2].text, "DB file [backup_utility.db] not found!");
    EXPECT_FALSE(Exists(dbPath()));
}

TEST_F(TaskDatabase, ExistingFileOpensWithoutAQuestion)
{
    MakeDatabase(dir.path());
    std::unique_ptr<fw::Database> target;
    EXPECT_TRUE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
    EXPECT_TRUE(host.shown.empty());
}

// A file of an earlier version gets the index of the log at its first opening, and nothing else
// changes: its tables and rows stay as they were, so earlier versions go on using it.
TEST_F(TaskDatabase, AnOlderFileGetsTheIndexOfTheLogAndKeepsItsTables)
{
    MakeDatabase(dir.path());
    Exec(dbPath(), "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-01-01 00:00:00','kept',0)");
    const Rows tables = Query(dbPath(), "select type, name, sql from sqlite_master order by rowid");
    ASSERT_EQ(tables.size(), 4u);
    for (int opening = 0; opening < 2; ++opening) {
        std::unique_ptr<fw::Database> target;
        ASSERT_TRUE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        EXPECT_TRUE(host.shown.empty());
        Rows expected = tables;
        expected.push_back({"index", "t_log_task_time", "CREATE INDEX t_log_task_time on t_log(t_id, log_time)"});
        EXPECT_EQ(Query(dbPath(), "select type, name, sql from sqlite_master order by rowid"), expected)
            << "opening " << opening;
    }
    EXPECT_EQ(Query(dbPath(), "select t_id, mesg from t_log"), (Rows{{"1", "kept"}}));
    EXPECT_EQ(Query(dbPath(), "explain query plan select 1 from t_log where t_id=1 limit 1").at(0).back(),
              "SEARCH t_log USING COVERING INDEX t_log_task_time (t_id=?)")
        << "a task's lines are found through the index";
}

// What the program left of its database, or a file emptied by a tool, becomes its database: an
// empty file as a missing one does (the user is asked first: a database emptied by mistake is
// noticed), a file with part of the four tables (the program ended while it made them) gets the
// others at once, and tables that are still in the -wal (the program was killed) are found there.
TEST_F(TaskDatabase, WhatTheProgramLeftBecomesItsDatabase)
{
    const struct
    {
        const char *what;
        std::function<void(const std::string &)> make;
        bool asked;
        Rows kept; // task rows that must still be there
    } cases[] = {
        {"a file of 0 bytes", [](const std::string &db) { WriteFile(db, ""); }, true, {}},
        {"an SQLite file that holds nothing",
         [](const std::string &db) { Exec(db, "create table x(a); drop table x"); },
         true,
         {}},
        {"two of the four tables, with a row",
         [](const std::string &db) {
             Exec(db, std::string{backup::CreateStatements()[0]} + ";" + backup::CreateStatements()[2] +
                          ";insert into task(t_id,t_name) values(4,'kept')");
         },
         false,
         {{"4", "kept"}}},
        {"three of the four tables and one of the user's",
         [](const std::string &db) {
             for (const char *statement : backup::CreateStatements())
                 Exec(db, statement);
             Exec(db, "insert into task(t_id,t_name) values(4,'kept'); alter table t_log rename to my_notes");
         },
         false,
         {{"4", "kept"}}},
        {"the four tables, still in the -wal of a killed program",
         [](const std::string &db) {
             const std::string elsewhere = db + ".made";
             sqlite3 *h = nullptr;
             sqlite3_open(elsewhere.c_str(), &h);
             sqlite3_exec(h, "pragma journal_mode=wal", nullptr, nullptr, nullptr);
             for (const char *statement : backup::CreateStatements())
                 sqlite3_exec(h, statement, nullptr, nullptr, nullptr);
             sqlite3_exec(h, "insert into task(t_id,t_name) values(4,'kept')", nullptr, nullptr, nullptr);
             // Copied while the connection is open: the file and its -wal as a kill leaves them.
             for (const char *suffix : {"", "-wal", "-shm"})
                 std::filesystem::copy_file(elsewhere + suffix, db + suffix);
             sqlite3_close(h);
             std::filesystem::remove(elsewhere);
         },
         false,
         {{"4", "kept"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(dbPath() + suffix);
        c.make(dbPath());
        host.shown.clear();
        host.answers = {true};
        std::unique_ptr<fw::Database> target;
        ASSERT_TRUE(backup::OpenTaskDatabase(host, target, "backup_utility.db"))
            << (host.shown.empty() ? std::string{} : host.shown.back().text);
        if (c.asked) {
            ASSERT_EQ(host.shown.size(), 3u) << "beep, question, success message";
            EXPECT_EQ(host.shown[0].kind, Shown::Beep);
            EXPECT_EQ(host.shown[1].text, "DB file [backup_utility.db] is empty!");
            EXPECT_EQ(host.shown[1].explanation, "Do you want to create an new one?");
            EXPECT_EQ(host.shown[2].text, "DB file create successed!");
        } else
            EXPECT_TRUE(host.shown.empty()) << "the program's own file opens without a word";
        EXPECT_EQ(Query(dbPath(), "select name from sqlite_master where name not like 'my%' order by name"),
                  (Rows{{"schedule"}, {"t_log"}, {"t_log_task_time"}, {"task"}, {"task_queue"}}));
        EXPECT_EQ(Query(dbPath(), "select t_id, t_name from task"), c.kept);
        target.reset();
    }
}

TEST_F(TaskDatabase, AnEmptyFileIsLeftAsItWasWhenTheUserDeclines)
{
    WriteFile(dbPath(), "");
    const auto before = FolderState(dir.path());
    host.answers = {false};
    std::unique_ptr<fw::Database> target;
    EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
    ASSERT_EQ(host.shown.size(), 3u);
    EXPECT_EQ(host.shown[1].text, "DB file [backup_utility.db] is empty!");
    EXPECT_EQ(host.shown[2].text,
              "DB file [backup_utility.db] is empty: " + dbPath() + "\nThe file was left unchanged.");
    EXPECT_EQ(FolderState(dir.path()), before);
}

// Two copies of the program started at once on a missing or empty file both ask whether to make
// the database. The one answered first makes it and ends; the other, answered after, takes the file
// as it is by then: the database made meanwhile opens without a second set of tables or a box, and
// a file that another program put there meanwhile is refused and left as it is.
TEST_F(TaskDatabase, AFileMadeWhileTheQuestionWasUpIsTakenAsItIsThen)
{
    const struct
    {
        const char *what;
        bool empty;                     // the file is there, empty (else missing)
        bool ours;                      // what comes meanwhile: the other start's database, else another program's
        std::vector<std::string> shown; // what this start shows after its question
    } cases[] = {
        {"missing, made by the other start", false, true, {}},
        {"empty, made by the other start", true, true, {}},
        {"missing, another program's database put there",
         false,
         false,
         {"DB file [backup_utility.db] is not a task database of Backup Utility: "}},
        {"empty, another program's database put there",
         true,
         false,
         {"DB file [backup_utility.db] is not a task database of Backup Utility: "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *suffix : {"", "-wal", "-shm"})
            std::filesystem::remove_all(dbPath() + suffix);
        if (c.empty)
            WriteFile(dbPath(), "");
        std::vector<std::string> before;
        host.shown.clear();
        host.answers = {true};
        host.onQuestion = [&] {
            if (c.ours) {
                FakeHost other;
                std::unique_ptr<fw::Database> made;
                ASSERT_TRUE(backup::OpenTaskDatabase(other, made, "backup_utility.db"));
                EXPECT_EQ(other.shown.back().text, "DB file create successed!");
                made.reset(); // that copy of the program ends
                backup::Log_Module::CloseConnection();
            } else {
                std::filesystem::remove_all(dbPath());
                Exec(dbPath(), "create table notes(t text); insert into notes values('mine')");
            }
            before = FolderState(dir.path());
        };
        std::unique_ptr<fw::Database> target;
        EXPECT_EQ(backup::OpenTaskDatabase(host, target, "backup_utility.db"), c.ours);
        backup::Log_Module::SetHost(&host);
        std::vector<std::string> shown;
        for (const Shown &s : host.shown) {
            if (s.kind == Shown::Message)
                shown.push_back(s.text.substr(0, c.shown.empty() ? s.text.size() : c.shown[0].size()));
        }
        EXPECT_EQ(shown, c.shown);
        if (c.ours) {
            EXPECT_EQ(Query(dbPath(), "select type, name from sqlite_master order by rowid"),
                      (Rows{{"table", "schedule"},
                            {"table", "t_log"},
                            {"table", "task"},
                            {"table", "task_queue"},
                            {"index", "t_log_task_time"}}));
        } else {
            // The program's lock, taken once the user agreed to make the database, is left beside it.
            const auto withoutLock = [](std::vector<std::string> state) {
                std::erase_if(state, [](const std::string &e) { return e.rfind("backup_utility.db.lock", 0) == 0; });
                return state;
            };
            EXPECT_EQ(withoutLock(FolderState(dir.path())), withoutLock(before))
                << "the file must stay as it was, with no journal file beside it";
        }
        host.onQuestion = nullptr;
        target.reset();
    }
}

// A file that is there but is not the program's database is not reported as missing, nor made
// into one: a plain message names the file and says what it is, and the file stays as it was,
// its content, its time and its journal mode, with nothing left beside it.
TEST_F(TaskDatabase, AFileThatIsNotTheProgramsDatabaseIsNamedAndLeftAsItWas)
{
    const std::string notes = "my notes, not a database\n" + std::string(5000, 'x');
    sqlite3 *inUse = nullptr; // another program's connection, open during the case
    const TempDir elsewhere;
    const struct
    {
        const char *what;
        std::function<void(const std::string &)> make;
        std::string message; // how the message begins
        const char *says;    // and what else it says
    } cases[] = {
        {"a text file", [&](const std::string &db) { WriteFile(db, notes); },
         "DB file [backup_utility.db] is not a database: " + dbPath() + "\nThe file was left unchanged.", ""},
        {"a folder of that name", [](const std::string &db) { MakeDirs(db); },
         "DB file [backup_utility.db] cannot be opened: " + dbPath() + "\nError: ", "it is a folder"},
        {"another program's database",
         [](const std::string &db) { Exec(db, "create table notes(t text); insert into notes values('mine')"); },
         "DB file [backup_utility.db] is not a task database of Backup Utility: " + dbPath(), "\"notes\""},
        {"another program's database in WAL mode",
         [](const std::string &db) {
             Exec(db, "pragma journal_mode=wal; create table notes(t text); insert into notes values('mine')");
         },
         "DB file [backup_utility.db] is not a task database of Backup Utility: " + dbPath(), "\"notes\""},
        {"another program's database in WAL mode, open in that program",
         [&](const std::string &db) {
             sqlite3_open(db.c_str(), &inUse);
             sqlite3_exec(inUse,
                          "pragma journal_mode=wal; create table notes(t text); insert into notes values('mine')",
                          nullptr, nullptr, nullptr);
         },
         "DB file [backup_utility.db] is not a task database of Backup Utility: " + dbPath(), "\"notes\""},
        {"another program's database in WAL mode, its -wal without a -shm (left by a crash, the -shm removed)",
         [&](const std::string &db) {
             const std::string made = elsewhere / "made.db";
             sqlite3 *writer = nullptr;
             sqlite3_open(made.c_str(), &writer);
             sqlite3_exec(writer,
                          "pragma journal_mode=wal; create table notes(t text); insert into notes values('mine')",
                          nullptr, nullptr, nullptr);
             for (const char *suffix : {"", "-wal"}) // what it wrote is in the -wal only
                 WriteFile(db + suffix, ReadFile(made + suffix));
             sqlite3_close(writer);
         },
         "DB file [backup_utility.db] is not a task database of Backup Utility: " + dbPath(), "\"notes\""},
        {"a table of the program's name that the program cannot use",
         [](const std::string &db) { Exec(db, "create table task(id integer, title text)"); },
         "DB file [backup_utility.db] is not a task database of Backup Utility: " + dbPath(),
         "its table \"task\" has no column \""},
        {"another program's database that holds nothing yet",
         [](const std::string &db) { Exec(db, "pragma application_id=1234567; create table x(a); drop table x"); },
         "DB file [backup_utility.db] is not a task database of Backup Utility: " + dbPath(), "1234567"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *suffix : {"", "-wal", "-shm"})
            std::filesystem::remove_all(dbPath() + suffix);
        c.make(dbPath());
        const auto before = FolderState(dir.path());
        host.shown.clear();
        host.answers = {true}; // were "create" asked, it is answered
        std::unique_ptr<fw::Database> target;
        EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        const auto &shown = host.shown;
        ASSERT_EQ(shown.size(), 2u) << "a beep and one message, no question";
        EXPECT_EQ(shown[0].kind, Shown::Beep);
        EXPECT_EQ(shown[1].kind, Shown::Message);
        EXPECT_EQ(shown[1].text.rfind(c.message, 0), 0u) << shown[1].text;
        EXPECT_NE(shown[1].text.find(c.says), std::string::npos) << shown[1].text;
        EXPECT_EQ(FolderState(dir.path()), before) << "the file must stay as it was, with nothing beside it";
        sqlite3_close(inUse); // the other program's
        inUse = nullptr;
        EXPECT_FALSE(heldOpen(dbPath())) << "the file is let go";
    }
}

// A database this user may not read is named with the reason, and left alone.
TEST_F(TaskDatabase, AFileThisUserMayNotReadIsNamed)
{
    MakeDatabase(dir.path());
    ASSERT_EQ(::chmod(dbPath().c_str(), 0), 0);
    const auto before = FolderState(dir.path());
    const auto result = RunWithoutPermissionOverride([&] {
        std::unique_ptr<fw::Database> target;
        if (backup::OpenTaskDatabase(host, target, "backup_utility.db"))
            return 1;
        const std::string expected = "DB file [backup_utility.db] cannot be opened: " + dbPath() +
                                     "\nError: Permission denied\nThe file was left unchanged.";
        return host.shown.size() == 2 && host.shown[1].text == expected ? 0 : 2;
    });
    ASSERT_TRUE(result) << "cannot drop the right to pass over file permissions here";
    EXPECT_EQ(*result, 0) << "1: opened, 2: not the message naming the file and the reason";
    EXPECT_EQ(FolderState(dir.path()), before);
}

// The program writes its database all the time: one that cannot be written is told at start-up,
// naming what may not be written and what to do, and is not opened; the program then quits.
TEST_F(TaskDatabase, ADatabaseThatCannotBeWrittenIsToldAndNotOpened)
{
    MakeDatabase(dir.path());
    const std::string stale = dbPath() + "-shm"; // left by a program of another user
    const struct
    {
        const char *what;
        std::string frozen; // made immutable
        std::string why;
    } cases[] = {
        {"the program's folder", dir.path(),
         "this user may not write in the folder [" + dir.path() + "] (Operation not permitted)"},
        {"the database file", dbPath(),
         "this user may not write the file [" + dbPath() + "] (Operation not permitted)"},
        {"a journal file beside it", stale,
         "this user may not write the file [" + stale + "] (Operation not permitted)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.frozen == stale)
            WriteFile(stale, "");
        const auto before = FolderState(dir.path());
        host.shown.clear();
        std::unique_ptr<fw::Database> target;
        {
            const Immutable frozen{c.frozen};
            ASSERT_TRUE(frozen.set()) << "the file system here cannot make a file immutable";
            EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        }
        ASSERT_EQ(host.shown.size(), 2u) << "a beep and one message";
        EXPECT_EQ(host.shown[0].kind, Shown::Beep);
        EXPECT_EQ(host.shown[1].text, backup::CannotBeWrittenText("backup_utility.db", {c.why}, true));
        EXPECT_EQ(FolderState(dir.path()), before);
        std::filesystem::remove(stale);
    }
    EXPECT_NE(backup::CannotBeWrittenText("backup_utility.db", {"x"}, true)
                  .find("The task database [" + dbPath() + "] cannot be written: x.\n"),
              std::string::npos);
}

// A missing database in a folder this user may not write cannot be made there: that is said at
// once, with the folder and the reason, and nothing is asked (a yes could not be kept).
TEST_F(TaskDatabase, AMissingDatabaseInAFolderThatCannotBeWrittenIsToldWithoutAQuestion)
{
    const auto told = [&](const std::string &reason) {
        return "DB file [backup_utility.db] cannot be created!\nError: this user may not write in the folder [" +
               dir.path() + "] (" + reason +
               "). Let this user write it, or put the program in a folder of this user's, then start it again.";
    };
    {
        SCOPED_TRACE("a folder made read-only for everyone");
        host.answers = {true};
        std::unique_ptr<fw::Database> target;
        const Immutable frozen{dir.path()};
        ASSERT_TRUE(frozen.set()) << "the file system here cannot make a folder immutable";
        EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        ASSERT_EQ(host.shown.size(), 2u) << "a beep and one message, no question";
        EXPECT_EQ(host.shown[0].kind, Shown::Beep);
        EXPECT_EQ(host.shown[1].kind, Shown::Message);
        EXPECT_EQ(host.shown[1].text, told("Operation not permitted"));
    }
    EXPECT_TRUE(List(dir.path()).empty());

    // A folder of another user's, as an unprivileged user meets it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    host.shown.clear();
    const auto result = RunWithoutPermissionOverride([&] {
        host.answers = {true};
        std::unique_ptr<fw::Database> target;
        if (backup::OpenTaskDatabase(host, target, "backup_utility.db"))
            return 1;
        if (host.shown.size() != 2 || host.shown[1].kind != Shown::Message)
            return 2;
        return host.shown[1].text == told("Permission denied") ? 0 : 3;
    });
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(result) << "cannot drop the right to pass over file permissions here";
    EXPECT_EQ(*result, 0) << "1: opened, 2: not one beep and one message, 3: not the message naming the folder";
    EXPECT_TRUE(List(dir.path()).empty());
}

// On a file system mounted read-only no permission helps: the reason names the mount, and the
// advice is to mount it read-write, when the file system is mounted again read-only while the
// program runs, at start-up, and when the database is still to be made.
TEST_F(TaskDatabase, OnAFileSystemMountedReadOnlyTheAdviceIsToMountItReadWrite)
{
    const std::string real = dir / "real";
    const std::string mounted = dir / "mounted";
    MakeDirs(real);
    MakeDatabase(real);
    BindMount bind{real, mounted};
    NAS_REQUIRE_MOUNTED(bind);
    UseProgramFolder(mounted);
    const std::string why = "the folder [" + mounted + "] is on the file system mounted read-only at [" + mounted + "]";
    const auto advisesTheMount = [&](const std::string &text) {
        EXPECT_NE(text.find(why), std::string::npos) << text;
        EXPECT_NE(text.find("Mount that file system read-write"), std::string::npos) << text;
        EXPECT_EQ(text.find("Let this user write"), std::string::npos) << "no permission can do that: " << text;
    };
    ASSERT_EQ(testsupport::RunCommand({"mount", "-o", "remount,bind,ro", mounted}).exitCode, 0);
    {
        SCOPED_TRACE("mounted again read-only while the program runs");
        // A file system with files open for writing is not remounted read-only on request: the
        // connection is made once it is, as SQLite then opens it (read-only).
        fw::Database db;
        backup::ConnectTaskDatabase(db, "backup_utility.db");
        EXPECT_FALSE(backup::WriteAndCommit(db, "insert into task_queue(t_id,queue_time,mode) values(1,'x','RUN')"));
        EXPECT_TRUE(backup::ShowErrorOnce(host, db.ErrorMessage()));
        ASSERT_EQ(host.shown.size(), 1u);
        advisesTheMount(host.shown[0].text);
        advisesTheMount(backup::NotSavedText(db, "The task [x] was not queued", "then press Run again"));
    }
    {
        SCOPED_TRACE("at start-up");
        host.shown.clear();
        std::unique_ptr<fw::Database> target;
        EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        ASSERT_EQ(host.shown.size(), 2u) << "a beep and one message";
        advisesTheMount(host.shown[1].text);
    }
    {
        SCOPED_TRACE("no database yet");
        for (const std::string &name : List(real))
            std::filesystem::remove(real + "/" + name);
        host.shown.clear();
        host.answers = {true};
        std::unique_ptr<fw::Database> target;
        EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        ASSERT_EQ(host.shown.size(), 2u) << "a beep and one message, no question";
        EXPECT_EQ(host.shown[1].text.rfind("DB file [backup_utility.db] cannot be created!\nError: " + why, 0), 0u)
            << host.shown[1].text;
        advisesTheMount(host.shown[1].text);
    }
    UseProgramFolder(dir.path());
}

// An error of the file system of an ext4 drive, as the kernel's own checks raise one: mounted
// with errors=remount-ro, it becomes read-only.
bool FailExtFour(const LoopDrive &drive)
{
    const std::string &device = drive.Device();
    std::ofstream trigger{"/sys/fs/ext4/" + device.substr(device.rfind('/') + 1) + "/trigger_fs_error"};
    trigger << "a test fails the file system\n";
    trigger.close();
    return static_cast<bool>(trigger);
}

// The file system of the program's folder fails while the program runs, and the kernel makes it
// read-only under the open database: that is told once as a read-only mount, with the advice to
// mount it read-write, and so is what the user does in the spell.
TEST_F(TaskDatabase, AFileSystemTheKernelMakesReadOnlyUnderTheOpenDatabaseIsToldAsReadOnly)
{
    const std::string mounted = dir / "drive";
    LoopDrive drive{dir / "drive.img", mounted, DriveFormat::Ext4, 16};
    NAS_REQUIRE_MOUNTED(drive);
    UseProgramFolder(mounted);
    MakeDatabase(mounted);
    host.OpenDatabase();
    ASSERT_NE(host.TargetDB(), nullptr);
    fw::Database &db = *host.TargetDB();
    const std::string insert = "insert into task_queue(t_id,queue_time,mode) values(1,'2000-01-01 00:00:00','RUN')";
    ASSERT_TRUE(backup::WriteAndCommit(db, insert)) << db.ErrorMessage();

    ASSERT_TRUE(FailExtFour(drive));
    EXPECT_FALSE(backup::WriteAndCommit(db, insert));
    EXPECT_TRUE(backup::ShowErrorOnce(host, db.ErrorMessage()));
    EXPECT_FALSE(backup::ShowErrorOnce(host, db.ErrorMessage())) << "told once";
    const std::string why = "the folder [" + mounted + "] is on the file system mounted read-only at [" + mounted + "]";
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text,
              backup::CannotBeWrittenText(backup::kDatabaseName, backup::WriteRefusal{why, true}, false));
    const std::string notSaved = backup::NotSavedText(db, "The task [x] was not queued", "then press Run again");
    EXPECT_NE(notSaved.find(why + ".\nMount that file system read-write, then press Run again."), std::string::npos)
        << notSaved;
    host.db.reset();
    UseProgramFolder(dir.path());
}

class DeleteButton : public TaskDatabase
{
  protected:
    void SetUp() override
    {
        TaskDatabase::SetUp();
        db = MakeDatabase(dir.path());
        AddTask(db, 1, "Bob's Files", "/src", "/dst");
        AddTask(db, 2, "other", "/src2", "/dst2");
        Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,3,10),(2,4,NULL,11);"
                 "insert into t_log values(1,'2026-01-01 00:00:00','a',0),(2,'2026-01-01 00:00:00','b',0),"
                 "(0,'2026-01-01 00:00:00','c',0);"
                 "insert into task_queue values(1,'2000-01-01 00:00:00','RUN'),(2,'2026-01-01 00:00:00','RUN')");
        host.OpenDatabase();
        host.names = {"Bob's Files", "other"};
        host.SetSelection(1, 0);
    }
    int rows(const char *table, int id)
    {
        return std::stoi(
            Query(db, std::string{"select count(*) from "} + table + " where t_id=" + std::to_string(id))[0][0]);
    }
    std::string db;
};

TEST_F(DeleteButton, RemovesTheTaskWithItsRowsInEveryTable)
{
    host.answers = {true};
    backup::DeleteSelectedTask(host);
    const auto &shown = host.shown;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Shown::Question);
    EXPECT_EQ(shown[0].text, "Are you sure to delete task: Bob's Files ?");
    EXPECT_EQ(shown[0].explanation, "This operation will also delete related schedules and log datas!");
    for (const char *table : {"task", "schedule", "t_log", "task_queue"}) {
        EXPECT_EQ(rows(table, 1), 0) << table << " still holds rows of the deleted task";
        EXPECT_EQ(rows(table, 2), 1) << table << " lost rows of another task";
    }
    EXPECT_EQ(rows("t_log", 0), 1) << "lines of no task stay";
    EXPECT_EQ(host.names, std::vector<std::string>{"other"});
    EXPECT_TRUE(host.checksCleared);
    EXPECT_EQ(host.taskId, -1);
    EXPECT_EQ(host.selection, -1);
    EXPECT_FALSE(host.taskButtons);
}

TEST_F(DeleteButton, CancelOrNoSelectionChangesNothing)
{
    host.answers = {false};
    backup::DeleteSelectedTask(host);
    EXPECT_EQ(rows("task", 1), 1);
    EXPECT_EQ(host.taskId, 1);
    EXPECT_TRUE(host.taskButtons);

    host.shown.clear();
    for (int id : {-1, 0}) {
        host.SetSelection(id, -1);
        backup::DeleteSelectedTask(host);
    }
    EXPECT_TRUE(host.shown.empty()) << "no task selected: no question";
    EXPECT_EQ(rows("task", 1), 1);
}

} // namespace
