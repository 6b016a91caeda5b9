#include "TaskDatabase.h"

#include "BackupHost.h"
#include "Log_Module.h"
#include "RunRecord.h"
#include "Scheduler.h"
#include "Worker.h"

#include "fw/thread.h"

#include <algorithm>

namespace backup {

bool WriteAndCommit(fw::Database &db, const std::string &sql, const std::vector<fw::SQLValue> &params)
{
    db.SQLExecute(sql, params);
    if (db.Error())
        return false;
    db.Commit();
    NoteDatabaseWritten();
    return true;
}

bool EnsureLogIndex(fw::Database &db)
{
    return WriteAndCommit(db, std::string{"create index if not exists "} + kLogIndexName + " on t_log(t_id, log_time)");
}

std::string DateTimeText(const fw::Date &d)
{
    return d.SQLDateTime();
}

namespace {

bool refuse(BackupHost &host, const std::string &text, bool beep = true)
{
    if (beep)
        host.Beep();
    host.ShowMessage(text);
    return false;
}

// Why the file found at `path` is not taken, as the user is told; empty when it is opened, or
// offered for creation. A file that is not the program's is refused and left as it was, and so is
// its folder. The program writes its database all the time (its log, the run queue, every run's
// result), so one that cannot be written is told now, once, and the program does not start: it
// could neither queue nor record a run, and scheduled backups would silently not happen. One that
// cannot be made where it is missing is told at once too: a yes to the question could not be
// kept.
std::string refusal(const std::string &path, const DatabaseFileLook &look)
{
    const std::string file = DatabaseItem(path).AbsolutePath();
    switch (look.kind) {
    case DatabaseFileKind::NotADatabase:
        return "DB file [" + path + "] is not a database: " + file + "\nThe file was left unchanged.";
    case DatabaseFileKind::Unreadable:
        return "DB file [" + path + "] cannot be opened: " + file + "\nError: " + look.why +
               "\nThe file was left unchanged.";
    case DatabaseFileKind::Foreign:
        return "DB file [" + path + "] is not a task database of Backup Utility: " + file +
               "\nIt is an SQLite database, but not the program's: " + look.why +
               ".\nThe file was left unchanged. Move it away, or put the program's own database in its place, "
               "then start the program again.";
    case DatabaseFileKind::Missing:
        if (const WriteRefusal cannot = WhyDatabaseCannotBeMade(path))
            return CannotBeCreatedText(path, cannot);
        return {};
    default:
        if (const WriteRefusal cannot = WhyDatabaseCannotBeWritten(path))
            return CannotBeWrittenText(path, cannot, true);
        return {};
    }
}

// A missing or empty file is made once the user agrees (an empty one holds nothing: the program
// ended while it made the file, or a tool emptied it), so that a database emptied by mistake is
// noticed before anything goes into it and can still be put back from a copy.
bool offeredForCreation(const DatabaseFileLook &look)
{
    return look.kind == DatabaseFileKind::Empty || look.kind == DatabaseFileKind::Missing;
}

// True when the user agrees to create the database; otherwise they are told that nothing was.
bool agreedToCreate(BackupHost &host, const std::string &path, const DatabaseFileLook &look)
{
    const bool empty = look.kind == DatabaseFileKind::Empty;
    host.Beep();
    if (host.Confirm("DB file [" + path + (empty ? "] is empty!" : "] not found!"),
                     "Do you want to create an new one?"))
        return true;
    return refuse(host,
                  empty ? "DB file [" + path + "] is empty: " + DatabaseItem(path).AbsolutePath() +
                              "\nThe file was left unchanged."
                        : "DB file [" + path + "] not found!",
                  false);
}

// Tells why target did not open the database (its error) and lets it go.
bool notOpened(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path,
               const std::string &what, bool beep = true)
{
    const std::string why = target->ErrorMessage();
    target.reset();
    return refuse(host, "DB file [" + path + "] " + what + "\nError: " + why, beep);
}

// The four tables made in a new database, as the program has always made them: each statement on
// its own, each failure shown and the next one still made.
void createTables(BackupHost &host, fw::Database &db)
{
    for (const char *statement : CreateStatements()) {
        if (!WriteAndCommit(db, statement))
            host.ShowMessage(db.ErrorMessage());
    }
    EnsureLogIndex(db);
    host.ShowMessage("DB file create successed!");
}

// Creating never replaces a file that is there: a file that came meanwhile stays as it is, and
// the user learns why nothing was created.
bool createDatabase(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path)
{
    target->DatabaseFile = DatabaseItem(path);
    if (target->CreateDatabaseFile()) {
        createTables(host, *target);
        return true;
    }
    std::string why = target->ErrorMessage();
    const bool there = target->DatabaseFile.Exists();
    target.reset();
    if (why.empty() && there)
        why = "the file exists and is not a database; it was left unchanged";
    // The folder may have become read-only while the question was up.
    else if (const WriteRefusal cannot = WhyDatabaseCannotBeMade(path))
        return refuse(host, CannotBeCreatedText(path, cannot), false);
    return refuse(host, "DB file [" + path + "] cannot be created!\nError: " + why, false);
}

// Opens the database as the look found it, making what it lacks.
bool openAsFound(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path,
                 const DatabaseFileLook &look)
{
    const std::string file = DatabaseItem(path).AbsolutePath();
    target = std::make_unique<fw::Database>();
    switch (look.kind) {
    case DatabaseFileKind::Ours:
        if (!ConnectTaskDatabase(*target, path))
            return notOpened(host, target, path, "cannot be opened: " + file);
        EnsureLogIndex(*target); // without it the program works, only slower
        return true;
    case DatabaseFileKind::Unfinished:
        // Only the program makes these tables: it ended before it had made them all (earlier
        // versions made them one by one), or one was dropped. The tables there are kept with
        // their rows, and the others are made now.
        if (!ConnectTaskDatabase(*target, path))
            return notOpened(host, target, path, "cannot be opened: " + file);
        for (const char *statement : look.create) {
            if (!WriteAndCommit(*target, statement))
                return notOpened(host, target, path, "lacks tables that cannot be made: " + file);
        }
        EnsureLogIndex(*target);
        return true;
    case DatabaseFileKind::Empty:
        if (!ConnectTaskDatabase(*target, path))
            return notOpened(host, target, path, "cannot be created!", false);
        createTables(host, *target);
        return true;
    default:
        return createDatabase(host, target, path);
    }
}

} // namespace

bool OpenTaskDatabase(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path)
{
    target.reset();
    // Look: what lies at the name, read before anything is written there, also the lock beside it.
    DatabaseFileLook look = LookAtDatabaseFile(path);
    // Decide: refuse, ask, or go on to open.
    if (const std::string text = refusal(path, look); !text.empty())
        return refuse(host, text);
    const bool asked = offeredForCreation(look);
    if (asked && !agreedToCreate(host, path, look))
        return false;
    // Two programs on one task database would run the same tasks into the same folders at once:
    // the lock is taken before the first write (for a new database once the user has agreed, so
    // that declining leaves nothing behind).
    if (LockDatabaseFolder(path) == InstanceLock::HeldByAnother) {
        host.ShowMessage(AlreadyRunningText(path));
        return false;
    }
    // Another copy of the program, started at the same time, may have made the database while the
    // question was up and ended since: now that the lock is held, the file is taken as it is now.
    if (asked) {
        look = LookAtDatabaseFile(path);
        if (const std::string text = refusal(path, look); !text.empty())
            return refuse(host, text);
    }
    // Open.
    return openAsFound(host, target, path, look);
}

void DeleteSelectedTask(BackupHost &host)
{
    const int id = host.CurrentTaskId();
    if (id <= 0)
        return;
    const std::string what = "This operation will also delete related schedules and log datas!";
    if (!host.Confirm("Are you sure to delete task: " + host.TaskListName(host.CurrentSelection()) + " ?",
                      RunningTaskId() == id ? "This task is running: its run will be stopped first. " + what : what))
        return;
    fw::Database *db = host.TargetDB();
    if (db == nullptr)
        return;
    if (!WriteAndCommit(*db, "delete from task where t_id=?", {static_cast<long long>(id)})) {
        host.ShowMessage(NotSavedText(*db,
                                      "The task [" + host.TaskListName(host.CurrentSelection()) + "] was not deleted",
                                      "then press Delete again"));
        return;
    }
    // The task's run does not go on without its task, also one that began while the question was
    // up. It stops before the task's other rows go, so none of its lines is left behind.
    const bool stopped = RunningTaskId() == id;
    const std::string label = RunningTaskLabel(host);
    if (stopped) {
        host.ExecThread().Kill();
        host.HideRunningTask();
    }
    for (const char *statement : {"delete from t_log where t_id=?", "delete from schedule where t_id=?",
                                  "delete from task_queue where t_id=?"}) {
        db->SQLExecute(statement, {static_cast<long long>(id)});
        db->Commit();
    }
    ForgetRuns(id);
    if (stopped) {
        // Under no task: the task's own lines are gone with it.
        Log_Module::add_log(
            label + " was deleted while it ran: its run was stopped at " + DateTimeText(fw::Date::Now()), -1, 0);
        // The runs that waited behind it start now, as they would have when it ended.
        auto waiting = db->SQLSelect("select t_id from task_queue where mode='RUN' limit 1");
        if (waiting && !waiting->EOF())
            StartWorkerIfIdle(host);
        if (waiting)
            waiting->Close();
    }
    host.ClearTaskChecks();
    host.RemoveTaskRow(host.CurrentSelection());
    host.SetSelection(-1, -1);
    host.SetTaskButtonsEnabled(false);
}

std::optional<long long> NextTaskId(fw::Database &db)
{
    auto rs = db.SQLSelect("select max(m) from (select max(t_id) as m from task union all select max(t_id) from t_log "
                           "union all select max(t_id) from schedule union all select max(t_id) from task_queue)");
    if (!rs)
        return std::nullopt;
    long long largest = LargestRecordedTask();
    if (!rs->EOF())
        largest = std::max(largest, rs->IdxField(1).IntegerValue()); // no rows at all give NULL, read as 0
    rs->Close();
    return largest + 1;
}

} // namespace backup
