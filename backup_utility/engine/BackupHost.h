#pragma once
// What the backup engine needs of the program's main window. The window implements it; the
// engine never includes a window header, so it can be driven by a small stand-in in tests.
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
    virtual fw::Database *TargetDB() = 0;

    // Selection of the task list: task id and row, -1 when nothing is selected.
    virtual int CurrentTaskId() const = 0;
    virtual int CurrentSelection() const = 0;
    virtual void SetSelection(int taskId, int row) = 0;
    // Text of the task list's column 0 (the task name) in a row; "" for a row that is not there.
    virtual std::string TaskListName(int row) const = 0;
    // Clears the check box of every task row, giving way after each row.
    virtual void ClearTaskChecks() = 0;
    // Removes one row of the task list and redraws it.
    virtual void RemoveTaskRow(int row) = 0;
    // Delete, Modify and Run buttons together, and the Run button alone.
    virtual void SetTaskButtonsEnabled(bool on) = 0;
    virtual void SetRunButtonEnabled(bool on) = 0;
    // Brings the "Log" page of the tab panel to the front.
    virtual void ShowLogTab() = 0;

    // Running-task panel.
    virtual bool RunningPanelVisible() const = 0;
    virtual void ShowRunningTask(int taskId, const std::string &taskName) = 0;
    virtual void HideRunningTask() = 0;              // also sets the hidden task id back to "0"
    virtual std::string RunningTaskText() const = 0; // "Task: " and the name
    virtual std::string HiddenTid() const = 0;
    virtual void SetCurrentFile(const std::string &text) = 0;
    virtual void SetFileProgress(int value, int maximum) = 0;

    // Excluded extensions of the task being run (one pattern per line).
    virtual std::string Excludes() const = 0;
    virtual void SetExcludes(const std::string &text) = 0;

    // The worker thread.
    virtual fw::Thread &ExecThread() = 0;
};

} // namespace backup
