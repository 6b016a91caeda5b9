#include "TaskDatabase.h"

#include "BackupHost.h"
#include "Log_Module.h"
#include "RunRecord.h"
#include "Scheduler.h"
#include "Worker.h"

#include "fw/application.h"
#include "fw/thread.h"

#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace backup {
namespace {

std::string &databaseName()
{
    static std::string name{kDatabaseName};
    return name;
}

struct ErrorBox
{
    int up = 0; // boxes of this text on screen (threads can each wait on one)
    std::chrono::steady_clock::time_point closed{};
    bool everClosed = false;
};

std::map<std::string, ErrorBox> &errorBoxes()
{
    static std::map<std::string, ErrorBox> boxes;
    return boxes;
}

bool repeatedTooSoon(const std::string &text)
{
    auto &boxes = errorBoxes();
    const auto now = std::chrono::steady_clock::now();
    // Texts that are long gone are forgotten, so the table stays small.
    for (auto it = boxes.begin(); it != boxes.end();) {
        const bool stale = it->second.up == 0 && it->second.everClosed &&
                           now - it->second.closed > std::chrono::seconds{kRepeatQuietSeconds};
        it = stale ? boxes.erase(it) : std::next(it);
    }
    const auto it = boxes.find(text);
    return it != boxes.end() && (it->second.up > 0 || it->second.everClosed);
}

bool showOnce(BackupHost &host, const std::string &text, bool beep)
{
    if (repeatedTooSoon(text))
        return false;
    // Marked before the box: a box from a thread lets the other threads go on, and they must see
    // it as up. A kill of the waiting thread unwinds through here too.
    struct Up
    {
        const std::string &text;
        explicit Up(const std::string &t) : text{t} { ++errorBoxes()[text].up; }
        ~Up()
        {
            ErrorBox &box = errorBoxes()[text];
            --box.up;
            box.closed = std::chrono::steady_clock::now();
            box.everClosed = true;
        }
        Up(const Up &) = delete;
        Up &operator=(const Up &) = delete;
    } up{text};
    if (beep)
        host.Beep();
    host.ShowMessage(text);
    return true;
}

} // namespace

bool ShowErrorOnce(BackupHost &host, const std::string &text)
{
    return showOnce(host, text, false);
}

bool BeepAndShowErrorOnce(BackupHost &host, const std::string &text)
{
    return showOnce(host, text, true);
}

void ForgetShownErrors()
{
    errorBoxes().clear();
}

const std::string &DatabaseName()
{
    return databaseName();
}

void SetDatabaseName(const std::string &name)
{
    databaseName() = name;
}

fw::FolderItem DatabaseItem(const std::string &name)
{
    if (!name.empty() && name.front() == '/')
        return fw::FolderItem{name};
    return fw::GetFolderItemFromProgramFolder(name);
}

bool ConnectTaskDatabase(fw::Database &db, const std::string &name)
{
    db.DatabaseFile = DatabaseItem(name);
    // The framework's connections run in WAL with synchronous NORMAL: three kinds of connection
    // write to the file at once, a commit stays cheap and a crash still leaves the file whole.
    return db.Connect();
}

InstanceLock LockDatabaseFolder(const std::string &name)
{
    // Locks already taken by this process, by path: a lock belongs to an open file, so opening
    // the file again here and locking it would collide with our own lock.
    static std::map<std::string, int> held;
    const std::string file = DatabaseItem(name).AbsolutePath();
    if (file.empty())
        return InstanceLock::Unavailable;
    const std::string lockPath = file + ".lock";
    if (held.count(lockPath) != 0)
        return InstanceLock::Held;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A folder that cannot be written (the database read-only) still serves as the lock.
        const auto slash = file.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return InstanceLock::Unavailable;
    int rc = 0;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? InstanceLock::HeldByAnother : InstanceLock::Unavailable;
    }
    held.emplace(lockPath, fd); // kept open for the life of the process
    return InstanceLock::Held;
}

std::string AlreadyRunningText(const std::string &name)
{
    return "Backup Utility is already running with the task database [" + DatabaseItem(name).AbsolutePath() +
           "].\nThis copy of the program quits; use the one that is running.";
}

const std::array<const char *, 4> &CreateStatements()
{
    static const std::array<const char *, 4> statements{
        "create table schedule(t_id integer, monthday integer, weekday integer, start_hour integer, enabled "
        "boolean)",
        "create table t_log(t_id integer, log_time timestamp, mesg text, err_code integer)",
        "create table task(t_id integer, t_name text, t_src text, t_dst text, create_time timestamp, modify_time "
        "timestamp, Last_state text, comments text, excluded_extensions text, incr boolean, Last_backup_time "
        "timestamp)",
        "create table task_queue(t_id integer, queue_time timestamp, mode text)",
    };
    return statements;
}

bool WriteAndCommit(fw::Database &db, const std::string &sql, const std::vector<fw::SQLValue> &params)
{
    db.SQLExecute(sql, params);
    if (db.Error())
        return false;
    db.Commit();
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

bool OpenTaskDatabase(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path)
{
    target = std::make_unique<fw::Database>();
    if (ConnectTaskDatabase(*target, path)) {
        EnsureLogIndex(*target); // without it the program works, only slower
        return true;
    }

    host.Beep();
    // A file that is there but cannot be used is not "not found", and creating one in its place
    // cannot work: the user is told what is wrong with which file, and the file stays as it is.
    const std::string file = target->DatabaseFile.AbsolutePath();
    struct stat st
    {
    };
    if (!file.empty() && ::lstat(file.c_str(), &st) == 0) {
        const bool notADatabase = target->ErrorCode() == SQLITE_NOTADB;
        host.ShowMessage(notADatabase
                             ? "DB file [" + path + "] is not a database: " + file + "\nThe file was left unchanged."
                             : "DB file [" + path + "] cannot be opened: " + file +
                                   "\nError: " + target->ErrorMessage() + "\nThe file was left unchanged.");
        target.reset();
        return false;
    }
    if (!host.Confirm("DB file [" + path + "] not found!", "Do you want to create an new one?")) {
        host.ShowMessage("DB file [" + path + "] not found!");
        target.reset();
        return false;
    }
    // Creating never replaces a file that is there: a file that is not a database stays as it
    // is, and the user learns why nothing was created.
    target->DatabaseFile = DatabaseItem(path);
    if (!target->CreateDatabaseFile()) {
        std::string why = target->ErrorMessage();
        if (why.empty() && target->DatabaseFile.Exists())
            why = "the file exists and is not a database; it was left unchanged";
        host.ShowMessage("DB file [" + path + "] cannot be created!\nError: " + why);
        target.reset();
        return false;
    }
    for (const char *statement : CreateStatements()) {
        if (!WriteAndCommit(*target, statement))
            host.ShowMessage(target->ErrorMessage());
    }
    EnsureLogIndex(*target);
    host.ShowMessage("DB file create successed!");
    return true;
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
        host.ShowMessage(db->ErrorMessage());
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
