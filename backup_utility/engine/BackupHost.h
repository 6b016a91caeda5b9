#pragma once
// What the backup engine needs of the program's main window. The window implements it; the
// engine never includes a window or dialog header, so it can be driven by a small stand-in in
// tests. Every member has a harmless default (nothing shown, nothing selected, no connection),
// so a stand-in overrides only what its test looks at.
#include <string>

namespace fw {
class Database;
class Thread;
} // namespace fw

namespace backup {

class BackupHost
{
  public:
    virtual ~BackupHost() = default;

    // The window's own connection (`target_db`); null when none is open.
    virtual fw::Database *TargetDB() { return nullptr; }

    // Selection of the task list: task id and row, -1 when nothing is selected.
    virtual int CurrentTaskId() const { return -1; }
    virtual int CurrentSelection() const { return -1; }
    virtual void SetSelection(int /*taskId*/, int /*row*/) {}
    // Text of the task list's column 0 (the task name) in a row; "" for a row that is not there.
    virtual std::string TaskListName(int /*row*/) const { return {}; }
    // Clears the check box of every task row, giving way after each row.
    virtual void ClearTaskChecks() {}
    // Removes one row of the task list and redraws it.
    virtual void RemoveTaskRow(int /*row*/) {}
    // Delete, Modify and Run buttons together, and the Run button alone.
    virtual void SetTaskButtonsEnabled(bool /*on*/) {}
    virtual void SetRunButtonEnabled(bool /*on*/) {}
    // Brings the "Log" page of the tab panel to the front.
    virtual void ShowLogTab() {}
    // Appends a line to the log list of the "Log" page.
    virtual void AddLogLine(const std::string & /*line*/) {}

    // Running-task panel.
    virtual bool RunningPanelVisible() const { return false; }
    virtual void ShowRunningTask(int /*taskId*/, const std::string & /*taskName*/) {}
    virtual void HideRunningTask() {}                          // also sets the hidden task id back to "0"
    virtual std::string RunningTaskText() const { return {}; } // "Task: " and the name
    virtual std::string HiddenTid() const { return "0"; }
    virtual void SetCurrentFile(const std::string & /*text*/) {}
    virtual void SetFileProgress(int /*value*/, int /*maximum*/) {}

    // Excluded extensions of the task being run (one pattern per line).
    virtual std::string Excludes() const { return {}; }
    virtual void SetExcludes(const std::string & /*text*/) {}

    // The worker thread. The engine starts, kills and asks it; a host without one cannot run
    // tasks, so this one has no default.
    virtual fw::Thread &ExecThread() = 0;

    // What the user is told and asked. A message box with the text and an "OK" button; it
    // returns when the user has closed it (a worker thread waits, the others go on).
    virtual void ShowMessage(const std::string & /*text*/) {}
    // A confirmation: caution icon, message, explanation, "OK" and a cancel button; True for
    // "OK". Nobody to ask means no.
    virtual bool Confirm(const std::string & /*message*/, const std::string & /*explanation*/) { return false; }
    // The system beep.
    virtual void Beep() {}
};

} // namespace backup
