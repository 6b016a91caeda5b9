#include "Main.h"

#include "Log_Module.h"
#include "Scheduler.h"
#include "Worker.h"
#include "dialog_support.h"

#include "fw/date.h"
#include "fw/design.h"
#include "fw/dialogs.h"

#include <QPainter>
#include <QWidget>

namespace backup {

MainExecThread::MainExecThread(Main &window, int index) : window_{window}, index_{index} {}

void MainExecThread::OnRun()
{
    window_.Exec_thread_Run();
}

MainCheckTimer::MainCheckTimer(Main &window, int index) : window_{window}, index_{index}
{
    Action = [this] { window_.check_timer_Action(); };
}

Main::Main()
    : fw::Window{700, 441, "Backup Utility", false}, MainTab{this, {"Tasks", "Log"}}, task_list{this, MainTab.Page(0)},
      Add_BTN{this, MainTab.Page(0)}, Edit_BTN{this, MainTab.Page(0)}, Run_BTN{this, MainTab.Page(0)},
      busy_wheel{this}, Log_list{this, MainTab.Page(1)}, Exec_thread{*this, 0}, Del_BTN{this, MainTab.Page(0)},
      check_timer{*this, 0}, State_group{this, MainTab.Page(1)}, File_progress{this, &State_group},
      current_processing_file{this, &State_group}, Stop_now_BTN{this, &State_group}, hidden_tid{this, &State_group},
      Logo_back{this}, Logo_text{this}, version_text{this}, State_task_name{this, MainTab.Page(1)}
{
    buildDesign();
    Log_Module::SetHost(this);
}

Main::~Main()
{
    // The worker writes into the controls: it goes before they do.
    Exec_thread.Kill();
    check_timer.SetMode(fw::Timer::ModeOff);
    Log_Module::SetHost(nullptr);
    Log_Module::CloseConnection();
}

void Main::buildDesign()
{
    SetBackColor(0xFFFFFF);
    // A document window of fixed size: close and minimise buttons, no maximise.
    if (QWidget *w = Widget()) {
        w->setFixedSize(700, 441);
        w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint);
    }

    // The designed sizes stay; a text that this platform's fonts draw wider than its control is
    // drawn a little smaller instead of being cut. The file being copied and the running task's
    // name are shortened instead (below).
    SetFitTexts(true);
    fw::ApplyDesign({
        {MainTab, "MainTab", 23, 41, 651, 380},
        {task_list, "task_list", 43, 98, 614, 267},
        {Add_BTN, "Add_BTN", 295, 384, 60, 22},
        {Edit_BTN, "Edit_BTN", 380, 384, 60, 22},
        {Run_BTN, "Run_BTN", 552, 384, 60, 22},
        {busy_wheel, "busy_wheel", 630, 8, 32, 36},
        {Log_list, "Log_list", 38, 83, 624, 258},
        {Del_BTN, "Del_BTN", 463, 384, 60, 22},
        {State_group, "State_group", 37, 346, 625, 75},
        {File_progress, "File_progress", 43, 394, 613, 20},
        {current_processing_file, "current_processing_file", 41, 369, 606, 20},
        {Stop_now_BTN, "Stop_now_BTN", 295, 346, 96, 17},
        {hidden_tid, "hidden_tid", 605, 370, 50, 20},
        {Logo_back, "Logo_back", 1, 1, 345, 52},
        {Logo_text, "Logo_text", 9, 3, 415, 39},
        {version_text, "version_text", 580, 41, 100, 20},
        {State_task_name, "State_task_name", 38, 338, 234, 20},
    });

    MainTab.SetValue(0);
    MainTab.Change = [this] { MainTab_Change(); };

    task_list.CellClick = [this](int row, int col, int x, int y) { return task_list_CellClick(row, col, x, y); };
    task_list.CellBackgroundPaint = [this](QPainter &g, int row, int col) {
        return task_list_CellBackgroundPaint(g, row, col);
    };
    task_list.CellTextPaint = [this](QPainter &g, int row, int col, int x, int y, fw::Color &color) {
        return task_list_CellTextPaint(g, row, col, x, y, color);
    };
    task_list.MouseEnter = [this] { task_list_MouseEnter(); };
    task_list.MouseDown = [this](int x, int y) { return task_list_MouseDown(x, y); };
    task_list.HeaderPressed = [this](int col) { return task_list_HeaderPressed(col); };
    task_list.Change = [this] { task_list_Change(); };

    Add_BTN.SetCaption("Add");
    Add_BTN.Action = [this] { Add_BTN_Action(); };

    Edit_BTN.SetCaption("Modify");
    if (QWidget *w = Edit_BTN.Widget()) {
        QFont narrow{w->font()};
        narrow.setFamily("Arial Narrow");
        w->setFont(narrow);
    }
    Edit_BTN.Action = [this] { Edit_BTN_Action(); };

    Run_BTN.SetCaption("Run");
    Run_BTN.Action = [this] { Run_BTN_Action(); };

    busy_wheel.SetVisible(false);
    busy_wheel.SetHelpTag("Task #1 is running\rCompleted files:\rCompleted MB:");

    Log_list.SetColumnCount(1);
    Log_list.SetColumnWidths("1200");
    // A run logs a line per file: the lines come to the screen together, once per refresh.
    Log_list.SetWaitsForRefresh(true);

    Exec_thread.Priority = 10;
    // Not owned by the window: closing a window ends its own threads before its Close event, and
    // the Close event must find the task still running to log it as interrupted. Close_Event ends
    // the worker itself.

    Del_BTN.SetCaption("Delete");
    Del_BTN.Action = [this] { Del_BTN_Action(); };

    check_timer.SetPeriod(5000);
    check_timer.SetMode(fw::Timer::ModeMultiple);
    Own(&check_timer);

    State_group.SetCaption("G");

    File_progress.SetMaximum(100);
    File_progress.SetValue(0);

    // The file being copied: one line at the designed size, a long path cut in its middle so
    // that its start, the file's name and its date stay readable; and cheap to set per file.
    current_processing_file.SetShortenInMiddle(true);
    current_processing_file.SetText("");

    Stop_now_BTN.SetCaption("Stop");
    Stop_now_BTN.Action = [this] { Stop_now_BTN_Action(); };

    hidden_tid.SetText("0");
    hidden_tid.SetVisible(false);

    Logo_back.Paint = [this](QPainter &g) { Logo_back_Paint(g); };

    Logo_text.SetText("");

    version_text.SetText("Version");

    // "Task: " and the running task's name: one line at the designed size, a name too long for
    // it cut at its end.
    State_task_name.SetShortenAtEnd(true);
    State_task_name.SetText("Task");

    CloseEvent = [this] { Close_Event(); };
    // The close box: while a task runs the user is asked first.
    CancelClose = [this] { return !ConfirmEndingTheRun(); };
}

Main &Main::Get()
{
    return fw::WindowAccessor<Main>::Get();
}

Main *Main::Peek()
{
    return fw::WindowAccessor<Main>::Peek();
}

Main &Main::OpenWith(const std::string &databaseName)
{
    SetDatabaseName(databaseName);
    return Get();
}

// ---- Run queue, worker, database ----

void Main::Run_BTN_Action()
{
    QueueManualRun(*this, fw::Date::Now());
}

void Main::Exec_thread_Run()
{
    RunQueuedTasks(*this);
}

void Main::Del_BTN_Action()
{
    DeleteSelectedTask(*this);
}

void Main::check_timer_Action()
{
    check_task_to_queue();
}

void Main::Stop_now_BTN_Action()
{
    StopRun(*this, fw::Date::Now());
}

void Main::Logo_back_Paint(QPainter &g)
{
    g.fillRect(0, 0, Logo_back.Width(), Logo_back.Height(), Qt::white);
}

void Main::Close_Event()
{
    // A task still running is not waited for: its log and its row say that the program was ended
    // in the middle of it, written while the worker still runs, and then the worker ends.
    LogRunEndedWithTheProgram(*this, fw::Date::Now());
    if (fw::CurrentThread() != &Exec_thread)
        Exec_thread.Kill();
    if (target_db)
        target_db->Close();
    Log_Module::CloseConnection();
}

bool Main::ConfirmEndingTheRun()
{
    const std::string task = RunningTaskLabel(*this);
    if (task.empty())
        return true;
    return Confirm("Are you sure to quit during the running task[" + task + "] ?",
                   "The backup will be interrupted, and its log will say so!");
}

bool Main::QuitItem_Action()
{
    Main *m = Peek();
    if (m == nullptr || m->Closed())
        return false;
    if (!m->ConfirmEndingTheRun())
        return true; // the program goes on
    // Quitting closes the window as its close box does, so its Close event runs first.
    m->Close();
    return false;
}

void Main::Minimize() {}

void Main::Restore()
{
    Show();
}

bool Main::Load_DB(const std::string &path)
{
    return OpenTaskDatabase(*this, target_db, path);
}

void Main::check_task_to_queue()
{
    backup::check_task_to_queue(*this, fw::UnixNow());
}

// ---- What the engine reaches of the window ----

fw::Database *Main::TargetDB()
{
    return target_db && target_db->IsConnected() ? target_db.get() : nullptr;
}

int Main::CurrentTaskId() const
{
    return Current_task_id;
}

int Main::CurrentSelection() const
{
    return Current_selection;
}

void Main::SetSelection(int taskId, int row)
{
    Current_task_id = taskId;
    Current_selection = row;
}

std::string Main::TaskListName(int row) const
{
    return task_list.Cell(row, 0);
}

void Main::ClearTaskChecks()
{
    for (int row = 0; row < task_list.ListCount(); ++row) {
        task_list.SetCellCheck(row, 0, false);
        fw::YieldToNext();
    }
}

void Main::RemoveTaskRow(int row)
{
    if (row >= 0 && row < task_list.ListCount())
        task_list.RemoveRow(row);
    task_list.InvalidateCell(-1, -1);
}

void Main::SetTaskButtonsEnabled(bool on)
{
    Del_BTN.SetEnabled(on);
    Edit_BTN.SetEnabled(on);
    Run_BTN.SetEnabled(on);
}

void Main::SetRunButtonEnabled(bool on)
{
    Run_BTN.SetEnabled(on);
}

void Main::ShowLogTab()
{
    MainTab.SetValue(1);
}

void Main::AddLogLine(const std::string &line)
{
    Log_list.AddRow(line);
    // A run logs a line per file: the page keeps its last lines, not every line of the session.
    while (Log_list.ListCount() > kLogPageLines)
        Log_list.RemoveRow(0);
}

bool Main::RunningPanelVisible() const
{
    return State_group.Visible();
}

void Main::ShowRunningTask(int taskId, const std::string &taskName)
{
    busy_wheel.SetVisible(true);
    State_group.SetCaption("");
    State_task_name.SetText("Task: " + taskName);
    hidden_tid.SetText(std::to_string(taskId));
    State_group.SetVisible(true);
    State_task_name.SetVisible(true);
}

void Main::HideRunningTask()
{
    hidden_tid.SetText("0");
    State_group.SetVisible(false);
    State_task_name.SetVisible(false);
    busy_wheel.SetVisible(false);
}

std::string Main::RunningTaskText() const
{
    return State_task_name.Text();
}

std::string Main::HiddenTid() const
{
    return hidden_tid.Text();
}

void Main::SetCurrentFile(const std::string &text)
{
    current_processing_file.SetText(text);
}

void Main::SetFileProgress(int value, int maximum)
{
    File_progress.SetMaximum(maximum);
    File_progress.SetValue(value);
}

std::string Main::Excludes() const
{
    return excludes;
}

void Main::SetExcludes(const std::string &text)
{
    excludes = text;
}

fw::Thread &Main::ExecThread()
{
    return Exec_thread;
}

void Main::ShowMessage(const std::string &text)
{
    fw::MsgBox(text);
}

bool Main::Confirm(const std::string &message, const std::string &explanation)
{
    return backup::Confirm(message, explanation);
}

void Main::Beep()
{
    fw::Beep();
}

} // namespace backup
