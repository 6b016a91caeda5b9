#include "Worker.h"

#include "BackupHost.h"
#include "CopyDurability.h"
#include "CopyEngine.h"
#include "CopyExcludes.h"
#include "CopyFolderOwner.h"
#include "Log_Module.h"
#include "PluginRoutines.h"
#include "RunRecord.h"
#include "TaskDatabase.h"

#include "fw/application.h"
#include "fw/thread.h"

#include <optional>

namespace backup {
namespace {

int g_runningTask = 0;

// The task whose run the worker has under way, from the mark of a begun run in its row until the
// run records its end; cleared also when the worker is killed in the middle (the kill unwinds the
// worker's stack).
class RunningTask
{
  public:
    explicit RunningTask(int id) { g_runningTask = id; }
    ~RunningTask() { g_runningTask = 0; }
    RunningTask(const RunningTask &) = delete;
    RunningTask &operator=(const RunningTask &) = delete;
};

// Hides the running-task panel when the task's run leaves, however it leaves: an exception
// thrown inside the run must not leave the panel up, or the Run button would go on asking
// whether to queue behind a task that no longer runs.
class PanelShown
{
  public:
    PanelShown(BackupHost &host, int id, const std::string &name) : host_{host} { host_.ShowRunningTask(id, name); }
    ~PanelShown() { host_.HideRunningTask(); }
    PanelShown(const PanelShown &) = delete;
    PanelShown &operator=(const PanelShown &) = delete;

  private:
    BackupHost &host_;
};

// Whether the copy folder of `task` is its own: False (logged) when its copy would go where a task
// of a lower id keeps its copy, as the two would mix their files. Tasks whose places did not
// answer in time are named in a line of their own, and the run goes on.
bool copyFolderIsOwn(fw::Database &db, const TaskCopy &task)
{
    const CopyFolderCheck check = CopyFolderKeptBy(db, task);
    if (!check.unanswered.empty())
        Log_Module::add_log(CopyFolderUnansweredLine(check.unanswered), 0, static_cast<int>(task.id));
    if (!check.shared)
        return true;
    Log_Module::add_log(CopyFolderKeptLine(*check.shared), -1, static_cast<int>(task.id));
    return false;
}

} // namespace

int RunningTaskId()
{
    return g_runningTask;
}

void RunQueuedTasks(BackupHost &host)
{
    fw::Database db;
    if (!ConnectTaskDatabase(db, DatabaseName())) {
        // A file that is there but whose journal files went under the program is not "not found".
        BeepAndShowErrorOnce(host, db.ErrorKind() == fw::DatabaseError::Moved
                                       ? db.ErrorMessage()
                                       : "DB file [" + DatabaseName() + "] not found!");
        return;
    }
    Log_Module::add_log("Exec_Thread starting", 0, 0);
    // The queue is read again after every task: a run queued while another one runs (the Run
    // button asks "started right after current running task", a check of the next hour) starts
    // as soon as that one ends, and a row removed meanwhile (its task deleted) is not run. Rows of
    // equal queue time run in the order they were queued.
    for (;;) {
        auto rs = db.SQLSelect(
            "SELECT t_id,queue_time FROM task_queue where mode='RUN' order by queue_time asc, rowid asc limit 1");
        if (!rs)
            break;
        if (rs->EOF()) {
            rs->Close();
            break;
        }
        const int id = static_cast<int>(rs->Field("t_id").IntegerValue());
        // The row goes before the task runs: a task that fails or is stopped is not run again
        // from this row. A row that cannot be removed (a file or folder that cannot be written)
        // would make every check run the task again, so then nothing runs: the rows stay for a
        // start once the file can be written again.
        // Before the row goes, the task's row is marked as running until the run records its
        // end. A run the program never finished (ended by a signal, killed, a power loss) is
        // thus known at the next start and does not count as the task's run of its hour, so the
        // check runs it again. The mark is committed first: no state of the file after a crash
        // has the queue row gone without it.
        if (!WriteAndCommit(db, "update task set last_state=? where t_id=?",
                            {std::string{kStateRunning}, static_cast<long long>(id)}) ||
            !rs->DeleteRecord() || !db.Commit()) {
            const std::string why = db.ErrorMessage();
            Log_Module::add_log(
                "Task#" + std::to_string(id) + " not run: its queue entry cannot be removed (" + why + ")", -1, id);
            ShowErrorOnce(host, "Tasks are not run: the run queue in [" + DatabaseName() +
                                    "] cannot be changed.\nError: " + why);
            break;
        }

        // The cut-off for the next incremental run is the moment this run began: a file changed
        // while the copy was under way is copied again next time.
        const RunningTask running{id};
        const fw::Date started = fw::Date::Now();
        // An exception thrown inside the run is reported as any event's is, and the run then
        // ends as a failed one: its result is recorded and the next rows run.
        bool ok = false;
        RunStart run;
        fw::Dispatch("backup task", [&] { ok = exec_backup_task(host, id, db, run); });
        const std::string finished = DateTimeText(fw::Date::Now());
        const std::string idText = std::to_string(id);
        std::string update;
        std::vector<fw::SQLValue> params;
        if (ok) {
            RecordSucceededRun(run);
            Log_Module::add_log("Task#" + idText + " backup successed at " + finished, 0, id);
            update = "update task set last_backup_time=? , last_state='Success' where t_id=?";
            params = {DateTimeText(started), static_cast<long long>(id)};
        } else {
            // A failed run keeps the old cut-off so that the files that failed are tried again.
            Log_Module::add_log("Task#" + idText + " backup failed at " + finished, 0, id);
            update = "update task set last_state='Fail' where t_id=?";
            params = {static_cast<long long>(id)};
        }
        Log_Module::add_log(Log_Module::read_count(), 0, id);
        if (!WriteAndCommit(db, update, params))
            ShowErrorOnce(host, db.ErrorMessage());
        rs->Close();
        fw::YieldToNext();
    }
    Log_Module::add_log("Exec_Thread stopped", 0, 0);
    Log_Module::Flush(); // the run's lines are all in t_log when it ends
}

bool exec_backup_task(BackupHost &host, int taskId, fw::Database &db, RunStart &run)
{
    // Zeroed first, so that the totals line of a task that is gone shows no counts of the task
    // before it.
    Log_Module::init();
    auto rs =
        db.SQLSelect("SELECT t_name, t_src, t_dst, incr, last_backup_time, excluded_extensions from task where t_id= ?",
                     {static_cast<long long>(taskId)});
    if (!rs)
        return false;
    if (rs->EOF()) {
        rs->Close();
        return false;
    }
    const std::string name = rs->IdxField(1).StringValue();
    const std::string srcPath = rs->IdxField(2).StringValue();
    const std::string dstPath = rs->IdxField(3).StringValue();
    const fw::FolderItem src{srcPath};
    const fw::FolderItem dst{dstPath};
    const bool incr = rs->IdxField(4).BooleanValue();
    // A stored time that is no date cannot serve as the cut-off: the run copies every file, and
    // says why.
    const std::string lastText = rs->IdxField(5).StringValue();
    std::optional<fw::Date> lastBackup;
    fw::Date stored;
    if (stored.SetSQLDateTime(lastText))
        lastBackup = stored;
    const bool unreadableCutoff = incr && !lastText.empty() && !lastBackup;
    host.SetExcludes(rs->IdxField(6).StringValue());

    const PanelShown panel{host, taskId, name};
    Log_Module::init();
    bool ok = false;
    if (!CopyRoutinesBound()) {
        Log_Module::add_log("File copy routines of the plug-ins are missing, task not run", -1, taskId);
    } else if (srcPath.empty() || !src.Exists()) {
        Log_Module::add_log("Source folder[" + srcPath + "] not found", -1, taskId);
    } else if (dstPath.empty() || !dst.Directory()) {
        Log_Module::add_log("Destination folder[" + dstPath + "] not found", -1, taskId);
    } else if (copyFolderIsOwn(db, TaskCopy{taskId, name, srcPath, dstPath})) {
        if (unreadableCutoff)
            Log_Module::add_log("Last backup time[" + lastText + "] cannot be read, every file is copied", 0, taskId);
        // A list stored by an earlier version may hold entries no extension can equal: the run
        // says so instead of copying those files silently.
        for (const std::string &entry : ParseExcludedExtensions(host.Excludes()).refused)
            Log_Module::add_log("Excluded extension[" + entry + "] excludes nothing: " + RefusedExtensionReason(entry),
                                -1, taskId);
        // What this run wrote to is its own: a run that is killed leaves nothing for the next one.
        WrittenFileSystems written;
        run = CopyFileorFolder(host, src, dst, taskId, incr ? lastBackup : std::nullopt, written);
        ok = FlushDestination(dst, taskId, written) && Log_Module::failed_count == 0;
    }
    rs->Close();
    return ok;
}

} // namespace backup
