#pragma once
// The main window of backup_utility: banner, task list with its buttons, log list, running-task
// panel, the worker thread and the schedule check timer. The engine (backup_engine) reaches the
// window through BackupHost; the dialogs reach its connection and its selection directly.
#include "BackupHost.h"
#include "TaskDatabase.h"

#include "fw/controls.h"
#include "fw/database.h"
#include "fw/thread.h"
#include "fw/timer.h"
#include "fw/window.h"

#include <memory>
#include <string>

class QPainter;

namespace backup {

class Main;

// The worker thread control: routes its Run event to Main::Exec_thread_Run.
class MainExecThread : public fw::Thread
{
  public:
    MainExecThread(Main &window, int index);

  protected:
    void OnRun() override;

  private:
    Main &window_;
    int index_;
};

// The schedule check timer: routes its Action event to Main::check_timer_Action.
class MainCheckTimer : public fw::Timer
{
  public:
    MainCheckTimer(Main &window, int index);

  private:
    Main &window_;
    int index_;
};

class Main : public fw::Window, public BackupHost
{
  public:
    Main();
    ~Main() override;

    // The accessor: the open window, created (design, then Open event) when there is none.
    static Main &Get();
    static Main *Peek();
    // Opens the window on another database file (tests and tools): the name is taken in the
    // program's folder, or as it stands when absolute; every connection of the program uses it.
    static Main &OpenWith(const std::string &databaseName);

    // ---- Properties ----
    int Current_task_id = -1;
    int Current_selection = -1;
    std::unique_ptr<fw::Database> target_db;
    std::string excludes;

    // The "Log" page keeps the last this many lines of the session; older ones leave the page
    // (every line stays in the task database: the log dialog shows a task's lines).
    static constexpr int kLogPageLines = 10000;

    // Result flags of the add, modify and schedule dialogs.
    static inline bool is_add_applied = false;
    static inline bool is_modify_applied = false;
    static inline bool is_schedule_applied = false;

    // ---- Controls, in the order the window creates them ----
    fw::TabPanel MainTab;
    fw::ListBox task_list;
    fw::BevelButton Add_BTN;
    fw::BevelButton Edit_BTN;
    fw::BevelButton Run_BTN;
    fw::ProgressWheel busy_wheel;
    fw::ListBox Log_list;
    MainExecThread Exec_thread;
    fw::BevelButton Del_BTN;
    MainCheckTimer check_timer;
    fw::GroupBox State_group;
    fw::ProgressBar File_progress;
    fw::StaticText current_processing_file;
    fw::PushButton Stop_now_BTN;
    fw::StaticText hidden_tid;
    fw::Canvas Logo_back;
    fw::StaticText Logo_text;
    fw::StaticText version_text;
    fw::StaticText State_task_name;

    // ---- Members, in the order of the class's method table ----
    // Task list and tab panel (Main_tasklist.cpp).
    void MainTab_Change();
    bool task_list_CellClick(int row, int column, int x, int y);
    bool task_list_CellBackgroundPaint(QPainter &g, int row, int column);
    bool task_list_CellTextPaint(QPainter &g, int row, int column, int x, int y, fw::Color &textColor);
    void task_list_MouseEnter();
    bool task_list_MouseDown(int x, int y);
    bool task_list_HeaderPressed(int column);
    void task_list_Change();
    void Add_BTN_Action();
    void Edit_BTN_Action();
    // Run queue, worker and database (Main.cpp, through the engine).
    void Run_BTN_Action();
    void Exec_thread_Run();
    void Del_BTN_Action();
    void check_timer_Action();
    void Stop_now_BTN_Action();
    void Logo_back_Paint(QPainter &g);
    // Open is the window's Open event (Main_open.cpp); Close, Minimize and Restore here.
    void Close_Event();
    // Asked before the window closes by the close box or by Quit: True when no task runs or the
    // user agrees to interrupt it.
    bool ConfirmEndingTheRun();
    // The menu's Quit (Cmd+Q): asks as the close box does and closes the window, whose Close event
    // logs a task cut off; False lets the framework quit, True keeps the program running.
    static bool QuitItem_Action();
    void Minimize();
    void Restore();
    void Refresh_list(); // Main_tasklist.cpp
    bool Load_DB(const std::string &path);
    void check_task_to_queue();

    // ---- BackupHost ----
    fw::Database *TargetDB() override;
    int CurrentTaskId() const override;
    int CurrentSelection() const override;
    void SetSelection(int taskId, int row) override;
    std::string TaskListName(int row) const override;
    void ClearTaskChecks() override;
    void RemoveTaskRow(int row) override;
    void SetTaskButtonsEnabled(bool on) override;
    void SetRunButtonEnabled(bool on) override;
    void ShowLogTab() override;
    void AddLogLine(const std::string &line) override;
    bool RunningPanelVisible() const override;
    void ShowRunningTask(int taskId, const std::string &taskName) override;
    void HideRunningTask() override;
    std::string RunningTaskText() const override;
    std::string HiddenTid() const override;
    void SetCurrentFile(const std::string &text) override;
    void SetFileProgress(int value, int maximum) override;
    std::string Excludes() const override;
    void SetExcludes(const std::string &text) override;
    fw::Thread &ExecThread() override;
    void ShowMessage(const std::string &text) override;
    bool Confirm(const std::string &message, const std::string &explanation) override;
    void Beep() override;

  protected:
    void Open() override; // Main_open.cpp

  private:
    void buildDesign();
};

} // namespace backup
