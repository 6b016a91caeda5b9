// The main window of the backup program offscreen: its opening against present, missing and
// foreign database files, the schedule check timer, the task list with its markers and
// selection rules, and the Delete, Run and Stop buttons on real folders.
#include "CopyDurability.h"
#include "Log_Module.h"
#include "Log_window.h"
#include "Main.h"
#include "event_count.h"
#include "ui_test_support.h"

#include "fw/date.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <stdexcept>

namespace {

using namespace uitest;
using backup::Main;
using Strings = std::vector<std::string>;

class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartUi();
        db = dir / "backup_utility.db";
    }
    void TearDown() override
    {
        CloseAllWindows();
        fw::DialogTestHook::Uninstall();
        fw::SetNowForTesting(nullptr);
        fw::SetClockScale(1.0);
    }
    Main &OpenMain()
    {
        Main &m = Main::OpenWith(db);
        EXPECT_FALSE(m.Closed()) << "the main window did not open on " << db;
        return m;
    }
    long long CountLog(const std::string &like)
    {
        const Rows r = Query(db, "select count(*) from t_log where mesg like '" + like + "'");
        return r.empty() ? -1 : std::stoll(r[0][0]);
    }

    TempDir dir;
    std::string db;
};

void FixClock(int year, int month, int day, int hour, int minute, int second)
{
    const std::int64_t at = fw::Date{year, month, day, hour, minute, second}.ToUnix();
    fw::SetNowForTesting([at] { return at; });
}

TEST_F(MainWindowTest, OpeningLogsTheStartChecksOnceAndShowsAnIdleWindow)
{
    MakeDatabase(dir.path());
    FixClock(2026, 4, 5, 6, 7, 8);
    Main &m = OpenMain();

    EXPECT_TRUE(m.Visible());
    EXPECT_TRUE(Shown().empty()) << "an existing database opens without a question";
    EXPECT_EQ(Query(db, "select t_id,log_time,mesg,err_code from t_log order by rowid"),
              (Rows{{"0", "2026-04-05 06:07:08", "Backup utility startup at 2026-04-05 06:07:08", "0"},
                    {"0", "2026-04-05 06:07:08", "No task need to queue at 2026-04-05 06:07:08", "1"}}))
        << "the start-up line first, then the one check made before the window was shown";
    ASSERT_GE(m.Log_list.ListCount(), 1);
    EXPECT_NE(m.Log_list.Cell(0, 0).find("[0] Backup utility startup at 2026-04-05 06:07:08"), std::string::npos)
        << m.Log_list.Cell(0, 0);

    EXPECT_EQ(m.Current_task_id, -1);
    EXPECT_EQ(m.Current_selection, -1);
    EXPECT_TRUE(m.Add_BTN.Enabled());
    EXPECT_FALSE(m.Edit_BTN.Enabled());
    EXPECT_FALSE(m.Run_BTN.Enabled());
    EXPECT_FALSE(m.Del_BTN.Enabled());
    EXPECT_FALSE(m.State_group.Visible());
    EXPECT_FALSE(m.State_task_name.Visible());
    EXPECT_FALSE(m.busy_wheel.Visible());
    EXPECT_EQ(m.check_timer.Period(), 60000);
    EXPECT_EQ(m.check_timer.Mode(), fw::Timer::ModeMultiple);
    EXPECT_EQ(m.Logo_text.Text(), "Backup Utility");
    EXPECT_EQ(m.version_text.Text().rfind("Version: ", 0), 0u) << m.version_text.Text();

    const Strings headings{"Task", "Source", "Destination", "Schedule", "Log", "        Task ID"};
    const std::vector<int> widths{150, 150, 150, 80, 70, 80};
    ASSERT_EQ(m.task_list.ColumnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(m.task_list.Heading(c), headings[static_cast<std::size_t>(c)]) << "column " << c;
        EXPECT_EQ(m.task_list.ColumnWidth(c), widths[static_cast<std::size_t>(c)]) << "column " << c;
    }
    EXPECT_EQ(m.task_list.ColumnAlignment(3), fw::ListBox::AlignCenter);
    Screenshot(m, "main_window");
}

TEST_F(MainWindowTest, TheCheckRunsAgainAtEveryTimerPeriod)
{
    MakeDatabase(dir.path());
    fw::SetClockScale(0.001); // 60 s become 60 ms
    OpenMain();
    EXPECT_EQ(CountLog("No task need to queue at %"), 1) << "one check while opening";
    EXPECT_TRUE(WaitInLoop([&] { return CountLog("No task need to queue at %") >= 3; }, 10000))
        << "the timer must go on checking every period";
}

// A run logs a line per file: on the "Log" page, shown as the Run button shows it, the lines
// logged between two refreshes of the screen are drawn together, in one paint; the list has
// every line at once.
TEST_F(MainWindowTest, TheLogPageDrawsTheLinesOfARunOncePerRefresh)
{
    MakeDatabase(dir.path());
    Main &m = OpenMain();
    m.MainTab.SetValue(1);
    QWidget *rows = static_cast<QAbstractScrollArea *>(m.Log_list.Widget())->viewport();
    testsupport::Paints paints{rows};
    rows->update();
    ASSERT_TRUE(WaitInLoop([&] { return paints.count > 0; }));
    testsupport::RunLoopFor(100); // a quiet spell before the run, longer than a refresh
    QCoreApplication::sendPostedEvents();
    m.Widget()->repaint(); // nothing left waiting to be drawn
    paints.count = 0;

    const int before = m.Log_list.ListCount();
    for (int i = 0; i < 300; ++i)
        backup::Log_Module::add_log("Source file[/src/f" + std::to_string(i) + "] no change, skipped", 0, 1);
    ASSERT_EQ(m.Log_list.ListCount(), before + 300);
    EXPECT_NE(m.Log_list.Cell(before + 299, 0).find("[1] Source file[/src/f299] no change, skipped"), std::string::npos)
        << m.Log_list.Cell(before + 299, 0);
    EXPECT_EQ(paints.count, 0);
    ASSERT_TRUE(WaitInLoop([&] { return paints.count > 0; }));
    testsupport::RunLoopFor(100); // a few refreshes more: nothing is left to draw
    EXPECT_EQ(paints.count, 1);
}

TEST_F(MainWindowTest, DatabaseFileThatCannotBeOpened)
{
    struct Case
    {
        const char *what;
        const char *content; // nullptr: no file
        int answer;
        bool opens;
        const char *lastMessage; // after "DB file ["
    };
    const Case cases[]{
        {"missing, declined", nullptr, fw::MessageDialog::CancelPressed, false, "] not found!"},
        {"missing, created", nullptr, fw::MessageDialog::ActionPressed, true, ""},
        {"not a database", "my thesis, chapter 1\n", fw::MessageDialog::ActionPressed, false, "] is not a database: "},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(db);
        if (c.content != nullptr)
            WriteFile(db, c.content);
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::AnswerButton(c.answer);
        Main &m = Main::OpenWith(db);
        const Strings shown = Shown();
        ASSERT_GE(shown.size(), 2u) << c.what;
        EXPECT_EQ(shown[0], "beep:") << c.what;
        if (c.content == nullptr) {
            EXPECT_EQ(shown[1], "dialog:DB file [" + db + "] not found!|Do you want to create an new one?") << c.what;
        } else
            EXPECT_EQ(shown.size(), 2u) << c.what << ": an existing file is not offered for creation";
        if (c.opens) {
            EXPECT_EQ(shown.back(), "msgbox:DB file create successed!") << c.what;
        } else
            EXPECT_EQ(shown.back().rfind("msgbox:DB file [" + db + c.lastMessage, 0), 0u)
                << c.what << ": " << shown.back();
        EXPECT_EQ(m.Closed(), !c.opens) << c.what;
        if (c.content != nullptr) {
            EXPECT_EQ(ReadFile(db), c.content) << "a file that is not a database must never be overwritten";
        } else if (c.opens)
            EXPECT_EQ(Query(db, "select name from sqlite_master where type='table' order by name"),
                      (Rows{{"schedule"}, {"t_log"}, {"task"}, {"task_queue"}}));
        else
            EXPECT_FALSE(Exists(db)) << "declining creates nothing";
        CloseAllWindows();
    }
}

class TaskListTest : public MainWindowTest
{
  protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        MakeDatabase(dir.path());
        AddTask(db, 3, "Zeta", "/z/src", "/z/dst");
        AddTask(db, 1, "Alpha", "/a/src", "/a/dst");
        AddTask(db, 2, "Beta", "/b/src", "/b/dst");
        Exec(db, "insert into schedule(t_id,weekday,start_hour) values(3,1,1)");
        Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(2,'2026-01-01 00:00:00','x',0)");
    }
};

TEST_F(TaskListTest, RowsInNameOrderWithScheduleAndLogMarkers)
{
    Main &m = OpenMain();
    Rows rows;
    for (int r = 0; r < m.task_list.ListCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < 6; ++c)
            row.push_back(m.task_list.Cell(r, c));
        rows.push_back(row);
        EXPECT_EQ(m.task_list.CellType(r, 0), fw::ListBox::TypeCheckbox) << "row " << r;
        EXPECT_FALSE(m.task_list.CellCheck(r, 0)) << "row " << r;
    }
    EXPECT_EQ(rows, (Rows{{"Alpha", "/a/src", "/a/dst", "   Manual", "   None", "1"},
                          {"Beta", "/b/src", "/b/dst", "   Manual", "   View", "2"},
                          {"Zeta", "/z/src", "/z/dst", "   Auto", "   None", "3"}}));
    EXPECT_TRUE(m.task_list_HeaderPressed(0)) << "a heading click must not sort";
    m.task_list.ClickCell(1, 0);
    Screenshot(m, "main_window_tasks");
}

TEST_F(TaskListTest, CellPaintingColoursPathsAndDrawsPicturesOnlyInTaskRows)
{
    Main &m = OpenMain();
    struct Case
    {
        int row, col;
        fw::Color text; // colour after the text paint
        bool picture;   // the background paint drew something
    };
    for (const Case &c : {Case{0, 0, 0x010203, false}, Case{0, 1, 0x0000FF, false}, Case{2, 2, 0x0000FF, false},
                          Case{1, 3, 0x010203, true}, Case{1, 4, 0x010203, true}, Case{7, 3, 0x010203, false},
                          Case{7, 1, 0x010203, false}}) {
        QImage img{40, 16, QImage::Format_RGB32};
        img.fill(Qt::gray);
        fw::Color text = 0x010203;
        bool painted = true;
        bool textSuppressed = true;
        {
            QPainter g{&img};
            painted = m.task_list_CellBackgroundPaint(g, c.row, c.col);
            textSuppressed = m.task_list_CellTextPaint(g, c.row, c.col, 0, 0, text);
        }
        EXPECT_FALSE(painted) << "the list draws its own background too";
        EXPECT_FALSE(textSuppressed) << "the list draws the text itself";
        EXPECT_EQ(text, c.text) << "row " << c.row << " column " << c.col;
        bool changed = false;
        for (int x = 0; x < 16 && !changed; ++x)
            for (int y = 0; y < 16 && !changed; ++y)
                changed = (img.pixel(x, y) & 0xFFFFFF) != (QColor{Qt::gray}.rgb() & 0xFFFFFF);
        EXPECT_EQ(changed, c.picture) << "row " << c.row << " column " << c.col;
    }
}

TEST_F(TaskListTest, SelectionFollowsNameClicksAndSurvivesAReload)
{
    Main &m = OpenMain();
    m.task_list.ClickCell(0, 0);
    EXPECT_EQ(m.Current_task_id, 1);
    EXPECT_TRUE(m.Run_BTN.Enabled());
    EXPECT_TRUE(m.Edit_BTN.Enabled());
    EXPECT_TRUE(m.Del_BTN.Enabled());
    m.task_list.ClickCell(2, 0);
    m.task_list.ClickCell(2, 0); // again: still selected
    EXPECT_EQ(m.Current_task_id, 3);
    EXPECT_EQ(m.Current_selection, 2);
    EXPECT_FALSE(m.task_list.CellCheck(0, 0)) << "the check moves from Alpha to Zeta";
    EXPECT_TRUE(m.task_list.CellCheck(2, 0));
    m.task_list.ClickCell(1, 1); // a path cell does nothing
    EXPECT_EQ(m.Current_selection, 2);
    EXPECT_EQ(m.task_list.ListIndex(), -1) << "the list's own row selection is never used";

    // The log cell of another task opens its log and leaves the selection alone.
    bool logShown = false;
    WhenShown<backup::Log_window>([&](backup::Log_window &w) {
        logShown = w.t_name.Text() == "Task: Beta" && w.Log_list.ListCount() == 1;
        Screenshot(w, "log_window_from_list");
        w.Close_BTN.Push();
    });
    m.task_list.ClickCell(1, 4);
    EXPECT_TRUE(logShown) << "the log dialog for Beta must show modally";
    EXPECT_EQ(m.Current_task_id, 3);
    EXPECT_TRUE(m.task_list.CellCheck(2, 0));

    // A new task sorting first moves the selected row; coming back to the "Tasks" tab reloads.
    AddTask(db, 4, "Aardvark");
    m.MainTab.SetValue(1);
    m.MainTab.SetValue(0);
    ASSERT_EQ(m.task_list.ListCount(), 4);
    EXPECT_EQ(m.Current_selection, 3);
    EXPECT_EQ(m.Current_task_id, 3);
    EXPECT_TRUE(m.task_list.CellCheck(3, 0));
    EXPECT_TRUE(m.Run_BTN.Enabled()) << "a reselected task keeps its buttons";

    Exec(db, "delete from task where t_id=3");
    m.Refresh_list();
    EXPECT_EQ(m.Current_selection, -1) << "a task that is gone is no longer selected";
    EXPECT_EQ(m.Current_task_id, -1);
}

TEST_F(TaskListTest, DeleteAsksThenRemovesTheTaskFromAllFourTables)
{
    Exec(db, "insert into schedule(t_id,monthday,start_hour) values(1,0,0);"
             "insert into t_log(t_id,mesg) values(1,'a')");
    Main &m = OpenMain();
    // Queued after the opening's check, so no worker takes them up meanwhile.
    Exec(db, "insert into task_queue(t_id,queue_time,mode) values(1,'2000-01-01 00:00:00','RUN'),"
             "(2,'2000-01-01 00:00:00','RUN')");
    m.task_list.ClickCell(0, 0);
    fw::DialogTestHook::Clear();
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    m.Del_BTN.Push();
    EXPECT_EQ(Shown(), Strings{"dialog:Are you sure to delete task: Alpha ?|"
                               "This operation will also delete related schedules and log datas!"});
    EXPECT_EQ(m.task_list.ListCount(), 3) << "declined: nothing changes";

    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    m.Del_BTN.Push();
    for (const char *table : {"task", "schedule", "t_log", "task_queue"})
        EXPECT_EQ(Query(db, std::string{"select count(*) from "} + table + " where t_id=1"), (Rows{{"0"}})) << table;
    EXPECT_EQ(Query(db, "select count(*) from task_queue where t_id=2"), (Rows{{"1"}})) << "other tasks keep rows";
    ASSERT_EQ(m.task_list.ListCount(), 2);
    EXPECT_EQ(m.task_list.Cell(0, 0), "Beta");
    EXPECT_EQ(m.Current_task_id, -1);
    EXPECT_FALSE(m.Run_BTN.Enabled() || m.Edit_BTN.Enabled() || m.Del_BTN.Enabled());
}

class RunTest : public MainWindowTest
{
  protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        MakeDatabase(dir.path());
        MakeDirs(dir / "out");
    }
};

TEST_F(RunTest, RunQueuesAheadAndCopiesTheFolder)
{
    WriteFile(dir / "photos/a.jpg", "picture a");
    WriteFile(dir / "photos/sub/b.txt", "text b");
    AddTask(db, 1, "Photos", dir / "photos", dir / "out");
    Main &m = OpenMain();

    m.Run_BTN.SetEnabled(true);
    m.Run_BTN.Push(); // nothing selected
    EXPECT_FALSE(m.Run_BTN.Enabled()) << "Run without a selection disables itself";
    EXPECT_EQ(CountLog("%priority queued%"), 0);

    m.task_list.ClickCell(0, 0);
    m.Run_BTN.Push();
    EXPECT_EQ(Query(db, "select t_id,err_code from t_log where mesg like 'TID#1 priority queued at %'"),
              (Rows{{"1", "0"}}));
    EXPECT_EQ(m.MainTab.Value(), 1) << "the log page comes to the front";
    ASSERT_TRUE(WaitInLoop([&] { return CountLog("Total %") == 1 && !m.State_group.Visible(); }))
        << "the run must end with its totals line";
    EXPECT_EQ(ReadFile(dir / "out/photos/a.jpg"), "picture a");
    EXPECT_EQ(ReadFile(dir / "out/photos/sub/b.txt"), "text b");
    EXPECT_EQ(Query(db, "select count(*) from task_queue"), (Rows{{"0"}}));
}

TEST_F(RunTest, StopEndsTheRunAndRunWhileBusyAsksFirst)
{
    // Many 1 MiB blocks with their pauses: the run lasts long enough to be stopped.
    const std::string big = dir / "big/large.bin";
    WriteFile(big, "");
    std::filesystem::resize_file(big, 64ll << 20);
    AddTask(db, 1, "Big", dir / "big", dir / "out");
    AddTask(db, 2, "Other", dir / "big", dir / "out");
    Main &m = OpenMain();
    m.task_list.ClickCell(0, 0);
    m.Run_BTN.Push();
    ASSERT_TRUE(WaitInLoop([&] { return m.State_group.Visible(); })) << "the running-task panel must show";
    Screenshot(m, "main_window_running");

    m.task_list.ClickCell(1, 0);
    fw::DialogTestHook::Clear();
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    m.Run_BTN.Push();
    EXPECT_EQ(Shown(), Strings{"dialog:Are you sure to start the task: Other ?|"
                               "This task will be started right after current running task[Task: Big]!"});
    EXPECT_EQ(Query(db, "select count(*) from task_queue"), (Rows{{"0"}})) << "cancel queues nothing";

    m.Stop_now_BTN.Push();
    EXPECT_EQ(Query(db, "select t_id,err_code from t_log where mesg like 'Task: Big terminated by use at %'"),
              (Rows{{"1", "-1"}}));
    EXPECT_FALSE(m.State_group.Visible());
    EXPECT_FALSE(m.busy_wheel.Visible());
    EXPECT_EQ(m.hidden_tid.Text(), "0");
    EXPECT_EQ(m.Exec_thread.State(), fw::Thread::NotRunning);
    EXPECT_FALSE(Exists(dir / "out/big/large.bin")) << "no partial copy under the real name";
}

// An exception thrown inside a run is reported, and the run ends as a failed one: the panel goes,
// and Run queues and starts the next run without asking about a task that no longer runs.
TEST_F(RunTest, AnExceptionInsideARunLeavesThePanelHiddenAndRunWorking)
{
    WriteFile(dir / "photos/a.jpg", "picture a");
    AddTask(db, 1, "Photos", dir / "photos", dir / "out");
    struct Reset
    {
        ~Reset() { backup::SetFlushForTesting(nullptr); }
    } reset;
    backup::SetFlushForTesting([](int) -> int { throw std::runtime_error{"thrown inside the run"}; });
    Main &m = OpenMain();
    m.task_list.ClickCell(0, 0);
    fw::DialogTestHook::Clear();
    m.Run_BTN.Push();
    ASSERT_TRUE(WaitInLoop([&] { return CountLog("Total %") == 1 && m.Exec_thread.State() == fw::Thread::NotRunning; }))
        << "the run must end with its totals line";
    EXPECT_EQ(Shown(), Strings{"msgbox:An exception of class std::runtime_error was not handled. The application must "
                               "shut down.\nthrown inside the run"});
    EXPECT_FALSE(m.State_group.Visible()) << "the running-task panel is hidden";
    EXPECT_FALSE(m.State_task_name.Visible());
    EXPECT_FALSE(m.busy_wheel.Visible());
    EXPECT_EQ(m.hidden_tid.Text(), "0");
    EXPECT_EQ(CountLog("Task#1 backup failed at %"), 1);
    EXPECT_EQ(Query(db, "select last_state from task where t_id=1"), (Rows{{"Fail"}}));

    backup::SetFlushForTesting(nullptr);
    fw::DialogTestHook::Clear();
    m.Run_BTN.Push();
    EXPECT_EQ(Shown(), Strings{}) << "Run asks nothing: no task runs";
    ASSERT_TRUE(
        WaitInLoop([&] { return CountLog("Total %") == 2 && m.Exec_thread.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(CountLog("Task#1 backup successed at %"), 1);
    EXPECT_EQ(ReadFile(dir / "out/photos/a.jpg"), "picture a");
    EXPECT_FALSE(m.State_group.Visible());
}

} // namespace
