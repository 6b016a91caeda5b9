/*
 * Test helpers for the backup program's window tests. AddTask writes a task row straight into the
 * SQLite file. StartUi brings the framework up once per process and resets the scripted dialogs,
 * the clock and the memory of shown errors before each test. CloseAllWindows and WaitDeleted run
 * the event loop until the widgets of closed windows are deleted. WhenShown polls from a timer
 * until a condition holds, so a script can drive a modal dialog; AddTaskThroughTheDialog builds on
 * it.
 */
#include "ui_test_support.h"

#include "App.h"
#include "Main.h"
#include "TaskDatabase.h"
#include "add_task.h"

#include "fw/application.h"
#include "fw/date.h"
#include "fw/window.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace uitest {

void AddTask(const std::string &dbPath, int id, const std::string &name, const std::string &src, const std::string &dst)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    // Waits up to 2000 ms when the program holds the file locked, instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    // Times, state, comments, extensions and incr are fixed texts; only the id, name and folders
    // vary.
    sqlite3_prepare_v2(db,
                       "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
                       "excluded_extensions,incr) values(?,?,?,?,'2026-01-02 03:04:05','2026-01-02 03:04:05','New',"
                       "'','','False')",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the strings need not outlive the statement.
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, src.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, dst.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void StartUi()
{
    // The static guard makes the framework start and plug-in binding happen once per process; the
    // resets after the block run on every call.
    static bool started = false;
    if (!started) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        fw::InitFramework();
        // Pictures and plug-in routines, bound from the build's program folder.
        for (const auto &line : backup::PrepareProgram())
            ADD_FAILURE() << line;
        started = true;
    }
    fw::SetClockScale(1.0);
    fw::SetNowForTesting(nullptr);
    fw::DialogTestHook::Install();
    fw::DialogTestHook::Clear();
    backup::ForgetShownErrors(); // each test sees its own first error box
}

void CloseAllWindows()
{
    // A QPointer becomes null when its widget is deleted, so the wait can check deletion without
    // touching freed windows.
    std::vector<QPointer<QWidget>> tops;
    for (fw::Window *w : fw::Window::OpenWindows()) {
        tops.emplace_back(w->Widget());
        w->Close();
    }
    const bool gone = WaitInLoop(
        [&tops] {
            return std::all_of(tops.begin(), tops.end(), [](const QPointer<QWidget> &t) { return t.isNull(); });
        },
        5000);
    EXPECT_TRUE(gone) << "closed windows were not deleted";
}

bool WaitDeleted(fw::Window &w)
{
    const QPointer<QWidget> top{w.Widget()};
    return WaitInLoop([&top] { return top.isNull(); }, 5000);
}

std::vector<std::string> Shown()
{
    std::vector<std::string> out;
    for (const fw::ShownDialog &s : fw::DialogTestHook::Shown()) {
        switch (s.kind) {
        case fw::ShownDialog::Box:
            out.push_back("msgbox:" + s.text);
            break;
        case fw::ShownDialog::Dialog:
            out.push_back("dialog:" + s.text + "|" + s.explanation);
            break;
        case fw::ShownDialog::Folder:
            out.push_back("folder:" + s.text);
            break;
        case fw::ShownDialog::Url:
            out.push_back("url:" + s.text);
            break;
        case fw::ShownDialog::BeepSound:
            out.push_back("beep:");
            break;
        }
    }
    return out;
}

void WhenShown(std::function<bool()> shown, std::function<void()> fn)
{
    auto *timer = new QTimer{qApp};
    // The count is shared, so every copy of the lambda sees the same tries; 1000 ticks of 10 ms
    // give up after about 10 s.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, shown = std::move(shown), fn = std::move(fn)] {
        if (shown()) {
            // deleteLater acts only back in the event loop, so the timer stays alive while fn
            // runs; stopping first keeps fn from running again if it spins the loop.
            timer->deleteLater();
            timer->stop();
            fn();
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

void MousePress(fw::Control &c)
{
    QWidget *w = c.Widget();
    ASSERT_NE(w, nullptr);
    // The press lands at (5, 5) in widget coordinates, near its top-left corner.
    const QPointF at{5.0, 5.0};
    QMouseEvent press{QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier};
    QApplication::sendEvent(w, &press);
    // The release carries no held buttons, as after a real click.
    QMouseEvent release{
        QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier};
    QApplication::sendEvent(w, &release);
}

void Screenshot(fw::Window &w, const std::string &name)
{
    const char *dir = std::getenv("NAS_SCREENSHOT_DIR");
    // Without the variable, with it empty, or without a widget, nothing is saved.
    if (dir == nullptr || *dir == 0 || w.Widget() == nullptr)
        return;
    // Queued events run first so the grab shows the window's latest state.
    fw::DoEvents();
    w.Widget()->grab().save(QString::fromStdString(std::string{dir} + "/" + name + ".png"));
}

void AddTaskThroughTheDialog(backup::Main &m, const std::string &name, const std::string &src, const std::string &dst,
                             bool incremental)
{
    fw::DialogTestHook::Clear();
    // Answers are taken in order: the first for the source field's press, the second for the
    // destination's.
    fw::DialogTestHook::AnswerFolder(src);
    fw::DialogTestHook::AnswerFolder(dst);
    // Registered before Add is pushed: the dialog's modal show blocks the push, and the timer
    // fires inside that loop.
    WhenShown<backup::add_task>([name, incremental](backup::add_task &d) {
        d.task_name_field.SetText(name);
        MousePress(d.src_field);
        MousePress(d.dst_field);
        d.incr_box.SetValue(incremental);
        d.Apply_BTN.Push();
        // The task was refused, or its save failed (its message is among Shown()): the dialog keeps
        // what was typed, and the user gives up.
        if (!d.Closed())
            d.Cancel_BTN.Push();
    });
    m.Add_BTN.Push();
}

} // namespace uitest
