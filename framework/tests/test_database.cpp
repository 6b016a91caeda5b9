/*
 * Exercises fw::Database and its RecordSet against real SQLite files in temporary folders. A
 * fixture gives each test a fresh database holding the task tables and three task rows. Free tests
 * build their own files to check refused connects and creates, read-only looks, error kinds and
 * file locks. Record sets from SQLSelect are walked with EOF and MoveNext, and read through
 * 1-based IdxField or case-insensitive Field. Edits go through Edit, SetField or SetIdxField, and
 * Update, then Commit. Some tests open raw sqlite3 handles beside the framework to see prepared
 * statements and locks from outside.
 */
#include "fw/database.h"
#include "fw/text.h"

#include "files.h"
#include "process.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

// The task database's own tables.
const char *const kSchema[] = {
    "create table schedule(t_id integer, monthday integer, weekday integer, start_hour integer, enabled boolean)",
    "create table t_log(t_id integer, log_time timestamp, mesg text, err_code integer)",
    ("create table task(t_id integer, t_name text, t_src text, t_dst text, create_time timestamp, modify_time "
     "timestamp, Last_state text, comments text, excluded_extensions text, incr boolean, Last_backup_time timestamp)"),
    "create table task_queue(t_id integer, queue_time timestamp, mode text)",
};

// Each test gets its own TempDir and a Database that CreateDatabaseFile has left connected, so no
// two tests share a file.
class DatabaseTest : public ::testing::Test
{
  protected:
    // The order matters: create the file first (this leaves the connection open), then the four
    // tables, then tasks 1 to 3. A fatal ASSERT here stops SetUp, and gtest then skips the test
    // body.
    void SetUp() override
    {
        // TempDir's operator/ joins a name onto the folder's path; the parentheses around the
        // literal change nothing.
        db.DatabaseFile = fw::FolderItem{tmp / ("backup_utility.db")};
        ASSERT_TRUE(db.CreateDatabaseFile()) << db.ErrorMessage();
        for (const char *sql : kSchema)
            ASSERT_TRUE(db.SQLExecute(sql)) << sql << ": " << db.ErrorMessage();
        for (int id = 1; id <= 3; ++id) {
            // The two bound values fill the two ? marks in order: t_id as a long long and t_name
            // as "task 1", "task 2" or "task 3". Each row gets Last_state 'New' and incr 'False'.
            ASSERT_TRUE(db.SQLExecute("insert into task(t_id, t_name, t_src, t_dst, create_time, Last_state, incr) "
                                      "values(?, ?, '/src', '/dst', '2000-01-01 00:00:00', 'New', 'False')",
                                      {static_cast<long long>(id), std::string("task ") + std::to_string(id)}))
                << db.ErrorMessage();
        }
    }

    // Returns the names in t_id order. If the select fails, it returns one marker entry carrying
    // the error, so a failing EXPECT_EQ prints the cause instead of an empty list.
    std::vector<std::string> taskNames(fw::Database &on)
    {
        std::vector<std::string> out;
        auto rs = on.SQLSelect("select t_name from task order by t_id");
        if (!rs)
            return {"<select failed: " + on.ErrorMessage() + ">"};
        // IdxField counts from 1; index 0 reads as NULL, as FieldValuesAndErrors checks.
        for (; !rs->EOF(); rs->MoveNext())
            out.push_back(rs->IdxField(1).StringValue());
        return out;
    }

    // Callers may append a where clause to the table name, as in "task_queue where t_id = 2". The
    // result is -1 when the select fails or returns no row, a value no real count can have.
    long long count(fw::Database &on, const std::string &table)
    {
        auto rs = on.SQLSelect("select count(*) from " + table);
        return rs && !rs->EOF() ? rs->IdxField(1).IntegerValue() : -1;
    }

    // Members are destroyed in reverse order of declaration, so db goes before tmp.
    TempDir tmp;
    fw::Database db;
};

// The file holds only text. After the refused Connect and the refused create, the test compares it
// byte for byte and lists the folder, so any write or side file would show.
TEST(DatabaseConnect, RefusesAFileThatIsNoDatabaseAndLeavesItUntouched)
{
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + ": this is a text file, not a database\n";
    {
        // The inner scope closes the ofstream, which flushes the text before Connect looks at the
        // file.
        std::ofstream out(tmp / ("notes.db"), std::ios::binary);
        out << text;
    }
    fw::Database db;
    db.DatabaseFile = fw::FolderItem{tmp / ("notes.db")};
    EXPECT_FALSE(db.Connect()) << "connected to a text file";
    EXPECT_TRUE(db.Error()) << "a refused connect must set the error flag";
    EXPECT_FALSE(db.ErrorMessage().empty());
    EXPECT_FALSE(db.IsConnected());
    EXPECT_EQ(ReadFile(tmp / ("notes.db")), text) << "the text file was changed";
    // A -journal, -wal or -shm file made during the attempt would show up in this listing.
    EXPECT_EQ(tmp.Names(), std::vector<std::string>{"notes.db"}) << "journal or WAL files were left behind";
    // CreateDatabaseFile must refuse any file that already exists, whether or not it is a
    // database.
    EXPECT_FALSE(db.CreateDatabaseFile()) << "create must not take over an existing file";
    EXPECT_EQ(ReadFile(tmp / ("notes.db")), text) << "create changed the existing file";
}

TEST(DatabaseConnect, NeverCreatesAFile)
{
    TempDir tmp;
    fw::Database db;
    // DatabaseFile is still unset here, and Connect must fail on that alone.
    EXPECT_FALSE(db.Connect()) << "connect without a file";
    db.DatabaseFile = fw::FolderItem{tmp / ("backup_utility.db")};
    EXPECT_FALSE(db.Connect()) << "connected to a missing file";
    EXPECT_TRUE(db.Error());
    EXPECT_TRUE(tmp.Names().empty()) << "connect created something";
    // An empty name makes the path the temporary folder itself.
    db.DatabaseFile = fw::FolderItem{tmp / ("")};
    EXPECT_FALSE(db.Connect()) << "a folder is no database";
    EXPECT_FALSE(db.SQLExecute("create table t(a)")) << "statements without a connection must fail";
    EXPECT_TRUE(db.Error());
}

TEST(DatabaseConnect, CreatesARealDatabaseFileOnce)
{
    TempDir tmp;
    fw::Database db;
    db.DatabaseFile = fw::FolderItem{tmp / ("new.db")};
    ASSERT_TRUE(db.CreateDatabaseFile()) << db.ErrorMessage();
    EXPECT_TRUE(db.IsConnected()) << "create leaves the connection open";
    for (const char *sql : kSchema)
        EXPECT_TRUE(db.SQLExecute(sql)) << sql << ": " << db.ErrorMessage();
    // Nothing was begun, so Commit has nothing to do and still returns true.
    EXPECT_TRUE(db.Commit()) << "commit without an open transaction is a no-op";
    db.Close();
    // After Close, the file must start with SQLite's 16-byte header string. The explicit length 16
    // keeps the trailing NUL, which a plain conversion from the literal would drop.
    EXPECT_EQ(ReadFile(tmp / ("new.db")).substr(0, 16), std::string("SQLite format 3\0", 16));

    fw::Database again;
    again.DatabaseFile = fw::FolderItem{tmp / ("new.db")};
    // A second Database on the same file: create is refused, Connect succeeds, and all four tables
    // are listed.
    EXPECT_FALSE(again.CreateDatabaseFile()) << "create over an existing database";
    ASSERT_TRUE(again.Connect()) << again.ErrorMessage();
    auto rs = again.SQLSelect("select name from sqlite_master where type = 'table' order by name");
    ASSERT_TRUE(rs) << again.ErrorMessage();
    std::vector<std::string> tables;
    for (; !rs->EOF(); rs->MoveNext())
        tables.push_back(rs->Field("name").StringValue());
    EXPECT_EQ(tables, (std::vector<std::string>{"schedule", "t_log", "task", "task_queue"}));
    auto mode = again.SQLSelect("PRAGMA journal_mode");
    ASSERT_TRUE(mode);
    // A connection must report journal_mode wal, which lets two connections share the file.
    EXPECT_EQ(mode->IdxField(1).StringValue(), "wal") << "connections must share the file through WAL";

    // db was closed above and is reused with a path whose folder does not exist. Create must fail
    // and leave an error message.
    db.DatabaseFile = fw::FolderItem{tmp / ("missing-folder/x.db")};
    EXPECT_FALSE(db.CreateDatabaseFile()) << "create in a missing folder";
    EXPECT_FALSE(db.ErrorMessage().empty());
}

TEST_F(DatabaseTest, RecordSetEditChangesExactlyOneRow)
{
    auto rs = db.SQLSelect(
        "select t_name,t_src,t_dst,Excluded_extensions,comments,create_time,modify_time,incr from task where t_id=2");
    ASSERT_TRUE(rs) << db.ErrorMessage();
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(rs->EditableTable(), "task") << "a select of one table's columns is editable";
    // The text mixes both quote kinds, a statement terminator and a comment. It must be stored as
    // typed, and taskNames proves that no drop ran.
    const std::string typed = "Bob's \"task\"'); drop table task; --";
    rs->Edit();
    // Positions follow the select list: 1 is t_name, 7 is modify_time and 8 is incr.
    rs->SetIdxField(1, typed);
    rs->SetField("comments", std::string("it's new"));
    // Dates are written as their SQLDateTime text, and the Boolean as fw::SQLBoolean(true).
    rs->SetIdxField(7, fw::Date(2030, 5, 6, 7, 8, 9).SQLDateTime());
    rs->SetIdxField(8, fw::SQLBoolean(true));
    ASSERT_TRUE(rs->Update()) << db.ErrorMessage();
    EXPECT_FALSE(db.Error());
    ASSERT_TRUE(db.Commit());
    // The record set's own current row shows the new value without a new select.
    EXPECT_EQ(rs->Field("t_name").StringValue(), typed) << "the record set shows the written value";

    EXPECT_EQ(taskNames(db), (std::vector<std::string>{"task 1", typed, "task 3"}))
        << "the edit must change only the current row, texts stored as typed";
    auto check = db.SQLSelect("select comments, modify_time, incr from task where t_id = ?", {2LL});
    ASSERT_TRUE(check);
    // "COMMENTS" finds the column selected as comments.
    EXPECT_EQ(check->Field("COMMENTS").StringValue(), "it's new") << "field names are not case-sensitive";
    EXPECT_EQ(check->Field("modify_time").DateValue(), fw::Date(2030, 5, 6, 7, 8, 9));
    EXPECT_TRUE(check->Field("incr").BooleanValue()) << "Boolean written through the record set";
    // Rows 1 and 3 must still have NULL comments and incr 'False', so the count is 2.
    auto others = db.SQLSelect("select count(*) from task where comments is null and incr = 'False'");
    ASSERT_TRUE(others);
    EXPECT_EQ(others->IdxField(1).IntegerValue(), 2) << "the other rows must keep their values";
}

TEST_F(DatabaseTest, RecordSetFieldsFollowTheCurrentRowAndCarryTheirColumnNames)
{
    // The third column is a bare NULL with no alias. Only its value is checked, never its name.
    auto rs = db.SQLSelect("select t_id, t_name as a_longer_column_label, null from task order by t_id");
    ASSERT_TRUE(rs) << db.ErrorMessage();
    ASSERT_EQ(rs->RecordCount(), 3);
    ASSERT_EQ(rs->FieldCount(), 3);
    // MoveNext runs in the loop increment, so each pass checks the row whose t_id equals id.
    for (long long id = 1; id <= 3; ++id, rs->MoveNext()) {
        ASSERT_FALSE(rs->EOF());
        EXPECT_EQ(rs->IdxField(1).IntegerValue(), id);
        EXPECT_EQ(rs->IdxField(1).Name, "t_id");
        EXPECT_EQ(rs->Field("A_LONGER_COLUMN_LABEL").StringValue(), "task " + std::to_string(id));
        EXPECT_EQ(rs->IdxField(2).Name, "a_longer_column_label");
        EXPECT_TRUE(rs->IdxField(3).IsNull());
        // Index 4 is past FieldCount 3, and it reads as NULL instead of failing.
        EXPECT_TRUE(rs->IdxField(4).IsNull()) << "out of range";
    }
    EXPECT_TRUE(rs->EOF());
    // Once EOF is reached, every field reads as NULL.
    EXPECT_TRUE(rs->IdxField(1).IsNull()) << "past the end";
}

TEST_F(DatabaseTest, DeletingTheCurrentRowRemovesOnlyThatRow)
{
    // Two identical queue rows of one task: the table has no key, the rowid tells them apart.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(db.SQLExecute("insert into task_queue values(2, '2000-01-01 00:00:00', 'RUN')"));
    ASSERT_TRUE(db.SQLExecute("insert into task_queue values(1, '2031-01-01 10:00:00', 'RUN')"));

    // Sorting by queue_time puts the two identical 2000 rows of task 2 first, then task 1's row
    // from 2031.
    auto queue = db.SQLSelect("select t_id, queue_time from task_queue where mode='RUN' order by queue_time");
    ASSERT_TRUE(queue) << db.ErrorMessage();
    ASSERT_EQ(queue->RecordCount(), 3);
    // As the worker does: delete the row just read, then update, then commit; the loop goes on.
    ASSERT_TRUE(queue->DeleteRecord()) << db.ErrorMessage();
    EXPECT_TRUE(queue->Update()) << "update after delete has nothing to write";
    ASSERT_TRUE(db.Commit());
    EXPECT_EQ(count(db, "task_queue where t_id = 2"), 1) << "only one of two identical rows may go";
    // The current row is already gone, so a second delete fails and sets Error.
    EXPECT_FALSE(queue->DeleteRecord()) << "the same row cannot be deleted twice";
    EXPECT_TRUE(db.Error());
    queue->MoveNext();
    // The record set still holds all three rows it read. MoveNext reaches the second task-2 row,
    // which the delete left in the table.
    ASSERT_FALSE(queue->EOF()) << "the record set keeps its rows after a delete";
    EXPECT_EQ(queue->Field("t_id").IntegerValue(), 2);
    queue->MoveNext();
    // The third row is task 1's, and it is deleted next.
    EXPECT_EQ(queue->Field("t_id").IntegerValue(), 1);
    ASSERT_TRUE(queue->DeleteRecord());
    queue->MoveNext();
    // After the last row there is no current row, so DeleteRecord must fail.
    EXPECT_TRUE(queue->EOF());
    EXPECT_FALSE(queue->DeleteRecord()) << "no current row at the end";
    // Only the second task-2 row is left in task_queue.
    EXPECT_EQ(count(db, "task_queue"), 1);
    EXPECT_EQ(count(db, "task"), 3) << "other tables untouched";
}

TEST_F(DatabaseTest, WhichSelectsCanBeEdited)
{
    struct Case
    {
        const char *sql;
        const char *table;
    };
    // Editable means columns of one table, read directly, whether aliased, quoted, limited or
    // filtered through a subquery. An empty EditableTable is expected for aggregates, distinct,
    // constant columns, group by, both join forms and union.
    const Case cases[] = {
        {"select * from task where t_id=1", "task"},
        {"SELECT t.t_name FROM task AS t WHERE t.t_id = 1", "task"},
        {"select t_name from task t order by t_id limit 1", "task"},
        {"select t_name from \"task\" where t_id in (select t_id from task_queue)", "task"},
        {"select max(t_id) from task", ""},
        {"select distinct t_src from task", ""},
        {"select t_name, 1 from task", ""},
        {"select t_id from task group by t_id", ""},
        {"select t.t_name, s.start_hour from task as t, schedule as s", ""},
        {"select task.t_name from task join schedule on task.t_id = schedule.t_id", ""},
        {"select t_id from task union select t_id from schedule", ""},
    };
    for (const Case &c : cases) {
        auto rs = db.SQLSelect(c.sql);
        ASSERT_TRUE(rs) << c.sql << ": " << db.ErrorMessage();
        EXPECT_EQ(rs->EditableTable(), c.table) << c.sql;
        // The rowid the record set fetches to find its rows again must read like any unknown
        // field, as NULL.
        EXPECT_EQ(rs->Field("__fw_rowid").IsNull(), true) << "the fetched rowid must not show as a field: " << c.sql;
    }
    auto agg = db.SQLSelect("select max(t_id) from task");
    ASSERT_TRUE(agg);
    EXPECT_EQ(agg->FieldCount(), 1);
    EXPECT_EQ(agg->IdxField(1).IntegerValue(), 3);
    // Edits to an aggregate are accepted until Update, which fails with Error set. taskNames then
    // shows that nothing was written.
    agg->Edit();
    agg->SetIdxField(1, 99LL);
    EXPECT_FALSE(agg->Update()) << "an aggregate has no row to write";
    EXPECT_TRUE(db.Error());
    EXPECT_EQ(taskNames(db), (std::vector<std::string>{"task 1", "task 2", "task 3"}));

    auto rs = db.SQLSelect("select t_name from task where t_id = 1");
    ASSERT_TRUE(rs);
    rs->Edit();
    // SetField accepts a column name the select does not have, and the failure shows only at
    // Update.
    rs->SetField("no_such_column", std::string("x"));
    EXPECT_FALSE(rs->Update()) << "an unknown field must fail the update";
    EXPECT_TRUE(db.Error());
}

TEST_F(DatabaseTest, BoundTextRoundTripsByteForByte)
{
    // The texts cover quotes, a statement meant to run as injected SQL, a text the string itself
    // marks as not UTF-8, an embedded NUL, accented UTF-8 and the empty string. The NUL case
    // passes its length, 10, so that "inside" is kept.
    const std::vector<std::string> texts{
        "O'Brien's backup",
        "'; delete from t_log; --",
        "caf\xe9 (Latin-1, not UTF-8)",
        std::string("nul\0inside", 10),
        "Grüße",
        "",
    };
    // Each text is stored with its index as t_id, so a lookup can check that it found the right
    // row.
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(db.SQLExecute("insert into t_log values(?, ?, ?, ?)",
                                  {static_cast<long long>(i), std::string("2000-01-01 00:00:00"), texts[i], 0LL}))
            << db.ErrorMessage();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Binding the same bytes in the where clause must match exactly one row, which proves each
        // text was stored unchanged.
        auto rs = db.SQLSelect("select t_id from t_log where mesg = ?", {texts[i]});
        ASSERT_TRUE(rs) << db.ErrorMessage();
        ASSERT_EQ(rs->RecordCount(), 1) << "text " << i << " not found by its own bytes";
        EXPECT_EQ(rs->IdxField(1).IntegerValue(), static_cast<long long>(i));
    }
    auto all = db.SQLSelect("select mesg from t_log order by t_id");
    ASSERT_TRUE(all);
    for (std::size_t i = 0; i < texts.size(); ++i, all->MoveNext())
        EXPECT_EQ(all->IdxField(1).StringValue(), texts[i]) << "text " << i << " changed on the way";
    // Six rows must remain; had the delete text run as SQL, the table would have been emptied.
    EXPECT_EQ(count(db, "t_log"), static_cast<long long>(texts.size())) << "an injected statement ran";
}

TEST_F(DatabaseTest, TwoConnectionsSeeEachOthersCommittedWrites)
{
    fw::Database other;
    // Copying DatabaseFile points the second connection at the fixture's file.
    other.DatabaseFile = db.DatabaseFile;
    ASSERT_TRUE(other.Connect()) << other.ErrorMessage();

    ASSERT_TRUE(other.SQLExecute("insert into t_log values(0, '2000-01-01 00:00:00', 'from other', 0)"));
    ASSERT_TRUE(other.Commit());
    // other's insert ran outside any transaction, so it was committed at once, and the following
    // Commit had nothing to do.
    EXPECT_EQ(count(db, "t_log"), 1) << "an autocommitted write of one connection is seen by the other";

    // A plain BEGIN opens a transaction. Its update stays invisible to other until Commit.
    ASSERT_TRUE(db.SQLExecute("BEGIN"));
    ASSERT_TRUE(db.SQLExecute("update task set Last_state = 'Running' where t_id = 1"));
    EXPECT_EQ(count(other, "task where Last_state = 'Running'"), 0) << "an uncommitted write leaked";
    // A record set read before the commit keeps its rows.
    auto before = other.SQLSelect("select Last_state from task where t_id = 1");
    ASSERT_TRUE(db.Commit()) << db.ErrorMessage();
    EXPECT_EQ(count(other, "task where Last_state = 'Running'"), 1) << "the committed write is not seen";
    ASSERT_TRUE(before);
    EXPECT_EQ(before->IdxField(1).StringValue(), "New");

    // While one connection holds the write lock, the other's write fails after the short busy wait.
    ASSERT_TRUE(db.SQLExecute("BEGIN IMMEDIATE"));
    EXPECT_FALSE(other.SQLExecute("insert into t_log values(0, '2000-01-01 00:00:00', 'blocked', 0)"));
    EXPECT_TRUE(other.Error());
    EXPECT_NE(other.ErrorMessage().find("locked"), std::string::npos) << other.ErrorMessage();
    ASSERT_TRUE(db.Commit());
    // Once db commits, other can write, and the successful statement clears its error flag.
    EXPECT_TRUE(other.SQLExecute("insert into t_log values(0, '2000-01-01 00:00:00', 'after', 0)"))
        << other.ErrorMessage();
    EXPECT_FALSE(other.Error()) << "a successful statement clears the error flag";
}

TEST_F(DatabaseTest, RollbackUndoesTheOpenTransaction)
{
    // No transaction is open: Rollback still returns true and sets no error.
    EXPECT_TRUE(db.Rollback()) << "rollback without a transaction is a no-op";
    EXPECT_FALSE(db.Error());
    ASSERT_TRUE(db.SQLExecute("BEGIN"));
    ASSERT_TRUE(db.SQLExecute("delete from schedule where t_id = 1"));
    ASSERT_TRUE(db.SQLExecute("delete from task where t_id = ?", {1LL}));
    // schedule has five columns, so the two-value insert fails. The transaction stays open, and
    // Rollback undoes all three earlier statements.
    ASSERT_TRUE(db.SQLExecute("insert into schedule values(1, NULL, 3, 14, NULL)"));
    EXPECT_FALSE(db.SQLExecute("insert into schedule values(1, 2)")) << "a failing statement inside";
    ASSERT_TRUE(db.Rollback()) << db.ErrorMessage();
    // The fixture leaves schedule empty, so 0 rows means the insert was undone.
    EXPECT_EQ(count(db, "schedule"), 0) << "rollback must undo the insert";
    EXPECT_EQ(taskNames(db), (std::vector<std::string>{"task 1", "task 2", "task 3"}))
        << "rollback must undo the delete";
    // Afterwards statements are autocommitted again.
    ASSERT_TRUE(db.SQLExecute("insert into schedule values(1, NULL, 3, 14, NULL)"));
    // This insert was committed on its own, so the Rollback that follows has nothing to undo.
    EXPECT_TRUE(db.Rollback());
    EXPECT_EQ(count(db, "schedule"), 1) << "rollback outside a transaction must not undo a committed write";
}

TEST_F(DatabaseTest, FieldValuesAndErrors)
{
    // An empty {} binds NULL, here for monthday and enabled.
    ASSERT_TRUE(db.SQLExecute("insert into schedule values(?, ?, ?, ?, ?)", {7LL, {}, 6LL, 23LL, {}}));
    // incr gets the framework's text for true from fw::Str(true), which BooleanValue later reads
    // back as True.
    ASSERT_TRUE(db.SQLExecute("update task set incr = ?, Last_backup_time = ? where t_id = 3",
                              {std::string(fw::Str(true)), std::string("2041-03-04 05:06:07")}));
    auto rs = db.SQLSelect("select s.monthday, s.weekday, s.start_hour, s.enabled from schedule as s");
    ASSERT_TRUE(rs) << db.ErrorMessage();
    EXPECT_EQ(rs->FieldCount(), 4);
    EXPECT_TRUE(rs->IdxField(1).IsNull()) << "NULL monthday";
    EXPECT_EQ(rs->IdxField(1).StringValue(), "") << "NULL reads as empty text";
    EXPECT_EQ(rs->Field("weekday").IntegerValue(), 6);
    // The integer 23 read as text gives "23".
    EXPECT_EQ(rs->Field("start_hour").StringValue(), "23");
    // A NULL enabled reads as False.
    EXPECT_FALSE(rs->Field("enabled").BooleanValue());
    EXPECT_TRUE(rs->Field("nope").IsNull()) << "an unknown field is an empty NULL field";
    EXPECT_TRUE(rs->IdxField(0).IsNull()) << "fields count from 1";
    EXPECT_TRUE(rs->IdxField(5).IsNull());

    // Rows come in t_id order: rows 1 and 2 are as the fixture made them, and row 3 carries the
    // update.
    auto task = db.SQLSelect("select incr, Last_backup_time, create_time from task order by t_id");
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->IdxField(1).BooleanValue()) << "'False' reads False";
    EXPECT_TRUE(task->IdxField(2).IsNull()) << "no backup yet";
    // '2000-01-01 00:00:00' reads as the date 2000-01-01 at midnight.
    EXPECT_EQ(task->IdxField(3).DateValue(), fw::Date(2000, 1, 1));
    task->MoveNext();
    // The two MoveNext calls step from row 1 to row 3.
    task->MoveNext();
    EXPECT_TRUE(task->IdxField(1).BooleanValue()) << "the framework's text True reads True";
    EXPECT_EQ(task->IdxField(2).DateValue().SQLDateTime(), "2041-03-04 05:06:07");
    task->MoveNext();
    EXPECT_TRUE(task->EOF());
    EXPECT_TRUE(task->IdxField(1).IsNull()) << "past the end fields are empty";

    struct Bad
    {
        const char *sql;
        std::vector<fw::SQLValue> params;
        const char *message;
    };
    // Each bad statement is paired with a piece of text its error message must contain: unknown
    // table, fewer values than ? marks, more values than marks, and a misspelled keyword.
    const Bad bad[] = {
        {"insert into nosuch values(1)", {}, "no such table"},
        {"select * from task where t_id = ?", {}, "too few"},
        {"select * from task", {1LL}, "more values"},
        {"selec * from task", {}, "syntax error"},
    };
    for (const Bad &b : bad) {
        // A case goes to SQLSelect when its text starts with "sel", so the misspelled "selec" goes
        // there too.
        const bool isSelect = std::string(b.sql).rfind("sel", 0) == 0;
        if (isSelect) {
            EXPECT_FALSE(db.SQLSelect(b.sql, b.params)) << b.sql;
        } else
            EXPECT_FALSE(db.SQLExecute(b.sql, b.params)) << b.sql;
        EXPECT_TRUE(db.Error()) << b.sql;
        EXPECT_NE(db.ErrorMessage().find(b.message), std::string::npos) << b.sql << ": " << db.ErrorMessage();
    }
    // The next good statement clears Error and empties ErrorMessage.
    ASSERT_TRUE(db.SQLSelect("select 1"));
    EXPECT_FALSE(db.Error()) << "the next good statement clears the error";
    EXPECT_TRUE(db.ErrorMessage().empty());
    EXPECT_TRUE(db.SQLExecute("insert into t_log values(0, '2000-01-01 00:00:00', 'x', 0)"));
    // After the insert, LastRowID must be positive.
    EXPECT_GT(db.LastRowID(), 0);
}

// Statements of several calls go in together or not at all; a statement that fails inside leaves
// the transaction open and the connection usable, so the caller decides.
TEST_F(DatabaseTest, BeginTransactionGroupsStatementsUntilCommitOrRollback)
{
    // Another program's connection that waits for no lock: it tells at once who may write.
    sqlite3 *outside = nullptr;
    // A plain read-write sqlite3 connection to the same file. No busy timeout is set, so BEGIN
    // IMMEDIATE fails at once whenever another connection holds the write lock.
    ASSERT_EQ(sqlite3_open_v2(db.DatabaseFile.AbsolutePath().c_str(), &outside, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    const auto outsideMayWrite = [outside] {
        // The probe always rolls back, so it never keeps the lock it may have taken.
        const bool may = sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr);
        return may;
    };
    const std::string insert = "insert into t_log(t_id, log_time, mesg, err_code) values(?, ?, ?, ?)";
    // Builds the bound values for insert: t_id 1, a fixed time, the given text, and err_code 0.
    const auto line = [](const std::string &mesg) -> std::vector<fw::SQLValue> {
        return {1LL, std::string("2000-01-01 00:00:00"), mesg, 0LL};
    };
    // The unique index on mesg makes a repeated "first" fail inside the transaction.
    ASSERT_TRUE(db.SQLExecute("create unique index one_text on t_log(mesg)"));

    EXPECT_FALSE(db.InTransaction());
    // Without an argument BeginTransaction is deferred: no write lock is taken before the first
    // write, so outside can still write.
    ASSERT_TRUE(db.BeginTransaction()) << db.ErrorMessage();
    EXPECT_TRUE(db.InTransaction());
    EXPECT_TRUE(outsideMayWrite()) << "a deferred transaction took the write lock before its first write";
    ASSERT_TRUE(db.Rollback());
    EXPECT_FALSE(db.InTransaction());

    // With true the transaction is immediate and takes the write lock at once.
    ASSERT_TRUE(db.BeginTransaction(true)) << db.ErrorMessage();
    EXPECT_FALSE(outsideMayWrite()) << "an immediate transaction left the write lock to another program";
    // A nested begin is refused and sets Error, but the open transaction stays open.
    EXPECT_FALSE(db.BeginTransaction(true)) << "a transaction inside the open one";
    EXPECT_TRUE(db.Error());
    EXPECT_TRUE(db.InTransaction()) << "the refused begin ended the open transaction";
    ASSERT_TRUE(db.SQLExecute(insert, line("first"))) << db.ErrorMessage();
    // A duplicate text and an unknown table both fail here, and neither one ends the transaction.
    EXPECT_FALSE(db.SQLExecute(insert, line("first"))) << "the unique index let a second one in";
    EXPECT_FALSE(db.SQLExecute("insert into nosuch values(1)"));
    EXPECT_TRUE(db.InTransaction()) << "a failed statement ended the transaction";
    ASSERT_TRUE(db.SQLExecute(insert, line("second")))
        << "the connection is unusable after a failed statement: " << db.ErrorMessage();
    // Before the commit, the connection already counts its own two rows.
    EXPECT_EQ(count(db, "t_log"), 2) << "the connection does not see its own writes";
    ASSERT_TRUE(db.Commit()) << db.ErrorMessage();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_TRUE(outsideMayWrite()) << "the commit kept the write lock";

    ASSERT_TRUE(db.BeginTransaction(true));
    ASSERT_TRUE(db.SQLExecute(insert, line("third")));
    ASSERT_TRUE(db.SQLExecute("delete from t_log where mesg = ?", {std::string("first")}));
    // The rollback undoes both the insert of "third" and the delete of "first".
    ASSERT_TRUE(db.Rollback()) << db.ErrorMessage();
    auto rs = db.SQLSelect("select mesg from t_log order by rowid");
    ASSERT_TRUE(rs);
    std::vector<std::string> lines;
    for (; !rs->EOF(); rs->MoveNext())
        lines.push_back(rs->IdxField(1).StringValue());
    // Sorting by rowid keeps the order in which the rows were inserted.
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"})) << "the rollback left a change in";
    sqlite3_close(outside);
}

// The statements the connection has prepared, as SQLite counts them.
int preparedStatements(const fw::Database &db)
{
    // sqlite3_next_stmt walks the statements prepared on the connection; Handle() gives the raw
    // sqlite3 pointer.
    int n = 0;
    for (sqlite3_stmt *st = sqlite3_next_stmt(db.Handle(), nullptr); st != nullptr;
         st = sqlite3_next_stmt(db.Handle(), st))
        ++n;
    return n;
}

// A statement run again and again is prepared once and kept, also across changes of the tables it
// names by another connection (SQLite prepares it again itself); statements built as text, each
// run once, are not all kept. What is kept goes with Close: no descriptor of the files outlives
// it (checked with the files' descriptors in DatabaseFiles).
TEST_F(DatabaseTest, AStatementRunAgainIsKeptPreparedAndFollowsTheTablesItNames)
{
    const std::string insert = "insert into t_log(t_id, mesg) values(?, ?)";
    // before counts whatever statements SetUp has already left prepared.
    const int before = preparedStatements(db);
    // The same statement text runs 50 times with different bound values, and only one more
    // prepared statement may appear.
    for (long long i = 0; i < 50; ++i)
        ASSERT_TRUE(db.SQLExecute(insert, {i, "line " + std::to_string(i)})) << db.ErrorMessage();
    EXPECT_EQ(preparedStatements(db), before + 1) << "the statement was not kept, or kept more than once";

    fw::Database other;
    other.DatabaseFile = db.DatabaseFile;
    ASSERT_TRUE(other.Connect()) << other.ErrorMessage();
    struct Step
    {
        const char *change; // by the other connection
        bool inserts;       // the kept statement then
    };
    // The other connection alters, drops and recreates t_log. The kept statement must insert after
    // the alter and after the recreate, and fail while the table is gone.
    const Step steps[]{
        {"alter table t_log add column extra text default 'x'", true},
        {"drop table t_log", false},
        // The columns in another order: the values still go where the statement names them.
        {"create table t_log(mesg text, extra text, err_code integer, log_time timestamp, t_id integer)", true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.change);
        ASSERT_TRUE(other.SQLExecute(step.change)) << other.ErrorMessage();
        EXPECT_EQ(db.SQLExecute(insert, {7LL, std::string("after")}), step.inserts) << db.ErrorMessage();
        if (!step.inserts) {
            EXPECT_NE(db.ErrorMessage().find("no such table: t_log"), std::string::npos) << db.ErrorMessage();
        }
    }
    // The drop removed every earlier row, so only the row inserted after the recreate is left.
    auto rs = other.SQLSelect("select t_id, mesg from t_log");
    ASSERT_TRUE(rs) << other.ErrorMessage();
    ASSERT_EQ(rs->RecordCount(), 1);
    EXPECT_EQ(rs->IdxField(1).IntegerValue(), 7);
    EXPECT_EQ(rs->IdxField(2).StringValue(), "after");

    // 200 different statement texts, each run once.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(db.SQLExecute("insert into t_log(t_id, mesg) values(" + std::to_string(i) + ", 'built')"));
    // At most 16 statements may stay prepared after these runs.
    EXPECT_LE(preparedStatements(db), 16) << "every statement built as text was kept";
    EXPECT_EQ(count(other, "t_log where mesg = 'built'"), 200);
}

// The kinds of error a caller acts on, each from a real cause.
TEST(DatabaseErrors, EachCauseHasItsKind)
{
    TempDir tmp;
    const std::string database = tmp / "db.sqlite";
    {
        fw::Database make;
        make.DatabaseFile = fw::FolderItem{database};
        ASSERT_TRUE(make.CreateDatabaseFile()) << make.ErrorMessage();
        ASSERT_TRUE(make.SQLExecute("create table t(a text)"));
    }
    // A 4096-byte text file gives Connect a non-database file to refuse.
    testsupport::WriteFile(tmp / "notes.txt", std::string(4096, 'n'));
    struct Case
    {
        const char *what;
        std::function<void(fw::Database &)> act;
        fw::DatabaseError kind;
    };
    // Each case acts on a fresh Database, and ErrorKind is read after the act.
    const Case cases[]{
        {"a text file",
         [&](fw::Database &db) {
             db.DatabaseFile = fw::FolderItem{tmp / "notes.txt"};
             EXPECT_FALSE(db.Connect());
         },
         fw::DatabaseError::NotADatabase},
        {"a missing file",
         [&](fw::Database &db) {
             db.DatabaseFile = fw::FolderItem{tmp / "missing.db"};
             EXPECT_FALSE(db.Connect());
         },
         fw::DatabaseError::CannotOpen},
        {"a write over a connection that only reads",
         [&](fw::Database &db) {
             db.DatabaseFile = fw::FolderItem{database};
             ASSERT_TRUE(db.ConnectReadOnly()) << db.ErrorMessage();
             EXPECT_FALSE(db.SQLExecute("insert into t values('x')"));
         },
         fw::DatabaseError::ReadOnly},
        {"a statement in error",
         [&](fw::Database &db) {
             db.DatabaseFile = fw::FolderItem{database};
             ASSERT_TRUE(db.Connect()) << db.ErrorMessage();
             EXPECT_FALSE(db.SQLExecute("insert into nosuch values(1)"));
         },
         fw::DatabaseError::Other},
        {"a statement that succeeds",
         [&](fw::Database &db) {
             db.DatabaseFile = fw::FolderItem{database};
             ASSERT_TRUE(db.Connect()) << db.ErrorMessage();
             // A failed statement is followed by a successful one, which must reset the kind to
             // None.
             EXPECT_FALSE(db.SQLExecute("insert into nosuch values(1)"));
             EXPECT_TRUE(db.SQLExecute("insert into t values('x')")) << db.ErrorMessage();
         },
         fw::DatabaseError::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fw::Database db;
        c.act(db);
        EXPECT_EQ(db.ErrorKind(), c.kind) << db.ErrorMessage();
        // When a kind has words of its own, the error message must contain them. The check is
        // skipped when the words are empty.
        if (const std::string words = fw::Database::ErrorKindMessage(c.kind); !words.empty()) {
            EXPECT_NE(db.ErrorMessage().find(words), std::string::npos)
                << db.ErrorMessage() << " does not use the words of its kind, " << words;
        }
    }
}

// A look at a database before it is taken into use writes nothing and makes no file beside it, and
// still reads what the -wal of a database in use holds.
TEST(DatabaseConnectReadOnly, ReadsWithoutLeavingAnythingBehind)
{
    TempDir tmp;
    const std::string file = tmp / "db.sqlite";
    fw::Database writer;
    writer.DatabaseFile = fw::FolderItem{file};
    ASSERT_TRUE(writer.CreateDatabaseFile()) << writer.ErrorMessage();
    ASSERT_TRUE(writer.SQLExecute("create table t(a text)"));
    ASSERT_TRUE(writer.SQLExecute("insert into t values('closed cleanly')"));
    writer.Close();
    // After Close, no -wal or -shm file may stay beside the database.
    ASSERT_EQ(tmp.Names(), std::vector<std::string>{"db.sqlite"}) << "the closed database left journal files";
    const std::string bytes = ReadFile(file);

    // Holds the size of OpenedFiles taken while the look is connected.
    std::size_t openedDuringLook = 0;
    // The look connects read-only and returns the rows joined with '|', or a marker that carries
    // the error.
    const auto look = [&file, &openedDuringLook] {
        fw::Database db;
        db.DatabaseFile = fw::FolderItem{file};
        if (!db.ConnectReadOnly())
            return "<refused: " + db.ErrorMessage() + ">";
        openedDuringLook = fw::Database::OpenedFiles().size();
        auto rs = db.SQLSelect("select group_concat(a, '|') from t");
        return rs ? rs->IdxField(1).StringValue() : "<select failed: " + db.ErrorMessage() + ">";
    };
    EXPECT_EQ(look(), "closed cleanly");
    // A read-only look must not be counted in OpenedFiles.
    EXPECT_EQ(openedDuringLook, 0u) << "the look counts among the process's open files";
    EXPECT_EQ(tmp.Names(), std::vector<std::string>{"db.sqlite"}) << "the look made files beside the database";
    EXPECT_EQ(ReadFile(file), bytes) << "the look wrote to the database";

    // In use: what was committed last is in the -wal only.
    ASSERT_TRUE(writer.Connect()) << writer.ErrorMessage();
    ASSERT_TRUE(writer.SQLExecute("insert into t values('in the wal')"));
    // The writer's connection is the only file open.
    ASSERT_EQ(fw::Database::OpenedFiles().size(), 1u);
    EXPECT_EQ(look(), "closed cleanly|in the wal");
    // During the look the count is still 1, the writer's.
    EXPECT_EQ(openedDuringLook, 1u) << "the look counts among the process's open files";
    // The main file's bytes are unchanged, so the look copied nothing from the -wal into it.
    EXPECT_EQ(ReadFile(file), bytes) << "the look checkpointed the -wal";
}

// A -wal without a -shm beside it (files copied without it, another program's left by a crash, its
// -shm removed): the look reads what the -wal holds without making a -shm, and leaves the folder as
// it was. While another connection still has the file open (its -shm removed under it), the look
// is refused and makes nothing either.
TEST(DatabaseConnectReadOnly, AWalWithoutItsShmIsReadWithoutMakingOne)
{
    TempDir made;
    fw::Database writer;
    writer.DatabaseFile = fw::FolderItem{made / "db.sqlite"};
    ASSERT_TRUE(writer.CreateDatabaseFile()) << writer.ErrorMessage();
    ASSERT_TRUE(writer.SQLExecute("create table t(a text)"));
    ASSERT_TRUE(writer.SQLExecute("insert into t values('in the wal')"));
    TempDir tmp;
    const std::string file = tmp / "db.sqlite";
    // The main file and its -wal are copied while writer is still connected, so the insert exists
    // only in the copied -wal, and no -shm is copied.
    for (const char *suffix : {"", "-wal"})
        testsupport::WriteFile(file + suffix, ReadFile(made / ("db.sqlite" + std::string{suffix})));
    // writer closes only after the copy has been taken.
    writer.Close();
    const std::string bytes = ReadFile(file);
    const std::string wal = ReadFile(file + "-wal");
    const auto names = std::vector<std::string>{"db.sqlite", "db.sqlite-wal"};
    ASSERT_EQ(tmp.Names(), names);

    const auto look = [&file] {
        fw::Database db;
        db.DatabaseFile = fw::FolderItem{file};
        if (!db.ConnectReadOnly())
            return "<refused: " + db.ErrorMessage() + ">";
        auto rs = db.SQLSelect("select group_concat(a, '|') from t");
        return rs ? rs->IdxField(1).StringValue() : "<select failed: " + db.ErrorMessage() + ">";
    };
    // The look finds the row that exists only in the -wal.
    EXPECT_EQ(look(), "in the wal");
    EXPECT_EQ(tmp.Names(), names) << "the look made a file beside the database";
    EXPECT_EQ(ReadFile(file), bytes) << "the look wrote to the database";
    EXPECT_EQ(ReadFile(file + "-wal"), wal) << "the look wrote to the -wal";

    // A file this process may not write (made immutable here; a file of another user's) cannot be
    // held for the look alone: refused, saying why.
    ASSERT_EQ(testsupport::RunCommand({"chattr", "+i", file}).exitCode, 0) << "cannot make the file immutable here";
    const std::string refused = look();
    // The immutable flag is cleared before the checks, so the file can be used again in later
    // steps.
    testsupport::RunCommand({"chattr", "-i", file});
    // The refusal must say that the -wal has no -shm beside it.
    EXPECT_NE(refused.find("without a -shm beside it"), std::string::npos) << refused;
    EXPECT_EQ(tmp.Names(), names) << "the look made a file beside the database it may not write";

    // Another program's connection, whose -shm is removed while it has the file open.
    sqlite3 *other = nullptr;
    // other opens the copy read-write, and its select opens the file for reading. Then the -shm is
    // unlinked while other still has the file open.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "select count(*) from t", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(::unlink((file + "-shm").c_str()), 0);
    // With another connection still holding the file, the look must be refused.
    EXPECT_EQ(look().rfind("<refused: ", 0), 0u);
    EXPECT_EQ(tmp.Names(), names) << "the look made a file beside the database in use";
    sqlite3_close(other);
}

// Whether a lock that this process holds on the file at path keeps another program from taking the
// whole file for itself (asked through a description of the file of its own, which classic locks of
// this process do not pass either).
bool lockedAgainstOthers(const std::string &path)
{
    // A file description of its own sees this process's locks as another program would. The zeroed
    // struct means the whole file, from offset 0 to the end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &lock) == 0;
    if (fd >= 0)
        ::close(fd);
    EXPECT_TRUE(asked) << std::strerror(errno);
    // When nothing would conflict, F_OFD_GETLK writes F_UNLCK back; any other type means a lock is
    // held.
    return lock.l_type != F_UNLCK;
}

// This test program never starts the framework (InitFramework): a program that opens a database
// before its start-up, or without it, still gets locks that whatever else the process opens and
// closes leaves in place (a folder chooser that looks into the files, a backup that copies them).
TEST(DatabaseLocks, AConnectionOpenedWithoutTheFrameworksStartUpKeepsItsLocks)
{
    TempDir tmp;
    const std::string file = tmp / "db.sqlite";
    fw::Database db;
    db.DatabaseFile = fw::FolderItem{file};
    ASSERT_TRUE(db.CreateDatabaseFile()) << db.ErrorMessage();
    ASSERT_TRUE(db.SQLExecute("create table t(a text)"));
    ASSERT_TRUE(db.SQLExecute("insert into t values('x')"));
    ASSERT_TRUE(lockedAgainstOthers(file)) << "an open connection holds no lock on its file";
    ::close(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(lockedAgainstOthers(file)) << "a close elsewhere in the process let the connection's locks go";
    ASSERT_TRUE(db.SQLExecute("insert into t values('y')")) << db.ErrorMessage();
    db.Close();
    // After Close, no lock may be left on the file.
    EXPECT_FALSE(lockedAgainstOthers(file)) << "a lock outlived the connection";
}

TEST(DatabaseLifetime, RecordSetOutlivingItsDatabaseFailsSafely)
{
    TempDir tmp;
    // rs is declared outside the block so that it outlives the Database it came from.
    std::unique_ptr<fw::RecordSet> rs;
    {
        fw::Database db;
        db.DatabaseFile = fw::FolderItem{tmp / ("x.db")};
        ASSERT_TRUE(db.CreateDatabaseFile());
        ASSERT_TRUE(db.SQLExecute("create table t(a text)"));
        ASSERT_TRUE(db.SQLExecute("insert into t values('kept')"));
        rs = db.SQLSelect("select a from t");
        ASSERT_TRUE(rs);
    }
    // The rows read by the select stay readable after the database is gone.
    EXPECT_EQ(rs->IdxField(1).StringValue(), "kept") << "rows stay readable";
    rs->Edit();
    rs->SetIdxField(1, std::string("lost"));
    // Without a database, both Update and DeleteRecord must fail.
    EXPECT_FALSE(rs->Update()) << "no database to write to";
    EXPECT_FALSE(rs->DeleteRecord());
}

} // namespace
