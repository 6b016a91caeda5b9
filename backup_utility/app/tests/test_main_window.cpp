// The main window of the backup program offscreen: its opening against present, missing and
// foreign database files, the schedule check timer, the task list with its markers and
// selection rules, and the Delete, Run and Stop buttons on real folders.
#include "App.h"
#include "CopyDurability.h"
#include "CopyEngine.h"
#include "Log_Module.h"
#include "Log_window.h"
#include "Main.h"
#include "MenuBar1.h"
#include "Schedule_window.h"
#include "TaskDatabase.h"
#include "add_task.h"
#include "event_count.h"
#include "modify_task.h"
#include "ui_test_support.h"

#include "fw/date.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>

#include <ctime>
#include <filesystem>
#include <functional>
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

// The "Log" page keeps the last lines of the session; every line stays in the database.
TEST_F(MainWindowTest, TheLogPageKeepsItsLastLines)
{
    MakeDatabase(dir.path());
    Main &m = OpenMain();
    constexpr int kMore = 25;
    for (int i = 0; i < Main::kLogPageLines + kMore; ++i)
        backup::Log_Module::add_log("line " + std::to_string(i), 0, 1);
    ASSERT_EQ(m.Log_list.ListCount(), Main::kLogPageLines);
    EXPECT_NE(m.Log_list.Cell(0, 0).find("[1] line " + std::to_string(kMore)), std::string::npos)
        << m.Log_list.Cell(0, 0);
    EXPECT_NE(
        m.Log_list.Cell(Main::kLogPageLines - 1, 0).find("[1] line " + std::to_string(Main::kLogPageLines + kMore - 1)),
        std::string::npos);
    EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=1"),
              (Rows{{std::to_string(Main::kLogPageLines + kMore)}}));
}

// What lies at the database's name when the program starts: a missing or empty file is offered
// for creation, and once made the program works (a task can be added); a file that is not the
// program's database is named and left exactly as it was, with nothing left beside it.
TEST_F(MainWindowTest, DatabaseFileThatIsMissingEmptyOrNotTheProgramsOwn)
{
    struct Case
    {
        const char *what;
        std::function<void()> make;
        int answer;
        std::string question; // "" when none is asked
        bool opens;
        std::string lastMessage; // how the last message begins
    };
    const std::string asked = "|Do you want to create an new one?";
    const Case cases[]{
        {"missing, declined", [] {}, fw::MessageDialog::CancelPressed, "DB file [" + db + "] not found!" + asked, false,
         "DB file [" + db + "] not found!"},
        {"missing, created", [] {}, fw::MessageDialog::ActionPressed, "DB file [" + db + "] not found!" + asked, true,
         "DB file create successed!"},
        {"empty, declined", [&] { WriteFile(db, ""); }, fw::MessageDialog::CancelPressed,
         "DB file [" + db + "] is empty!" + asked, false, "DB file [" + db + "] is empty: "},
        {"empty, created", [&] { WriteFile(db, ""); }, fw::MessageDialog::ActionPressed,
         "DB file [" + db + "] is empty!" + asked, true, "DB file create successed!"},
        {"not a database", [&] { WriteFile(db, "my thesis, chapter 1\n"); }, fw::MessageDialog::ActionPressed, "",
         false, "DB file [" + db + "] is not a database: "},
        {"another program's database",
         [&] { Exec(db, "pragma journal_mode=wal; create table notes(t text); insert into notes values('mine')"); },
         fw::MessageDialog::ActionPressed, "", false,
         "DB file [" + db + "] is not a task database of Backup Utility: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : List(dir.path()))
            std::filesystem::remove_all(dir / name);
        c.make();
        const auto before = FolderState(dir.path());
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::AnswerButton(c.answer);
        Main &m = Main::OpenWith(db);
        const Strings shown = Shown();
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[0], "beep:");
        if (!c.question.empty()) {
            EXPECT_EQ(shown[1], "dialog:" + c.question);
        } else
            EXPECT_EQ(shown.size(), 2u) << "a file that is there is not offered for creation";
        EXPECT_EQ(shown.back().rfind("msgbox:" + c.lastMessage, 0), 0u) << shown.back();
        EXPECT_EQ(m.Closed(), !c.opens);
        if (c.opens) {
            AddTaskThroughTheDialog(m, "Photos", "/photos", "/backup");
            EXPECT_EQ(Shown(), (Strings{"folder:Please select the source directory",
                                        "folder:Please select the destination directory"}))
                << "Add works, without an error";
            EXPECT_EQ(Query(db, "select t_name, t_src, t_dst from task"), (Rows{{"Photos", "/photos", "/backup"}}));
            ASSERT_EQ(m.task_list.ListCount(), 1);
        } else
            EXPECT_EQ(FolderState(dir.path()), before) << "the file must stay as it was, with nothing beside it";
        // A window closed by its own opening is gone before the next one opens (its end lets the
        // log go, which the next window has taken).
        if (m.Closed())
            ASSERT_TRUE(WaitDeleted(m));
        else
            CloseAllWindows();
    }
}

// The program's folder becomes read-only while the program runs (its file system mounted again
// read-only): from then on the log fails at every line and the check at every period. The user
// is told once, naming the folder and what to do, and no box comes back however long it lasts;
// once the folder can be written again, the program saves again. A second such spell later in the
// same run is told once again.
TEST_F(MainWindowTest, AFolderThatBecomesReadOnlyWhileTheProgramRunsIsToldOnce)
{
    MakeDatabase(dir.path());
    AddTask(db, 1, "Photos", dir / "photos", dir / "backup");
    FixClock(2026, 4, 5, 6, 7, 8);
    Main &m = OpenMain();
    // Due at every check from now on: each check queues it.
    Exec(db, "insert into schedule(t_id,weekday,start_hour) values(1," +
                 std::to_string(fw::Date::Now().DayOfWeek() - 1) + ",6)");
    fw::SetClockScale(0.001); // the quiet spell after an error box, 10 s, lasts 10 ms
    for (int spell = 1; spell <= 2; ++spell) {
        SCOPED_TRACE("read-only spell " + std::to_string(spell));
        fw::DialogTestHook::Clear();
        {
            const Immutable folder{dir.path()};
            const Immutable file{db};
            const Immutable wal{db + "-wal"};
            ASSERT_TRUE(folder.set() && file.set() && wal.set()) << "the file system here cannot make files immutable";
            for (int check = 0; check < 3; ++check) {
                m.check_timer_Action();
                backup::Log_Module::add_log("line " + std::to_string(check), 0, 0);
                backup::Log_Module::Flush();
                const double from = fw::Milliseconds();
                ASSERT_TRUE(
                    WaitInLoop([&] { return fw::Milliseconds() > from + backup::kRepeatQuietSeconds * 1000.0; }));
            }
            EXPECT_EQ(Shown(),
                      Strings{"msgbox:" + backup::CannotBeWrittenText(db,
                                                                      {"this user may not write in the "
                                                                       "folder [" +
                                                                       dir.path() + "] (Operation not permitted)"},
                                                                      false)});
            ASSERT_GT(m.Log_list.ListCount(), 0);
            const std::string last = m.Log_list.Cell(m.Log_list.ListCount() - 1, 0);
            EXPECT_NE(last.find("[0] line 2"), std::string::npos) << "the log still shows in the window: " << last;
        }
        m.check_timer_Action();
        const std::string after = "after spell " + std::to_string(spell);
        backup::Log_Module::add_log(after, 0, 0);
        backup::Log_Module::Flush();
        EXPECT_EQ(CountLog(after), 1) << "written again once the folder can be written";
        EXPECT_EQ(Shown().size(), 1u);
        // The run the check queued ends before the next spell (its task's source is missing).
        ASSERT_TRUE(WaitInLoop([&] { return m.ExecThread().State() == fw::Thread::NotRunning; }));
    }
    EXPECT_EQ(CountLog("TID#1 queued at %"), 1) << "the check queued the task once the folder could be written";
}

// While the database cannot be written (its -wal made read-only while the program runs), what the
// user does is not saved: after the one notice, Run, Add, Modify and Delete each say so, naming
// the file, the system's reason and what to do, in place of SQLite's bare "disk I/O error". The
// dialogs stay open with what was typed, and each action goes through once the file can be
// written again.
TEST_F(MainWindowTest, WhatTheUserDoesWhileTheDatabaseCannotBeWrittenIsToldWithTheFileAndTheReason)
{
    MakeDatabase(dir.path());
    AddTask(db, 1, "Photos", dir / "photos", dir / "backup");
    Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-03-01 10:00:00','an earlier run',0)");
    Main &m = OpenMain();
    m.check_timer.SetMode(fw::Timer::ModeOff); // no check of its own between the presses
    m.task_list.ClickCell(0, 0);
    ASSERT_EQ(m.Current_task_id, 1);
    ASSERT_TRUE(Exists(db + "-wal")) << "the program writes through its journal";
    const std::string reason = "this user may not write the file [" + db + "-wal] (Operation not permitted)";
    const auto told = [&](const std::string &shown, const std::string &notDone, const std::string &again) {
        EXPECT_EQ(shown.rfind(
                      "msgbox:" + notDone + ": the task database [" + db + "] cannot be written: " + reason + ".\n", 0),
                  0u)
            << shown;
        EXPECT_NE(shown.find("Let this user write that folder and the files in it"), std::string::npos) << shown;
        EXPECT_NE(shown.find(again), std::string::npos) << shown;
    };
    {
        const Immutable wal{db + "-wal"};
        ASSERT_TRUE(wal.set()) << "the file system here cannot make files immutable";
        fw::DialogTestHook::Clear();
        backup::Log_Module::add_log("a line in the spell", 0, 0);
        backup::Log_Module::Flush();
        ASSERT_EQ(Shown(), Strings{"msgbox:" + backup::CannotBeWrittenText(db, {reason}, false)}) << "the one notice";

        fw::DialogTestHook::Clear();
        m.Run_BTN.Push();
        Strings shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        told(shown[0], "The task [Photos] was not queued", "then press Run again");
        EXPECT_TRUE(Query(db, "select t_id from task_queue").empty());

        fw::DialogTestHook::Clear();
        Main::is_add_applied = true;
        backup::add_task &add = backup::add_task::Get();
        add.task_name_field.SetText("Music");
        add.src_field.SetText(dir / "music");
        add.dst_field.SetText(dir / "backup");
        add.Comment_field.SetText("typed with care");
        add.Apply_BTN.Push();
        shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        told(shown[0], "The task [Music] was not added", "then press Add again");
        EXPECT_FALSE(Main::is_add_applied);
        EXPECT_FALSE(add.Closed()) << "what was typed stays";
        EXPECT_EQ(add.Comment_field.Text(), "typed with care");

        fw::DialogTestHook::Clear();
        Main::is_modify_applied = true;
        backup::modify_task::t_id = 1;
        backup::modify_task &modify = backup::modify_task::Get();
        modify.task_name_field.SetText("Photos of 2026");
        modify.Apply_BTN.Push();
        shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        told(shown[0], "The task [Photos of 2026] was not saved", "then press Modify again");
        EXPECT_FALSE(Main::is_modify_applied);
        EXPECT_FALSE(modify.Closed()) << "what was typed stays";
        EXPECT_EQ(modify.task_name_field.Text(), "Photos of 2026");

        fw::DialogTestHook::Clear();
        fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
        m.Del_BTN.Push();
        shown = Shown();
        ASSERT_EQ(shown.size(), 2u) << "the question, then what happened";
        told(shown[1], "The task [Photos] was not deleted", "then press Delete again");
        EXPECT_EQ(m.task_list.ListCount(), 1) << "the task stays listed";

        fw::DialogTestHook::Clear();
        Main::is_schedule_applied = true;
        backup::Schedule_window::t_id = 1;
        backup::Schedule_window &schedule = backup::Schedule_window::Get();
        schedule.month_day_select.ClickCell(0, 8);
        schedule.hour_select.ClickCell(0, 9);
        schedule.Apply_BTN.Push();
        shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        told(shown[0], "The schedule of task [Photos] was not saved", "then press Apply again");
        EXPECT_FALSE(Main::is_schedule_applied);
        EXPECT_FALSE(schedule.Closed()) << "the days and hours chosen stay";

        fw::DialogTestHook::Clear();
        backup::Log_window::t_id = 1;
        backup::Log_window &log = backup::Log_window::Get();
        const int lines = log.Log_list.ListCount();
        ASSERT_GT(lines, 0);
        fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
        log.clear_btn.Push();
        shown = Shown();
        ASSERT_EQ(shown.size(), 2u) << "the question, then what happened";
        told(shown[1], "The log of task [Photos] was not cleared", "then press Clear again");
        EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=1"), (Rows{{std::to_string(lines)}}));
        log.Close();

        add.Apply_BTN.Push();
        modify.Apply_BTN.Push();
        EXPECT_FALSE(add.Closed());
        EXPECT_FALSE(modify.Closed());
    }
    // The file can be written again: each press goes through.
    fw::DialogTestHook::Clear();
    backup::add_task &add = *backup::add_task::Peek();
    add.Apply_BTN.Push();
    EXPECT_TRUE(Main::is_add_applied);
    EXPECT_TRUE(add.Closed());
    backup::modify_task &modify = *backup::modify_task::Peek();
    modify.Apply_BTN.Push();
    EXPECT_TRUE(Main::is_modify_applied);
    EXPECT_TRUE(modify.Closed());
    backup::Schedule_window &schedule = *backup::Schedule_window::Peek();
    schedule.Apply_BTN.Push();
    EXPECT_TRUE(Main::is_schedule_applied);
    EXPECT_TRUE(schedule.Closed());
    EXPECT_EQ(Query(db, "select t_id, monthday, start_hour from schedule"), (Rows{{"1", "8", "9"}}));
    EXPECT_EQ(Query(db, "select t_name, comments from task order by t_id"),
              (Rows{{"Photos of 2026", ""}, {"Music", "typed with care"}}));
    EXPECT_TRUE(Shown().empty()) << Shown().front();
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

// Whether a task has a schedule and log lines is asked of the database, whatever the log's size:
// the markers agree with the rows there are, and filling the list reads no log line.
TEST_F(TaskListTest, MarkersComeFromTheDatabaseWithoutReadingTheLines)
{
    Main &m = OpenMain();
    const struct
    {
        int id;
        const char *name;
        int lines;
        bool scheduled;
    } added[]{
        {4, "Long log", 3000, false},
        {5, "Long log, scheduled", 1200, true},
        {6, "Cleared", 0, true},
        {7, "Lines of no task only", 0, false},
    };
    for (const auto &t : added) {
        AddTask(db, t.id, t.name);
        if (t.lines > 0)
            Exec(db, "with recursive n(i) as (select 1 union all select i+1 from n where i<" + std::to_string(t.lines) +
                         ") insert into t_log(t_id,log_time,mesg,err_code) select " + std::to_string(t.id) +
                         ",'2026-01-01 00:00:00','line '||i,0 from n");
        if (t.scheduled)
            Exec(db, "insert into schedule(t_id,monthday,start_hour) values(" + std::to_string(t.id) + ",3,4)");
    }
    Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(0,'2026-01-01 00:00:00','no task',0)");

    m.MainTab.SetValue(1);
    RowsRead read{*m.target_db};
    m.MainTab.SetValue(0); // back to the tasks: the list is filled again
    ASSERT_EQ(m.task_list.ListCount(), 7);
    EXPECT_LE(read.rows, 3 * 7) << "a task row and at most a row per marker for each of the 7 tasks";
    for (int r = 0; r < m.task_list.ListCount(); ++r) {
        const std::string id = m.task_list.Cell(r, 5);
        const bool lines = Query(db, "select count(*) from t_log where t_id=" + id) != Rows{{"0"}};
        const bool schedule = Query(db, "select count(*) from schedule where t_id=" + id) != Rows{{"0"}};
        EXPECT_EQ(m.task_list.Cell(r, 4), lines ? "   View" : "   None") << m.task_list.Cell(r, 0);
        EXPECT_EQ(m.task_list.Cell(r, 3), schedule ? "   Auto" : "   Manual") << m.task_list.Cell(r, 0);
    }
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
    // A folder with one file of 64 blocks, each followed by its 50 ms pause: a run of it lasts
    // seconds, and the worker goes on only when the main thread gives way, so what a test does
    // once it has seen the run under way happens during the run.
    std::string BigSource()
    {
        const std::string big = dir / "big/large.bin";
        WriteFile(big, "");
        std::filesystem::resize_file(big, 64ll << 20);
        return dir / "big";
    }
    // Runs the task of list row `row` with the Run button and waits until its copy is under way.
    static bool RunUnderWay(Main &m, int row)
    {
        m.task_list.ClickCell(row, 0);
        const std::string id = m.task_list.Cell(row, 5);
        m.Run_BTN.Push();
        return WaitInLoop(
            [&] { return m.State_group.Visible() && m.hidden_tid.Text() == id && m.File_progress.Value() > 0; });
    }
    // Runs the task of list row `row` with the Run button and waits until the worker has ended.
    void RunToEnd(Main &m, int row)
    {
        const long long before = CountLog("Total %");
        m.task_list.ClickCell(row, 0);
        m.Run_BTN.Push();
        ASSERT_TRUE(WaitInLoop(
            [&] { return CountLog("Total %") > before && m.Exec_thread.State() == fw::Thread::NotRunning; }, 60000))
            << "the run did not end";
    }
    // Log messages from the worker's start on, as "t_id|message" with the times cut off.
    Strings RunLines()
    {
        Strings out;
        bool started = false;
        for (const auto &r : Query(db, "select t_id, mesg from t_log order by rowid")) {
            started = started || r[1] == "Exec_Thread starting";
            if (!started)
                continue;
            const auto at = r[1].find(" at ");
            out.push_back(r[0] + "|" + (at == std::string::npos ? r[1] : r[1].substr(0, at + 4) + "T"));
        }
        return out;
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

// A database of an earlier version whose two tasks copy into one folder: both stay listed. The task
// of the lower id keeps the folder: the other one's runs fail with a line naming it and copy
// nothing, before and after a run of the first, until it is changed, and it cannot be modified
// without another copy folder. The first keeps its paths and is modified as ever.
TEST_F(RunTest, TasksOfAnEarlierVersionSharingACopyFolderStayListedAndOnlyTheFirstCopiesThere)
{
    const std::string alice = dir / "alice/Documents", bob = dir / "bob/Documents", out = dir / "out";
    WriteFile(alice + "/y.txt", "alice y");
    WriteFile(bob + "/y.txt", "bob y");
    WriteFile(bob + "/z.txt", "bob z");
    AddTask(db, 1, "Alice", alice, out);
    AddTask(db, 2, "Bob", bob, out);
    Main &m = OpenMain();
    m.check_timer.SetMode(fw::Timer::ModeOff);
    ASSERT_EQ(m.task_list.ListCount(), 2);
    ASSERT_EQ(m.task_list.Cell(1, 0), "Bob");
    const Strings bobsRun{"0|Exec_Thread starting",
                          "2|Output folder[" + out + "/Documents] holds the copy of [" + alice +
                              "] of task#1 [Alice]: two tasks cannot share a copy folder, nothing copied. Choose "
                              "another destination folder for one of them",
                          "2|Task#2 backup failed at T",
                          "2|Total 0.00 Bytes transfered, 0 files success, 0 files failed, 0 files skipped",
                          "0|Exec_Thread stopped"};
    const Strings alicesCopy{"Documents/", "Documents/y.txt=alice y"};
    const struct
    {
        int row;
        Strings copies; // in out afterwards
    } runs[]{{1, {}}, {0, alicesCopy}, {1, alicesCopy}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.row == 1 ? "Bob's task" : "Alice's task");
        Exec(db, "delete from t_log");
        RunToEnd(m, run.row);
        if (run.row == 1)
            EXPECT_EQ(RunLines(), bobsRun);
        else
            EXPECT_EQ(Query(db, "select last_state from task where t_id=1"), (Rows{{"Success"}}));
        EXPECT_EQ(enginetest::Tree(out), run.copies);
    }

    const auto modify = [&](int row, const std::string &comment) {
        m.task_list.ClickCell(row, 0);
        Strings shown;
        WhenShown<backup::modify_task>([&](backup::modify_task &d) {
            d.Comment_field.SetText(comment);
            fw::DialogTestHook::Clear();
            d.Apply_BTN.Push();
            shown = Shown();
            if (!d.Closed())
                d.Cancel_BTN.Push();
        });
        m.Edit_BTN.Push();
        return shown;
    };
    EXPECT_EQ(modify(1, "Bob's comment"),
              Strings{"msgbox:The copy of [" + bob + "] would go to [" + out +
                      "/Documents], where the task \"Alice\" keeps its copy of [" + alice +
                      "].\nTwo tasks cannot share a copy folder: choose another destination folder, or a source "
                      "folder of another name."});
    EXPECT_EQ(modify(0, "Alice's comment"), Strings{});
    EXPECT_EQ(Query(db, "select comments from task order by t_id"), (Rows{{"Alice's comment"}, {""}}));
    EXPECT_EQ(m.task_list.ListCount(), 2);
}

TEST_F(RunTest, StopEndsTheRunAndRunWhileBusyAsksFirst)
{
    AddTask(db, 1, "Big", BigSource(), dir / "out");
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

// A run queued while another one runs ("started right after current running task") is taken up
// by the same worker as soon as that one ends, without waiting for a check.
TEST_F(RunTest, ARunQueuedDuringAnotherStartsWhenItEnds)
{
    WriteFile(dir / "small/a.txt", "a");
    AddTask(db, 1, "Big", BigSource(), dir / "out");
    AddTask(db, 2, "Small", dir / "small", dir / "out");
    Main &m = OpenMain();
    m.check_timer.SetMode(fw::Timer::ModeOff); // no check restarts the worker: only the running one can
    ASSERT_TRUE(RunUnderWay(m, 0));
    m.task_list.ClickCell(1, 0);
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    m.Run_BTN.Push();
    ASSERT_EQ(Query(db, "select t_id from task_queue"), (Rows{{"2"}})) << "queued behind the running task";

    ASSERT_TRUE(WaitInLoop(
        [&] {
            return CountLog("Task#1 backup successed at %") == 1 && m.Exec_thread.State() == fw::Thread::NotRunning;
        },
        60000));
    EXPECT_EQ(RunLines(), (Strings{
                              "0|Exec_Thread starting",
                              "2|TID#2 priority queued at T",
                              "1|Task#1 backup successed at T",
                              "1|Total 64.00 MB transfered, 1 files success, 0 files failed, 0 files skipped",
                              "2|Task#2 backup successed at T",
                              "2|Total 1.00 Bytes transfered, 1 files success, 0 files failed, 0 files skipped",
                              "0|Exec_Thread stopped",
                          }));
    EXPECT_EQ(ReadFile(dir / "out/small/a.txt"), "a");
    EXPECT_TRUE(Query(db, "select * from task_queue").empty());
}

// Deleting the task that runs says so, and stops the run before the task's rows go; the runs that
// waited behind it start. Nothing of the deleted task is left, so the next task given its id shows
// none of its lines.
TEST_F(RunTest, DeleteDuringARunStopsItFirstAndLeavesNothingUnderItsId)
{
    WriteFile(dir / "small/a.txt", "a");
    AddTask(db, 1, "Small", dir / "small", dir / "out");
    AddTask(db, 2, "Big", BigSource(), dir / "out");
    Main &m = OpenMain();
    m.check_timer.SetMode(fw::Timer::ModeOff);
    ASSERT_EQ(m.task_list.Cell(0, 0), "Big");
    ASSERT_TRUE(RunUnderWay(m, 0));
    m.task_list.ClickCell(1, 0);
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    m.Run_BTN.Push(); // Small waits behind Big

    m.task_list.ClickCell(0, 0);
    fw::DialogTestHook::Clear();
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    m.Del_BTN.Push();
    EXPECT_EQ(Shown(), Strings{"dialog:Are you sure to delete task: Big ?|This task is running: its run will be "
                               "stopped first. This operation will also delete related schedules and log datas!"});
    EXPECT_EQ(m.hidden_tid.Text(), "2") << "declined: the run goes on";

    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    m.Del_BTN.Push();
    EXPECT_NE(m.hidden_tid.Text(), "2") << "the run is stopped at once";
    ASSERT_TRUE(WaitInLoop(
        [&] {
            return CountLog("Task#1 backup successed at %") == 1 && m.Exec_thread.State() == fw::Thread::NotRunning;
        },
        60000))
        << "the run waiting behind the deleted task must start";
    EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=2"), (Rows{{"0"}})) << "no line of the deleted task";
    EXPECT_EQ(Query(db, "select t_id, err_code from t_log where mesg like "
                        "'Task: Big was deleted while it ran: its run was stopped at %'"),
              (Rows{{"0", "-1"}}));
    EXPECT_FALSE(Exists(dir / "out/big/large.bin")) << "the stopped copy never took its place";
    EXPECT_EQ(ReadFile(dir / "out/small/a.txt"), "a");
    ASSERT_EQ(m.task_list.ListCount(), 1);

    backup::add_task &d = backup::add_task::Get();
    d.task_name_field.SetText("New");
    d.src_field.SetText(dir / "big");
    d.dst_field.SetText(dir / "out");
    d.Apply_BTN.Push();
    EXPECT_EQ(Query(db, "select t_id from task where t_name='New'"), (Rows{{"2"}}))
        << "nothing of task 2 is left, so its id is free";
    EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=2"), (Rows{{"0"}})) << "the new task's log is empty";
}

// A task that backed up to a drive goes: deleted, or lost with its database, which is restored from
// a copy made before the task was added. A new task whose source folder has the same name is then
// made for the same destination: two drives used in turn under one mount point (two folders
// moved in turn onto the task's destination). The drive the old task wrote to holds its copies,
// of the same lengths as the new task's files and newer than them. The new task goes by runs of
// its own only: its second run, the first to that drive, copies every file.
TEST_F(RunTest, ANewTaskNeverGoesByTheRunsOfATaskThatIsGone)
{
    const std::string nas = dir / "nas", saved = dir / "saved.db", runs = dir / "backup_utility.runs";
    std::filesystem::copy_file(db, saved);
    const struct
    {
        const char *what;
        std::function<Main &(Main &)> removeOldTask;
    } ways[]{
        {"the old task deleted",
         [&](Main &m) -> Main & {
             m.task_list.ClickCell(0, 0);
             fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
             m.Del_BTN.Push();
             EXPECT_EQ(ReadFile(runs), "") << "the record keeps runs of a deleted task";
             return m;
         }},
        {"the database restored from a copy made before the old task was added",
         [&](Main &) -> Main & {
             CloseAllWindows();
             std::filesystem::copy_file(saved, db, std::filesystem::copy_options::overwrite_existing);
             return OpenMain();
         }},
    };
    int hours = 0; // the runs come an hour apart, all after the files were made
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        CloseAllWindows();
        std::filesystem::copy_file(saved, db, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(runs);
        std::filesystem::remove_all(dir / "old");
        std::filesystem::remove_all(dir / "new");
        for (const char *folder : {"nas", "driveA", "driveB"})
            std::filesystem::remove_all(dir / folder);
        WriteFile(dir / "old/S/f.txt", "deleted task's");
        WriteFile(dir / "new/S/f.txt", "the new task's");
        MakeDirs(dir / "driveA");
        MakeDirs(dir / "driveB");
        std::string mounted;
        const auto use = [&](const std::string &drive) {
            if (!mounted.empty())
                std::filesystem::rename(nas, dir / mounted);
            std::filesystem::rename(dir / drive, nas);
            mounted = drive;
        };
        const auto runAnHourLater = [&](Main &m) {
            const std::int64_t ahead = 3600LL * ++hours;
            fw::SetNowForTesting([ahead] { return static_cast<std::int64_t>(std::time(nullptr)) + ahead; });
            RunToEnd(m, 0);
        };

        AddTask(db, 1, "Old", dir / "old/S", nas);
        Main *m = &OpenMain();
        m->check_timer.SetMode(fw::Timer::ModeOff);
        use("driveB");
        runAnHourLater(*m);
        ASSERT_EQ(ReadFile(nas + "/S/f.txt"), "deleted task's");
        m = &way.removeOldTask(*m);
        m->check_timer.SetMode(fw::Timer::ModeOff);
        ASSERT_EQ(m->task_list.ListCount(), 0);

        AddTaskThroughTheDialog(*m, "New", dir / "new/S", nas, true);
        ASSERT_EQ(m->task_list.ListCount(), 1) << "the task was not added";
        use("driveA");
        runAnHourLater(*m);
        use("driveB");
        runAnHourLater(*m);
        EXPECT_EQ(Query(db, "select last_state from task"), (Rows{{"Success"}}));
        EXPECT_EQ(ReadFile(nas + "/S/f.txt"), "the new task's")
            << "the new task's file was skipped by the run of the task that is gone";
    }
}

// Closing the window or choosing Quit (Cmd+Q) while a task runs asks first. Once the user agrees,
// the window's Close event finds the run still going: it logs the run as interrupted, as a
// termination signal does, marks the task's row so, and only then ends the worker.
TEST_F(RunTest, CloseAndQuitDuringARunAskFirstAndLogTheRunAsInterrupted)
{
    AddTask(db, 1, "Big", BigSource(), dir / "out");
    const struct
    {
        const char *what;
        std::function<void(Main &)> end;
    } ways[]{
        {"the close box", [](Main &m) { m.Widget()->close(); }},
        {"Quit",
         [](Main &m) {
             for (QAction *menu : m.Widget()->findChild<QMenuBar *>()->actions())
                 for (QAction *item : menu->menu()->actions())
                     if (item->text() == "Quit")
                         item->trigger();
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.what);
        Exec(db, "delete from t_log; update task set last_state='New'");
        backup::App app; // the program's own: the window switches quitting with its last window on
        Main &m = OpenMain();
        backup::MenuBar1().InstallInto(m);
        m.check_timer.SetMode(fw::Timer::ModeOff);
        ASSERT_TRUE(RunUnderWay(m, 0));

        fw::DialogTestHook::Clear();
        fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
        way.end(m);
        EXPECT_EQ(Shown(), Strings{"dialog:Are you sure to quit during the running task[Task: Big] ?|The backup will "
                                   "be interrupted, and its log will say so!"});
        EXPECT_FALSE(m.Closed());
        EXPECT_FALSE(app.Quitting());
        EXPECT_EQ(m.hidden_tid.Text(), "1") << "declined: the run goes on";

        const QPointer<QWidget> window{m.Widget()};
        fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
        way.end(m);
        EXPECT_TRUE(m.Closed());
        EXPECT_EQ(m.Exec_thread.State(), fw::Thread::NotRunning);
        EXPECT_EQ(Query(db, "select t_id, err_code from t_log where mesg like "
                            "'Task: Big interrupted, the program was ended at %'"),
                  (Rows{{"1", "-1"}}));
        EXPECT_EQ(Query(db, "select last_state from task"), (Rows{{"Interrupted"}}));
        EXPECT_EQ(CountLog("Task#1 backup%"), 0) << "the run has no result";
        EXPECT_FALSE(Exists(dir / "out/big/large.bin"));
        EXPECT_TRUE(WaitInLoop([&] { return app.Quitting() && window.isNull(); })) << "the program ends";
    }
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
