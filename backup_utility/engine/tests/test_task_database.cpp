// The task database: opening or creating "backup_utility.db" with its four tables, the journal
// rules of every connection, a file that is not a database, and the Delete button.
#include "engine_test_support.h"

#include "TaskDatabase.h"

#include "fw/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>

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

// A file that is there but cannot serve as the database is not reported as missing: no offer to
// create it, a plain message naming the file, and the file left as it was.
TEST_F(TaskDatabase, ExistingFileThatIsNotADatabaseIsNamedAndNeverOverwritten)
{
    const std::string content = "my notes, not a database\n" + std::string(5000, 'x');
    const struct
    {
        const char *what;
        bool folder;
        std::string message;
    } cases[] = {
        {"a text file", false,
         "DB file [backup_utility.db] is not a database: " + dbPath() + "\nThe file was left unchanged."},
        {"a folder of that name", true, "DB file [backup_utility.db] cannot be opened: " + dbPath() + "\nError: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dbPath());
        if (c.folder)
            MakeDirs(dbPath());
        else
            WriteFile(dbPath(), content);
        host.shown.clear();
        host.answers = {true}; // were "create" asked, it is answered
        std::unique_ptr<fw::Database> target;
        EXPECT_FALSE(backup::OpenTaskDatabase(host, target, "backup_utility.db"));
        const auto &shown = host.shown;
        ASSERT_EQ(shown.size(), 2u) << "a beep and one message, no question";
        EXPECT_EQ(shown[0].kind, Shown::Beep);
        EXPECT_EQ(shown[1].kind, Shown::Message);
        EXPECT_EQ(shown[1].text.rfind(c.message, 0), 0u) << shown[1].text;
        if (c.folder) {
            EXPECT_TRUE(std::filesystem::is_directory(dbPath()));
        } else
            EXPECT_EQ(ReadFile(dbPath()), content) << "the user's file must stay as it was";
        EXPECT_FALSE(Exists(dbPath() + "-wal")) << "nothing written beside it either";
    }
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
