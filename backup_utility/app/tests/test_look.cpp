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

} // namespace
