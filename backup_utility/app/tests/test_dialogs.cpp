// The four dialogs of the backup program, driven offscreen against a real task database: the
// main path of each, its input errors and its database error path.
#include "CopyFolderOwner.h"
#include "LogPages.h"
#include "Log_window.h"
#include "Main.h"
#include "Schedule_window.h"
#include "TaskDatabase.h"
#include "add_task.h"
#include "dialog_support.h"
#include "keyboard.h"
#include "modify_task.h"
#include "mounts.h"
#include "ui_test_support.h"

#include "fw/date.h"
#include "fw/dialogs.h"
#include "fw/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeySequence>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <unistd.h>

namespace {

using namespace uitest;
using backup::Main;
using Strings = std::vector<std::string>;

// Each test gets its own temporary folder with a task database made in it. TearDown closes every
// window, uninstalls the dialog hook and passes nullptr to the clock setter, so scripted answers
// and a clock fixed by FixClock in one test do not reach the next.
class DialogTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartUi();
        // Exec, Query, TaskRows and OpenMain all work on this path, so the test's own reads and
        // writes and the program see one database.
        db = MakeDatabase(dir.path());
    }
    void TearDown() override
    {
        CloseAllWindows();
        fw::DialogTestHook::Uninstall();
        fw::SetNowForTesting(nullptr);
    }
    // Opens the main window on the test's database. Tests that drive a dialog first call this,
    // because the dialogs work through the main window and its selection.
    Main &OpenMain()
    {
        Main &m = Main::OpenWith(db);
        EXPECT_FALSE(m.Closed()) << "the main window did not open on " << db;
        fw::DialogTestHook::Clear(); // start-up's own dialogs are not the test's
        return m;
    }
    // Makes statements of one kind on a table fail with the given message.
    void Refuse(const std::string &what, const std::string &table, const std::string &message)
    {
        // The trigger is named refuse_<what>_<table>; tests undo it by that name, as with "drop
        // trigger refuse_insert_task". The message goes between single quotes as it is, so it must
        // hold no quote of its own. It aborts every statement of that kind on the table, with the
        // message as the database's error text.
        Exec(db, "create trigger refuse_" + what + "_" + table + " before " + what + " on " + table +
                     " begin select raise(abort,'" + message + "'); end");
    }
    // Rows come back in id order, whatever order the main window's list shows them in, so expected
    // Rows are written in t_id order.
    Rows TaskRows(const std::string &columns) { return Query(db, "select " + columns + " from task order by t_id"); }

    TempDir dir;
    std::string db;
};

// The time is turned into Unix seconds once, and the installed clock returns that same value on
// every call. Create and modify times written meanwhile are then known in advance: 2026,5,6,7,8,9
// is stored as "2026-05-06 07:08:09". TearDown removes the clock again.
void FixClock(int year, int month, int day, int hour, int minute, int second)
{
    const std::int64_t at = fw::Date{year, month, day, hour, minute, second}.ToUnix();
    fw::SetNowForTesting([at] { return at; });
}

// ---------------------------------------------------------------------------------------------
// Add-task dialog

TEST_F(DialogTest, AddFromTheTaskListStoresTheTaskAsTypedAndReloadsTheList)
{
    Main &main = OpenMain();
    const std::string src = dir / "Bob's src";
    const std::string dst = dir / "dst folder";
    MakeDirs(src);
    MakeDirs(dst);
    FixClock(2026, 5, 6, 7, 8, 9);
    // The scripted folders are taken in order: the first chooser opened gets src and the second
    // gets dst. They must be queued in the order the fields are pressed.
    fw::DialogTestHook::AnswerFolder(src);
    fw::DialogTestHook::AnswerFolder(dst);
    bool filled = false;
    // Add_BTN.Push() shows the dialog modally and returns only once it has closed, so the filling
    // has to run in this callback, called when the dialog shows. If the callback never runs,
    // `filled` stays false.
    WhenShown<backup::add_task>([&](backup::add_task &dialog) {
        backup::add_task *d = &dialog;
        EXPECT_TRUE(d->src_field.ReadOnly() && d->dst_field.ReadOnly()) << "folder fields must be read-only";
        d->task_name_field.SetText("  Bob's files  ");
        MousePress(d->src_field); // each press opens the chooser, which answers from the script
        MousePress(d->dst_field);
        d->incr_box.SetValue(true);
        // Blanks and a carriage return alone count as no comment: the row stores an empty string.
        d->Comment_field.SetText("  \r  ");
        Screenshot(*d, "add_task");
        filled = true;
        d->Apply_BTN.Push();
    });
    main.Add_BTN.Push();

    ASSERT_TRUE(filled) << "the add dialog was not shown modally";
    // Only the two chooser prompts appear, in press order. Any message box from Apply would show
    // here as a third entry.
    EXPECT_EQ(Shown(),
              (Strings{"folder:Please select the source directory", "folder:Please select the destination directory"}));
    EXPECT_TRUE(Main::is_add_applied);
    EXPECT_EQ(backup::add_task::Peek(), nullptr) << "the dialog must close after Add";
    // Both dates are the fixed clock. excluded_extensions keeps the dialog's default, two
    // CR-separated lines, because the test never touches that field. The checked box is stored as
    // the text "True".
    EXPECT_EQ(TaskRows("t_id,t_name,t_src,t_dst,create_time,modify_time,last_state,excluded_extensions,incr,"
                       "comments,Last_backup_time"),
              (Rows{{"1", "Bob's files", src, dst, "2026-05-06 07:08:09", "2026-05-06 07:08:09", "New",
                     "*.tmp\r*.trash", "True", "", "NULL"}}))
        << "name trimmed but kept with its apostrophe, paths as chosen, default exclusions, blank comment empty";
    ASSERT_EQ(main.task_list.ListCount(), 1) << "the list is reloaded after a committed add";
    EXPECT_EQ(main.task_list.Cell(0, 0), "Bob's files");
    // Column 3 shows the schedule state ("Manual" with no schedule row, "Auto" with one) with its
    // leading blanks. Column 5 holds the task id.
    EXPECT_EQ(main.task_list.Cell(0, 3), "   Manual");
    EXPECT_EQ(main.task_list.Cell(0, 5), "1");
    EXPECT_EQ(main.Current_task_id, -1) << "no task is selected after an add";
}

// A new task never takes the id of one whose rows are still there: the log of a deleted task (or
// its schedule or queue rows) would show as the new task's.
TEST_F(DialogTest, AddGivesOneMoreThanTheLargestIdOfAnyRow)
{
    struct Case
    {
        std::vector<int> existing;
        const char *leftover; // rows of a task that is gone
        std::string expected;
    };
    // The new id is one above the largest t_id in task, t_log, schedule or task_queue. For
    // example, tasks 1 and 2 plus a log line of task 3 give 4, and a queue row of task 2 alone
    // gives 3. An empty database gives 1.
    for (const Case &c : {Case{{}, "", "1"}, Case{{1, 2, 5}, "", "6"},
                          Case{{1, 2}, "insert into t_log(t_id,mesg) values(3,'Task#3 backup successed')", "4"},
                          Case{{1}, "insert into schedule(t_id,weekday,start_hour) values(4,1,1)", "5"},
                          Case{{}, "insert into task_queue values(2,'2000-01-01 00:00:00','RUN')", "3"}}) {
        // Each case starts from empty tables, so the "new" task written by the previous case does
        // not raise the largest id.
        Exec(db, "delete from task; delete from t_log; delete from schedule; delete from task_queue");
        for (int id : c.existing)
            AddTask(db, id, "t" + std::to_string(id));
        // An empty leftover string means the case has no rows of a task that is gone.
        if (*c.leftover != 0)
            Exec(db, c.leftover);
        // A fresh main window for each case, so that the dialog opened next works on the tables as
        // this case left them.
        OpenMain();
        // Get gives the dialog without the Add button, so no WhenShown is needed: its fields are
        // filled and Apply is pressed directly.
        backup::add_task &d = backup::add_task::Get();
        d.task_name_field.SetText("new");
        d.src_field.SetText("/a");
        d.dst_field.SetText("/b");
        d.Apply_BTN.Push();
        EXPECT_EQ(Query(db, "select t_id from task where t_name='new'"), (Rows{{c.expected}}))
            << "after " << c.existing.size() << " tasks and [" << c.leftover << "]";
        // Closing everything lets the next case open a new main window and a new dialog.
        CloseAllWindows();
    }
}

// The excluded extensions are read as the list they were typed as, in either dialog, and stored as
// "*.ext" lines; an entry that no file's extension can equal is named, the dialog stays open and
// nothing is written.
TEST_F(DialogTest, ExcludedExtensionFormsAreStoredAsPatternLinesOrNamed)
{
    struct Case
    {
        const char *typed;
        const char *stored;  // nullptr: refused
        const char *refused; // the entry named, and why
        const char *why;
    };
    // The typed forms are split at CR, tab, comma, space and semicolon. ".tmp", "tmp" and "*.tmp"
    // all become "*.tmp". A repeat that differs only in letter case is dropped and the first
    // spelling kept, so " .TMP; tmp" stores "*.TMP". Empty parts are skipped.
    const Case cases[]{
        {"*.tmp\r*.trash", "*.tmp\r*.trash", nullptr, nullptr},
        {".tmp", "*.tmp", nullptr, nullptr},
        {"tmp", "*.tmp", nullptr, nullptr},
        {"*.tmp, *.bak", "*.tmp\r*.bak", nullptr, nullptr},
        {"*.tmp *.bak", "*.tmp\r*.bak", nullptr, nullptr},
        {"*.tmp;*.bak", "*.tmp\r*.bak", nullptr, nullptr},
        {"tmp\r\r\t.bak\r", "*.tmp\r*.bak", nullptr, nullptr},
        {" .TMP; tmp ,*.bak, ", "*.TMP\r*.bak", nullptr, nullptr}, // each once, whatever its letter case
        {"*.", "*.", nullptr, nullptr},                            // the names that end in a dot
        {"", "", nullptr, nullptr},
        {"*.tmp, *.tar.gz", nullptr, "*.tar.gz", "a file's extension is only the text after the last \".\""},
        {".tar.gz", nullptr, ".tar.gz", "a file's extension is only the text after the last \".\""},
        {"notes.txt", nullptr, "notes.txt", "it is a file name, not an extension"},
        {"/home/me/*.tmp", nullptr, "/home/me/*.tmp", "it holds a path"},
        {"*.*", nullptr, "*.*", "no wildcard is understood"},
        {"*.t?p", nullptr, "*.t?p", "no wildcard is understood"},
        {"*", nullptr, "*", "no wildcard is understood"},
        {".", nullptr, ".", "it names no extension"},
    };
    Main &main = OpenMain();
    AddTask(db, 1, "Photos");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string{"typed ["} + c.typed + "]");
        // Task 1 is marked 'unchanged' so a refused Modify shows as that text staying. Removing
        // the other tasks drops the row a previous Add wrote, so this case's Add gets id 2 again.
        Exec(db, "delete from task where t_id<>1; update task set excluded_extensions='unchanged' where t_id=1");
        backup::add_task &add = backup::add_task::Get();
        add.task_name_field.SetText("new");
        add.src_field.SetText("/a");
        add.dst_field.SetText("/b");
        add.Excluded_extensions_field.SetText(c.typed);
        // Modify needs both the main window's selection and its own t_id; with either missing it
        // closes as soon as it opens, as ModifyClosesAtOnceWithoutATask shows.
        main.Current_task_id = 1;
        backup::modify_task::t_id = 1;
        backup::modify_task &modify = backup::modify_task::Get();
        modify.Excluded_extension_field.SetText(c.typed);
        // Both dialogs are open at once and applied in turn. The hook is cleared before each
        // press, so Shown() holds only that dialog's answer.
        for (fw::Window *dialog : {static_cast<fw::Window *>(&add), static_cast<fw::Window *>(&modify)}) {
            fw::DialogTestHook::Clear();
            (dialog == &add ? add.Apply_BTN : modify.Apply_BTN).Push();
            const Strings shown = Shown();
            // A form that is taken shows nothing and closes its dialog. The stored rows are
            // checked once both dialogs have been applied.
            if (c.stored != nullptr) {
                EXPECT_TRUE(shown.empty()) << dialog->Title() << ": " << (shown.empty() ? "" : shown[0]);
                EXPECT_TRUE(dialog->Closed()) << dialog->Title();
                continue;
            }
            // A refused form shows exactly one message box. Its text names the entry and the
            // reason, then gives the accepted spellings.
            ASSERT_EQ(shown.size(), 1u) << dialog->Title();
            EXPECT_EQ(shown[0].rfind(
                          std::string{"msgbox:Excluded extension \""} + c.refused + "\" cannot be used: " + c.why, 0),
                      0u)
                << shown[0];
            EXPECT_NE(shown[0].find("Write each extension as \".tmp\", \"tmp\" or \"*.tmp\""), std::string::npos)
                << shown[0];
            EXPECT_FALSE(dialog->Closed()) << dialog->Title() << " stays open to mend the entry";
            // A refused dialog stays open, so it is closed here by hand before the next case opens
            // fresh ones.
            dialog->Close();
        }
        // When accepted, Add has written row 2 and Modify has rewritten row 1, both in the stored
        // form. When refused, row 1 keeps 'unchanged' and no row 2 exists.
        const Rows expected = c.stored != nullptr ? Rows{{"1", c.stored}, {"2", c.stored}} : Rows{{"1", "unchanged"}};
        EXPECT_EQ(TaskRows("t_id,excluded_extensions"), expected);
        // A QPointer becomes null once Qt deletes the widget. The wait lets both closed dialogs
        // finish going, so that the next case's Get makes new ones.
        const QPointer<QWidget> windows[]{add.Widget(), modify.Widget()};
        ASSERT_TRUE(WaitInLoop([&] { return windows[0].isNull() && windows[1].isNull(); }));
    }
}

TEST_F(DialogTest, AddRefusesMissingInputWithOneMessageAndStaysOpen)
{
    struct Case
    {
        const char *name;
        const char *src;
        const char *dst;
    };
    OpenMain();
    // A name of blanks alone counts as missing, like an empty source or destination. Each case
    // gets the same single message.
    for (const Case &c : {Case{"   ", "/a", "/b"}, Case{"n", "", "/b"}, Case{"n", "/a", ""}, Case{"", "", ""}}) {
        fw::DialogTestHook::Clear();
        // The flag is set beforehand so that its staying true shows that a refused Apply does not
        // touch it.
        Main::is_add_applied = true; // the flag stays as the caller left it
        backup::add_task &d = backup::add_task::Get();
        d.task_name_field.SetText(c.name);
        d.src_field.SetText(c.src);
        d.dst_field.SetText(c.dst);
        d.Apply_BTN.Push();
        EXPECT_EQ(Shown(), Strings{"msgbox:Please check inputs!"}) << "name '" << c.name << "'";
        EXPECT_FALSE(d.Closed()) << "the dialog stays open with its input";
        // The text is left as typed; a name of blanks is not trimmed in the field.
        EXPECT_EQ(d.task_name_field.Text(), c.name);
        EXPECT_TRUE(Main::is_add_applied);
        EXPECT_TRUE(TaskRows("t_id").empty()) << "nothing may be written";
        d.Close();
        // The next case's Get must not find this closing dialog, so its deletion is awaited first.
        ASSERT_TRUE(WaitDeleted(d));
    }
}

// What one press of a dialog's Apply button left: the message boxes it showed, whether the dialog
// stayed open, and then its fields (such a dialog is then cancelled).
struct Applied
{
    // Every message Shown() recorded from the Apply press alone, in order.
    Strings boxes;
    bool open = false;
    // Filled in only when the dialog stayed open, read from its fields before Cancel closes it.
    std::string name, src, dst;
    std::chrono::steady_clock::duration took{}; // the press, until it had done all it does
};

// Shows the dialog through the main window (its Add or Modify button), fills it as `fill` says and
// presses its Apply button.
template <class Dialog> Applied ApplyThroughTheMainWindow(fw::BevelButton &button, std::function<void(Dialog &)> fill)
{
    Applied applied;
    // The button shows the dialog modally, so the filling, the press and the reading all happen in
    // this callback, before the button's Push returns.
    WhenShown<Dialog>([&](Dialog &d) {
        fill(d);
        // Cleared after `fill`, so the chooser prompts from the folder fields do not land in
        // `boxes`.
        fw::DialogTestHook::Clear();
        // Only the Apply press is timed. Tests compare it with kOtherPlacesWaitMs to tell whether
        // the check waited out its limit or was ended sooner.
        const auto start = std::chrono::steady_clock::now();
        d.Apply_BTN.Push();
        applied.took = std::chrono::steady_clock::now() - start;
        for (const std::string &shown : Shown())
            applied.boxes.push_back(shown);
        applied.open = !d.Closed();
        if (applied.open) {
            // The fields are read while the dialog still holds them; `boxes` and `took` are
            // carried over into the rebuilt value.
            applied = {applied.boxes,      true,        d.task_name_field.Text(), d.src_field.Text(),
                       d.dst_field.Text(), applied.took};
            // Cancel closes the open dialog, which lets the modal show, and so `button.Push()`,
            // return.
            d.Cancel_BTN.Push();
        }
    });
    button.Push();
    return applied;
}

// Add and Modify refuse a task whose copy would go where another task keeps its copy, naming that
// task, and what was typed stays in the dialog to be mended. The place is found whichever way the
// destination's path reaches it; a destination that is not there (a drive that is away) is
// compared by its path, and may fold names.
TEST_F(DialogTest, AddAndModifyRefuseTheCopyFolderOfAnotherTaskAndKeepWhatWasTyped)
{
    // "away" is never made, so Carol's destination is not there and can only be compared by its
    // path. "link" is made below as a symbolic link to usb.
    const std::string usb = dir / "usb", away = dir / "away/usb", alice = dir / "alice/Documents",
                      carol = dir / "carol/Pictures";
    for (const std::string &folder :
         {alice, carol, usb, dir / "bob/Documents", dir / "bob/Pictures", dir / "bob/pictures", dir / "disk"})
        MakeDirs(folder);
    ASSERT_EQ(::symlink(usb.c_str(), (dir / "link").c_str()), 0);
    AddTask(db, 1, "Alice's documents", alice, usb);
    AddTask(db, 2, "Carol", carol, away);
    Main &main = OpenMain();
    // A copy goes to the destination plus the source folder's last name. bob/Documents into usb
    // goes to usb/Documents, which is where Alice's alice/Documents copy goes, so Alice's task is
    // named.
    const auto refusal = [](const std::string &mine, const std::string &shared, const std::string &owner,
                            const std::string &theirs) {
        return "msgbox:The copy of [" + mine + "] would go to [" + shared + "], where the task \"" + owner +
               "\" keeps its copy of [" + theirs +
               "].\nTwo tasks cannot share a copy folder: choose another destination folder, or a source folder of "
               "another name.";
    };
    const std::string bobs = dir / "bob/Documents";
    const struct
    {
        const char *what;
        std::string src, dst;
        std::string refused; // "": added
    } cases[] = {
        {"the same destination", bobs, usb, refusal(bobs, usb + "/Documents", "Alice's documents", alice)},
        {"a link to the destination", bobs, dir / "link",
         refusal(bobs, dir / "link/Documents", "Alice's documents", alice)},
        {"a destination that is away, through ..", dir / "bob/Pictures", dir / "away/x/../usb",
         refusal(dir / "bob/Pictures", dir / "away/x/../usb/Pictures", "Carol", carol)},
        {"a destination that is away, a name in other case", dir / "bob/pictures", away,
         refusal(dir / "bob/pictures", away + "/pictures", "Carol", carol)},
        {"another destination", bobs, dir / "disk", ""},
    };
    // Only the last case is taken; every case before it is refused and must leave the two rows
    // alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The source is queued before the destination, in the order the fill presses the fields.
        fw::DialogTestHook::AnswerFolder(c.src);
        fw::DialogTestHook::AnswerFolder(c.dst);
        const Applied added = ApplyThroughTheMainWindow<backup::add_task>(main.Add_BTN, [](backup::add_task &d) {
            d.task_name_field.SetText("Bob's documents");
            MousePress(d.src_field);
            MousePress(d.dst_field);
        });
        if (c.refused.empty()) {
            EXPECT_TRUE(added.boxes.empty()) << testing::PrintToString(added.boxes);
            EXPECT_FALSE(added.open);
            continue;
        }
        EXPECT_EQ(added.boxes, Strings{c.refused});
        EXPECT_TRUE(added.open) << "the dialog stays open to mend the task";
        EXPECT_EQ(added.name, "Bob's documents");
        EXPECT_EQ(added.src, c.src);
        EXPECT_EQ(added.dst, c.dst);
        EXPECT_EQ(TaskRows("t_id").size(), 2u) << "nothing is written";
    }
    // The accepted last case was written as id 3, with the folders as chosen.
    ASSERT_EQ(TaskRows("t_id,t_src,t_dst"), (Rows{{"1", alice, usb}, {"2", carol, away}, {"3", bobs, dir / "disk"}}));

    // Bob's task given Alice's destination.
    main.Refresh_list();
    // The list is in name order (Alice's, Bob's, Carol), so Bob's task is row 1.
    ASSERT_EQ(main.task_list.Cell(1, 0), "Bob's documents");
    main.task_list.ClickCell(1, 0);
    // Only the destination field is pressed in Modify, so only one answer is queued.
    fw::DialogTestHook::AnswerFolder(usb);
    const Applied modified = ApplyThroughTheMainWindow<backup::modify_task>(main.Edit_BTN, [](backup::modify_task &d) {
        d.task_name_field.SetText("Bob");
        MousePress(d.dst_field);
    });
    // The message names Bob's source as stored, whatever the name field was changed to.
    EXPECT_EQ(modified.boxes, Strings{refusal(bobs, usb + "/Documents", "Alice's documents", alice)});
    EXPECT_TRUE(modified.open) << "the dialog stays open to mend the task";
    EXPECT_EQ(modified.name, "Bob");
    EXPECT_EQ(modified.dst, usb);
    // The refused Modify wrote nothing: Bob's row keeps its old name and destination.
    EXPECT_EQ(TaskRows("t_name,t_dst"),
              (Rows{{"Alice's documents", usb}, {"Carol", away}, {"Bob's documents", dir / "disk"}}));
}

// Names are compared as the destination compares them: a drive that folds case keeps `Documents`
// and `documents` as one folder, before any run has put anything on it as after one has; a folder
// of a disk that tells case apart keeps two.
TEST_F(DialogTest, AddComparesTheNamesOfCopiesAsTheDestinationDoes)
{
    // The cases on drive.Path() count on it folding case, as their names say; disk is an ordinary
    // folder of the test's disk.
    enginetest::LoopDrive drive{dir / "usb.img", dir / "usb"};
    NAS_REQUIRE_MOUNTED(drive);
    const std::string alice = dir / "alice/Documents", bob = dir / "bob/documents", disk = dir / "disk";
    for (const std::string &folder : {alice, bob, disk})
        MakeDirs(folder);
    Main &main = OpenMain();
    const struct
    {
        const char *what;
        std::string dst;
        bool copied; // a run of Alice's task left its copy there
        bool refused;
    } cases[] = {
        {"a new drive that folds case", drive.Path(), false, true},
        {"a drive that folds case, with Alice's copy", drive.Path(), true, true},
        {"a new folder of a disk that tells case apart", disk, false, false},
        {"a folder that tells case apart, with Alice's copy", disk, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from Alice's task alone, since an accepted case leaves Bob's task
        // behind.
        Exec(db, "delete from task");
        AddTask(db, 1, "Alice", alice, c.dst);
        // Makes the folder a run of Alice's task would leave at the destination, with her source's
        // last name.
        if (c.copied)
            MakeDirs(c.dst + "/Documents");
        fw::DialogTestHook::AnswerFolder(bob);
        fw::DialogTestHook::AnswerFolder(c.dst);
        const Applied added = ApplyThroughTheMainWindow<backup::add_task>(main.Add_BTN, [](backup::add_task &d) {
            d.task_name_field.SetText("Bob");
            MousePress(d.src_field);
            MousePress(d.dst_field);
        });
        // The dialog stays open exactly when the case is refused.
        EXPECT_EQ(added.open, c.refused);
        if (c.refused) {
            ASSERT_EQ(added.boxes.size(), 1u);
            // The copy is named with Bob's own lowercase "documents", under the destination as
            // chosen.
            EXPECT_EQ(added.boxes[0].rfind("msgbox:The copy of [" + bob + "] would go to [" + c.dst +
                                               "/documents], where the task \"Alice\" keeps its copy of [" + alice +
                                               "].",
                                           0),
                      0u)
                << added.boxes[0];
        } else {
            // Accepted: Bob's task is stored after Alice's.
            EXPECT_EQ(TaskRows("t_name"), (Rows{{"Alice"}, {"Bob"}}));
        }
    }
}

// Another task of one source folder into one destination (a daily incremental and a weekly full
// backup of it) copies the same files to the same names: Add and Modify take it, whichever way the
// paths reach the two folders; a source that is not there is compared by its path.
TEST_F(DialogTest, AddAndModifyTakeAnotherTaskOfTheSameSourceIntoTheSameFolder)
{
    const std::string usb = dir / "usb", alice = dir / "alice/Documents", away = dir / "away/Pictures",
                      bob = dir / "bob/Documents";
    for (const std::string &folder : {usb, alice, bob, dir / "alias", dir / "disk"})
        MakeDirs(folder);
    // Links reach both folders, so "links to both" names the same places by other paths.
    ASSERT_EQ(::symlink(usb.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink(alice.c_str(), (dir / "alias/Documents").c_str()), 0);
    AddTask(db, 1, "Daily", alice, usb);
    AddTask(db, 2, "Pictures", away, usb);
    AddTask(db, 3, "Bob", bob, dir / "disk");
    Main &main = OpenMain();
    const struct
    {
        const char *what;
        std::string src, dst;
    } cases[] = {
        {"the same folders", alice, usb},
        {"links to both", dir / "alias/Documents", dir / "link"},
        {"a source that is not there", away, usb},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fw::DialogTestHook::AnswerFolder(c.src);
        fw::DialogTestHook::AnswerFolder(c.dst);
        const Applied added = ApplyThroughTheMainWindow<backup::add_task>(main.Add_BTN, [](backup::add_task &d) {
            d.task_name_field.SetText("Weekly");
            MousePress(d.src_field);
            MousePress(d.dst_field);
        });
        // Same-source tasks into one destination pass without any message and the dialog closes.
        EXPECT_TRUE(added.boxes.empty()) << testing::PrintToString(added.boxes);
        EXPECT_FALSE(added.open);
    }

    // Bob's task made another one of Alice's folder.
    main.Refresh_list();
    // In name order Bob sorts before Daily, Pictures and the three Weekly tasks, so Bob's task is
    // row 0.
    ASSERT_EQ(main.task_list.Cell(0, 0), "Bob");
    main.task_list.ClickCell(0, 0);
    fw::DialogTestHook::AnswerFolder(alice);
    fw::DialogTestHook::AnswerFolder(usb);
    const Applied modified = ApplyThroughTheMainWindow<backup::modify_task>(main.Edit_BTN, [](backup::modify_task &d) {
        MousePress(d.src_field);
        MousePress(d.dst_field);
    });
    EXPECT_TRUE(modified.boxes.empty()) << testing::PrintToString(modified.boxes);
    EXPECT_FALSE(modified.open);
    // Three Weekly tasks were added as ids 4 to 6, each with the paths as chosen, and Bob's row
    // now holds Alice's folders.
    EXPECT_EQ(TaskRows("t_src,t_dst"), (Rows{{alice, usb},
                                             {away, usb},
                                             {alice, usb},
                                             {alice, usb},
                                             {dir / "alias/Documents", dir / "link"},
                                             {away, usb}}));
}

// A share of another task that stops answering (a NAS switched off under a hard mount) holds up
// neither the Add dialog nor the window: another task's paths are looked at only where the names
// of the copies leave a shared folder possible. The task is added while the share still answers
// nothing.
TEST_F(DialogTest, AShareOfAnotherTaskThatStopsAnsweringHoldsUpNoAdd)
{
    const std::string backing = dir / "nas-backing", share = dir / "nas", bob = dir / "bob/Music", disk = dir / "disk";
    for (const std::string &folder : {backing, bob, disk, dir / "alice/Documents"})
        MakeDirs(folder);
    // Backing and share are two folders of one file system seen through the mount; the paused
    // mount below makes the share stop answering.
    enginetest::ModeFs nas{backing, share};
    NAS_REQUIRE_MOUNTED(nas);
    AddTask(db, 1, "Alice", dir / "alice/Documents", share);
    Main &main = OpenMain();
    // Alice's copy is named Documents and Bob's Music, so the names alone rule out a shared folder
    // and Alice's share need not be looked at.
    const enginetest::PausedMount paused{nas};
    ASSERT_TRUE(paused.Paused());
    fw::DialogTestHook::AnswerFolder(bob);
    fw::DialogTestHook::AnswerFolder(disk);
    const Applied added = ApplyThroughTheMainWindow<backup::add_task>(main.Add_BTN, [](backup::add_task &d) {
        d.task_name_field.SetText("Bob");
        MousePress(d.src_field);
        MousePress(d.dst_field);
    });
    // The test's messages read it so: a share that is still paused means Add did not wait for it.
    EXPECT_TRUE(paused.StillPaused()) << "Add waited for the share of another task";
    EXPECT_TRUE(added.boxes.empty()) << testing::PrintToString(added.boxes);
    EXPECT_FALSE(added.open);
    EXPECT_EQ(TaskRows("t_name,t_dst"), (Rows{{"Alice", share}, {"Bob", disk}}));
}

// Alice, Bob and Carol back up their Documents to folders of a share that stops answering (a NAS
// switched off under a hard mount); the copies of the tasks added or modified have the same name,
// so the dialogs look at where theirs go: off the window's thread, for kOtherPlacesWaitMs at most.
// Add and Modify then answer while the share still answers nothing, taking those places by their
// paths and naming whose did not answer; Modify takes Alice's task away from the share. While a
// check waits, its button is disabled and Escape closes the dialog at once, saving nothing. A
// destination on the share itself is compared by its path: the copy would go where Bob's goes.
TEST_F(DialogTest, AShareOfOtherTasksWithCopiesOfTheSameNameThatStopsAnsweringHoldsUpNeitherDialog)
{
    const std::string backing = dir / "nas-backing", share = dir / "nas", disk = dir / "disk", usb = dir / "usb";
    // Only these four have folders on the share; Frank's and Gina's sources are local.
    for (const std::string who : {"alice", "bob", "carol", "dan"})
        MakeDirs(backing + "/" + who);
    for (const std::string who : {"alice", "bob", "carol", "dan", "erin", "frank", "gina"})
        MakeDirs(dir / (who + "/Documents"));
    MakeDirs(disk);
    MakeDirs(usb);
    enginetest::ModeFs nas{backing, share};
    NAS_REQUIRE_MOUNTED(nas);
    AddTask(db, 1, "Alice", dir / "alice/Documents", share + "/alice");
    AddTask(db, 2, "Bob", dir / "bob/Documents", share + "/bob");
    AddTask(db, 3, "Carol", dir / "carol/Documents", share + "/carol");
    Main &main = OpenMain();
    const enginetest::PausedMount paused{nas, 30000};
    ASSERT_TRUE(paused.Paused());
    // Queues the source and then the destination, and adds through the main window with the given
    // name.
    const auto addThroughTheDialog = [&](const std::string &name, const std::string &src, const std::string &dst) {
        fw::DialogTestHook::AnswerFolder(src);
        fw::DialogTestHook::AnswerFolder(dst);
        return ApplyThroughTheMainWindow<backup::add_task>(main.Add_BTN, [name](backup::add_task &d) {
            d.task_name_field.SetText(name);
            MousePress(d.src_field);
            MousePress(d.dst_field);
        });
    };
    // Alice's, Bob's and Carol's copies are all named Documents like Erin's, so each of their
    // destinations must be looked at, and none answers.
    const std::string note = "The destination folders of the tasks \"Alice\", \"Bob\" and \"Carol\" do not answer: "
                             "whether the copies share a folder was told by their paths alone.";

    // Erin's copy goes to disk. The check waits up to its limit for the three shares and then
    // decides by their paths, so the dialog closes with the note only.
    const Applied added = addThroughTheDialog("Erin", dir / "erin/Documents", disk);
    EXPECT_TRUE(paused.StillPaused()) << "Add waited for the share of other tasks until it answered";
    EXPECT_GE(added.took, std::chrono::milliseconds{backup::kOtherPlacesWaitMs})
        << "the check ended before its limit, without the other tasks' places";
    EXPECT_EQ(added.boxes, Strings{"msgbox:" + note});
    EXPECT_FALSE(added.open);

    main.Refresh_list();
    ASSERT_EQ(main.task_list.Cell(0, 0), "Alice");
    main.task_list.ClickCell(0, 0);
    fw::DialogTestHook::AnswerFolder(usb);
    const Applied modified = ApplyThroughTheMainWindow<backup::modify_task>(
        main.Edit_BTN, [](backup::modify_task &d) { MousePress(d.dst_field); });
    EXPECT_TRUE(paused.StillPaused()) << "Modify waited for the share of other tasks until it answered";
    // The note names only Bob and Carol: Alice's own task is not another task here.
    EXPECT_EQ(modified.boxes,
              Strings{"msgbox:The destination folders of the tasks \"Bob\" and \"Carol\" do not answer: "
                      "whether the copies share a folder was told by their paths alone."});
    EXPECT_FALSE(modified.open);
    EXPECT_EQ(TaskRows("t_name,t_dst"),
              (Rows{{"Alice", usb}, {"Bob", share + "/bob"}, {"Carol", share + "/carol"}, {"Erin", disk}}));

    // Dan's task, on the share too, is looked at for the first time: Escape ends that wait.
    AddTask(db, 5, "Dan", dir / "dan/Documents", share + "/dan");
    // The callback fires while the Add dialog is shown with Apply disabled, which is while the
    // check waits; Escape is pressed then.
    WhenShown(
        [] {
            auto *d = backup::add_task::Peek();
            return d != nullptr && d->Visible() && !d->Apply_BTN.Enabled();
        },
        [] { testsupport::PressKey(backup::add_task::Peek()->Widget(), Qt::Key_Escape); });
    const Applied escaped = addThroughTheDialog("Gina", dir / "gina/Documents", disk + "/gina");
    EXPECT_TRUE(paused.StillPaused());
    // The press ends before the limit, so Escape cut the wait short.
    EXPECT_LT(escaped.took, std::chrono::milliseconds{backup::kOtherPlacesWaitMs})
        << "Escape did not end the wait: the check ran to its limit";
    EXPECT_TRUE(escaped.boxes.empty()) << testing::PrintToString(escaped.boxes);
    EXPECT_FALSE(escaped.open) << "Escape closes the dialog";
    EXPECT_EQ(TaskRows("t_id"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}})) << "nothing is saved";

    // Ivan's task, on the share too: while the check waits for it, the user changes the destination
    // to one where Bob keeps his copy. What the check did not see is not saved; the dialog stays open.
    MakeDirs(dir / "ivan/Documents");
    // Id 6: another new place on the share, so the next check waits once more.
    AddTask(db, 6, "Ivan", dir / "ivan/Documents", share + "/ivan");
    WhenShown(
        [] {
            auto *d = backup::add_task::Peek();
            return d != nullptr && d->Visible() && !d->Apply_BTN.Enabled();
        },
        [&share] { backup::add_task::Peek()->dst_field.SetText(share + "/bob"); });
    const Applied changed = addThroughTheDialog("Gina", dir / "gina/Documents", disk + "/gina");
    EXPECT_TRUE(paused.StillPaused());
    EXPECT_TRUE(changed.open) << "a destination changed during the check was saved unchecked";
    EXPECT_EQ(changed.dst, share + "/bob") << "what the user typed stays";
    EXPECT_EQ(TaskRows("t_id"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}})) << "nothing is saved";

    // A destination on the share itself: the task's own places do not answer either.
    const Applied refused = addThroughTheDialog("Frank", dir / "frank/Documents", share + "/bob");
    EXPECT_TRUE(paused.StillPaused());
    EXPECT_EQ(refused.boxes,
              Strings{"msgbox:The copy of [" + dir / "frank/Documents" + "] would go to [" + share +
                      "/bob/Documents], where the task \"Bob\" keeps its copy of [" + dir / "bob/Documents" +
                      "].\nTwo tasks cannot share a copy folder: choose another destination folder, or a source "
                      "folder of another name.\nThe destination folder [" +
                      share +
                      "/bob] of the task \"Frank\" does not answer: whether the copies share a folder was "
                      "told by their paths alone."});
    EXPECT_TRUE(refused.open) << "the dialog stays open to mend the task";
    EXPECT_EQ(TaskRows("t_id"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}}));
}

// The folder chooser (the real one) opens at the folder its field names, and without one at the
// folder it showed last. That folder is looked at off the window's thread: on a share that has
// stopped answering (the reason to choose another destination) it holds up nothing, and the
// chooser opens at the working folder instead. Nor does the folder that Qt's chooser remembers in its
// settings from an earlier program, or from the chooser before, hold it up.
TEST_F(DialogTest, TheFolderChooserOpensWhereItCanWhenTheFolderItWouldShowDoesNotAnswer)
{
    const std::string backing = dir / "nas-backing", share = dir / "nas", alice = share + "/alice",
                      local = dir / "local", working = QFile::encodeName(QDir::currentPath()).toStdString();
    MakeDirs(backing + "/alice");
    MakeDirs(local);
    enginetest::ModeFs nas{backing, share};
    NAS_REQUIRE_MOUNTED(nas);
    // The settings of Qt's chooser in this test's folder, remembering Alice's folder on the share.
    struct Settings
    {
        Settings(const std::string &folder)
        {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder));
        }
        ~Settings()
        {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        }
    } settings{dir / "config"};
    // Stores Alice's folder on the share as the folder the chooser remembers.
    QSettings{QSettings::UserScope, QStringLiteral("QtProject")}.setValue(
        QStringLiteral("FileDialog/lastVisited"), QUrl::fromLocalFile(QString::fromStdString(alice)).toString());
    // Scripted answers are turned off, so ChooseFolder shows the real Qt chooser and its folder
    // can be read.
    fw::DialogTestHook::Uninstall();
    // Where the chooser opened; it is cancelled as soon as it shows.
    const auto openedAt = [](const std::string &initial) {
        std::string at = "(not shown)";
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                at = QFile::encodeName(chooser->directory().absolutePath()).toStdString();
                chooser->reject();
            }
        });
        poll.start(10);
        EXPECT_EQ(backup::ChooseFolder("Please select the destination directory", initial), "");
        return at;
    };
    {
        // While the share is paused, a local folder that answers is still where the chooser opens,
        // and the remembered folder on the share is not waited for.
        const enginetest::PausedMount paused{nas, 30000};
        ASSERT_TRUE(paused.Paused());
        EXPECT_EQ(openedAt(local), local);
        EXPECT_TRUE(paused.StillPaused()) << "the chooser waited for the folder its settings remember";
    }
    // Out of the paused scope the share answers again, so Alice's folder is shown; it also becomes
    // the folder shown last.
    EXPECT_EQ(openedAt(alice), alice) << "a folder that answers is where the chooser opens";
    const enginetest::PausedMount paused{nas, 30000};
    ASSERT_TRUE(paused.Paused());
    // The field's folder on the paused share does not answer, so the chooser opens at the working
    // folder.
    EXPECT_EQ(openedAt(alice), working) << "the folder the field names";
    EXPECT_TRUE(paused.StillPaused()) << "the chooser waited for the share until it answered";
    {
        // A click on a folder field while the chooser waits for its folder opens no second one.
        int shown = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
                ++shown;
                chooser->reject();
            }
        });
        poll.start(10);
        std::string second = "(not asked)";
        // The single shot runs inside the first chooser's wait, as a second click would, and must
        // come back empty at once.
        QTimer::singleShot(0, [&] { second = backup::ChooseFolder("Please select the source directory", alice); });
        EXPECT_EQ(backup::ChooseFolder("Please select the destination directory", alice), "");
        EXPECT_EQ(second, "") << "the second click was not taken while the first chooser waited";
        EXPECT_EQ(shown, 1) << "a chooser opened inside the other";
    }
    // With no folder given, the chooser would show the last one, Alice's on the paused share, so
    // it falls back to the working folder.
    EXPECT_EQ(openedAt(""), working) << "the folder shown last, Alice's";
    EXPECT_TRUE(paused.StillPaused());
}

// A failed write is told and loses nothing: the dialog stays open with what was typed, and Add
// stores it once the cause is gone.
TEST_F(DialogTest, AddReportsAFailedWriteAndKeepsWhatWasTyped)
{
    OpenMain();
    const struct
    {
        // Each case makes the write fail, then mends the cause before the second press.
        const char *what;
        std::function<void()> fail, mend;
        const char *says;
    } cases[] = {
        {"a refused insert", [&] { Refuse("insert", "task", "task table is read-only"); },
         [&] { Exec(db, "drop trigger refuse_insert_task"); }, "task table is read-only"},
        {"a table gone", [&] { Exec(db, "drop table task_queue"); }, [&] { Exec(db, backup::CreateStatements()[3]); },
         "no such table: task_queue"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without tasks, so the one row expected after the mend is this case's.
        Exec(db, "delete from task");
        c.fail();
        fw::DialogTestHook::Clear();
        // Set beforehand so the failed press is seen turning it false, and the mended one true.
        Main::is_add_applied = true;
        backup::add_task &d = backup::add_task::Get();
        d.task_name_field.SetText("Bob's files");
        d.src_field.SetText("/a");
        d.dst_field.SetText("/b");
        d.Comment_field.SetText("typed with care");
        d.Apply_BTN.Push();
        const Strings shown = Shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(c.says), std::string::npos) << shown[0];
        EXPECT_FALSE(Main::is_add_applied);
        EXPECT_FALSE(d.Closed()) << "the dialog must stay open";
        EXPECT_EQ(d.task_name_field.Text(), "Bob's files");
        EXPECT_EQ(d.Comment_field.Text(), "typed with care");
        // No task row is left even when only task_queue was missing.
        EXPECT_TRUE(TaskRows("t_id").empty());

        c.mend();
        // The same dialog, with what was typed still in it, is applied again once the cause is
        // gone.
        d.Apply_BTN.Push();
        EXPECT_TRUE(Main::is_add_applied);
        EXPECT_TRUE(d.Closed());
        EXPECT_EQ(TaskRows("t_name,t_src,t_dst,comments"), (Rows{{"Bob's files", "/a", "/b", "typed with care"}}));
        ASSERT_TRUE(WaitDeleted(d));
    }
}

TEST_F(DialogTest, AddCancelAndCloseBoxWriteNothingAndTheNextOpeningStartsFresh)
{
    Main &main = OpenMain();
    AddTask(db, 1, "a");
    main.Refresh_list();
    // A task is chosen first, to show that Add clears the choice even when it is cancelled.
    main.task_list.ClickCell(0, 0);
    ASSERT_EQ(main.Current_task_id, 1);
    WhenShown<backup::add_task>([](backup::add_task &d) {
        d.task_name_field.SetText("typed");
        d.Cancel_BTN.Push();
    });
    main.Add_BTN.Push();
    EXPECT_FALSE(Main::is_add_applied);
    EXPECT_EQ(TaskRows("t_id"), (Rows{{"1"}}));
    EXPECT_FALSE(main.task_list.CellCheck(0, 0)) << "Add clears the selection even when cancelled";
    EXPECT_EQ(main.Current_task_id, -1);
    EXPECT_FALSE(main.Edit_BTN.Enabled());
    EXPECT_FALSE(main.Del_BTN.Enabled());

    // Set so that the close box is seen to leave it alone; Cancel set it false above.
    Main::is_add_applied = true;
    backup::add_task &d = backup::add_task::Get();
    EXPECT_EQ(d.task_name_field.Text(), "") << "a fresh dialog after Cancel";
    // A fresh dialog holds the default exclusions and an unchecked incremental box.
    EXPECT_EQ(d.Excluded_extensions_field.Text(), "*.tmp\r*.trash");
    EXPECT_FALSE(d.incr_box.Value());
    d.task_name_field.SetText("typed");
    d.Close(); // the close box
    ASSERT_TRUE(WaitDeleted(d));
    EXPECT_TRUE(Main::is_add_applied) << "the close box leaves the flag alone";
    // A third opening is empty again: nothing typed carries over from a dialog closed by its box.
    EXPECT_EQ(backup::add_task::Get().task_name_field.Text(), "");
}

TEST_F(DialogTest, CancelledChooserKeepsTheFolderField)
{
    OpenMain();
    backup::add_task &d = backup::add_task::Get();
    d.src_field.SetText("/kept");
    // No folder was queued, so the chooser counts as cancelled; its prompt is still recorded.
    MousePress(d.src_field); // no scripted folder: the chooser is cancelled
    EXPECT_EQ(d.src_field.Text(), "/kept");
    EXPECT_EQ(Shown(), Strings{"folder:Please select the source directory"});
}

// ---------------------------------------------------------------------------------------------
// Modify-task dialog

class ModifyTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // Both tasks copy into dir/backup, but from folders of different names, so their copies do
        // not collide.
        AddTask(db, 1, "Photos", dir / "photos", dir / "backup");
        AddTask(db, 2, "Music", dir / "music", dir / "backup");
        Exec(db, "update task set comments='old comment', excluded_extensions='*.tmp', incr='True' where t_id=1");
        // The folder the chooser answers with in the Modify test; the other source folders are
        // never made.
        MakeDirs(dir / "pictures");
    }
};

TEST_F(ModifyTest, ModifyWritesTheTextsAsTypedAndKeepsTheTaskSelected)
{
    Main &main = OpenMain();
    // Music sorts before Photos, so Photos is row 1.
    ASSERT_EQ(main.task_list.Cell(1, 0), "Photos");
    main.task_list.ClickCell(1, 0);
    FixClock(2026, 7, 8, 9, 10, 11);
    fw::DialogTestHook::AnswerFolder(dir / "pictures");
    bool seen = false;
    WhenShown<backup::modify_task>([&](backup::modify_task &dialog) {
        backup::modify_task *d = &dialog;
        seen = true;
        EXPECT_EQ(d->Title(), "Modify task property");
        EXPECT_EQ(d->task_name_field.Text(), "Photos");
        EXPECT_EQ(d->src_field.Text(), dir / "photos");
        EXPECT_EQ(d->Comment_field.Text(), "old comment");
        EXPECT_EQ(d->Excluded_extension_field.Text(), "*.tmp");
        EXPECT_TRUE(d->incr_box.Value());
        // The dates come from the rows as AddTask made them; the backup time is empty because none
        // was stored.
        EXPECT_EQ(d->task_text.HelpTag(),
                  "Create time: 2026-01-02 03:04:05\rModify time: 2026-01-02 03:04:05\rBackup time: ");
        Screenshot(*d, "modify_task");
        // Unlike Add, Modify stores the name with its blanks.
        d->task_name_field.SetText(" Al's pictures ");
        MousePress(d->src_field);
        d->incr_box.SetValue(false);
        d->Comment_field.SetText("");
        d->Apply_BTN.Push();
    });
    main.Edit_BTN.Push();

    ASSERT_TRUE(seen) << "the modify dialog was not shown";
    EXPECT_TRUE(Main::is_modify_applied);
    EXPECT_EQ(
        TaskRows("t_name,t_src,comments,incr,create_time,modify_time,Last_state,Last_backup_time"),
        (Rows{{" Al's pictures ", dir / "pictures", "", "False", "2026-01-02 03:04:05", "2026-07-08 09:10:11", "New",
               "NULL"},
              {"Music", dir / "music", "", "False", "2026-01-02 03:04:05", "2026-01-02 03:04:05", "New", "NULL"}}))
        << "blanks and apostrophe kept; only modify_time of the dates changes";
    // The leading blank sorts the renamed task before Music.
    EXPECT_EQ(main.task_list.Cell(0, 0), " Al's pictures ") << "the renamed task sorts first";
    // The choice follows the task to its new row 0, with only that row's check box set.
    EXPECT_EQ(main.Current_selection, 0);
    EXPECT_EQ(main.Current_task_id, 1);
    EXPECT_TRUE(main.task_list.CellCheck(0, 0));
    EXPECT_FALSE(main.task_list.CellCheck(1, 0));
}

TEST_F(ModifyTest, ModifyClosesAtOnceWithoutATask)
{
    struct Case
    {
        int selected;
        int tid;
    };
    Main &main = OpenMain();
    // No selection with a known task, then a selection with a task id that has no row: each time
    // the dialog closes as it opens.
    for (const Case &c : {Case{-1, 1}, Case{1, 9}}) {
        main.Current_task_id = c.selected;
        backup::modify_task::t_id = c.tid;
        Main::is_modify_applied = true;
        backup::modify_task &d = backup::modify_task::Get();
        EXPECT_TRUE(d.Closed()) << "selected " << c.selected << ", t_id " << c.tid;
        EXPECT_TRUE(Shown().empty()) << "closing at opening shows nothing";
        EXPECT_TRUE(Main::is_modify_applied);
        ASSERT_TRUE(WaitDeleted(d));
    }
}

TEST_F(ModifyTest, ModifyInputErrorGoneTaskAndFailedUpdate)
{
    Main &main = OpenMain();
    main.Current_task_id = 1;
    backup::modify_task::t_id = 1;

    Main::is_modify_applied = true;
    backup::modify_task &d = backup::modify_task::Get();
    d.task_name_field.SetText("   ");
    d.Apply_BTN.Push();
    EXPECT_EQ(Shown(), Strings{"msgbox:Please check inputs!"});
    EXPECT_FALSE(d.Closed());
    EXPECT_TRUE(Main::is_modify_applied);

    // The row goes while the dialog is open.
    d.task_name_field.SetText("x");
    // The row is deleted behind the open dialog's back.
    Exec(db, "delete from task where t_id=1");
    d.Apply_BTN.Push();
    EXPECT_TRUE(d.Closed());
    EXPECT_FALSE(Main::is_modify_applied);
    // Shown() was not cleared, so only the earlier message still being the one entry shows that
    // this press added none.
    EXPECT_EQ(Shown(), Strings{"msgbox:Please check inputs!"}) << "a gone task closes without a message";
    ASSERT_TRUE(WaitDeleted(d));

    fw::DialogTestHook::Clear();
    main.Current_task_id = 2;
    backup::modify_task::t_id = 2;
    Refuse("update", "task", "no changes allowed");
    backup::modify_task &e = backup::modify_task::Get();
    e.task_name_field.SetText("changed");
    e.Apply_BTN.Push();
    const Strings shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("no changes allowed"), std::string::npos) << shown[0];
    EXPECT_FALSE(Main::is_modify_applied);
    EXPECT_FALSE(e.Closed()) << "a failed update keeps the dialog open with what was typed";
    EXPECT_EQ(e.task_name_field.Text(), "changed");
    // Task 1 is gone and the update was refused, so only Music remains, unchanged.
    EXPECT_EQ(TaskRows("t_name"), (Rows{{"Music"}}));
    // Once the cause is gone, Modify stores what was typed.
    Exec(db, "drop trigger refuse_update_task");
    // The same dialog is applied again once the trigger has gone.
    e.Apply_BTN.Push();
    EXPECT_TRUE(Main::is_modify_applied);
    EXPECT_TRUE(e.Closed());
    EXPECT_EQ(TaskRows("t_name"), (Rows{{"changed"}}));
    ASSERT_TRUE(WaitDeleted(e));

    // The selection gone by the time Modify is pressed: the dialog closes, flag untouched.
    backup::modify_task &f = backup::modify_task::Get();
    ASSERT_FALSE(f.Closed());
    // The dialog opened on task 2; its selection is cleared only after opening, before Apply.
    main.Current_task_id = -1;
    Main::is_modify_applied = true;
    f.task_name_field.SetText("changed");
    f.Apply_BTN.Push();
    EXPECT_TRUE(f.Closed());
    EXPECT_TRUE(Main::is_modify_applied);
    EXPECT_EQ(TaskRows("t_name"), (Rows{{"changed"}}));
}

TEST_F(ModifyTest, ModifyCancelWritesNothing)
{
    Main &main = OpenMain();
    main.Current_task_id = 1;
    backup::modify_task::t_id = 1;
    Main::is_modify_applied = true;
    backup::modify_task &d = backup::modify_task::Get();
    d.task_name_field.SetText("other");
    d.Cancel_BTN.Push();
    // Cancel sets the flag false and writes nothing.
    EXPECT_FALSE(Main::is_modify_applied);
    EXPECT_EQ(TaskRows("t_name"), (Rows{{"Photos"}, {"Music"}}));
}

// ---------------------------------------------------------------------------------------------
// The task dialogs from the keyboard

using testsupport::PressKey;
using testsupport::TabTo;
using testsupport::TypeText;

// A dialog that keys were to close and did not is closed here, with a failure, so that the modal
// show under way returns.
void ExpectClosedBy(fw::Window &d, const char *what)
{
    // Without closing it, the modal show under way would never return and the test would hang.
    if (!d.Closed()) {
        ADD_FAILURE() << what << " left the dialog open";
        d.Close();
    }
}

// In either task dialog: Tab reaches each folder field, and each key that opens a chooser opens it
// there (its prompt, the folder chosen into the field, the keys on to the dialog's button, as the
// click does); other keys open nothing.
template <class Dialog> void FolderKeys(Dialog &d, const std::string &dir)
{
    QWidget *w = d.Widget();
    // The name field has the keys as the dialog opens, so Tab has to move them to each folder
    // field.
    EXPECT_EQ(w->focusWidget(), d.task_name_field.Widget()) << "the keys start in the name";
    const struct
    {
        fw::EditField &field;
        const char *prompt;
    } fields[] = {{d.src_field, "folder:Please select the source directory"},
                  {d.dst_field, "folder:Please select the destination directory"}};
    const struct
    {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
    } opening[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                   {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
                   {"Space", Qt::Key_Space, Qt::NoModifier},
                   {"F4", Qt::Key_F4, Qt::NoModifier},
                   {"Alt+Down", Qt::Key_Down, Qt::AltModifier}};
    int n = 0;
    for (const auto &f : fields) {
        for (const auto &k : opening) {
            SCOPED_TRACE(std::string{f.prompt} + ", " + k.name);
            // A distinct folder for each key, so the field's text shows that this key's chooser
            // answered.
            const std::string chosen = dir + "/chosen" + std::to_string(++n);
            MakeDirs(chosen);
            fw::DialogTestHook::Clear();
            fw::DialogTestHook::AnswerFolder(chosen);
            // Tab is pressed again for each key, since the choosing moves the keys on to the Apply
            // button.
            ASSERT_TRUE(TabTo(w, f.field.Widget())) << "Tab never reaches the field";
            PressKey(w, k.key, k.modifiers);
            EXPECT_EQ(Shown(), Strings{f.prompt});
            EXPECT_EQ(f.field.Text(), chosen);
            EXPECT_EQ(w->focusWidget(), d.Apply_BTN.Widget()) << "the keys go on to the dialog's button";
        }
        // Typed text, Down without Alt and Backspace must neither open a chooser nor change the
        // read-only folder field.
        fw::DialogTestHook::Clear();
        const std::string before = f.field.Text();
        ASSERT_TRUE(TabTo(w, f.field.Widget()));
        TypeText(w, "x/");
        PressKey(w, Qt::Key_Down);
        PressKey(w, Qt::Key_Backspace);
        EXPECT_TRUE(Shown().empty()) << "typed keys open no chooser";
        EXPECT_EQ(f.field.Text(), before) << "nor change the folder";
    }
}

// The folder keys in a task dialog, then Escape, which cancels it.
template <class Dialog> void FolderKeysThenEscape(Dialog &d, const std::string &dir)
{
    FolderKeys(d, dir);
    PressKey(d.Widget(), Qt::Key_Escape);
    ExpectClosedBy(d, "Escape");
}

TEST_F(ModifyTest, FromTheKeyboardTheFolderFieldsOpenTheChooserAndEscapeCancelsEitherDialog)
{
    Main &main = OpenMain();
    bool added = false;
    WhenShown<backup::add_task>([&](backup::add_task &d) {
        added = true;
        // The name is typed first, so Escape is shown dropping typed input.
        TypeText(d.Widget(), "typed");
        FolderKeysThenEscape(d, dir.path());
    });
    Main::is_add_applied = true;
    main.Add_BTN.Push();
    ASSERT_TRUE(added) << "the add dialog was not shown";
    EXPECT_EQ(backup::add_task::Peek(), nullptr) << "Escape closes the add dialog";
    EXPECT_FALSE(Main::is_add_applied) << "as Cancel does";

    // Row 0 is Music in name order; Modify opens on it.
    main.task_list.ClickCell(0, 0);
    bool modified = false;
    WhenShown<backup::modify_task>([&](backup::modify_task &d) {
        modified = true;
        FolderKeysThenEscape(d, dir.path());
    });
    Main::is_modify_applied = true;
    main.Edit_BTN.Push();
    ASSERT_TRUE(modified) << "the modify dialog was not shown";
    EXPECT_EQ(backup::modify_task::Peek(), nullptr) << "Escape closes the modify dialog";
    EXPECT_FALSE(Main::is_modify_applied);
    EXPECT_EQ(TaskRows("t_name,t_src,t_dst"),
              (Rows{{"Photos", dir / "photos", dir / "backup"}, {"Music", dir / "music", dir / "backup"}}))
        << "nothing written";
}

// A user with a keyboard alone adds a task and chooses it in the task list, opens it again and
// leaves the dialog with Escape.
TEST_F(ModifyTest, TheKeyboardAloneAddsATaskAndChoosesItInTheList)
{
    Main &main = OpenMain();
    QWidget *w = main.Widget();
    // The window is activated so the pressed keys reach it.
    w->activateWindow();
    const std::string src = dir / "typed src";
    const std::string dst = dir / "typed dst";
    MakeDirs(src);
    MakeDirs(dst);
    fw::DialogTestHook::AnswerFolder(src);
    fw::DialogTestHook::AnswerFolder(dst);
    bool shown = false;
    WhenShown<backup::add_task>([&](backup::add_task &d) {
        shown = true;
        QWidget *dw = d.Widget();
        // An ASSERT returns only from this inner lambda, so a failed Tab still reaches
        // ExpectClosedBy, which closes the dialog and lets the modal Push return.
        [&] {
            TypeText(dw, "Keys");
            ASSERT_TRUE(TabTo(dw, d.src_field.Widget()));
            PressKey(dw, Qt::Key_Return);
            ASSERT_TRUE(TabTo(dw, d.dst_field.Widget()));
            PressKey(dw, Qt::Key_Space);
            ASSERT_TRUE(TabTo(dw, d.incr_box.Widget()));
            PressKey(dw, Qt::Key_Space);
            ASSERT_TRUE(TabTo(dw, d.Apply_BTN.Widget()));
            PressKey(dw, Qt::Key_Space);
        }();
        ExpectClosedBy(d, "Space on the Add button");
    });
    ASSERT_TRUE(TabTo(w, main.Add_BTN.Widget()));
    PressKey(w, Qt::Key_Space);
    ASSERT_TRUE(shown) << "the add dialog was not shown";
    EXPECT_EQ(backup::add_task::Peek(), nullptr) << "Add closed the dialog";
    // Space checked the incremental box, and the answered folders were stored; the fixture's two
    // tasks keep their rows.
    EXPECT_EQ(TaskRows("t_id,t_name,t_src,t_dst,incr"), (Rows{{"1", "Photos", dir / "photos", dir / "backup", "True"},
                                                              {"2", "Music", dir / "music", dir / "backup", "False"},
                                                              {"3", "Keys", src, dst, "True"}}));
    ASSERT_EQ(main.task_list.ListCount(), 3);
    // "Keys" sorts before Music and Photos.
    EXPECT_EQ(main.task_list.Cell(0, 0), "Keys") << "the new task is listed, in name order";

    // The task list: each key chooses the task it reaches, as a click on its name does.
    ASSERT_TRUE(TabTo(w, main.task_list.Widget())) << "Tab never reaches the task list";
    const struct
    {
        int key;
        int row; // chosen afterwards
    } steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_End, 2}, {Qt::Key_Home, 0}, {Qt::Key_Space, 0}};
    for (const auto &step : steps) {
        SCOPED_TRACE("key " + QKeySequence{step.key}.toString().toStdString());
        PressKey(w, step.key);
        EXPECT_EQ(main.Current_selection, step.row);
        // The chosen task's id is the number in the row's column 5.
        EXPECT_EQ(main.Current_task_id, static_cast<int>(fw::Val(main.task_list.Cell(step.row, 5))));
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(main.task_list.CellCheck(row, 0), row == step.row) << "row " << row;
        EXPECT_TRUE(main.Run_BTN.Enabled() && main.Edit_BTN.Enabled() && main.Del_BTN.Enabled());
        EXPECT_EQ(main.task_list.ListIndex(), -1) << "the list's own row selection stays unused";
    }

    // Modify opens the chosen task; Escape leaves it as it was.
    bool modifyShown = false;
    WhenShown<backup::modify_task>([&](backup::modify_task &d) {
        modifyShown = d.task_name_field.Text() == "Keys";
        PressKey(d.Widget(), Qt::Key_Escape);
        ExpectClosedBy(d, "Escape");
    });
    ASSERT_TRUE(TabTo(w, main.Edit_BTN.Widget()));
    PressKey(w, Qt::Key_Space);
    EXPECT_TRUE(modifyShown) << "the modify dialog did not show the task chosen by the keys";
    EXPECT_EQ(backup::modify_task::Peek(), nullptr);
    EXPECT_FALSE(Main::is_modify_applied);
}

// ---------------------------------------------------------------------------------------------
// Schedule dialog

class ScheduleTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        AddTask(db, 1, "Photos");
    }
    // t_id has to be set before Get, since the window opens on the task it names.
    backup::Schedule_window &OpenFor(int id)
    {
        OpenMain();
        backup::Schedule_window::t_id = id;
        return backup::Schedule_window::Get();
    }
    // Always task 1, the only task the fixture makes.
    Rows ScheduleRows() { return Query(db, "select monthday,weekday,start_hour from schedule where t_id=1"); }
};

TEST_F(ScheduleTest, OpeningShowsTheStoredSchedule)
{
    struct Case
    {
        const char *row; // values of monthday, weekday, start_hour, or "" for none
        int tab;
        int month, week, hour; // marked index, -1 for none
        bool deletable;
    };
    // No row: the monthly tab with nothing marked. A weekday row switches to the weekly tab.
    // Monthday 20 is marked as index 20. Only a stored schedule can be deleted, and only a dialog
    // without one is new.
    for (const Case &c : {Case{"", 0, -1, -1, -1, false}, Case{"null,3,17", 1, -1, 3, 17, true},
                          Case{"20,null,0", 0, 20, -1, 0, true}}) {
        Exec(db, "delete from schedule");
        if (*c.row)
            Exec(db, std::string{"insert into schedule(t_id,monthday,weekday,start_hour) values(1,"} + c.row + ")");
        backup::Schedule_window &w = OpenFor(1);
        ASSERT_FALSE(w.Closed()) << c.row;
        EXPECT_EQ(w.task_name.Text(), "Photos");
        EXPECT_EQ(w.select_panel.Value(), c.tab) << c.row;
        EXPECT_EQ(w.get_selected_monthday(), c.month) << c.row;
        EXPECT_EQ(w.get_selected_weekday(), c.week) << c.row;
        EXPECT_EQ(w.get_selected_hour(), c.hour) << c.row;
        EXPECT_EQ(w.Del_BTN.Enabled(), c.deletable) << c.row;
        EXPECT_EQ(w.is_new_schedule, !c.deletable) << c.row;
        // The month grid is ten columns wide and shows index plus one: cell (3,0) is index 30,
        // shown as "31".
        EXPECT_EQ(w.month_day_select.Cell(3, 0), "31");
        EXPECT_EQ(w.week_day_select.Cell(0, 0), "Sunday");
        EXPECT_EQ(w.hour_select.Cell(0, 23), "23");
        if (*c.row && c.tab == 1)
            Screenshot(w, "schedule_weekly");
        else if (!*c.row)
            Screenshot(w, "schedule_monthly");
        CloseAllWindows();
    }
}

TEST_F(ScheduleTest, ApplyStoresOneRowOfTheTabShown)
{
    struct Cell
    {
        int row, col;
    };
    struct Case
    {
        const char *before; // stored row before, "" for none
        int tab;
        Cell day; // in the grid of the tab
        int hour; // column of the hour grid, -1 to keep the stored mark
        Strings expected;
    };
    // The stored values are the grid indexes: month cell (0,4) stores 4 and (3,0) stores 30;
    // weekday cell (0,0), Sunday, stores 0; the hour column is the hour.
    const Case cases[]{
        {"", 0, {0, 4}, 0, {"4", "NULL", "0"}},
        {"", 1, {0, 0}, 23, {"NULL", "0", "23"}},
        {"", 0, {3, 0}, 12, {"30", "NULL", "12"}},
        // A weekly schedule turned monthly: the weekday still marked on the hidden tab is ignored.
        {"null,3,5", 0, {1, 1}, -1, {"11", "NULL", "5"}},
    };
    for (const Case &c : cases) {
        Exec(db, "delete from schedule");
        if (*c.before)
            Exec(db, std::string{"insert into schedule(t_id,monthday,weekday,start_hour) values(1,"} + c.before + ")");
        backup::Schedule_window &w = OpenFor(1);
        w.select_panel.SetValue(c.tab);
        (c.tab == 0 ? w.month_day_select : w.week_day_select).ClickCell(c.day.row, c.day.col);
        if (c.hour >= 0)
            w.hour_select.ClickCell(0, c.hour);
        Main::is_schedule_applied = false;
        w.Apply_BTN.Push();
        // The message reads front() only when the expectation fails, which is only when Shown() is
        // not empty.
        EXPECT_TRUE(Shown().empty()) << Shown().front();
        EXPECT_TRUE(Main::is_schedule_applied);
        EXPECT_TRUE(w.Closed());
        // Whatever was stored before, exactly one row remains, holding only the shown tab's day.
        EXPECT_EQ(ScheduleRows(), Rows{c.expected}) << "before '" << c.before << "'";
        CloseAllWindows();
    }
}

TEST_F(ScheduleTest, SeveralStoredRowsAreAllShownAndReplacedByOne)
{
    Exec(db, "insert into schedule(t_id,monthday,start_hour) values(1,5,7);"
             "insert into schedule(t_id,weekday,start_hour) values(1,2,3)");
    backup::Schedule_window &w = OpenFor(1);
    // Both rows are read; one without a monthday puts the weekly tab in front.
    EXPECT_EQ(w.select_panel.Value(), 1) << "a row without a day of the month switches to Weekly";
    EXPECT_TRUE(w.month_cell[5]) << "stored mark: day of the month 5";
    EXPECT_TRUE(w.week_cell[2]) << "stored mark: weekday 2";
    EXPECT_TRUE(w.hour_cell[3]) << "stored mark: hour 3";
    EXPECT_TRUE(w.hour_cell[7]) << "stored mark: hour 7";
    w.Apply_BTN.Push();
    // Apply keeps the lowest marked index of each grid it uses: weekday 2 and hour 3, not 7.
    EXPECT_EQ(ScheduleRows(), (Rows{{"NULL", "2", "3"}})) << "the lowest marks of the tab shown, in one row";
}

TEST_F(ScheduleTest, ClickingMovesOrRemovesTheOnlyMark)
{
    backup::Schedule_window &w = OpenFor(1);
    // Cell (0,4) is index 4 and cell (1,0) is index 10, so the second click moves the single mark.
    w.month_day_select.ClickCell(0, 4);
    w.month_day_select.ClickCell(1, 0);
    EXPECT_EQ(w.get_selected_monthday(), 10) << "the mark moves to day 11";
    EXPECT_EQ(std::count(w.month_cell.begin(), w.month_cell.end(), true), 1);
    w.month_day_select.ClickCell(3, 5); // a blank cell after day 31
    EXPECT_EQ(w.get_selected_monthday(), 10) << "blank cells take no click";
    w.month_day_select.ClickCell(1, 0);
    EXPECT_EQ(w.get_selected_monthday(), -1) << "clicking the marked cell unmarks it";
    w.week_day_select.ClickCell(0, 6);
    w.week_day_select.ClickCell(0, 2);
    EXPECT_EQ(w.get_selected_weekday(), 2);
    w.hour_select.ClickCell(0, 7);
    w.hour_select.ClickCell(0, 7);
    EXPECT_EQ(w.get_selected_hour(), -1);
}

TEST_F(ScheduleTest, ApplyNamesTheFirstMissingChoice)
{
    struct Case
    {
        int tab;
        bool day, hour;
        const char *message;
    };
    // The day is checked before the hour, so a missing day is named even when the hour is also
    // missing.
    for (const Case &c : {Case{0, false, false, "Please select the monthday first!"},
                          Case{1, false, true, "Please select the weekday first!"},
                          Case{0, true, false, "Please select the starting hour first!"},
                          Case{1, true, false, "Please select the starting hour first!"}}) {
        backup::Schedule_window &w = OpenFor(1);
        w.select_panel.SetValue(c.tab);
        if (c.day)
            (c.tab == 0 ? w.month_day_select : w.week_day_select).ClickCell(0, 1);
        if (c.hour)
            w.hour_select.ClickCell(0, 1);
        fw::DialogTestHook::Clear();
        Main::is_schedule_applied = true;
        w.Apply_BTN.Push();
        EXPECT_EQ(Shown(), Strings{std::string{"msgbox:"} + c.message});
        EXPECT_FALSE(w.Closed());
        EXPECT_TRUE(Main::is_schedule_applied) << "the flag is untouched";
        EXPECT_TRUE(ScheduleRows().empty());
        CloseAllWindows();
    }
}

// An id with no task row shows a message and sets the flag false; a negative id closes silently
// and leaves the flag alone.
TEST_F(ScheduleTest, UnknownTaskAndNegativeId)
{
    Main::is_schedule_applied = true;
    backup::Schedule_window &gone = OpenFor(7);
    EXPECT_TRUE(gone.Closed());
    EXPECT_EQ(Shown(), Strings{"msgbox:Task ID:7 not found, please check database."});
    EXPECT_FALSE(Main::is_schedule_applied);
    ASSERT_TRUE(WaitDeleted(gone));

    fw::DialogTestHook::Clear();
    Main::is_schedule_applied = true;
    backup::Schedule_window::t_id = -1;
    EXPECT_TRUE(backup::Schedule_window::Get().Closed());
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(Main::is_schedule_applied);
}

TEST_F(ScheduleTest, AFailedInsertRollsTheDeleteBack)
{
    // The stored schedule Apply would replace by deleting it and then inserting the new row.
    Exec(db, "insert into schedule(t_id,monthday,start_hour) values(1,1,2)");
    Refuse("insert", "schedule", "schedule is locked");
    backup::Schedule_window &w = OpenFor(1);
    // Cell (0,8) is monthday index 8, and the hour is 9; the refused insert leaves the old row.
    w.month_day_select.ClickCell(0, 8);
    w.hour_select.ClickCell(0, 9);
    w.Apply_BTN.Push();
    const Strings shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("msgbox:DB Error:", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find("schedule is locked"), std::string::npos) << shown[0];
    EXPECT_FALSE(Main::is_schedule_applied);
    EXPECT_TRUE(w.Closed());
    EXPECT_EQ(ScheduleRows(), (Rows{{"1", "NULL", "2"}})) << "the previous schedule must survive";
    // The main connection is usable again afterwards (no transaction left open).
    ASSERT_NE(Main::Peek(), nullptr);
    EXPECT_TRUE(Main::Peek()->TargetDB()->SQLExecute("insert into t_log(t_id,mesg) values(1,'x')"));
    EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=1"), (Rows{{"1"}}));
}

TEST_F(ScheduleTest, DeleteAsksAndRemovesTheSchedule)
{
    Exec(db, "insert into schedule(t_id,weekday,start_hour) values(1,2,3)");
    backup::Schedule_window &w = OpenFor(1);
    // Cancel is answered to the confirmation, so nothing may be deleted.
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    w.Del_BTN.Push();
    // A confirmation is recorded as "dialog:" with its question and detail text joined by "|";
    // here the detail is empty.
    EXPECT_EQ(Shown(), Strings{"dialog:Are you sure to delete this schedule?|"});
    EXPECT_FALSE(w.Closed());
    EXPECT_EQ(ScheduleRows().size(), 1u) << "declined: nothing deleted";

    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    Main::is_schedule_applied = false;
    w.Del_BTN.Push();
    EXPECT_TRUE(w.Closed());
    EXPECT_TRUE(Main::is_schedule_applied);
    EXPECT_TRUE(ScheduleRows().empty());
}

TEST_F(ScheduleTest, AFailedDeleteKeepsTheSchedule)
{
    Exec(db, "insert into schedule(t_id,weekday,start_hour) values(1,2,3)");
    Refuse("delete", "schedule", "kept");
    backup::Schedule_window &w = OpenFor(1);
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    w.Del_BTN.Push();
    const Strings shown = Shown();
    // The confirmation and then the database error: two entries.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "msgbox:DB Error:kept");
    EXPECT_FALSE(Main::is_schedule_applied);
    EXPECT_EQ(ScheduleRows(), (Rows{{"NULL", "2", "3"}}));
}

TEST_F(ScheduleTest, GridsPaintMarkedCellsInTheirColours)
{
    struct Case
    {
        const char *grid;
        std::function<bool(backup::Schedule_window &, QPainter &, fw::Color &)> paint;
        QRgb fill;
        fw::Color text;
    };
    // Marks month index 2, weekday 3 and hour 4; the cases paint those cells and neighbours left
    // unmarked.
    backup::Schedule_window &w = OpenFor(1);
    w.month_day_select.ClickCell(0, 2);
    w.week_day_select.ClickCell(0, 3);
    w.hour_select.ClickCell(0, 4);
    using W = backup::Schedule_window;
    const Case cases[]{
        {"month marked",
         [](W &s, QPainter &g, fw::Color &t) {
             s.month_day_select_CellTextPaint(g, 0, 2, 0, 0, t);
             return s.month_day_select_CellBackgroundPaint(g, 0, 2);
         },
         0x00FF00, 0xFFFFFF},
        {"month unmarked",
         [](W &s, QPainter &g, fw::Color &t) {
             s.month_day_select_CellTextPaint(g, 0, 3, 0, 0, t);
             return s.month_day_select_CellBackgroundPaint(g, 0, 3);
         },
         0xFFFFFF, 0x000000},
        {"month blank", [](W &s, QPainter &g, fw::Color &) { return s.month_day_select_CellBackgroundPaint(g, 3, 9); },
         0xFFFFFF, 0x123456},
        {"week marked",
         [](W &s, QPainter &g, fw::Color &t) {
             s.week_day_select_CellTextPaint(g, 0, 3, 0, 0, t);
             return s.week_day_select_CellBackgroundPaint(g, 0, 3);
         },
         0xFF00FF, 0xFFFFFF},
        {"week unmarked",
         [](W &s, QPainter &g, fw::Color &t) {
             s.week_day_select_CellTextPaint(g, 0, 0, 0, 0, t);
             return s.week_day_select_CellBackgroundPaint(g, 0, 0);
         },
         0xFFFFFF, 0x0000FF},
        {"hour marked",
         [](W &s, QPainter &g, fw::Color &t) {
             s.hour_select_CellTextPaint(g, 0, 4, 0, 0, t);
             return s.hour_select_CellBackgroundPaint(g, 0, 4);
         },
         0x0000FF, 0xFFFFFF},
        {"hour unmarked",
         [](W &s, QPainter &g, fw::Color &t) {
             s.hour_select_CellTextPaint(g, 0, 5, 0, 0, t);
             return s.hour_select_CellBackgroundPaint(g, 0, 5);
         },
         0xFFFFFF, 0x0000FF},
    };
    for (const Case &c : cases) {
        // The image starts grey, so a white or coloured middle pixel shows the background paint
        // covered the cell.
        QImage img{10, 10, QImage::Format_RGB32};
        img.fill(Qt::gray);
        // A sentinel, so a text paint that sets no colour is seen.
        fw::Color text = 0x123456;
        bool painted = false;
        {
            QPainter g{&img};
            painted = c.paint(w, g, text);
        }
        EXPECT_TRUE(painted) << c.grid << ": the dialog paints the whole cell";
        // The alpha byte is masked off before comparing with the RGB values of the cases.
        EXPECT_EQ(img.pixel(5, 5) & 0xFFFFFF, c.fill) << c.grid;
        EXPECT_EQ(text, c.text) << c.grid;
    }
}

TEST_F(ScheduleTest, TheTaskListReloadsOnlyAfterAnAppliedSchedule)
{
    Main &main = OpenMain();
    ASSERT_EQ(main.task_list.Cell(0, 3), "   Manual");
    // A log line written behind the list's back shows only when the list is reloaded.
    Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-01-01 00:00:00','m',0)");
    WhenShown<backup::Schedule_window>([](backup::Schedule_window &w) { w.Cancel_BTN.Push(); });
    // A click on column 3 opens the Schedule dialog for the row's task.
    main.task_list.ClickCell(0, 3);
    EXPECT_FALSE(Main::is_schedule_applied);
    EXPECT_EQ(main.task_list.Cell(0, 4), "   None") << "cancel: no reload";

    WhenShown<backup::Schedule_window>([](backup::Schedule_window &w) {
        w.week_day_select.ClickCell(0, 1);
        w.select_panel.SetValue(1);
        w.hour_select.ClickCell(0, 6);
        w.Apply_BTN.Push();
    });
    main.task_list.ClickCell(0, 3);
    EXPECT_TRUE(Main::is_schedule_applied);
    // An applied schedule reloads the list: "Auto" for the new schedule, and "View" for the log
    // line now read.
    EXPECT_EQ(main.task_list.Cell(0, 3), "   Auto");
    EXPECT_EQ(main.task_list.Cell(0, 4), "   View");
    EXPECT_EQ(main.Current_task_id, -1) << "a schedule click selects nothing";
    EXPECT_FALSE(main.task_list.CellCheck(0, 0));
}

// ---------------------------------------------------------------------------------------------
// Log dialog

class LogTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        AddTask(db, 1, "Photos");
        AddTask(db, 2, "Music");
        // Task 1 has three lines, out of time order in the table; task 2 has one, and t_id 0 has
        // one line of the program itself. The doubled quote stores one apostrophe.
        Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values"
                 "(1,'2026-03-01 10:00:02','second',-1),(1,'2026-02-28 23:59:59','first',0),"
                 "(2,'2026-03-01 10:00:00','other task',0),(0,'2026-03-01 09:00:00','program',0),"
                 "(1,'2026-03-01 10:00:03','Bob''s third',1)");
    }
    // t_id has to be set before Get, since the window reads that task's lines as it opens.
    backup::Log_window &OpenFor(int id)
    {
        OpenMain();
        backup::Log_window::t_id = id;
        return backup::Log_window::Get();
    }
    // The first two columns of each row: time and message.
    static Rows ListRows(const fw::ListBox &list)
    {
        Rows rows;
        for (int r = 0; r < list.ListCount(); ++r)
            rows.push_back({list.Cell(r, 0), list.Cell(r, 1)});
        return rows;
    }
};

TEST_F(LogTest, ShowsTheTaskLinesOldestFirst)
{
    backup::Log_window &w = OpenFor(1);
    ASSERT_FALSE(w.Closed());
    EXPECT_EQ(w.t_name.Text(), "Task: Photos");
    EXPECT_EQ(w.Log_list.ColumnCount(), 2) << "the error code is not shown";
    EXPECT_EQ(w.Log_list.Heading(0), "Time");
    EXPECT_EQ(w.Log_list.Heading(1), "Message");
    // Sorted by log_time, whatever the insert order was.
    EXPECT_EQ(ListRows(w.Log_list), (Rows{{"2026-02-28 23:59:59", "first"},
                                          {"2026-03-01 10:00:02", "second"},
                                          {"2026-03-01 10:00:03", "Bob's third"}}));
    Screenshot(w, "log_window");
}

TEST_F(LogTest, ClosesAtOnceForNoTask)
{
    // Id 0 owns the program's line, yet still opens no window, like a negative or unknown id.
    for (int id : {0, -3, 9}) {
        EXPECT_TRUE(OpenFor(id).Closed()) << "t_id " << id;
        EXPECT_TRUE(Shown().empty());
        CloseAllWindows();
    }
}

TEST_F(LogTest, AFailedSelectOfTheLinesIsShownAndClosesTheDialog)
{
    OpenMain();
    // Gone after the start, which makes a table that is missing.
    Exec(db, "alter table t_log rename to t_log_kept");
    backup::Log_window::t_id = 1;
    backup::Log_window &w = backup::Log_window::Get();
    const Strings shown = Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("t_log"), std::string::npos) << "the database's message: " << shown[0];
    EXPECT_TRUE(w.Closed()) << "the dialog closes as it does when the task cannot be read";
}

TEST_F(LogTest, ClearAsksThenDeletesOnlyThisTaskLines)
{
    backup::Log_window &w = OpenFor(1);
    const std::string question = "dialog:Are you sure to delete all log of task[Task: Photos]?|"
                                 "This operation is non-recoverable!";
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::CancelPressed);
    w.clear_btn.Push();
    EXPECT_EQ(Shown(), Strings{question});
    EXPECT_EQ(w.Log_list.ListCount(), 3) << "declined: the list stays";
    EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=1"), (Rows{{"3"}}));

    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    w.clear_btn.Push();
    EXPECT_EQ(w.Log_list.ListCount(), 0);
    EXPECT_FALSE(w.Closed()) << "the window stays open";
    // Only task 1's lines are gone: task 2's line remains, and so does the program's line, under
    // t_id 0.
    EXPECT_EQ(Query(db, "select t_id,mesg from t_log where t_id<>0 order by t_id"), (Rows{{"2", "other task"}}));
    EXPECT_EQ(Query(db, "select count(*) from t_log where mesg='program'"), (Rows{{"1"}}))
        << "lines of no task stay for ever";
}

// A long log: the dialog reads one page to open, then counts the lines while it is shown; its
// pages show every line where the order puts it, also across page boundaries and lines of one
// time; Clear and Close let the lines read go.
TEST_F(LogTest, ALongLogIsReadInPagesAndLetGoOnClearAndClose)
{
    // Together with the fixture's three lines the task has 1003.
    constexpr int kLines = 1000; // with the three of the fixture
    // The seconds are i*7%4, which cycles 0,3,2,1 (i=1 gives 7%4=3). Many lines share each time,
    // and they interleave with the fixture's lines at 10:00:02 and 10:00:03.
    Exec(db, "with recursive n(i) as (select 0 union all select i+1 from n where i<" + std::to_string(kLines - 1) +
                 ") insert into t_log(t_id,log_time,mesg,err_code) select 1,'2026-03-01 10:00:0'||(i*7%4),"
                 "'line '||i,0 from n");
    // Lines of one time appear in insertion order, which is the order the dialog must show.
    const Rows expected = Query(db, "select log_time,mesg from t_log where t_id=1 order by log_time,rowid");
    ASSERT_EQ(expected.size(), std::size_t{kLines + 3});
    Main &m = OpenMain();
    backup::Log_window *w = nullptr;
    {
        // Counts the rows read through the main connection while it lives, which covers only the
        // opening.
        RowsRead read{*m.target_db};
        backup::Log_window::t_id = 1;
        w = &backup::Log_window::Get();
        EXPECT_LE(read.rows, backup::TaskLogPages::kPageLines + 3) << "the task's name and one page";
    }
    // The full count arrives after opening, while the window is shown.
    ASSERT_TRUE(WaitInLoop([&] { return w->Log_list.ListCount() == kLines + 3; })) << w->Log_list.ListCount();
    const int page = backup::TaskLogPages::kPageLines;
    // Rows on both sides of page boundaries, the last row, a middle one, and page-1 again to read
    // back a page after later ones.
    for (const int row : {kLines + 2, 0, page - 1, page, page + 1, 2 * page - 1, 2 * page, 3 * page + 7, kLines / 2,
                          page - 1, kLines + 1}) {
        const auto &line = expected[static_cast<std::size_t>(row)];
        EXPECT_EQ((Rows{{w->Log_list.Cell(row, 0), w->Log_list.Cell(row, 1)}}), (Rows{line})) << "row " << row;
    }
    // Some lines are kept after the reads, but never more than kKeptPages pages of them.
    EXPECT_GT(backup::TaskLogPages::KeptLinesInProcess(), 0u);
    EXPECT_LE(backup::TaskLogPages::KeptLinesInProcess(),
              std::size_t{backup::TaskLogPages::kKeptPages * backup::TaskLogPages::kPageLines});

    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    w->clear_btn.Push();
    EXPECT_EQ(w->Log_list.ListCount(), 0);
    EXPECT_EQ(backup::TaskLogPages::KeptLinesInProcess(), 0u) << "the cleared lines are let go";
    w->Close_BTN.Push();
    ASSERT_TRUE(WaitDeleted(*w));

    // A line written after the clear; reopening must show only it.
    Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-03-02 08:00:00','after the clear',0)");
    w = &backup::Log_window::Get();
    EXPECT_EQ(ListRows(w->Log_list), (Rows{{"2026-03-02 08:00:00", "after the clear"}}));
    EXPECT_GT(backup::TaskLogPages::KeptLinesInProcess(), 0u);
    w->Close_BTN.Push();
    // Close, not just deletion of the window, lets the kept lines go.
    EXPECT_EQ(backup::TaskLogPages::KeptLinesInProcess(), 0u) << "closing lets the lines go at once";
}

TEST_F(LogTest, AFailedClearEmptiesTheListButKeepsTheLines)
{
    Refuse("delete", "t_log", "log is kept");
    backup::Log_window &w = OpenFor(1);
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed);
    w.clear_btn.Push();
    const Strings shown = Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].find("log is kept"), std::string::npos) << shown[1];
    // The list is emptied although the delete failed; the lines are still in the table.
    EXPECT_EQ(w.Log_list.ListCount(), 0);
    w.Close_BTN.Push();
    EXPECT_TRUE(w.Closed());
    ASSERT_TRUE(WaitDeleted(w));
    // Reopening reads the three lines again from the table.
    EXPECT_EQ(backup::Log_window::Get().Log_list.ListCount(), 3) << "reopening shows the lines again";
}

// ---------------------------------------------------------------------------------------------
// The Schedule settings and Logs dialogs from the keyboard

// Where the keys are when Escape is pressed in a dialog: nullptr for where they are as it opens.
template <class Dialog> struct KeysPlace
{
    const char *where;
    // A captureless lambda converts to this pointer; nullptr keeps the keys where the dialog puts
    // them as it opens.
    fw::Control *(*control)(Dialog &);
};

// Opens a dialog through a click on the main window's task list, puts the keys where `place` says
// after `before` has run, and presses Escape, which is to close it.
template <class Dialog>
void EscapeFrom(Main &main, int row, int column, const KeysPlace<Dialog> &place,
                const std::function<void(Dialog &)> &before)
{
    bool shown = false;
    WhenShown<Dialog>([&](Dialog &d) {
        shown = true;
        before(d);
        // An ASSERT returns only from this lambda, so Escape is still pressed and the dialog still
        // closed when Tab fails.
        [&] {
            if (place.control != nullptr) {
                ASSERT_TRUE(TabTo(d.Widget(), place.control(d)->Widget())) << "Tab never reaches " << place.where;
            }
        }();
        PressKey(d.Widget(), Qt::Key_Escape);
        ExpectClosedBy(d, "Escape");
    });
    // The click opens the dialog modally and returns once Escape, or ExpectClosedBy, has closed
    // it.
    main.task_list.ClickCell(row, column);
    EXPECT_TRUE(shown) << "the dialog was not shown";
    EXPECT_EQ(Dialog::Peek(), nullptr) << "Escape closes the dialog";
}

// Escape cancels the Schedule settings dialog wherever the keys are, as Cancel does: the marks
// changed are not stored, the stored schedule stays (also with the keys on Delete or Apply), and the
// task list is not read again.
TEST_F(ScheduleTest, EscapeCancelsWhereverTheKeysAre)
{
    Exec(db, "insert into schedule(t_id,weekday,start_hour) values(1,2,3)");
    Main &main = OpenMain();
    // A schedule row exists, so the row shows "Auto".
    ASSERT_EQ(main.task_list.Cell(0, 3), "   Auto");
    // A log line written behind the list's back shows only when the list is read again.
    Exec(db, "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-01-01 00:00:00','m',0)");
    using W = backup::Schedule_window;
    const KeysPlace<W> places[] = {
        {"the place the keys have as the dialog opens", nullptr},
        {"the day-of-month grid", [](W &w) -> fw::Control * { return &w.month_day_select; }},
        {"the hour grid", [](W &w) -> fw::Control * { return &w.hour_select; }},
        {"the Delete button", [](W &w) -> fw::Control * { return &w.Del_BTN; }},
        {"the Apply button", [](W &w) -> fw::Control * { return &w.Apply_BTN; }},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.where);
        fw::DialogTestHook::Clear();
        EscapeFrom<W>(main, 0, 3, place, [](W &w) {
            // Changed marks that Escape has to drop.
            w.select_panel.SetValue(0); // a monthly schedule marked in place of the weekly one
            w.month_day_select.ClickCell(1, 4);
            w.hour_select.ClickCell(0, 20);
        });
        EXPECT_FALSE(Main::is_schedule_applied);
        EXPECT_EQ(Shown(), Strings{}) << "nothing asked or told";
        EXPECT_EQ(ScheduleRows(), (Rows{{"NULL", "2", "3"}})) << "the stored schedule stays";
        // The log line written before is still not shown, so the list was not read again.
        EXPECT_EQ(main.task_list.Cell(0, 4), "   None") << "the task list is not read again";
    }
}

// Escape closes the Logs dialog wherever the keys are, as Close does: also with the keys on Clear it
// asks nothing and clears no line.
TEST_F(LogTest, EscapeClosesWhereverTheKeysAreAndClearsNothing)
{
    Main &main = OpenMain();
    // Music sorts first, so Photos is normally row 1; the row is looked up so the test does not
    // depend on that.
    const int row = main.task_list.Cell(0, 0) == "Photos" ? 0 : 1;
    ASSERT_EQ(main.task_list.Cell(row, 0), "Photos");
    using W = backup::Log_window;
    const KeysPlace<W> places[] = {
        {"the place the keys have as the dialog opens", nullptr},
        {"the list of lines", [](W &w) -> fw::Control * { return &w.Log_list; }},
        {"the Clear button", [](W &w) -> fw::Control * { return &w.clear_btn; }},
        {"the Close button", [](W &w) -> fw::Control * { return &w.Close_BTN; }},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.where);
        fw::DialogTestHook::Clear();
        // Column 4 opens the Logs dialog; Photos has the fixture's three lines.
        EscapeFrom<W>(main, row, 4, place, [](W &w) { EXPECT_EQ(w.Log_list.ListCount(), 3) << "the task's lines"; });
        EXPECT_EQ(Shown(), Strings{}) << "nothing asked or told";
        EXPECT_EQ(Query(db, "select count(*) from t_log where t_id=1"), (Rows{{"3"}})) << "no line cleared";
    }
}

} // namespace
