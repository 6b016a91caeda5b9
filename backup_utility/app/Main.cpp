#include "Main.h"

#include "CopyEngine.h"
#include "Log_Module.h"
#include "Scheduler.h"
#include "Worker.h"

#include "fw/date.h"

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
    Log_Module::SetLogList([this](const std::string &line) { Log_list.AddRow(line); });
}

Main::~Main()
{
    // The worker writes into the controls: it goes before they do.
    Exec_thread.Kill();
    check_timer.SetMode(fw::Timer::ModeOff);
    Log_Module::SetLogList(nullptr);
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

    struct Named
    {
        fw::Control &control;
        const char *name;
    };
    for (const Named &n :
         {Named{MainTab, "MainTab"}, Named{task_list, "task_list"}, Named{Add_BTN, "Add_BTN"},
          Named{Edit_BTN, "Edit_BTN"}, Named{Run_BTN, "Run_BTN"}, Named{busy_wheel, "busy_wheel"},
          Named{Log_list, "Log_list"}, Named{Del_BTN, "Del_BTN"}, Named{State_group, "State_group"},
          Named{File_progress, "File_progress"}, Named{current_processing_file, "current_processing_file"},
          Named{Stop_now_BTN, "Stop_now_BTN"}, Named{hidden_tid, "hidden_tid"}, Named{Logo_back, "Logo_back"},
          Named{Logo_text, "Logo_text"}, Named{version_text, "version_text"},
          Named{State_task_name, "State_task_name"}})
        n.control.Name = n.name;

    MainTab.SetBounds(23, 41, 651, 380);
    MainTab.SetValue(0);
    MainTab.Change = [this] { MainTab_Change(); };

    task_list.SetBounds(43, 98, 614, 267);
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

    Add_BTN.SetCaption("Add");
    Add_BTN.SetBounds(295, 384, 60, 22);
    Add_BTN.Action = [this] { Add_BTN_Action(); };

    Edit_BTN.SetCaption("Modify");
    Edit_BTN.SetBounds(380, 384, 60, 22);
    if (QWidget *w = Edit_BTN.Widget()) {
        QFont narrow{w->font()};
        narrow.setFamily("Arial Narrow");
        w->setFont(narrow);
    }
    Edit_BTN.Action = [this] { Edit_BTN_Action(); };

    Run_BTN.SetCaption("Run");
    Run_BTN.SetBounds(552, 384, 60, 22);
    Run_BTN.Action = [this] { Run_BTN_Action(); };

    busy_wheel.SetBounds(630, 8, 32, 36);
    busy_wheel.SetVisible(false);
    busy_wheel.SetHelpTag("Task #1 is running\rCompleted files:\rCompleted MB:");

    Log_list.SetBounds(38, 83, 624, 258);
    Log_list.SetColumnCount(1);
    Log_list.SetColumnWidths("1200");

    Exec_thread.Priority = 10;
    Own(&Exec_thread);

    Del_BTN.SetCaption("Delete");
    Del_BTN.SetBounds(463, 384, 60, 22);
    Del_BTN.Action = [this] { Del_BTN_Action(); };

    check_timer.SetPeriod(5000);
    check_timer.SetMode(fw::Timer::ModeMultiple);
    Own(&check_timer);

    State_group.SetCaption("G");
    State_group.SetBounds(37, 346, 625, 75);

    File_progress.SetBounds(43, 394, 613, 20);
    File_progress.SetMaximum(100);
    File_progress.SetValue(0);

    current_processing_file.SetBounds(41, 369, 606, 20);
    current_processing_file.SetText("");

    Stop_now_BTN.SetCaption("Stop");
    Stop_now_BTN.SetBounds(295, 346, 96, 17);
    Stop_now_BTN.Action = [this] { Stop_now_BTN_Action(); };

    hidden_tid.SetBounds(605, 370, 50, 20);
    hidden_tid.SetText("0");
    hidden_tid.SetVisible(false);

    Logo_back.SetBounds(1, 1, 345, 52);
    Logo_back.Paint = [this](QPainter &g) { Logo_back_Paint(g); };

    Logo_text.SetBounds(9, 3, 415, 39);
    Logo_text.SetText("");

    version_text.SetBounds(580, 41, 100, 20);
    version_text.SetText("Version");

    State_task_name.SetBounds(38, 338, 234, 20);
    State_task_name.SetText("Task");

    CloseEvent = [this] { Close_Event(); };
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
    backup::Run_BTN_Action(*this, fw::Date::Now());
}

void Main::Exec_thread_Run()
{
    backup::Exec_thread_Run(*this);
}

void Main::Del_BTN_Action()
{
    backup::Del_BTN_Action(*this);
}

void Main::check_timer_Action()
{
    check_task_to_queue();
}

void Main::Stop_now_BTN_Action()
{
    backup::Stop_now_BTN_Action(*this, fw::Date::Now());
}

void Main::Logo_back_Paint(QPainter &g)
{
    g.fillRect(0, 0, Logo_back.Width(), Logo_back.Height(), Qt::white);
}

void Main::Close_Event()
{
    // A task still running is not waited for; closing the window kills the worker.
    if (target_db)
        target_db->Close();
    Log_Module::CloseConnection();
}

void Main::Minimize() {}

void Main::Restore()
{
    Show();
}

void Main::CopyFileorFolder(const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                            const std::optional<fw::Date> &since)
{
    backup::CopyFileorFolder(*this, src, dst, t_id, since);
}

bool Main::Load_DB(const std::string &path)
{
    return backup::Load_DB(target_db, path);
}

bool Main::exec_backup_task(int t_id, fw::Database &db)
{
    return backup::exec_backup_task(*this, t_id, db);
}

void Main::check_task_to_queue()
{
    backup::check_task_to_queue(*this, fw::Date::Now());
}

double Main::copy_large(const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                        const std::optional<fw::Date> &since)
{
    return backup::copy_large(*this, src, dst, t_id, since);
}

std::string Main::get_ext(const std::string &name)
{
    return backup::get_ext(name);
}

bool Main::is_in_ext_list(const std::string &ext)
{
    return backup::is_in_ext_list(*this, ext);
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

} // namespace backup
