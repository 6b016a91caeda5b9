// How the backup program's windows look on this platform: every label and button shows its whole
// text in the designed place and size, at this platform's system font and at a larger one, with
// the texts the program puts in at run time (task names, the file being copied). Screenshots go
// to $NAS_SCREENSHOT_DIR for a look by eye.
#include "Log_window.h"
#include "Main.h"
#include "Schedule_window.h"
#include "add_task.h"
#include "modify_task.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <string>
#include <vector>

namespace {

using namespace uitest;
using backup::Main;

// The rectangle a label's or button's text is drawn in, in the widget's own coordinates.
QRect TextRoom(QWidget *w)
{
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->contentsRect();
    QStyleOptionButton opt;
    opt.initFrom(w);
    opt.text = static_cast<QAbstractButton *>(w)->text();
    if (qobject_cast<QCheckBox *>(w))
        return w->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, w);
    if (qobject_cast<QRadioButton *>(w))
        return w->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, w);
    return w->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, w);
}

// Every label and button shown in the window shows its whole text: each line (and, in a label
// that wraps, each word) is no wider than the control leaves for it, and the lines it needs fit
// its height. Returns how many controls were looked at.
int ExpectTextsFit(fw::Window &window, const std::string &where)
{
    QWidget *top = window.Widget();
    std::vector<QWidget *> widgets;
    for (QLabel *l : top->findChildren<QLabel *>())
        widgets.push_back(l);
    for (QAbstractButton *b : top->findChildren<QAbstractButton *>())
        widgets.push_back(b);
    int checked = 0;
    for (QWidget *w : widgets) {
        auto *label = qobject_cast<QLabel *>(w);
        const QString text = label ? label->text() : static_cast<QAbstractButton *>(w)->text();
        if (!w->isVisibleTo(top) || text.isEmpty())
            continue;
        ++checked;
        const QFontMetrics fm{w->font()}; // the font the control draws with
        const QRect room = TextRoom(w);
        const bool wraps = label && label->wordWrap();
        const std::string what = where + ": \"" + text.toStdString() + "\" (" +
                                 std::to_string(QFontInfo{w->font()}.pixelSize()) + " px font, room " +
                                 std::to_string(room.width()) + " x " + std::to_string(room.height()) + ")";
        for (const QString &line : text.split(QChar('\n'))) {
            if (wraps) {
                for (const QString &word : line.split(QChar(' '), Qt::SkipEmptyParts))
                    EXPECT_LE(fm.horizontalAdvance(word), room.width()) << what << " word " << word.toStdString();
            } else {
                EXPECT_LE(fm.horizontalAdvance(line), room.width()) << what;
            }
        }
        const int flags = (label ? int(label->alignment()) : int(Qt::AlignCenter)) | (wraps ? Qt::TextWordWrap : 0);
        const QRect needed = fm.boundingRect(QRect{0, 0, room.width(), 10000}, flags, text);
        EXPECT_LE(needed.height(), std::max(room.height(), fm.height())) << what << " needs more lines";
        if (!label) {
            EXPECT_LE(fm.horizontalAdvance(text), room.width()) << what;
        }
    }
    EXPECT_GT(checked, 0) << where << ": no text shown";
    return checked;
}

// The text of a label takes a single line: it is no wider than the label.
void ExpectOneLine(const fw::StaticText &label, const std::string &where)
{
    auto *l = qobject_cast<QLabel *>(label.Widget());
    ASSERT_NE(l, nullptr);
    const QFontMetrics fm{l->font()};
    EXPECT_LE(fm.horizontalAdvance(l->text()), l->contentsRect().width())
        << where << ": \"" << l->text().toStdString() << "\" in " << QFontInfo{l->font()}.pixelSize()
        << " px does not fit on one line of " << l->contentsRect().width() << " px";
}

class BackupLook : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartUi();
        db = MakeDatabase(dir.path());
        AddTask(db, 1, "Bob's Photos", "/home/bob/Pictures/Bob's Photos", "/media/nas/backup");
        Exec(db, "insert into schedule(t_id,monthday,weekday,start_hour) values(1,NULL,0,22);"
                 "insert into t_log(t_id,log_time,mesg,err_code) values(1,'2026-12-13 22:00:00','TID#1 queued at "
                 "2026-12-13 22:00:00',0)");
        systemFont = QApplication::font();
    }
    void TearDown() override
    {
        CloseAllWindows();
        QApplication::setFont(systemFont);
        fw::DialogTestHook::Uninstall();
    }

    TempDir dir;
    std::string db;
    QFont systemFont;
};

TEST_F(BackupLook, EveryLabelAndButtonTextIsWholeInEveryWindow)
{
    // This platform's system font, and a larger one as other desktops set it.
    for (const int systemPixels : {0, 15}) {
        SCOPED_TRACE("system font " + (systemPixels ? std::to_string(systemPixels) + " px" : std::string{"as set"}));
        const std::string suffix = systemPixels ? "_" + std::to_string(systemPixels) + "px" : "";
        QFont f = systemFont;
        if (systemPixels > 0)
            f.setPixelSize(systemPixels);
        QApplication::setFont(f);

        Main &m = Main::OpenWith(db);
        ASSERT_FALSE(m.Closed());
        ExpectTextsFit(m, "main window, tasks");
        Screenshot(m, "backup_main_tasks" + suffix);
        // The log page with the running-task panel as a run shows it.
        m.MainTab.SetValue(1);
        m.ShowRunningTask(1, "Bob's Photos");
        m.SetCurrentFile("/home/bob/Pictures/Bob's Photos/2026/Holiday/IMG_0001.jpg    last modified:2026-12-13 "
                         "21:58:07");
        m.SetFileProgress(40, 100);
        ExpectTextsFit(m, "main window, log with a running task");
        Screenshot(m, "backup_main_log" + suffix);
        m.HideRunningTask();
        m.MainTab.SetValue(0);

        backup::add_task &add = backup::add_task::Get();
        add.Show();
        ExpectTextsFit(add, "add_task");
        Screenshot(add, "backup_add_task" + suffix);
        add.Close();

        m.task_list.ClickCell(0, 0); // the task to modify is the one selected
        backup::modify_task::t_id = 1;
        backup::modify_task &modify = backup::modify_task::Get();
        ASSERT_FALSE(modify.Closed());
        modify.Show();
        ExpectTextsFit(modify, "modify_task");
        Screenshot(modify, "backup_modify_task" + suffix);
        modify.Close();

        backup::Schedule_window::t_id = 1;
        backup::Schedule_window &schedule = backup::Schedule_window::Get();
        ASSERT_FALSE(schedule.Closed());
        schedule.Show();
        for (int page : {0, 1}) {
            schedule.select_panel.SetValue(page);
            ExpectTextsFit(schedule, "Schedule_window page " + std::to_string(page));
            Screenshot(schedule, "backup_schedule_" + std::to_string(page) + suffix);
        }
        schedule.Close();

        backup::Log_window::t_id = 1;
        backup::Log_window &log = backup::Log_window::Get();
        ASSERT_FALSE(log.Closed());
        log.Show();
        EXPECT_EQ(log.t_name.Text(), "Task: Bob's Photos");
        ExpectTextsFit(log, "Log_window");
        ExpectOneLine(log.t_name, "Log_window");
        Screenshot(log, "backup_log_window" + suffix);

        CloseAllWindows();
    }
}

} // namespace
