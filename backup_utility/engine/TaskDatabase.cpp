#include "TaskDatabase.h"

#include "BackupHost.h"

#include "fw/application.h"
#include "fw/dialogs.h"

namespace backup {
namespace {

std::string &databaseName()
{
    static std::string name{kDatabaseName};
    return name;
}

} // namespace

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

std::string DateTimeText(const fw::Date &d)
{
    return d.SQLDateTime();
}

bool Confirm(const std::string &message, const std::string &explanation)
{
    fw::MessageDialog dlg;
    dlg.Icon = fw::MessageDialog::GraphicCaution;
    dlg.Message = message;
    dlg.Explanation = explanation;
    dlg.ActionButton.Caption = "OK";
    dlg.CancelButton.Visible = true;
    dlg.AlternateButton.Visible = false;
    return dlg.ShowModal() == fw::MessageDialog::ActionPressed;
}

bool Load_DB(std::unique_ptr<fw::Database> &target, const std::string &path)
{
    target = std::make_unique<fw::Database>();
    if (ConnectTaskDatabase(*target, path))
        return true;

    fw::Beep();
    if (!Confirm("DB file [" + path + "] not found!", "Do you want to create an new one?")) {
        fw::MsgBox("DB file [" + path + "] not found!");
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
        fw::MsgBox("DB file [" + path + "] cannot be created!\nError: " + why);
        target.reset();
        return false;
    }
    for (const char *statement : CreateStatements()) {
        target->SQLExecute(statement);
        if (target->Error())
            fw::MsgBox(target->ErrorMessage());
        else
            target->Commit();
    }
    fw::MsgBox("DB file create successed!");
    return true;
}

void Del_BTN_Action(BackupHost &host)
{
    const int id = host.CurrentTaskId();
    if (id <= 0)
        return;
    if (!Confirm("Are you sure to delete task: " + host.TaskListName(host.CurrentSelection()) + " ?",
                 "This operation will also delete related schedules and log datas!"))
        return;
    fw::Database *db = host.TargetDB();
    if (db == nullptr)
        return;
    db->SQLExecute("delete from task where t_id=?", {static_cast<long long>(id)});
    if (db->Error()) {
        fw::MsgBox(db->ErrorMessage());
        return;
    }
    db->Commit();
    for (const char *statement : {"delete from t_log where t_id=?", "delete from schedule where t_id=?",
                                  "delete from task_queue where t_id=?"}) {
        db->SQLExecute(statement, {static_cast<long long>(id)});
        db->Commit();
    }
    host.ClearTaskChecks();
    host.RemoveTaskRow(host.CurrentSelection());
    host.SetSelection(-1, -1);
    host.SetTaskButtonsEnabled(false);
}

} // namespace backup
