// backup_utility through its real main window: start-up, a task run from the Run button, the
// Delete button, the window's design, the routine table, the menu bar and the pictures.
#include "engine_test_support.h"

#include "App.h"
#include "Main.h"
#include "MenuBar1.h"
#include "Pictures.h"
#include "PluginRoutines.h"
#include "TaskDatabase.h"

#include "fw/dialogs.h"
#include "fw/window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QWidget>

#include <functional>
#include <map>
#include <stdexcept>

using namespace enginetest;
using backup::Main;

namespace {

// Collects column 0 of every row, top to bottom; an empty list gives an empty vector.
std::vector<std::string> listLines(const fw::ListBox &list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.ListCount(); ++i)
        out.push_back(list.Cell(i, 0));
    return out;
}

// Log list lines without their leading date-time text and with any time after " at " cut off.
std::vector<std::string> shape(const std::vector<std::string> &lines)
{
    // For example, "2026-12-13 09:30:00[0] Backup utility startup at 2026-12-13 09:30:00" becomes
    // "[0] Backup utility startup at T", so lines from a clock that moves still compare.
    std::vector<std::string> out;
    for (const auto &l : lines) {
        // The first 19 characters are the "YYYY-MM-DD hh:mm:ss" prefix; a line of 19 characters or
        // fewer is kept whole.
        std::string s = l.size() > 19 ? l.substr(19) : l;
        // Only the first " at " counts, so a message holding " at " earlier would be cut there
        // too; a line without one is kept unchanged.
        const auto at = s.find(" at ");
        out.push_back(at == std::string::npos ? s : s.substr(0, at + 4) + "T");
    }
    return out;
}

// The engine's set-up, with the window's dialogs answered by script.
void StartWithScriptedDialogs(double clockScale = 0.001)
{
    // The default scale of 0.001 runs the framework clock so that, as the Run test notes, the 60 s
    // check comes every 60 ms.
    StartFramework(clockScale);
    // Install comes before Clear so that Shown() starts empty and each test can count its boxes
    // from index 0.
    fw::DialogTestHook::Install();
    fw::DialogTestHook::Clear();
}

// Each test gets a fresh temporary folder as the program folder and its own App, so
// backup_utility.db is looked for in that folder.
class BackupApp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartWithScriptedDialogs(0.001);
        UseProgramFolder(dir.path());
    }
    // Closes the main window only if a test opened one, then runs pending events so its Close
    // handling finishes before the folder and the App are destroyed.
    void TearDown() override
    {
        if (Main *w = Main::Peek())
            w->Close();
        fw::DoEvents();
    }
    // dir is declared before app, so it is built first and removed after app is gone.
    TempDir dir;
    backup::App app;
};

// With no database in the folder, start-up must beep, ask whether to create one, create it, say
// so, and log its two lines once.
TEST_F(BackupApp, StartupCreatesTheDatabaseLogsAndChecksOnce)
{
    // A fixed clock makes both time texts in each log line come out exactly as 2026-12-13
    // 09:30:00.
    fw::SetNowForTesting([] { return fw::Date{2026, 12, 13, 9, 30, 0}.ToUnix(); });
    // The answer is queued before Get, because the question is asked while the window is being
    // made.
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    Main &w = Main::Get();
    ASSERT_FALSE(w.Closed());
    EXPECT_TRUE(w.Visible());
    EXPECT_TRUE(Exists(dir / "backup_utility.db"));
    // The window tells and asks with the framework's boxes: a beep, a caution question with
    // "OK" and a cancel button, and the success message.
    const auto &shown = fw::DialogTestHook::Shown();
    // Shown keeps the boxes in the order they came: beep, question, then the message box.
    ASSERT_EQ(shown.size(), 3u) << "beep, question, success message";
    EXPECT_EQ(shown[0].kind, fw::ShownDialog::BeepSound);
    EXPECT_EQ(shown[1].kind, fw::ShownDialog::Dialog);
    EXPECT_EQ(shown[1].text, "DB file [backup_utility.db] not found!");
    EXPECT_EQ(shown[1].explanation, "Do you want to create an new one?");
    EXPECT_EQ(shown[1].icon, fw::MessageDialog::GraphicCaution);
    EXPECT_EQ(shown[1].actionCaption, "OK");
    EXPECT_TRUE(shown[1].cancelVisible);
    EXPECT_FALSE(shown[1].alternateVisible);
    EXPECT_EQ(shown[2].kind, fw::ShownDialog::Box);
    EXPECT_EQ(shown[2].text, "DB file create successed!");
    // The check timer has not fired yet, so exactly one "No task need to queue" line is listed.
    EXPECT_EQ(listLines(w.Log_list),
              (std::vector<std::string>{"2026-12-13 09:30:00[0] Backup utility startup at 2026-12-13 09:30:00",
                                        "2026-12-13 09:30:00[0] No task need to queue at 2026-12-13 09:30:00"}));
    EXPECT_EQ(w.Logo_text.Text(), "Backup Utility");
    EXPECT_EQ(w.version_text.Text(), "Version: " + app.ShortVersion());
    EXPECT_EQ(w.Logo_text.Height(), 30);
    EXPECT_EQ(w.Logo_back.Height(), 30);
    EXPECT_TRUE(app.AutoQuit());
    EXPECT_EQ(w.Current_task_id, -1);
    EXPECT_EQ(w.Current_selection, -1);
    // No task is selected yet (Current_task_id and Current_selection are -1), so only Add is
    // usable.
    EXPECT_TRUE(w.Add_BTN.Enabled());
    for (fw::Control *c : {static_cast<fw::Control *>(&w.Edit_BTN), static_cast<fw::Control *>(&w.Run_BTN),
                           static_cast<fw::Control *>(&w.Del_BTN)})
        EXPECT_FALSE(c->Enabled()) << c->Name << " must start disabled";
    for (fw::Control *c : {static_cast<fw::Control *>(&w.State_group), static_cast<fw::Control *>(&w.State_task_name),
                           static_cast<fw::Control *>(&w.busy_wheel)})
        EXPECT_FALSE(c->Visible()) << c->Name << " must be hidden until a task runs";
    // The check repeats every 60000 ms on the framework clock.
    EXPECT_EQ(w.check_timer.Mode(), fw::Timer::ModeMultiple);
    EXPECT_EQ(w.check_timer.Period(), 60000);
    EXPECT_EQ(w.task_list.ColumnCount(), 6);
    EXPECT_EQ(w.task_list.Heading(5), "        Task ID");
}

// Cancelling the create question closes the window before it shows, and Run still ends with 0 and
// writes no file.
TEST_F(BackupApp, DeclinedDatabaseEndsTheProgramWithCodeZero)
{
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    Main &w = Main::Get();
    EXPECT_TRUE(w.Closed());
    EXPECT_FALSE(w.Visible());
    EXPECT_TRUE(app.Quitting());
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(Exists(dir / "backup_utility.db"));
}

// The program writes its database all the time: in a folder this user may not write it says so
// once, naming the folder and what to do, and quits with code 0 before its window shows, leaving
// the folder as it was.
TEST_F(BackupApp, ADatabaseThatCannotBeWrittenIsToldOnceAndTheProgramQuits)
{
    // The database exists beforehand, so the failure hit is writing it, not creating it.
    MakeDatabase(dir.path());
    const auto before = FolderState(dir.path());
    {
        // The block limits frozen's lifetime, and the folder state is compared only after the
        // block ends.
        const Immutable frozen{dir.path()};
        // ASSERT ends the test where the file system refuses the flag, instead of reporting a
        // misleading result.
        ASSERT_TRUE(frozen.set()) << "the file system here cannot make a folder immutable";
        Main &w = Main::Get();
        EXPECT_TRUE(w.Closed());
        EXPECT_FALSE(w.Visible());
        EXPECT_TRUE(app.Quitting());
        EXPECT_EQ(app.Run(), 0);
    }
    const auto &shown = fw::DialogTestHook::Shown();
    // A single message: the write failure is not reported a second time.
    ASSERT_EQ(shown.size(), 2u) << "a beep and one message";
    EXPECT_EQ(shown[0].kind, fw::ShownDialog::BeepSound);
    EXPECT_EQ(shown[1].text,
              backup::CannotBeWrittenText(
                  "backup_utility.db",
                  {"this user may not write in the folder [" + dir.path() + "] (Operation not permitted)"}, true));
    // The folder is compared with its state from before the program ran: the program left nothing
    // in it.
    EXPECT_EQ(FolderState(dir.path()), before);
}

// Two tasks share one source and destination; only task 1 has "*.tmp" excluded. The file names
// hold an apostrophe and a space, so paths go through quoting.
class BackupAppWithTask : public BackupApp
{
  protected:
    void SetUp() override
    {
        BackupApp::SetUp();
        db = MakeDatabase(dir.path());
        MakeDirs(src + "/inner folder");
        WriteFile(src + "/a.txt", "aaa");
        WriteFile(src + "/inner folder/b's.txt", std::string(3000, 'b'));
        WriteFile(src + "/skip.tmp", "tmp");
        MakeDirs(dst);
        AddTask(db, 1, "Bob's Files", src, dst, false, "*.tmp");
        AddTask(db, 2, "another", src, dst);
    }
    // Selects a task as a click on its name does.
    void select(Main &w, const std::string &name)
    {
        // Rows are matched on the name in column 0, and that cell is clicked; ADD_FAILURE records
        // a failure and lets the test go on.
        for (int row = 0; row < w.task_list.ListCount(); ++row) {
            if (w.task_list.Cell(row, 0) == name) {
                w.task_list.ClickCell(row, 0);
                return;
            }
        }
        ADD_FAILURE() << name << " is not listed";
    }
    std::string db;
    std::string src = dir / "Bob's Files";
    std::string dst = dir / "backup target";
};

TEST_F(BackupAppWithTask, RunButtonCopiesTheTreeWithItsLogLines)
{
    Main &w = Main::Get();
    ASSERT_EQ(w.task_list.ListCount(), 2);
    // Both tasks are listed, "Bob's Files" ahead of "another".
    EXPECT_EQ(listLines(w.task_list), (std::vector<std::string>{"Bob's Files", "another"})) << "in name order";
    // On the test clock the 60 s check would come every 60 ms and add its lines to the run's.
    w.check_timer.SetMode(fw::Timer::ModeOff);
    select(w, "Bob's Files");
    EXPECT_EQ(w.Current_task_id, 1);
    ASSERT_TRUE(w.Run_BTN.Enabled());
    w.Run_BTN.Push();
    EXPECT_EQ(w.MainTab.Value(), 1) << "the Log page comes to the front";
    // Waits in the event loop for up to 20000 while the log fills: the thread must have stopped
    // and the last line must read "Exec_Thread stopped".
    ASSERT_TRUE(WaitInLoop(
        [&] {
            return w.Exec_thread.State() == fw::Thread::NotRunning && w.Log_list.ListCount() > 0 &&
                   w.Log_list.Cell(w.Log_list.ListCount() - 1, 0).find("Exec_Thread stopped") != std::string::npos;
        },
        20000));

    // The copy sits in a folder named after the source folder, and skip.tmp is missing, which is
    // the exclusion taking effect.
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"Bob's Files/", "Bob's Files/a.txt=aaa", "Bob's Files/inner folder/",
                                                   "Bob's Files/inner folder/b's.txt=" + std::string(3000, 'b')}));
    // The total is 3 + 3000 = 3003 bytes, and 3003 / 1024 = 2.93 KB; a.txt and b's.txt are the 2
    // files copied, and skip.tmp is the 1 skipped.
    EXPECT_EQ(shape(listLines(w.Log_list)),
              (std::vector<std::string>{
                  "[0] Backup utility startup at T",
                  "[0] No task need to queue at T",
                  "[1] TID#1 priority queued at T",
                  "[0] Exec_Thread starting",
                  "[1] Source file[" + src + "/skip.tmp] in excluded extensions list, skipped",
                  "[1] Task#1 backup successed at T",
                  "[1] Total 2.93 KB transfered, 2 files success, 0 files failed, 1 files skipped",
                  "[0] Exec_Thread stopped",
              }));
    // There are eight list lines above, and t_log must hold the same count.
    EXPECT_EQ(Query(db, "select count(*) from t_log").at(0).at(0), "8") << "every list line is a stored row";
    EXPECT_EQ(Query(db, "select last_state from task where t_id=1"), (Rows{{"Success"}}));
    EXPECT_FALSE(w.State_group.Visible());
    // After the run the hidden task id is back to "0" and the progress bar reads 100.
    EXPECT_EQ(w.hidden_tid.Text(), "0");
    EXPECT_EQ(w.File_progress.Value(), 100);
}

TEST_F(BackupAppWithTask, DeleteButtonRemovesTheSelectedTask)
{
    Main &w = Main::Get();
    select(w, "Bob's Files");
    // "OK" is queued before Push, because the confirmation comes up inside the press.
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    w.Del_BTN.Push();
    EXPECT_EQ(fw::DialogTestHook::Shown().back().text, "Are you sure to delete task: Bob's Files ?");
    EXPECT_EQ(listLines(w.task_list), std::vector<std::string>{"another"});
    EXPECT_EQ(Query(db, "select t_id from task"), (Rows{{"2"}}));
    // Once the row is gone nothing is selected, so every button that needs a task is disabled
    // again.
    EXPECT_FALSE(w.Del_BTN.Enabled());
    EXPECT_FALSE(w.Run_BTN.Enabled());
    EXPECT_FALSE(w.Edit_BTN.Enabled());
}

TEST_F(BackupAppWithTask, MissingCopyRoutinesFailTheTaskInsteadOfCalling)
{
    Main &w = Main::Get();
    // Slot 57 is emptied so that the run finds the copy routines incomplete.
    backup::ClearPluginSlotForTesting(57); // ReadBlock
    select(w, "Bob's Files");
    w.Run_BTN.Push();
    const bool ended = WaitInLoop([&] { return w.Exec_thread.State() == fw::Thread::NotRunning; }, 20000);
    // The routines are bound again before the ASSERT, so a wait that timed out still leaves the
    // slot bound for the tests that follow.
    backup::BindPluginRoutines();
    ASSERT_TRUE(ended);
    const auto lines = shape(listLines(w.Log_list));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[1] File copy routines of the plug-ins are missing, task not run"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[1] Task#1 backup failed at T"), lines.end());
    // The task fails before copying, so the destination stays empty.
    EXPECT_TRUE(List(dst).empty());
}

TEST_F(BackupApp, WindowDesign)
{
    MakeDatabase(dir.path());
    Main &w = Main::Get();
    EXPECT_EQ(w.Title(), "Backup Utility");
    EXPECT_EQ(w.Width(), 700);
    EXPECT_EQ(w.Height(), 441);
    const struct
    {
        fw::Control &c;
        int left, top, width, height;
    } places[] = {
        {w.MainTab, 23, 41, 651, 380},      {w.task_list, 43, 98, 614, 267},   {w.Add_BTN, 295, 384, 60, 22},
        {w.Edit_BTN, 380, 384, 60, 22},     {w.Run_BTN, 552, 384, 60, 22},     {w.Del_BTN, 463, 384, 60, 22},
        {w.Log_list, 38, 83, 624, 258},     {w.State_group, 37, 346, 625, 75}, {w.File_progress, 43, 394, 613, 20},
        {w.Stop_now_BTN, 295, 346, 96, 17}, {w.busy_wheel, 630, 8, 32, 36},    {w.version_text, 580, 41, 100, 20},
    };
    // Each control is checked on its own four values, and the failure message names the control by
    // its Name.
    for (const auto &p : places) {
        EXPECT_EQ(p.c.Left(), p.left) << p.c.Name;
        EXPECT_EQ(p.c.Top(), p.top) << p.c.Name;
        EXPECT_EQ(p.c.Width(), p.width) << p.c.Name;
        EXPECT_EQ(p.c.Height(), p.height) << p.c.Name;
    }
    EXPECT_EQ(w.Exec_thread.Priority, 10);
    EXPECT_EQ(w.busy_wheel.HelpTag(), "Task #1 is running\rCompleted files:\rCompleted MB:");
    EXPECT_FALSE(w.hidden_tid.Visible());
    EXPECT_EQ(w.Stop_now_BTN.Caption(), "Stop");
    EXPECT_EQ(w.Edit_BTN.Caption(), "Modify");

    // The banner is white over the whole canvas, also after its height changed.
    QImage img{w.Logo_back.Width(), w.Logo_back.Height(), QImage::Format_RGB32};
    img.fill(Qt::black);
    QPainter g{&img};
    w.Logo_back_Paint(g);
    g.end();
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), qRgb(255, 255, 255));

    // Minimising and restoring must leave the window shown.
    w.Minimize();
    w.Restore();
    EXPECT_TRUE(w.Visible());
    w.Close();
    EXPECT_FALSE(w.target_db->IsConnected()) << "closing the window closes its connection";
}

TEST(BackupStartup, RoutineTableMenuBarAndPictures)
{
    StartWithScriptedDialogs();
    const auto &names = backup::PluginRoutineNames();
    // 77 names in all; slot 0 is the placeholder "_".
    ASSERT_EQ(names.size(), 77u);
    EXPECT_STREQ(names[0], "_");
    const struct
    {
        int slot;
        const char *name;
    } fixed[] = {
        {38, "FolderItemInfo.__init"},
        {40, "FolderItemInfo.FolderItemInfo(f as FolderItem,whichInfoHint as Integer)"},
        {41, "FolderItemInfo.ContentModificationDate() as Date"},
        {46, "FolderItemInfo.Permissions() as UnixPermissions"},
        {50, "BigFileIO.BigFileIO(f as FolderItem,write as Boolean,buffer as MemoryBlock)"},
        {52, "BigFileIO.WriteBytes(Data as String, length as integer)"},
        {58, "BigFileIO.ReadLong as Integer"},
        {64, "BigFileIO.ReadPString as String"},
        {67, "BigFileIO.Bind(writer as IBlockWriter)"},
        {72, "BigFileIO.Length.Get"},
        {76, "BigFileIO.Buffer.Set"},
    };
    for (const auto &f : fixed)
        EXPECT_STREQ(names[static_cast<std::size_t>(f.slot)], f.name) << "slot " << f.slot;
    // Every slot from 38 through 76 must be bound; a failure names the unbound slot and its
    // routine.
    for (int slot = 38; slot <= 76; ++slot)
        EXPECT_TRUE(backup::PluginSlotBound(slot)) << "slot " << slot << " " << names[static_cast<std::size_t>(slot)];
    EXPECT_TRUE(backup::CopyRoutinesBound());

    const fw::MenuBar &bar = backup::MenuBar1();
    // MenuBar1 hands back the same object on every call.
    EXPECT_EQ(&bar, &backup::MenuBar1()) << "one menu bar for the program";
    ASSERT_EQ(bar.Menus.size(), 2u);
    EXPECT_EQ(bar.Menus[0]->Text, "&File");
    ASSERT_EQ(bar.Menus[0]->Children.size(), 1u);
    EXPECT_EQ(bar.Menus[0]->Children[0]->Text, "Quit");
    EXPECT_EQ(bar.Menus[0]->Children[0]->Shortcut, "Cmd+Q");
    EXPECT_EQ(bar.Menus[1]->Text, "&Edit");
    std::vector<std::string> edit;
    for (const auto &item : bar.Menus[1]->Children)
        edit.push_back(item->Text + "|" + item->Shortcut);
    // "-" entries are separators and carry no shortcut; Delete has no shortcut either.
    EXPECT_EQ(edit, (std::vector<std::string>{"&Undo|Cmd+Z", "-|", "Cu&t|Cmd+X", "&Copy|Cmd+C", "&Paste|Cmd+V",
                                              "&Delete|", "-|", "Select &All|Cmd+A"}));
    // The framework's quit and edit items, not handlers of the program's own.
    EXPECT_EQ(bar.Menus[0]->Children[0]->StandardRole, fw::MenuItem::RoleQuit);
    std::vector<int> roles;
    for (const auto &item : bar.Menus[1]->Children) {
        roles.push_back(item->StandardRole);
        // An empty Action with a standard role leaves the item to the framework, and AutoEnable
        // lets it enable the item.
        EXPECT_FALSE(item->Action) << item->Text << " must be left to the framework";
        EXPECT_TRUE(item->AutoEnable) << item->Text;
    }
    EXPECT_EQ(roles, (std::vector<int>{fw::MenuItem::RoleUndo, fw::MenuItem::RoleNone, fw::MenuItem::RoleCut,
                                       fw::MenuItem::RoleCopy, fw::MenuItem::RolePaste, fw::MenuItem::RoleClear,
                                       fw::MenuItem::RoleNone, fw::MenuItem::RoleSelectAll}));

    // "Cmd" is the platform's command key: here the keys are Ctrl plus the letter.
    fw::Window w{200, 100, "menus", false};
    bar.InstallInto(w);
    // The menu bar is searched for under the top-level widget of the plain window it was installed
    // into.
    auto *qbar = w.ContentWidget()->window()->findChild<QMenuBar *>();
    ASSERT_NE(qbar, nullptr);
    std::map<std::string, QKeySequence> keys;
    // Separators are skipped; the shortcut of each item is recorded under its text.
    for (QAction *menu : qbar->actions())
        if (menu->menu() != nullptr)
            for (QAction *item : menu->menu()->actions())
                if (!item->isSeparator())
                    keys[item->text().toStdString()] = item->shortcut();
    const std::pair<const char *, QKeySequence> expected[] = {
        {"Quit", QKeySequence{Qt::CTRL | Qt::Key_Q}},        {"&Undo", QKeySequence{Qt::CTRL | Qt::Key_Z}},
        {"Cu&t", QKeySequence{Qt::CTRL | Qt::Key_X}},        {"&Copy", QKeySequence{Qt::CTRL | Qt::Key_C}},
        {"&Paste", QKeySequence{Qt::CTRL | Qt::Key_V}},      {"&Delete", QKeySequence{}},
        {"Select &All", QKeySequence{Qt::CTRL | Qt::Key_A}},
    };
    for (const auto &[text, sequence] : expected) {
        // count is checked first, because keys[text] would insert an empty sequence for an item
        // that is missing.
        ASSERT_EQ(keys.count(text), 1u) << text;
        EXPECT_EQ(keys[text], sequence) << text << " has " << keys[text].toString().toStdString();
    }
    w.Close();

    // RegisterPictures must run before schedule(). Two calls must return the same pointer, and Log
    // must be a different picture.
    backup::RegisterPictures();
    const fw::Picture *first = backup::schedule();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, backup::schedule()) << "the picture is loaded once and kept";
    ASSERT_NE(backup::Log(), nullptr);
    EXPECT_NE(static_cast<const void *>(backup::Log()), static_cast<const void *>(first));
}

// An exception that leaves the start sequence or the event loop goes to the framework's report:
// the user is told which exception it was, and the program ends with the runtime's code 0.
TEST(BackupStartup, AnExceptionThatLeavesTheProgramGoesToTheReport)
{
    StartWithScriptedDialogs();
    const struct
    {
        const char *what;
        std::function<int()> program;
        std::string box; // "" for none
    } cases[] = {
        {"a standard exception", []() -> int { throw std::runtime_error{"disk on fire"}; },
         "An exception of class std::runtime_error was not handled. The application must shut down.\ndisk on fire"},
        {"any other thrown value", []() -> int { throw 42; },
         "An exception of class int was not handled. The application must shut down."},
        {"a program that ends normally", [] { return 0; }, ""},
    };
    // SCOPED_TRACE labels each failure with its case, and Clear gives each case its own list of
    // shown boxes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fw::DialogTestHook::Clear();
        // Every case, a throw or a normal end, returns 0.
        EXPECT_EQ(backup::RunProgram(c.program), 0);
        const auto &shown = fw::DialogTestHook::Shown();
        if (c.box.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            // The report names the thrown type; a std::exception also adds its message on a second
            // line, while an int gets no second line.
            EXPECT_EQ(shown[0].kind, fw::ShownDialog::Box);
            EXPECT_EQ(shown[0].text, c.box);
        }
    }
}

} // namespace
