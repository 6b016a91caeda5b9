// How the backup program's windows look on this platform: every label and button shows its whole
// text in the designed place and size, at this platform's system font and at a larger one, with
// the texts the program puts in at run time (task names, the file being copied). Screenshots go
// to $NAS_SCREENSHOT_DIR for a look by eye.
#include "Log_window.h"
#include "Main.h"
#include "Schedule_window.h"
#include "add_task.h"
#include "modify_task.h"
#include "text_fit.h"
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::ExpectTextsFit;

using namespace uitest;
using backup::Main;

// The text of a label takes a single line: it is no wider than the label (the line it draws, for
// a label that shortens its text).
void ExpectOneLine(const fw::StaticText &label, const std::string &where)
{
    auto *l = qobject_cast<QLabel *>(label.Widget());
    ASSERT_NE(l, nullptr);
    const QString shown = QString::fromStdString(label.ShownText());
    EXPECT_FALSE(shown.contains(QChar('\r')) || shown.contains(QChar('\n'))) << where;
    const QFontMetrics fm{l->font(), l};
    EXPECT_LE(fm.horizontalAdvance(shown), l->contentsRect().width())
        << where << ": \"" << shown.toStdString() << "\" in " << QFontInfo{l->font()}.pixelSize()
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

    // This platform's system font, and a larger one as other desktops set it: sets each in turn and
    // calls check with its size in pixels (0 for the platform's) and its screenshots' name suffix.
    void forEachSystemFont(const std::function<void(int systemPixels, const std::string &suffix)> &check)
    {
        for (const int systemPixels : {0, 15}) {
            SCOPED_TRACE("system font " +
                         (systemPixels ? std::to_string(systemPixels) + " px" : std::string{"as set"}));
            QFont f = systemFont;
            if (systemPixels > 0)
                f.setPixelSize(systemPixels);
            QApplication::setFont(f);
            check(systemPixels, systemPixels ? "_" + std::to_string(systemPixels) + "px" : "");
        }
    }

    TempDir dir;
    std::string db;
    QFont systemFont;
};

TEST_F(BackupLook, EveryLabelAndButtonTextIsWholeInEveryWindow)
{
    forEachSystemFont([&](int, const std::string &suffix) {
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
    });
}

// The file being copied, at a path as deep as people's project folders are (about 300
// characters, with accents): the label draws one line at its designed size that holds the start
// of the path, the file's whole name and "last modified:" with the date.
TEST_F(BackupLook, TheFileBeingCopiedIsOneLegibleLineWhateverTheLengthOfItsPath)
{
    Main &m = Main::OpenWith(db);
    ASSERT_FALSE(m.Closed());
    m.MainTab.SetValue(1);
    m.ShowRunningTask(1, "Bob's Photos");
    const std::string name = "compte rendu de r\u00e9union du comit\u00e9 0123.docx";
    const std::string path = "/home/alice/Documents/Projets clients 2026/Soci\u00e9t\u00e9 G\u00e9n\u00e9rale "
                             "d'\u00c9tudes/R\u00e9visions trimestrielles/Dossier de r\u00e9vision 03/Sous-dossiers "
                             "des ann\u00e9es pass\u00e9es/Archives 2019-2025/Correspondance/Fournisseurs et "
                             "partenaires/Contrats sign\u00e9s et avenants/" +
                             name;
    ASSERT_GE(QString::fromStdString(path).size(), 280);
    const std::string date = "last modified:2026-12-13 21:58:07";
    m.SetCurrentFile(path + "    " + date);
    m.SetFileProgress(40, 100);
    EXPECT_EQ(m.current_processing_file.Text(), path + "    " + date) << "the text is the whole path";

    QWidget *label = m.current_processing_file.Widget();
    const std::string shown = m.current_processing_file.ShownText();
    EXPECT_EQ(shown.rfind("/home/alice/", 0), 0u) << shown;
    EXPECT_NE(shown.find("/" + name + "    " + date), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_EQ(QFontInfo{label->font()}.pixelSize(), QFontInfo{QApplication::font()}.pixelSize())
        << "drawn at the designed size";
    EXPECT_LE(QFontMetrics(label->font(), label).horizontalAdvance(QString::fromStdString(shown)),
              label->contentsRect().width())
        << shown;
    // What is painted is that one line: its ink lies within one line's height.
    const int inkHeight = testsupport::InkHeight(label);
    EXPECT_GT(inkHeight, 0) << "nothing drawn";
    EXPECT_LE(inkHeight, QFontMetrics(label->font(), label).height()) << "drawn on one line";
    ExpectTextsFit(m, "main window, a deep path");
    Screenshot(m, "backup_main_log_deep_path");
}

// A text repeated until it has at least `count` characters.
std::string Repeated(const std::string &text, int count)
{
    std::string all;
    while (QString::fromStdString(all).size() < count)
        all += text;
    return all;
}

// "Task: " and the name, as a task-name label draws it: one line at the designed size within the
// label, the whole text when it fits, else as much of its start as fits, whole characters (a
// letter with its accents), and "…"; the label's text stays the whole text. True when it was cut.
bool ExpectTaskName(const fw::StaticText &label, const std::string &whole, const std::string &where)
{
    QWidget *w = label.Widget();
    const QString text = QString::fromStdString(whole);
    const QString shown = QString::fromStdString(label.ShownText());
    const std::string what = where + ": \"" + shown.toStdString() + "\"";
    EXPECT_EQ(label.Text(), whole) << where;
    EXPECT_EQ(QFontInfo{w->font()}.pixelSize(), QFontInfo{QApplication::font()}.pixelSize())
        << what << " drawn at the designed size";
    const QFontMetrics fm{w->font(), w};
    const QRect room = w->contentsRect();
    EXPECT_FALSE(shown.contains(QChar('\n'))) << what;
    EXPECT_LE(fm.horizontalAdvance(shown), room.width()) << what << " wider than its label";
    EXPECT_TRUE(testsupport::CutBetweenCharacters(text, shown)) << what;
    const bool cut = shown != text;
    if (cut) {
        EXPECT_TRUE(testsupport::WithoutDirectionMark(shown).endsWith(QChar(0x2026))) << what;
        EXPECT_GT(fm.horizontalAdvance(text), room.width() - 2) << what << " cut, yet the whole name fits";
    }
    // What is painted is that one line, inside the label.
    const int ink = testsupport::InkHeight(w);
    EXPECT_GT(ink, 0) << what << " draws nothing";
    EXPECT_LE(ink, fm.height()) << what << " drawn on more than one line";
    return cut;
}

// What a window shows where `other` stands is the same with `label` shown or hidden: the label
// draws nothing over that control (its border included), also where the two overlap.
bool DrawsNothingOver(fw::Window &window, fw::Control &label, fw::Control &other)
{
    QWidget *top = window.Widget();
    const QImage shown = top->grab().toImage();
    label.SetVisible(false);
    const QImage hidden = top->grab().toImage();
    label.SetVisible(true);
    const QRect r{other.Widget()->mapTo(top, QPoint{0, 0}), other.Widget()->size()};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (shown.pixel(x, y) != hidden.pixel(x, y))
                return false;
    return true;
}

// The running task's name in the running-task panel and in the log dialog, for names of about 30
// and about 120 characters, with accents (precomposed and decomposed), in Hebrew and in Chinese.
TEST_F(BackupLook, ATaskNameIsOneLineAtTheDesignedSizeCutAtItsEndWhenTooLong)
{
    struct Name
    {
        const char *what;
        std::string name;
        bool longName; // far too long for either label
    };
    const Name names[] = {
        {"a short name", "Bob's Photos", false},
        {"about 30 characters", "Photos de famille et vid\u00e9os 2026", false},
        {"about 30 characters, decomposed accents", "Photos de famille et vide\u0301os 2026", false},
        {"about 120 characters, accents",
         "Sauvegarde hebdomadaire compl\u00e8te des dossiers partag\u00e9s de l'\u00e9quipe comptable et des "
         "archives de l'ann\u00e9e pr\u00e9c\u00e9dente",
         true},
        {"about 120 characters, decomposed accents",
         "Sauvegarde hebdomadaire comple\u0300te des dossiers partage\u0301s de l'e\u0301quipe comptable et des "
         "archives de l'anne\u0301e pre\u0301ce\u0301dente",
         true},
        {"Hebrew, about 120 characters",
         Repeated("\u05d2\u05d9\u05d1\u05d5\u05d9 \u05de\u05e1\u05de\u05db\u05d9\u05dd \u05e9\u05dc "
                  "\u05d4\u05de\u05e9\u05e4\u05d7\u05d4 ",
                  120),
         true},
        {"Chinese, about 120 characters",
         Repeated("\u5bb6\u5ead\u7167\u7247\u548c\u89c6\u9891\u7684\u6bcf\u5468\u5907\u4efd\uff0c", 120), true},
    };
    const int firstId = 10;
    for (std::size_t i = 0; i < std::size(names); ++i)
        AddTask(db, firstId + int(i), names[i].name);

    forEachSystemFont([&](int systemPixels, const std::string &suffix) {
        Main &m = Main::OpenWith(db);
        ASSERT_FALSE(m.Closed());
        m.MainTab.SetValue(1);
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const Name &n = names[i];
            const std::string where = std::string{"running-task panel, "} + n.what;
            m.ShowRunningTask(firstId + int(i), n.name);
            const bool cut = ExpectTaskName(m.State_task_name, "Task: " + n.name, where);
            if (n.longName || systemPixels == 0) { // names of about 30 characters fit at this platform's size
                EXPECT_EQ(cut, n.longName) << where;
            }
            ExpectTextsFit(m, where);
            EXPECT_TRUE(DrawsNothingOver(m, m.State_task_name, m.Log_list)) << where << ": drawn over the log list";
            if (i + 1 == std::size(names))
                Screenshot(m, "backup_main_log_long_task_name" + suffix);
        }
        m.HideRunningTask();

        for (std::size_t i = 0; i < std::size(names); ++i) {
            const Name &n = names[i];
            const std::string where = std::string{"log dialog, "} + n.what;
            backup::Log_window::t_id = firstId + int(i);
            backup::Log_window &log = backup::Log_window::Get();
            ASSERT_FALSE(log.Closed());
            log.Show();
            const bool cut = ExpectTaskName(log.t_name, "Task: " + n.name, where);
            if (n.longName) {
                EXPECT_TRUE(cut) << where;
            }
            ExpectTextsFit(log, where);
            if (i + 1 == std::size(names))
                Screenshot(log, "backup_log_window_long_task_name" + suffix);
            log.Close();
            ASSERT_TRUE(WaitDeleted(log));
        }
        CloseAllWindows();
    });
}

} // namespace
