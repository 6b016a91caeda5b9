// The task database while the program runs, when something in the program opens the database's
// own files outside SQLite (the folder chooser looking into them, a run copying them) and
// another SQLite program then reads the database once, as `sqlite3 backup_utility.db "select
// ..."` does: the -wal and -shm stay, what the program writes afterwards reaches the file, and
// it is all there when the program starts again. The other program is Debian's Python with its
// sqlite3 module, in a process of its own.
#include "Main.h"
#include "add_task.h"
#include "ui_test_support.h"

#include "fw/dialogs.h"
#include "fw/thread.h"

#include "process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>

#include <filesystem>
#include <functional>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace uitest;
using backup::Main;

// Runs one statement in the other program and gives what it selected, a line per row, fields
// joined by "|".
std::string outside(const std::string &db, const std::string &sql)
{
    const char *script = "import sqlite3, sys\n"
                         "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=5)\n"
                         "for row in c.execute(sys.argv[2]):\n"
                         "    print('|'.join(str(v) for v in row))\n"
                         "c.close()\n";
    const auto r = testsupport::RunCommand({"/usr/bin/python3", "-c", script, db, sql});
    EXPECT_EQ(r.exitCode, 0) << "the other program failed on " << sql << ": " << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

ino_t inodeOf(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Files of a folder that something opened for reading and closed again (the program's own SQLite
// connections open the database's files for writing, so these are the others' looks).
class ClosedAfterReading
{
  public:
    explicit ClosedAfterReading(const std::string &folder) : fd_{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)}
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_NOWRITE);
    }
    ~ClosedAfterReading()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ClosedAfterReading(const ClosedAfterReading &) = delete;
    ClosedAfterReading &operator=(const ClosedAfterReading &) = delete;

    // The names seen so far.
    const std::set<std::string> &Names()
    {
        alignas(inotify_event) char buf[4096];
        ssize_t n = 0;
        while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                if (e->len > 0)
                    names_.insert(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return names_;
    }

  private:
    int fd_;
    std::set<std::string> names_;
};

// Starts the program in its own folder, as from a file manager or a shell there: the folder
// chooser then opens in it.
class WorkingFolder
{
  public:
    explicit WorkingFolder(const std::string &folder)
    {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) != nullptr)
            old_ = buf;
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~WorkingFolder()
    {
        if (!old_.empty())
            (void)::chdir(old_.c_str());
    }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

  private:
    std::string old_;
};

QFileDialog *shownChooser()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d != nullptr && d->isVisible())
            return d;
    return nullptr;
}

class DatabaseFilesTest : public ::testing::Test
{
  public: // the cases of a table act on the fixture
    void SetUp() override
    {
        StartUi();
        db = MakeDatabase(dir.path());
    }
    void TearDown() override
    {
        CloseAllWindows();
        fw::DialogTestHook::Uninstall();
    }
    Main &OpenMain()
    {
        Main &m = Main::OpenWith(db);
        EXPECT_FALSE(m.Closed()) << "the main window did not open on " << db;
        return m;
    }
    long long Totals()
    {
        const Rows r = Query(db, "select count(*) from t_log where mesg like 'Total %'");
        return r.empty() ? -1 : std::stoll(r[0][0]);
    }
    // Runs the task in the list's row and waits until the worker has ended.
    void RunRow(Main &m, int row)
    {
        const long long before = Totals();
        m.task_list.ClickCell(row, 0);
        m.Run_BTN.Push();
        ASSERT_TRUE(
            WaitInLoop([&] { return Totals() > before && m.Exec_thread.State() == fw::Thread::NotRunning; }, 60000))
            << "the run did not end";
    }

    TempDir dir; // the program's folder, with its database
    TempDir out; // where the tasks copy to
    std::string db;
};

// The user clicks Add and the Source field; the chooser opens in the program's folder and looks
// into the files there; the user presses Escape and Cancel.
void visitWithTheChooser(Main &m, const std::string &folder)
{
    WorkingFolder started{folder};
    ClosedAfterReading looked{folder};
    bool lookedIntoTheDatabase = false;
    bool chooserShown = false;
    WhenShown<backup::add_task>([&](backup::add_task &d) {
        fw::DialogTestHook::Uninstall(); // the real chooser
        WhenShown([] { return shownChooser() != nullptr; },
                  [&] {
                      chooserShown = true;
                      // It lists the folder and looks into each file for its kind (on a thread
                      // of its own); it has let go of the database's files when it closed them.
                      lookedIntoTheDatabase = WaitInLoop(
                          [&] {
                              const auto &names = looked.Names();
                              return names.count("backup_utility.db") != 0 && names.count("backup_utility.db-shm") != 0;
                          },
                          20000);
                      QKeyEvent escape{QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier};
                      QApplication::sendEvent(shownChooser(), &escape);
                  });
        MousePress(d.src_field);
        fw::DialogTestHook::Install();
        d.Cancel_BTN.Push();
    });
    m.Add_BTN.Push();
    ASSERT_TRUE(chooserShown) << "the folder chooser was not shown";
    ASSERT_TRUE(lookedIntoTheDatabase) << "the chooser did not look into the database's files; it read: " << [&] {
        std::string s;
        for (const auto &n : looked.Names())
            s += n + " ";
        return s;
    }();
    EXPECT_EQ(backup::add_task::Peek(), nullptr) << "the add dialog stayed open";
}

TEST_F(DatabaseFilesTest, WritesAfterAnOutsideReadSurviveARestart)
{
    struct Case
    {
        const char *what;
        std::function<void(DatabaseFilesTest &, Main &)> visit;
        std::vector<std::string> tasksAtTheEnd;
    };
    const Case cases[]{
        {"the folder chooser visits the program's folder",
         [](DatabaseFilesTest &t, Main &m) { visitWithTheChooser(m, t.dir.path()); },
         {"Later"}},
        {"a task whose source holds the program's folder runs",
         [](DatabaseFilesTest &t, Main &m) {
             AddTask(t.db, 1, "Home", t.dir.path(), t.out.path());
             m.Refresh_list();
             t.RunRow(m, 0);
             EXPECT_EQ(
                 ReadFile(t.out / (std::filesystem::path{t.dir.path()}.filename().string() + "/backup_utility.db"))
                     .substr(0, 15),
                 "SQLite format 3")
                 << "the run did not copy the program's folder";
         },
         {"Home", "Later"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from task; delete from t_log; delete from task_queue");
        Main &m = OpenMain();
        const ino_t wal = inodeOf(db + "-wal");
        const ino_t shm = inodeOf(db + "-shm");
        ASSERT_NE(wal, 0u);
        ASSERT_NE(shm, 0u);
        c.visit(*this, m);
        outside(db, "select count(*) from task");
        EXPECT_EQ(inodeOf(db + "-wal"), wal) << "the other program's read removed the -wal under the program";
        EXPECT_EQ(inodeOf(db + "-shm"), shm) << "the other program's read removed the -shm under the program";

        // What the user does afterwards: a task added through the dialog, and run.
        MakeDirs(dir / "later");
        WriteFile(dir / "later/note.txt", "written after the read");
        AddTaskThroughTheDialog(m, "Later", dir / "later", out.path());
        ASSERT_TRUE(Main::is_add_applied) << "the task was not added";
        const int row = m.task_list.ListCount() - 1;
        ASSERT_GE(row, 0);
        RunRow(m, row);
        for (const std::string &shown : Shown())
            EXPECT_EQ(shown.rfind("msgbox:", 0), std::string::npos) << "the program complained: " << shown;
        EXPECT_EQ(outside(db, "select t_name, last_state from task where t_name = 'Later'"), "Later|Success")
            << "the other program does not see what the program wrote after its read";

        // The program quits and starts again.
        CloseAllWindows();
        EXPECT_EQ(outside(db, "PRAGMA integrity_check"), "ok");
        const std::string lines =
            outside(db, "select count(*) from t_log where mesg like 'Task#% backup successed at %' and t_id = "
                        "(select t_id from task where t_name = 'Later')");
        EXPECT_EQ(lines, "1") << "the run's lines were lost";
        Main &again = OpenMain();
        std::vector<std::string> listed;
        for (int r = 0; r < again.task_list.ListCount(); ++r)
            listed.push_back(again.task_list.Cell(r, 0));
        EXPECT_EQ(listed, c.tasksAtTheEnd) << "a task was lost";
        CloseAllWindows();
    }
}

} // namespace

// The journal files removed under the running program anyway (by hand, or by a program that
// takes no notice of SQLite's locks): what the user does next is refused with a message that
// says why, nothing goes into the removed files, and the next start finds the database whole
// with everything written before.
TEST_F(DatabaseFilesTest, JournalFilesRemovedUnderTheProgramAreReportedAndNotWrittenTo)
{
    AddTask(db, 1, "Home", (dir / "home"), out.path());
    MakeDirs(dir / "home");
    MakeDirs(dir / "later");
    Main &m = OpenMain();
    std::remove((db + "-wal").c_str());
    std::remove((db + "-shm").c_str());
    AddTaskThroughTheDialog(m, "Later", dir / "later", out.path());
    EXPECT_FALSE(Main::is_add_applied) << "the task went into removed files";
    m.task_list.ClickCell(0, 0);
    m.Run_BTN.Push();
    m.Exec_thread.Run(); // as the check starts the worker for a waiting run
    ASSERT_TRUE(WaitInLoop([&] { return m.Exec_thread.State() == fw::Thread::NotRunning; }, 10000));

    const std::string gone = "The database [" + db + "] cannot be written any more: [" + db +
                             "-wal] was removed or replaced while the database was open.";
    std::vector<std::string> boxes;
    for (const std::string &shown : Shown())
        if (shown.rfind("msgbox:", 0) == 0)
            boxes.push_back(shown.substr(0, 7 + gone.size()));
    EXPECT_EQ(boxes, (std::vector<std::string>{"msgbox:" + gone, "msgbox:" + gone, "msgbox:" + gone}))
        << "the add, the run's queuing and the worker each say why they fail";
    EXPECT_EQ(inodeOf(db + "-wal"), 0u) << "a connection made the removed files anew";

    CloseAllWindows();
    EXPECT_EQ(outside(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(outside(db, "select t_name from task order by t_id"), "Home");
    EXPECT_EQ(outside(db, "select count(*) from task_queue"), "0");
    EXPECT_EQ(outside(db, "select count(*) from t_log where mesg like 'Backup utility startup at %'"), "1")
        << "what was written before the files went is lost";
    Main &again = OpenMain();
    ASSERT_EQ(again.task_list.ListCount(), 1);
    EXPECT_TRUE(again.Visible());
}

// The program's folder renamed while the program runs (moved away by a file manager or a sync
// tool) and moved back: the program's files are still in it, so what the user adds meanwhile goes
// into them, and so does what comes after. Nothing is refused, and the next start finds it all.
TEST_F(DatabaseFilesTest, AProgramFolderMovedAwayAndBackIsWrittenOn)
{
    MakeDirs(out / "src");
    MakeDirs(out / "src2");
    Main &m = OpenMain();
    const std::string moved = dir.path() + "-moved";
    ASSERT_EQ(std::rename(dir.path().c_str(), moved.c_str()), 0);
    AddTaskThroughTheDialog(m, "While moved", out / "src", out.path());
    EXPECT_TRUE(Main::is_add_applied) << "the task was not saved while the folder was moved";
    ASSERT_EQ(std::rename(moved.c_str(), dir.path().c_str()), 0);
    AddTaskThroughTheDialog(m, "Moved back", out / "src2", out.path());
    EXPECT_TRUE(Main::is_add_applied) << "the task was not saved after the folder was moved back";
    for (const std::string &shown : Shown())
        EXPECT_EQ(shown.rfind("msgbox:", 0), std::string::npos) << "the program complained: " << shown;

    CloseAllWindows();
    EXPECT_EQ(outside(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(outside(db, "select t_name from task order by t_id"), "While moved\nMoved back");
    Main &again = OpenMain();
    EXPECT_EQ(again.task_list.ListCount(), 2);
}
