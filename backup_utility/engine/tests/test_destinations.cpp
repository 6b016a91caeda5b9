// Backups onto the destinations people use: a USB drive formatted exFAT (as FAT and many network
// shares, it holds no links and does not tell upper from lower case apart), mounted for real with
// exfat-fuse on a loop device, beside a folder of the test's own file system, which does both.
#include "engine_test_support.h"
#include "mounts.h"

#include "CopyEngine.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace enginetest;
namespace LM = backup::Log_Module;

namespace {

class Destinations : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartFramework(0.001);
        UseProgramFolder(dir.path());
        db = MakeDatabase(dir.path());
        drive.emplace(dir / "usb.img", dir / "usb");
        NAS_REQUIRE_MOUNTED(*drive);
    }
    std::string task(const char *column)
    {
        return Query(db, std::string{"select "} + column + " from task where t_id=1")[0][0];
    }
    // Log lines of the last run without their times, as the task's rows.
    std::vector<std::string> taskLines()
    {
        std::vector<std::string> out;
        for (const auto &row : LogRows(db)) {
            if (row.rfind("1|", 0) == 0 && row.find("|Task#1 ") == std::string::npos &&
                row.find("|Total ") == std::string::npos)
                out.push_back(row);
        }
        return out;
    }

    TempDir dir;
    std::string db;
    std::string src = dir / "S";
    std::optional<LoopDrive> drive; // goes before its folder
};

// On a drive that cannot hold links, each link of the source is skipped with a line that says
// why, as a special file is, and the run succeeds: its cut-off moves on, and the next incremental
// run skips what did not change. (A run that failed for its links would keep its cut-off and copy
// everything again, every time.)
TEST_F(Destinations, AnIncrementalTaskWithLinksWorksOnADriveThatCannotHoldLinks)
{
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/sub/b.txt", "b");
    ASSERT_EQ(::symlink("a.txt", (src + "/to-a").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (src + "/to-sub").c_str()), 0);
    FakeHost host;
    host.OpenDatabase();
    AddTask(db, 1, "to the USB drive", src, drive->Path(), true);
    const std::vector<std::string> linksSkipped{
        "1|0|Source file[" + src + "/to-a] is a link, which the destination cannot hold, skipped",
        "1|0|Source file[" + src + "/to-sub] is a link, which the destination cannot hold, skipped",
    };

    Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_EQ(task("last_state"), "Success");
    EXPECT_EQ(taskLines(), linksSkipped);
    EXPECT_EQ(ReadFile(drive->Path() + "/S/a.txt"), "a");
    EXPECT_EQ(ReadFile(drive->Path() + "/S/sub/b.txt"), "b");
    EXPECT_EQ(LM::file_count, 2u);
    EXPECT_EQ(LM::skipped_count, 2u);
    EXPECT_EQ(LM::failed_count, 0u);

    // The next run, nothing changed since its cut-off.
    Exec(db, "delete from t_log; update task set last_backup_time='" + backup::DateTimeText(CutoffAfterEverything(1)) +
                 "'; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
    ASSERT_TRUE(host.RunWorker());
    EXPECT_EQ(task("last_state"), "Success");
    EXPECT_EQ(taskLines(), (std::vector<std::string>{
                               "1|0|Source file[" + src + "/a.txt] no change, skipped",
                               "1|0|Source file[" + src + "/sub/b.txt] no change, skipped",
                               linksSkipped[0],
                               linksSkipped[1],
                           }));
}

// Two names of one folder that differ only in case (two cameras' IMG_0001.JPG and img_0001.jpg,
// Makefile and makefile) are one entry on a drive that folds case. The copy of the second would
// land on the copy of the first, and the first would be lost while the run said success: the
// second fails with a line naming both, and the first one's copy stays, in every run. A
// destination that tells the names apart keeps both.
TEST_F(Destinations, NamesThatADriveFoldsIntoOneAreNeverCopiedOntoEachOther)
{
    // Of one length each pair, so that no copy differs from the other name's source by its length.
    const std::vector<std::pair<std::string, std::string>> files{
        {"IMG_0001.JPG", "camera one"}, {"img_0001.jpg", "camera two"}, {"Makefile", "all: one"},
        {"makefile", "all: two"},       {"Photos/a.txt", "in Photos"},  {"photos/b.txt", "in photos"},
        {"unique.txt", "only one"},     {"\u00c4rger.txt", "first"},    {"\u00e4rger.txt", "other"},
    };
    for (const auto &[name, content] : files)
        WriteFile(src + "/" + name, content);
    FakeHost host;
    const auto sameName = [&](const char *kind, const std::string &second, const std::string &first) {
        return "5|-1|Source " + std::string{kind} + "[" + src + "/" + second +
               "] not copied: the destination does not tell its name apart from [" + src + "/" + first +
               "], whose copy stays";
    };
    const struct
    {
        std::string name;
        std::string destination;
        std::vector<std::string> copies;                  // as Tree names them
        std::vector<std::string> fullRun, incrementalRun; // the runs' lines
        unsigned failed;
    } cases[] = {
        {"a drive that folds case",
         drive->Path(),
         {"IMG_0001.JPG=camera one", "Makefile=all: one", "Photos/", "Photos/a.txt=in Photos", "unique.txt=only one",
          "\u00c4rger.txt=first"},
         {sameName("file", "img_0001.jpg", "IMG_0001.JPG"), sameName("file", "makefile", "Makefile"),
          sameName("folder", "photos", "Photos"), sameName("file", "\u00e4rger.txt", "\u00c4rger.txt")},
         {"5|0|Source file[" + src + "/IMG_0001.JPG] no change, skipped",
          "5|0|Source file[" + src + "/Makefile] no change, skipped",
          "5|0|Source file[" + src + "/Photos/a.txt] no change, skipped",
          sameName("file", "img_0001.jpg", "IMG_0001.JPG"), sameName("file", "makefile", "Makefile"),
          sameName("folder", "photos", "Photos"), "5|0|Source file[" + src + "/unique.txt] no change, skipped",
          "5|0|Source file[" + src + "/\u00c4rger.txt] no change, skipped",
          sameName("file", "\u00e4rger.txt", "\u00c4rger.txt")},
         4},
        {"a folder that tells case apart",
         dir / "disk",
         {"IMG_0001.JPG=camera one", "Makefile=all: one", "Photos/", "Photos/a.txt=in Photos",
          "img_0001.jpg=camera two", "makefile=all: two", "photos/", "photos/b.txt=in photos", "unique.txt=only one",
          "\u00c4rger.txt=first", "\u00e4rger.txt=other"},
         {},
         {"5|0|Source file[" + src + "/IMG_0001.JPG] no change, skipped",
          "5|0|Source file[" + src + "/Makefile] no change, skipped",
          "5|0|Source file[" + src + "/Photos/a.txt] no change, skipped",
          "5|0|Source file[" + src + "/img_0001.jpg] no change, skipped",
          "5|0|Source file[" + src + "/makefile] no change, skipped",
          "5|0|Source file[" + src + "/photos/b.txt] no change, skipped",
          "5|0|Source file[" + src + "/unique.txt] no change, skipped",
          "5|0|Source file[" + src + "/\u00c4rger.txt] no change, skipped",
          "5|0|Source file[" + src + "/\u00e4rger.txt] no change, skipped"},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeDirs(c.destination);
        for (const bool incremental : {false, true}) {
            SCOPED_TRACE(incremental ? "incremental run, nothing changed" : "full run");
            Exec(db, "delete from t_log");
            LM::init();
            ASSERT_TRUE(CopyOnAThread(host, src, c.destination, 5,
                                      incremental ? std::optional{CutoffAfterEverything(5)} : std::nullopt));
            EXPECT_EQ(LogRows(db), incremental ? c.incrementalRun : c.fullRun);
            EXPECT_EQ(Tree(c.destination + "/S"), c.copies);
            EXPECT_EQ(LM::failed_count, c.failed);
        }
    }

    // The copy of the second name took the place of the first in a run of an earlier version: the
    // entry is the second name's, and the first name fails until it has a place of its own.
    const std::string earlier = drive->Path() + "/earlier";
    WriteFile(earlier + "/S/img_0001.jpg", "camera two");
    Exec(db, "delete from t_log");
    LM::init();
    ASSERT_TRUE(CopyOnAThread(host, src, earlier, 5, CutoffAfterEverything(5)));
    const auto rows = LogRows(db);
    EXPECT_NE(std::find(rows.begin(), rows.end(), sameName("file", "IMG_0001.JPG", "img_0001.jpg")), rows.end())
        << testing::PrintToString(rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "5|0|Source file[" + src + "/img_0001.jpg] no change, skipped"),
              rows.end())
        << testing::PrintToString(rows);
    EXPECT_EQ(ReadFile(earlier + "/S/img_0001.jpg"), "camera two");
}

// A name the drive refuses (":" on exFAT) is no copy: it fails, as its content is not backed up.
TEST_F(Destinations, ANameTheDriveRefusesFails)
{
    WriteFile(src + "/notes 10:30.txt", "notes");
    WriteFile(src + "/notes.txt", "notes");
    FakeHost host;
    ASSERT_TRUE(CopyOnAThread(host, src, drive->Path(), 5));
    const auto rows = LogRows(db);
    ASSERT_EQ(rows.size(), 1u) << testing::PrintToString(rows);
    EXPECT_EQ(rows[0].rfind("5|-1|Output file[" + drive->Path() + "/S/notes 10:30.txt] write error, error code=", 0),
              0u)
        << rows[0];
    EXPECT_EQ(Tree(drive->Path() + "/S"), std::vector<std::string>{"notes.txt=notes"}) << "no temporary file is left";
    EXPECT_EQ(LM::failed_count, 1u);
}

} // namespace
