// Backups onto the destinations people use: a USB drive formatted exFAT (as FAT and many network
// shares, it holds no links and does not tell upper from lower case apart), mounted for real with
// exfat-fuse on a loop device, beside a folder of the test's own file system, which does both.
#include "engine_test_support.h"
#include "mounts.h"

#include "DestinationMark.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/core.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace enginetest;
namespace LM = backup::Log_Module;

namespace {

class Destinations : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        drive.emplace(dir / "usb.img", dir / "usb");
        NAS_REQUIRE_MOUNTED(*drive);
    }
    std::string task(const char *column, int id = 1)
    {
        return Query(db, std::string{"select "} + column + " from task where t_id=" + std::to_string(id))[0][0];
    }
    // Log lines of the last run without their times, as the task's rows.
    std::vector<std::string> taskLines(int id = 1)
    {
        const std::string tid = std::to_string(id);
        std::vector<std::string> out;
        for (const auto &row : LogRows(db)) {
            if (row.rfind(tid + "|", 0) == 0 && row.find("|Task#" + tid + " ") == std::string::npos &&
                row.find("|Total ") == std::string::npos)
                out.push_back(row);
        }
        return out;
    }

    std::string src = dir / "S";
    std::optional<LoopDrive> drive; // goes before its folder
};

// On a destination that cannot hold links, each link of the source is skipped with a line that
// says why, as a special file is, and the run succeeds: its cut-off moves on, and the next
// incremental run skips what did not change. (A run that failed for its links would keep its
// cut-off and copy everything again, every time.) Such destinations answer symlink(2) with ENOSYS
// (exFAT, FAT), EOPNOTSUPP or EPERM (network shares).
TEST_F(Destinations, AnIncrementalTaskWithLinksWorksOnADriveThatCannotHoldLinks)
{
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/sub/b.txt", "b");
    ASSERT_EQ(::symlink("a.txt", (src + "/to-a").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (src + "/to-sub").c_str()), 0);
    FakeHost host;
    host.OpenDatabase();
    const std::vector<std::string> linksSkipped{
        "1|0|Source file[" + src + "/to-a] is a link, which the destination cannot hold, skipped",
        "1|0|Source file[" + src + "/to-sub] is a link, which the destination cannot hold, skipped",
    };
    std::optional<ModeFs> shareWithoutLinks;
    for (const char *answer : {"ENOSYS", "EOPNOTSUPP", "EPERM"}) {
        SCOPED_TRACE(std::string{"symlink(2) answers "} + answer);
        std::string destination = drive->Path();
        if (std::string{answer} != "ENOSYS") {
            shareWithoutLinks.reset();
            MakeDirs(dir / (std::string{"share-"} + answer));
            shareWithoutLinks.emplace(dir / (std::string{"share-"} + answer), dir / "mnt",
                                      std::vector<std::string>{"--symlink", answer});
            NAS_REQUIRE_MOUNTED(*shareWithoutLinks);
            destination = shareWithoutLinks->Path();
        }
        Exec(db, "delete from task; delete from t_log");
        AddTask(db, 1, "to a drive without links", src, destination, true);

        Exec(db, "insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(task("last_state"), "Success");
        EXPECT_EQ(taskLines(), linksSkipped);
        EXPECT_EQ(ReadFile(destination + "/S/a.txt"), "a");
        EXPECT_EQ(ReadFile(destination + "/S/sub/b.txt"), "b");
        EXPECT_EQ(LM::file_count, 2u);
        EXPECT_EQ(LM::skipped_count, 2u);
        EXPECT_EQ(LM::failed_count, 0u);

        // The next run, nothing changed since its cut-off.
        Exec(db, "delete from t_log; update task set last_backup_time='" +
                     backup::DateTimeText(CutoffAfterEverything(1, destination)) +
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
        std::filesystem::remove(dir / "backup_utility.runs"); // the cut-offs of each destination's runs alone
        for (const bool incremental : {false, true}) {
            SCOPED_TRACE(incremental ? "incremental run, nothing changed" : "full run");
            Exec(db, "delete from t_log");
            LM::init();
            ASSERT_TRUE(
                CopyOnAThread(host, src, c.destination, 5,
                              incremental ? std::optional{CutoffAfterEverything(5, c.destination)} : std::nullopt));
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
    ASSERT_TRUE(CopyOnAThread(host, src, earlier, 5, CutoffAfterEverything(5, earlier)));
    const auto rows = LogRows(db);
    EXPECT_NE(std::find(rows.begin(), rows.end(), sameName("file", "IMG_0001.JPG", "img_0001.jpg")), rows.end())
        << testing::PrintToString(rows);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "5|0|Source file[" + src + "/img_0001.jpg] no change, skipped"),
              rows.end())
        << testing::PrintToString(rows);
    EXPECT_EQ(ReadFile(earlier + "/S/img_0001.jpg"), "camera two");
}

// Two tasks whose sources are named `Documents` and `documents` copy into one folder on a drive
// that folds case: the second would write over the first one's files. The task of the lower id
// keeps the folder, from the first run on the new drive, with nothing there yet to ask by, as
// after it; the other task's runs fail with a line naming it. A folder that tells case apart
// takes both copies.
TEST_F(Destinations, SourcesWhoseNamesADriveFoldsIntoOneNeverShareACopyFolderThere)
{
    const std::string alice = dir / "alice/Documents", bob = dir / "bob/documents";
    WriteFile(alice + "/y.txt", "alice y");
    WriteFile(bob + "/y.txt", "bob y");
    FakeHost host;
    host.OpenDatabase();
    const std::string usb = drive->Path(), disk = dir / "disk";
    MakeDirs(disk);
    for (const std::string &destination : {usb, disk}) {
        SCOPED_TRACE(destination);
        Exec(db, "delete from task; delete from t_log");
        AddTask(db, 1, "Alice", alice, destination);
        AddTask(db, 2, "Bob", bob, destination);
        Exec(db, "insert into task_queue values(2,'2000-01-01 00:00:00','RUN'),(1,'2000-01-01 00:00:01','RUN'),"
                 "(2,'2000-01-01 00:00:02','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(task("last_state", 1), "Success");
        if (destination == usb) {
            const std::string line = "2|-1|Output folder[" + usb + "/documents] holds the copy of [" + alice +
                                     "] of task#1 [Alice]: two tasks cannot share a copy folder, nothing copied. "
                                     "Choose another destination folder for one of them";
            EXPECT_EQ(taskLines(2), (std::vector<std::string>{line, line}));
            EXPECT_EQ(task("last_state", 2), "Fail");
            EXPECT_EQ(Tree(usb), (std::vector<std::string>{"Documents/", "Documents/y.txt=alice y"}));
        } else {
            EXPECT_EQ(task("last_state", 2), "Success") << testing::PrintToString(taskLines(2));
            EXPECT_EQ(Tree(disk), (std::vector<std::string>{"Documents/", "Documents/y.txt=alice y", "documents/",
                                                            "documents/y.txt=bob y"}));
        }
    }
}

// A drive or share mounted on a folder that stays when it is unmounted (an fstab mount point such
// as /mnt/nas) takes the copies of a run made while it is away; two drives used in turn under one
// mount point take the runs by turns. A cut-off holds only on the drive its run wrote to: a file
// changed before a run that went elsewhere reaches this drive at its next run, and what did not
// change is still skipped, also after the drive was unmounted and mounted again. The drive is the
// one the copies go to: mounted at the destination folder, or right at the copy folder (the
// destination /mnt, the drive at /mnt/S for the source S), where the destination folder stays on
// the local disk whether the drive is there or not.
TEST_F(Destinations, ACutoffHoldsOnlyOnTheDriveItsRunWroteTo)
{
    const struct
    {
        const char *name;
        std::string destination, mountPoint;
    } cases[] = {
        {"a drive mounted at the destination folder", dir / "nas", dir / "nas"},
        {"a drive mounted at the copy folder", dir / "mnt", dir / "mnt/S"},
    };
    FakeHost host;
    host.OpenDatabase();
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const std::string copyFolder = c.destination + "/S";
        std::optional<LoopDrive> a, b;
        a.emplace(dir / ("a" + std::to_string(id) + ".img"), c.mountPoint);
        NAS_REQUIRE_MOUNTED(*a);
        WriteFile(src + "/a.txt", "a1");
        WriteFile(src + "/b.txt", "b1");
        AddTask(db, id, "to the NAS", src, c.destination, true);
        // Runs an hour apart, all after the files were made: a file counts as changed when its
        // time is set after the last run.
        const std::int64_t made = std::time(nullptr);
        const auto at = [made](int run) { return made + 3600 * (run + 1); };
        const auto text = [](std::int64_t t) { return backup::DateTimeText(fw::Date::FromUnix(t)); };
        const auto edit = [&](const char *name, const std::string &content, int afterRun) {
            WriteFile(src + "/" + name, content);
            SetMTime(src + "/" + name, fw::Date::FromUnix(at(afterRun) + 600));
        };
        const std::string tid = std::to_string(id) + "|0|";
        const auto noChange = [&](const char *name) {
            return tid + "Source file[" + src + "/" + name + "] no change, skipped";
        };
        const auto otherDrive = [&](int cutoffRun) {
            return tid + "Last backup time[" + text(at(cutoffRun)) + "] is that of a backup to another drive or share";
        };
        const auto run = [&](int n) {
            fw::SetNowForTesting([t = at(n)] { return t; });
            Exec(db, "delete from t_log; insert into task_queue values(" + std::to_string(id) +
                         ",'2000-01-01 00:00:00','RUN')");
            EXPECT_TRUE(host.RunWorker());
            EXPECT_EQ(task("last_state", id), "Success");
            return taskLines(id);
        };
        const auto copies = [&] { return Tree(copyFolder); };
        using Lines = std::vector<std::string>;
        using Files = std::vector<std::string>;

        EXPECT_EQ(run(0), Lines{});
        EXPECT_EQ(run(1), (Lines{noChange("a.txt"), noChange("b.txt")}));

        {
            SCOPED_TRACE("the drive away for one run");
            edit("a.txt", "a2", 1);
            ASSERT_TRUE(a->Unmount()) << a->Why();
            EXPECT_EQ(run(2), Lines{otherDrive(1) + ", every file is copied"}) << "the bare folder has no copies";
            EXPECT_EQ(copies(), (Files{"a.txt=a2", "b.txt=b1"}));
            ASSERT_TRUE(a->Mount()) << a->Why();
            EXPECT_EQ(run(3), (Lines{otherDrive(2) + ": the last backup to this one, at [" + text(at(1)) + "], is used",
                                     noChange("b.txt")}));
            EXPECT_EQ(copies(), (Files{"a.txt=a2", "b.txt=b1"}))
                << "the change made before the run that went elsewhere";
        }
        {
            SCOPED_TRACE("the same drive mounted again, nothing changed");
            ASSERT_TRUE(a->Unmount()) << a->Why();
            ASSERT_TRUE(a->Mount()) << a->Why();
            EXPECT_EQ(run(4), (Lines{noChange("a.txt"), noChange("b.txt")}));
        }
        {
            SCOPED_TRACE("two drives in turn");
            edit("b.txt", "b2", 4);
            ASSERT_TRUE(a->Unmount()) << a->Why();
            b.emplace(dir / ("b" + std::to_string(id) + ".img"), c.mountPoint);
            NAS_REQUIRE_MOUNTED(*b);
            EXPECT_EQ(run(5), Lines{otherDrive(4) + ", every file is copied"});
            EXPECT_EQ(copies(), (Files{"a.txt=a2", "b.txt=b2"}));
            edit("a.txt", "a3", 5);
            ASSERT_TRUE(b->Unmount()) << b->Why();
            ASSERT_TRUE(a->Mount()) << a->Why();
            EXPECT_EQ(run(6),
                      Lines{otherDrive(5) + ": the last backup to this one, at [" + text(at(4)) + "], is used"});
            EXPECT_EQ(copies(), (Files{"a.txt=a3", "b.txt=b2"}));
            ASSERT_TRUE(a->Unmount()) << a->Why();
            ASSERT_TRUE(b->Mount()) << b->Why();
            EXPECT_EQ(run(7), (Lines{otherDrive(6) + ": the last backup to this one, at [" + text(at(5)) + "], is used",
                                     noChange("b.txt")}));
            EXPECT_EQ(copies(), (Files{"a.txt=a3", "b.txt=b2"}));
            EXPECT_EQ(run(8), (Lines{noChange("a.txt"), noChange("b.txt")}));
            ASSERT_TRUE(b->Unmount()) << b->Why();
        }
        fw::SetNowForTesting(nullptr);
    }
}

// The mark of a drive mounted at the copy folder lies among the copies: it is never taken for the
// copy of a source entry of its name (a source that holds a mark of its own, being a drive once
// backed up to), which has its copy there; the mark then gives way and the drive is marked under
// the second name, from then on. Nothing else of the drive's marks goes.
TEST_F(Destinations, TheMarkOfADriveAtTheCopyFolderIsNoCopy)
{
    const std::string mnt = dir / "mnt", copyFolder = mnt + "/S";
    LoopDrive usb{dir / "at-copy.img", copyFolder};
    NAS_REQUIRE_MOUNTED(usb);
    WriteFile(src + "/a.txt", "a");
    FakeHost host;
    host.OpenDatabase();
    AddTask(db, 1, "to the drive at the copy folder", src, mnt, true);
    const std::int64_t made = std::time(nullptr);
    const auto at = [made](int run) { return made + 3600 * (run + 1); };
    const auto run = [&](int n) {
        fw::SetNowForTesting([t = at(n)] { return t; });
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        EXPECT_TRUE(host.RunWorker());
        EXPECT_EQ(task("last_state"), "Success");
        return taskLines();
    };
    const std::string first = copyFolder + "/" + backup::kDestinationMarkName,
                      second = copyFolder + "/" + backup::kSecondMarkName;
    EXPECT_EQ(run(0), std::vector<std::string>{});
    ASSERT_TRUE(Exists(first)) << "the drive is marked in the copy folder";
    const std::string drivesMark = ReadFile(first);
    EXPECT_FALSE(Exists(mnt + "/" + backup::kDestinationMarkName)) << "the local disk is not the run's drive";

    // Of a mark's very length, and older than the last run.
    const std::string sourcesMark = "backup_utility destination 0123456789abcdef0123456789abcdef\n";
    ASSERT_EQ(sourcesMark.size(), drivesMark.size());
    WriteFile(src + "/" + backup::kDestinationMarkName, sourcesMark);
    SetMTime(src + "/" + backup::kDestinationMarkName, fw::Date::FromUnix(made - 86400));
    EXPECT_EQ(run(1), (std::vector<std::string>{
                          "1|0|Last backup time[" + backup::DateTimeText(fw::Date::FromUnix(at(0))) +
                              "] is that of a backup to another drive or share, every file is copied",
                          "1|0|Output folder[" + copyFolder + "]: the mark [" + first + "] gives way to the copy of [" +
                              src + "/" + backup::kDestinationMarkName + "]",
                      }));
    EXPECT_EQ(ReadFile(first), sourcesMark) << "the copy of the source's entry";
    ASSERT_TRUE(Exists(second));
    EXPECT_EQ(run(2), (std::vector<std::string>{
                          "1|0|Source file[" + src + "/" + backup::kDestinationMarkName + "] no change, skipped",
                          "1|0|Source file[" + src + "/a.txt] no change, skipped",
                      }));
    EXPECT_EQ(ReadFile(first), sourcesMark);
    fw::SetNowForTesting(nullptr);
}

// A drive's mark restored into the source along with the drive's files (cp -a /mnt/usb/. ~/usb/)
// is copied to the other drives under the mark's name, where the drive's own mark takes another
// name. The copy is never read as the drive's mark, also once the source no longer holds it, and
// whatever names of a mark the source held: a drive restored in turn holds a copy of a mark and its
// own under the second name. Three drives are used in turn at the copy folder, each time the
// source's file z.txt is edited (of the same length) after the copy came: every drive takes every
// change at its next run, and a run to a drive it knows skips what did not change.
TEST_F(Destinations, ACopyOfAnotherDrivesMarkIsNeverTakenForTheDrivesOwn)
{
    const struct
    {
        const char *name;
        bool keepTimes; // the marks restored into the source keep their modification times
    } cases[] = {{"restored with their times", true}, {"restored as new files", false}};
    FakeHost host;
    host.OpenDatabase();
    const std::int64_t made = std::time(nullptr);
    const auto at = [made](int run) { return made + 3600 * run; };
    const auto text = [](std::int64_t t) { return backup::DateTimeText(fw::Date::FromUnix(t)); };
    int id = 0, n = 0; // the runs come an hour apart, all after the files were made
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        const std::string source = dir / ("home" + std::to_string(id) + "/usb");
        const std::string mnt = dir / ("mnt" + std::to_string(id)), copies = mnt + "/usb";
        DrivesInTurn drives{dir.path(), copies, std::to_string(id)};
        const auto use = [&](char which) { NAS_USE_DRIVE(drives, which); };
        WriteFile(source + "/a.txt", "a");
        WriteFile(source + "/z.txt", "z version 1");
        AddTask(db, id, "usb", source, mnt, true);
        int version = 1;
        std::map<char, int> lastRun; // to each drive
        const std::string tid = std::to_string(id) + "|0|";
        const auto run = [&](char which) {
            use(which);
            if (HasFatalFailure())
                return std::vector<std::string>{};
            fw::SetNowForTesting([t = at(++n)] { return t; });
            Exec(db, "delete from t_log; insert into task_queue values(" + std::to_string(id) +
                         ",'2000-01-01 00:00:00','RUN')");
            EXPECT_TRUE(host.RunWorker());
            EXPECT_EQ(task("last_state", id), "Success");
            EXPECT_EQ(Tree(copies), (std::vector<std::string>{"a.txt=a", "z.txt=z version " + std::to_string(version)}))
                << "drive " << which << " holds the source as it is";
            lastRun[which] = n;
            return taskLines(id);
        };
        const auto otherDrive = [&](const std::string &rest) {
            return tid + "Last backup time[" + text(at(n)) + "] is that of a backup to another drive or share" + rest;
        };
        const auto lastHere = [&](char which) {
            return ": the last backup to this one, at [" + text(at(lastRun.at(which))) + "], is used";
        };
        const std::string aSkipped = tid + "Source file[" + source + "/a.txt] no change, skipped";
        const auto givesWay = [&](std::size_t i) {
            return tid + "Output folder[" + copies + "]: the mark [" + copies + "/" + backup::MarkName(i) +
                   "] gives way to the copy of [" + source + "/" + backup::MarkName(i) + "]";
        };
        // The entries of the drive `from` of a mark's name come into the source.
        const auto restore = [&](char from) {
            use(from);
            for (const std::string &name : List(copies)) {
                if (!backup::MarkNameIndex(name))
                    continue;
                WriteFile(source + "/" + name, ReadFile(copies + "/" + name));
                struct stat st
                {
                };
                ASSERT_EQ(::stat((copies + "/" + name).c_str(), &st), 0);
                if (c.keepTimes) {
                    const struct timespec times[2] = {st.st_atim, st.st_mtim};
                    ASSERT_EQ(::utimensat(AT_FDCWD, (source + "/" + name).c_str(), times, 0), 0);
                }
            }
        };
        // The user takes them out of the source again and edits z.txt.
        const auto tidyAndEdit = [&] {
            for (const std::string &name : List(source)) {
                if (backup::MarkNameIndex(name))
                    std::filesystem::remove(source + "/" + name);
            }
            WriteFile(source + "/z.txt", "z version " + std::to_string(++version));
            SetMTime(source + "/z.txt", fw::Date::FromUnix(at(n) + 1800));
        };

        for (const char which : {'A', 'B', 'C'})
            run(which);
        restore('B');
        const std::string marksOfB = ReadFile(source + "/" + backup::kDestinationMarkName);
        EXPECT_EQ(run('A'), (std::vector<std::string>{otherDrive(", every file is copied"), givesWay(0)}));
        EXPECT_EQ(ReadFile(copies + "/" + backup::kDestinationMarkName), marksOfB) << "the copy of B's mark";
        tidyAndEdit();
        EXPECT_EQ(run('A'), std::vector<std::string>{aSkipped}) << "drive A is known";
        EXPECT_EQ(run('B'), (std::vector<std::string>{otherDrive(lastHere('B')), aSkipped}));

        SCOPED_TRACE("a drive restored that holds a copy of a mark and its own");
        restore('A');
        EXPECT_EQ(List(source),
                  (std::vector<std::string>{backup::kDestinationMarkName, backup::kSecondMarkName, "a.txt", "z.txt"}));
        EXPECT_EQ(run('C'), (std::vector<std::string>{otherDrive(", every file is copied"), givesWay(0)}));
        tidyAndEdit();
        EXPECT_EQ(run('C'), std::vector<std::string>{aSkipped}) << "drive C is known";
        EXPECT_EQ(run('A'), (std::vector<std::string>{otherDrive(lastHere('A')), aSkipped}));
        EXPECT_EQ(run('B'), (std::vector<std::string>{otherDrive(lastHere('B')), aSkipped}));
        ASSERT_TRUE(drives.TakeAway()) << drives.Current().Why();
    }
    fw::SetNowForTesting(nullptr);
}

// Every run records the drive it wrote to, whatever its route to it: a task's first run, the runs
// of a full task, and a run whose stored cut-off cannot be read. Two drives are used in turn under
// one mount point, and both hold older copies of the same lengths (copied there by hand, or by an
// install whose database was lost). A file edited in place keeps its length (a disk image, a
// database): every change reaches every drive at its next run, and a run to the same drive with
// nothing changed skips every file.
TEST_F(Destinations, EveryRunKnowsTheDriveItWroteToWhateverItsRoute)
{
    enum : unsigned { kEdit = 1, kMadeIncremental = 2, kUnreadableCutoff = 4 }; // before a run
    struct Step
    {
        char drive;
        unsigned before;
    };
    const struct
    {
        const char *name;
        bool incremental;
        std::vector<Step> steps;
    } routes[] = {
        {"a new incremental task", true, {{'A', 0}, {'B', 0}, {'A', kEdit}, {'B', 0}}},
        {"a full task made incremental",
         false,
         {{'B', 0}, {'A', kEdit}, {'B', kMadeIncremental}, {'A', 0}, {'B', kEdit}, {'A', 0}}},
        {"a stored cut-off that cannot be read", true, {{'B', kUnreadableCutoff}, {'A', kEdit}, {'B', 0}, {'A', 0}}},
    };
    const std::string nas = dir / "nas";
    FakeHost host;
    host.OpenDatabase();
    const std::int64_t made = std::time(nullptr);
    int id = 0, runs = 0; // the runs come an hour apart, all after the files were made
    for (const auto &route : routes) {
        SCOPED_TRACE(route.name);
        ++id;
        WriteFile(src + "/f.txt", "version 1");
        WriteFile(src + "/g.txt", "same new");
        DrivesInTurn drives{dir.path(), nas, std::to_string(id)};
        const auto use = [&](char which) { NAS_USE_DRIVE(drives, which); };
        for (const char which : {'A', 'B'}) {
            use(which);
            WriteFile(nas + "/S/f.txt", "version 0");
            WriteFile(nas + "/S/g.txt", "same old");
        }
        Exec(db, "delete from task"); // each route is a task of its own, with the copy folder of the one before
        AddTask(db, id, route.name, src, nas, route.incremental);
        int version = 1;
        const auto run = [&](char which) {
            use(which);
            const std::int64_t at = std::int64_t{made} + 3600 * ++runs;
            fw::SetNowForTesting([at] { return at; });
            Exec(db, "delete from t_log; insert into task_queue values(" + std::to_string(id) +
                         ",'2000-01-01 00:00:00','RUN')");
            ASSERT_TRUE(host.RunWorker());
            EXPECT_EQ(task("last_state", id), "Success") << testing::PrintToString(taskLines(id));
        };
        for (const Step &step : route.steps) {
            SCOPED_TRACE(std::string{"a run to drive "} + step.drive + " after " + std::to_string(runs) + " runs");
            if (step.before & kEdit) {
                WriteFile(src + "/f.txt", "version " + std::to_string(++version));
                SetMTime(src + "/f.txt", fw::Date::FromUnix(made + 3600 * runs + 1800)); // after the last run
            }
            if (step.before & kMadeIncremental)
                Exec(db, "update task set incr=1 where t_id=" + std::to_string(id));
            if (step.before & kUnreadableCutoff)
                Exec(db, "update task set last_backup_time='13.12.2026 10:00' where t_id=" + std::to_string(id));
            run(step.drive);
            EXPECT_EQ(Tree(nas + "/S"),
                      (std::vector<std::string>{"f.txt=version " + std::to_string(version), "g.txt=same new"}))
                << testing::PrintToString(taskLines(id));
        }
        SCOPED_TRACE("the same drive again, nothing changed");
        run(route.steps.back().drive);
        EXPECT_EQ(taskLines(id), (std::vector<std::string>{
                                     std::to_string(id) + "|0|Source file[" + src + "/f.txt] no change, skipped",
                                     std::to_string(id) + "|0|Source file[" + src + "/g.txt] no change, skipped",
                                 }));
        ASSERT_TRUE(drives.TakeAway()) << drives.Current().Why();
    }
}

// A run that is not known to have written to a drive never lends its cut-off to it: neither a run
// that could not mark its destination (a drive whose two names of the mark hold folders) nor a
// line an earlier version recorded, without a mark. Two drives that cannot be marked are never
// taken for one, and no run to one of them counts as the last backup to another. Each drive holds
// older copies of the lengths of the sources, so a file skipped wrongly keeps its old copy there.
TEST_F(Destinations, ARunNotKnownToHaveWrittenToADriveIsNeverTrustedThere)
{
    const std::string nas = dir / "nas";
    DrivesInTurn drives{dir.path(), nas}; // A can be marked, B and C cannot
    const auto use = [&](char which) { NAS_USE_DRIVE(drives, which); };
    for (const char which : {'A', 'B', 'C'}) {
        use(which);
        WriteFile(nas + "/S/f.txt", "version 0");
        WriteFile(nas + "/S/g.txt", "same old");
        if (which != 'A') {
            MakeDirs(nas + "/" + backup::kDestinationMarkName);
            MakeDirs(nas + "/" + backup::kSecondMarkName);
        }
    }
    WriteFile(src + "/f.txt", "version 1");
    WriteFile(src + "/g.txt", "same new");
    FakeHost host;
    host.OpenDatabase();
    AddTask(db, 1, "to the NAS", src, nas, true);
    const std::int64_t made = std::time(nullptr);
    const auto at = [made](int run) { return made + 3600 * run; };
    const auto text = [](std::int64_t t) { return backup::DateTimeText(fw::Date::FromUnix(t)); };
    // A line of an earlier version: the start of a run after the last edit, wherever it went.
    const std::int64_t earlier = at(5) + 2400;
    const std::string cannotBeMarked =
        "1|0|Destination folder[" + nas + "] cannot be marked ([" + nas + "/" + backup::kDestinationMarkName +
        "] is a folder, [" + nas + "/" + backup::kSecondMarkName +
        "] is a folder): its incremental runs cannot tell it from another drive or share and copy every file";
    const auto notKnown = [&](std::int64_t cutoff, int lastHere) {
        return "1|0|Last backup time[" + text(cutoff) +
               "] is that of a backup to a drive or share that is not known: the last backup to this one, at [" +
               text(at(lastHere)) + "], is used";
    };
    const std::string gSkipped = "1|0|Source file[" + src + "/g.txt] no change, skipped";
    const struct
    {
        char drive;
        bool edit;             // f.txt edited (of the same length) since the run before
        bool byEarlierVersion; // the run before is followed by one of an earlier version
        std::vector<std::string> lines;
    } steps[] = {
        {'A', false, false, {}},
        {'B', true, false, {cannotBeMarked}},
        {'A', false, false, {notKnown(at(2), 1), gSkipped}},
        {'C', true, false, {cannotBeMarked}},
        {'B', false, false, {cannotBeMarked}},
        {'A', true, true, {notKnown(earlier, 3), gSkipped}},
    };
    int version = 1, n = 0;
    for (const auto &step : steps) {
        ++n;
        SCOPED_TRACE(std::string{"run "} + std::to_string(n) + " to drive " + step.drive);
        if (step.edit) {
            WriteFile(src + "/f.txt", "version " + std::to_string(++version));
            SetMTime(src + "/f.txt", fw::Date::FromUnix(at(n - 1) + 1800));
        }
        if (step.byEarlierVersion) {
            RecordRun(1, earlier, "");
            Exec(db, "update task set last_backup_time='" + text(earlier) + "'");
        }
        use(step.drive);
        fw::SetNowForTesting([t = at(n)] { return t; });
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(task("last_state"), "Success");
        EXPECT_EQ(taskLines(), step.lines);
        EXPECT_EQ(Tree(nas + "/S"),
                  (std::vector<std::string>{"f.txt=version " + std::to_string(version), "g.txt=same new"}));
    }
    ASSERT_TRUE(drives.TakeAway()) << drives.Current().Why();
    fw::SetNowForTesting(nullptr);
}

// A destination folder this user may not write, with a copy folder in it that may be written. A
// folder bound at the copy folder (backup folders kept elsewhere, bound there in turn) holds the
// copies and is the run's drive, whatever mark the destination folder kept from a time it could be
// written: a file edited before a run to another folder reaches this one at its next run. A plain
// copy folder on the destination's own disk, in a destination without a mark, leaves the run
// nothing to mark: every run says so and copies every file.
TEST_F(Destinations, AReadOnlyDestinationGoesByTheFolderBoundAtItsCopyFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as nobody needs root";
    ASSERT_TRUE(CanRunAsNobody()) << "runuser is missing";
    ASSERT_TRUE(drive->Unmount()) << drive->Why(); // the drive keeps root's: not the user's to run on
    const std::string bound = dir / "bound", plain = dir / "plain";
    WriteFile(src + "/f.txt", "version 1");
    WriteFile(src + "/g.txt", "same new");
    for (const char *folder : {"x", "y"}) {
        WriteFile(dir / folder + "/f.txt", "version 0");
        WriteFile(dir / folder + "/g.txt", "same old");
    }
    MakeDirs(bound + "/S");
    MakeDirs(plain + "/S");
    const std::string boundsMark = MarkOf(bound); // made while it could be written
    AddTask(db, 1, "through the bound folder", src, bound, true);
    AddTask(db, 2, "into the plain folder", src, plain, true);
    GiveToNobody(dir);
    for (const std::string &destination : {bound, plain}) {
        ASSERT_EQ(::chown(destination.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(destination.c_str(), 0755), 0);
    }
    std::optional<BindMount> x, y;
    const auto bind = [&](std::optional<BindMount> &mount, const char *folder) {
        x.reset();
        y.reset();
        mount.emplace(dir / folder, bound + "/S");
        NAS_REQUIRE_MOUNTED(*mount);
    };

    const std::int64_t made = std::time(nullptr);
    const auto at = [made](int run) { return made + 3600 * run; };
    const auto text = [](std::int64_t t) { return backup::DateTimeText(fw::Date::FromUnix(t)); };
    const auto otherFolder = [&](int cutoffRun) {
        return "1|0|Last backup time[" + text(at(cutoffRun)) + "] is that of a backup to another drive or share";
    };
    const auto noChange = [&](const char *name) {
        return "1|0|Source file[" + src + "/" + name + "] no change, skipped";
    };
    const std::string cannotBeMarked =
        "2|0|Destination folder[" + plain + "] cannot be marked ([" + plain + "/" + backup::kDestinationMarkName +
        "] cannot be made, error code=-13 (Permission denied)): its incremental runs cannot tell it from another "
        "drive or share and copy every file";
    const struct
    {
        const char *bound;
        bool edit; // f.txt edited (of the same length) since the run before
        std::vector<std::string> lines;
        std::vector<std::string> copies; // in the folder bound
    } steps[] = {
        {"x", false, {}, {"f.txt=version 1", "g.txt=same new"}},
        {"y", true, {otherFolder(1) + ", every file is copied"}, {"f.txt=version 2", "g.txt=same new"}},
        {"x",
         false,
         {otherFolder(2) + ": the last backup to this one, at [" + text(at(1)) + "], is used", noChange("g.txt")},
         {"f.txt=version 2", "g.txt=same new"}},
        {"x", false, {noChange("f.txt"), noChange("g.txt")}, {"f.txt=version 2", "g.txt=same new"}},
    };
    int n = 0;
    for (const auto &step : steps) {
        ++n;
        SCOPED_TRACE("run " + std::to_string(n) + " with " + step.bound + " bound");
        if (step.edit) {
            WriteFile(src + "/f.txt", "version 2");
            SetMTime(src + "/f.txt", fw::Date::FromUnix(at(n - 1) + 1800));
        }
        bind(std::string{step.bound} == "x" ? x : y, step.bound);
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN'),"
                 "(2,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(RunWorkerAsNobody(dir, at(n))) << "the worker as nobody did not finish";
        EXPECT_EQ(task("last_state", 1), "Success") << testing::PrintToString(taskLines(1));
        EXPECT_EQ(taskLines(1), step.lines);
        EXPECT_EQ(Tree(bound + "/S"), step.copies);
        EXPECT_EQ(task("last_state", 2), "Success") << testing::PrintToString(taskLines(2));
        EXPECT_EQ(taskLines(2), std::vector<std::string>{cannotBeMarked});
        EXPECT_EQ(Tree(plain + "/S"), step.copies);
    }
    x.reset();
    y.reset();
    EXPECT_EQ(ReadFile(bound + "/" + backup::kDestinationMarkName), "backup_utility destination " + boundsMark + "\n")
        << "the destination folder's mark is left as it is";
    EXPECT_NE(ReadFile(dir / "x/" + backup::kDestinationMarkName), ReadFile(dir / "y/" + backup::kDestinationMarkName))
        << "each folder bound has a mark of its own";
}

// A link at the copy folder (one the user made to a drive) is left as it is: never followed, never
// replaced by a folder of the local disk, and the run fails with a line that names it. A link
// below it is the copy of a link of the source: once that link is a folder, the next run removes
// the link, never following it, and copies the folder in its place.
TEST_F(Destinations, ALinkWhereTheCopyOfAFolderGoesIsLeftAndTheRunFails)
{
    WriteFile(src + "/a.txt", "a");
    ASSERT_EQ(::symlink(drive->Path().c_str(), (src + "/sub").c_str()), 0);
    FakeHost host;
    host.OpenDatabase();
    const auto run = [&](int id) {
        Exec(db, "delete from t_log; insert into task_queue values(" + std::to_string(id) +
                     ",'2000-01-01 00:00:00','RUN')");
        return host.RunWorker();
    };

    const std::string linked = dir / "linked", link = linked + "/S";
    MakeDirs(linked);
    ASSERT_EQ(::symlink(drive->Path().c_str(), link.c_str()), 0);
    AddTask(db, 1, "a linked copy folder", src, linked);
    ASSERT_TRUE(run(1));
    EXPECT_EQ(task("last_state", 1), "Fail");
    EXPECT_EQ(taskLines(1), std::vector<std::string>{"1|-1|Output item[" + link +
                                                     "] is a link, the source is a folder: not replaced"});
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";

    const std::string local = dir / "local";
    MakeDirs(local);
    AddTask(db, 2, "a source link that becomes a folder", src, local);
    ASSERT_TRUE(run(2));
    EXPECT_EQ(task("last_state", 2), "Success") << testing::PrintToString(taskLines(2));
    EXPECT_EQ(Tree(local + "/S"), (std::vector<std::string>{"a.txt=a", "sub@"}));
    ASSERT_EQ(::unlink((src + "/sub").c_str()), 0);
    WriteFile(src + "/sub/b.txt", "b");
    ASSERT_TRUE(run(2));
    EXPECT_EQ(task("last_state", 2), "Success") << testing::PrintToString(taskLines(2));
    EXPECT_EQ(Tree(local + "/S"), (std::vector<std::string>{"a.txt=a", "sub/", "sub/b.txt=b"}));
    EXPECT_EQ(List(drive->Path()), std::vector<std::string>{}) << "nothing is written through a link";
}

// A task whose source is one file marks its destination as one of a folder does: its next run,
// nothing changed, knows the drive and skips the file.
TEST_F(Destinations, ATaskOfOneFileMarksItsDrive)
{
    const std::string file = dir / "notes.txt";
    WriteFile(file, "notes");
    FakeHost host;
    host.OpenDatabase();
    AddTask(db, 1, "one file", file, drive->Path(), true);
    const std::int64_t made = std::time(nullptr);
    for (const int n : {1, 2}) {
        SCOPED_TRACE("run " + std::to_string(n));
        fw::SetNowForTesting([t = made + 3600 * n] { return t; });
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(task("last_state"), "Success");
        EXPECT_EQ(taskLines(), n == 1 ? std::vector<std::string>{}
                                      : std::vector<std::string>{"1|0|Source file[" + file + "] no change, skipped"});
        EXPECT_EQ(List(drive->Path()), (std::vector<std::string>{backup::kDestinationMarkName, "notes.txt"}));
    }
    fw::SetNowForTesting(nullptr);
}

// Two installs of the program, run by two users whose umask is 077, back up into one shared
// folder. Both go by the same mark there, and each skips its unchanged files from its second run
// on; the record of runs of each install stays as long however many runs follow. A mark that the
// other user cannot read (left by an earlier version under such a umask) is neither trusted nor
// written over: that user's runs mark the folder under the second name, once.
TEST_F(Destinations, TwoUsersSharingADestinationFolderEachSkipTheirUnchangedFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as other users needs root";
    ASSERT_TRUE(CanRunAsNobody()) << "runuser is missing";
    const struct
    {
        const char *name;
        uid_t uid;
    } users[] = {{"nobody", 65534}, {"daemon", 1}};
    const struct
    {
        const char *name;
        bool unreadableMark; // nobody's, 0600
    } cases[] = {{"no mark yet", false}, {"a mark that only its owner can read", true}};
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::int64_t made = std::time(nullptr);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir / ("case" + std::to_string(++n)), shared = base + "/shared";
        MakeDirs(shared);
        std::filesystem::permissions(base, std::filesystem::perms(0755));
        std::filesystem::permissions(shared, std::filesystem::perms::all);
        const std::string mark = shared + "/" + backup::kDestinationMarkName;
        if (c.unreadableMark) {
            WriteFile(mark, "backup_utility destination 0123456789abcdef0123456789abcdef\n");
            ASSERT_EQ(::chown(mark.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(mark.c_str(), 0600), 0);
        }
        for (const auto &u : users) {
            const std::string folder = base + "/" + u.name;
            MakeDirs(folder);
            MakeDatabase(folder);
            WriteFile(folder + "/" + u.name + "-files/a.txt", "a of " + std::string{u.name});
            WriteFile(folder + "/" + u.name + "-files/sub/b.txt", "b of " + std::string{u.name});
            AddTask(folder + "/backup_utility.db", 1, "to the shared folder", folder + "/" + u.name + "-files", shared,
                    true);
            GiveTo(folder, u.uid, u.uid);
        }
        std::size_t recorded[2] = {};
        for (int round = 0; round < 6; ++round) {
            for (std::size_t i = 0; i < 2; ++i) {
                const auto &u = users[i];
                SCOPED_TRACE("round " + std::to_string(round + 1) + ", " + u.name);
                const std::string folder = base + "/" + u.name, userDb = folder + "/backup_utility.db";
                Exec(userDb, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN')");
                ASSERT_TRUE(RunWorkerAs(u.name, folder, 077, made + 3600 * (2 * round + static_cast<int>(i) + 1)))
                    << "the worker as " << u.name << " did not finish";
                EXPECT_EQ(Query(userDb, "select last_state from task")[0][0], "Success");
                std::vector<std::string> lines;
                for (const auto &row : Query(userDb, "select mesg from t_log where t_id=1 and mesg not like "
                                                     "'Task#%' and mesg not like 'Total %' order by rowid"))
                    lines.push_back(row[0]);
                std::vector<std::string> expected;
                const std::string source = folder + "/" + u.name + "-files";
                if (round > 0) {
                    expected = {"Source file[" + source + "/a.txt] no change, skipped",
                                "Source file[" + source + "/sub/b.txt] no change, skipped"};
                } else if (c.unreadableMark && std::string{u.name} == "daemon") {
                    expected = {"Destination folder[" + shared + "]: [" + mark +
                                "] cannot be read, error code=-13 (Permission denied), so [" + shared + "/" +
                                backup::kSecondMarkName + "] marks it"};
                }
                EXPECT_EQ(lines, expected);
                // The record keeps one run per destination: it grows no further from the second run on.
                const std::string record = ReadFile(folder + "/backup_utility.runs");
                const auto length = static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n'));
                if (round == 1) {
                    recorded[i] = length;
                } else if (round > 1) {
                    EXPECT_EQ(length, recorded[i]) << record;
                }
            }
        }
    }
}

// A drive or share that keeps no permissions (chmod is not supported, or refused for the copies
// this user owns) gives its copies the modes it likes: there an unchanged file is skipped, never
// replaced for its mode, a folder never fails for its mode, and one line per run at most says so.
TEST_F(Destinations, ADestinationThatKeepsNoPermissionsSkipsUnchangedFilesAndFailsNothing)
{
    const std::vector<std::pair<std::string, mode_t>> files{
        {"a.txt", 0644}, {"private.txt", 0600}, {"ro.txt", 0444}, {"sub/b.txt", 0640}, {"tool.sh", 0755},
    };
    for (const auto &[name, mode] : files) {
        WriteFile(src + "/" + name, "data of " + name);
        ASSERT_EQ(::chmod((src + "/" + name).c_str(), mode), 0);
    }
    FakeHost host;
    host.OpenDatabase();
    const std::string mnt = dir / "mnt";
    // Makes the copies in a share's own folder more open than their sources, as another program
    // may have left them.
    const auto openedUp = [](const std::string &copies) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(copies))
            std::filesystem::permissions(entry.path(), entry.is_directory() ? std::filesystem::perms::all
                                                                            : std::filesystem::perms(0666));
    };
    const std::string keepsNone = "|0|Output folder[" + mnt + "/S";
    const struct
    {
        const char *name;
        std::function<std::unique_ptr<MountedFolder>(const std::string &backing)> mount;
        bool openUp;       // the copies are made more open than their sources after the first run
        bool lineExpected; // the run says once that the destination keeps no permissions
    } cases[] = {
        // These two show every copy as its owner's alone: no copy is more open than its source, and
        // chmod is never asked.
        {"FAT drive: rwx for the owner alone, chmod not supported",
         [&](const std::string &) { return std::make_unique<LoopDrive>(dir / "fat.img", mnt, DriveFormat::Fat32); },
         false, false},
        {"share as a file manager mounts it: rwx for the owner alone, chmod not supported",
         [&](const std::string &backing) {
             return std::make_unique<ModeFs>(backing, mnt,
                                             std::vector<std::string>{"--modes", "owner-only", "--chmod", "ENOSYS"});
         },
         false, false},
        {"share open to all that refuses chmod",
         [&](const std::string &backing) {
             return std::make_unique<Bindfs>(
                 backing, mnt, std::vector<std::string>{"--chmod-deny", "--chown-ignore", "--perms=a+rwX"});
         },
         false, true},
        {"share that answers chmod with EOPNOTSUPP",
         [&](const std::string &backing) {
             return std::make_unique<ModeFs>(backing, mnt, std::vector<std::string>{"--chmod", "EOPNOTSUPP"});
         },
         true, true},
        {"share that answers chmod with ENOSYS",
         [&](const std::string &backing) {
             return std::make_unique<ModeFs>(backing, mnt, std::vector<std::string>{"--chmod", "ENOSYS"});
         },
         true, true},
        {"share that refuses chmod of this user's own copies",
         [&](const std::string &backing) {
             return std::make_unique<ModeFs>(backing, mnt, std::vector<std::string>{"--chmod", "EPERM"});
         },
         true, true},
    };
    int id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string backing = dir / ("backing-" + std::to_string(++id));
        MakeDirs(backing);
        const auto destination = c.mount(backing);
        NAS_REQUIRE_MOUNTED(*destination);
        // A task of its own: the starts of its runs are its own.
        Exec(db, "delete from task; delete from t_log");
        AddTask(db, id, c.name, src, mnt, true);
        Exec(db, "insert into task_queue values(" + std::to_string(id) + ",'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(host.RunWorker());
        EXPECT_EQ(task("last_state", id), "Success") << testing::PrintToString(taskLines(id));
        if (c.openUp)
            openedUp(backing + "/S");

        Exec(db, "update task set last_backup_time='" + backup::DateTimeText(CutoffAfterEverything(id, mnt)) + "'");
        for (const char *nth : {"second run", "third run"}) {
            SCOPED_TRACE(nth);
            Exec(db, "delete from t_log; insert into task_queue values(" + std::to_string(id) +
                         ",'2000-01-01 00:00:00','RUN')");
            ASSERT_TRUE(host.RunWorker());
            EXPECT_EQ(task("last_state", id), "Success");
            std::vector<std::string> lines = taskLines(id);
            const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
                return l.find(keepsNone) != std::string::npos &&
                       l.find("] keeps no permissions: copies there carry the permissions it gives them") !=
                           std::string::npos;
            });
            EXPECT_EQ(said, c.lineExpected ? 1 : 0) << testing::PrintToString(lines);
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const std::string &l) { return l.find(keepsNone) != std::string::npos; }),
                        lines.end());
            std::vector<std::string> skipped;
            for (const auto &[name, mode] : files)
                skipped.push_back(std::to_string(id) + "|0|Source file[" + src + "/" + name + "] no change, skipped");
            EXPECT_EQ(lines, skipped);
            EXPECT_EQ(LM::failed_count, 0u);
        }
        for (const auto &[name, mode] : files)
            EXPECT_EQ(ReadFile(mnt + "/S/" + name), "data of " + name);
    }
}

// The same as a user, not root: a drive mounted by root for everybody (its copies show root as
// their owner, open to all, and chmod is refused), and a share as a desktop's file manager mounts
// it for the user (every entry shows rwx for its owner alone, and chmod is not supported).
TEST_F(Destinations, AsAUserUnchangedFilesStaySkippedOnADestinationThatKeepsNoPermissions)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as nobody needs root";
    ASSERT_TRUE(CanRunAsNobody()) << "runuser is missing";
    const std::vector<std::pair<std::string, mode_t>> files{
        {"a.txt", 0644}, {"private.txt", 0600}, {"sub/b.txt", 0640}};
    for (const auto &[name, mode] : files)
        WriteFile(src + "/" + name, "data of " + name);
    const std::string mnt = dir / "mnt", backing = dir / "backing";
    MakeDirs(backing);
    AddTask(db, 1, "to the drive", src, drive->Path(), true);
    AddTask(db, 2, "to the share", src, mnt, true);
    // Everything of the test is the user's; the drive keeps root's.
    ASSERT_TRUE(drive->Unmount()) << drive->Why();
    GiveToNobody(dir);
    for (const auto &[name, mode] : files)
        ASSERT_EQ(::chmod((src + "/" + name).c_str(), mode), 0);
    ASSERT_TRUE(drive->Mount()) << drive->Why();
    ModeFs share{backing, mnt, {"--modes", "owner-only", "--chmod", "ENOSYS"}};
    NAS_REQUIRE_MOUNTED(share);

    const std::int64_t made = std::time(nullptr);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        Exec(db, "delete from t_log; insert into task_queue values(1,'2000-01-01 00:00:00','RUN'),"
                 "(2,'2000-01-01 00:00:00','RUN')");
        ASSERT_TRUE(RunWorkerAsNobody(dir, made + 3600 * (run + 1))) << "the worker as nobody did not finish";
        for (const int id : {1, 2}) {
            SCOPED_TRACE(id == 1 ? "the drive" : "the share");
            EXPECT_EQ(task("last_state", id), "Success") << testing::PrintToString(taskLines(id));
            if (run == 0)
                continue;
            std::vector<std::string> expected;
            if (id == 1)
                expected.push_back("1|0|Output folder[" + drive->Path() +
                                   "/S] keeps no permissions: copies there carry the permissions it gives them");
            for (const auto &[name, mode] : files)
                expected.push_back(std::to_string(id) + "|0|Source file[" + src + "/" + name + "] no change, skipped");
            EXPECT_EQ(taskLines(id), expected);
        }
    }
    for (const auto &[name, mode] : files) {
        EXPECT_EQ(ReadFile(drive->Path() + "/S/" + name), "data of " + name);
        EXPECT_EQ(ReadFile(mnt + "/S/" + name), "data of " + name);
    }
}

// As root on a share that maps root to another user (NFS with root_squash, its default) and keeps
// modes: root's new entries show as that user's, and root may not change another user's entry.
// Such a share keeps permissions: another user's file copy that is more open than its source is
// replaced by a new copy, and a copy folder more open than its source is reported, as on a local
// disk for a user; the run never says that the share keeps none.
TEST_F(Destinations, AsRootOnAShareThatMapsRootToAnotherUserNoCopyStaysMoreOpenThanItsSource)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a test of root's runs";
    WriteFile(src + "/private.key", "secret");
    ASSERT_EQ(::chmod((src + "/private.key").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(src.c_str(), 0755), 0);
    const std::string backing = dir / "backing", mnt = dir / "mnt";
    // The copies of an earlier run by a user of the share: the folder open to all, the key
    // readable by all.
    WriteFile(backing + "/S/private.key", "secret");
    for (const auto &[path, mode] : {std::pair{backing + "/S", 0777}, std::pair{backing + "/S/private.key", 0644}}) {
        ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    }
    ModeFs share{backing, mnt, {"--squash-root", "65534"}};
    NAS_REQUIRE_MOUNTED(share);
    FakeHost host;
    ASSERT_TRUE(CopyOnAThread(host, src, mnt, 5, CutoffAfterEverything(5, mnt)));
    EXPECT_EQ(LogRows(db), (std::vector<std::string>{
                               "5|-1|Output folder[" + mnt +
                                   "/S] is more open than its source and cannot be narrowed, error code=-1 "
                                   "(Operation not permitted)",
                           }));
    struct stat copy
    {
    };
    ASSERT_EQ(::stat((mnt + "/S/private.key").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 0777, 0600u) << "the copy readable by all is replaced";
    EXPECT_EQ(copy.st_uid, 65534u) << "by one root made, which the share gives to the user it maps root to";
    EXPECT_EQ(ReadFile(mnt + "/S/private.key"), "secret");
}

// An entry that the destination lists under another name (a drive that folds case reaches
// `IMG_0001.JPG` by `img_0001.jpg`) is not the copy of the name it was reached by: it may hold
// another file, left by an earlier source. The file is copied, and takes its own name there; a
// folder listed under another name has every file copied and takes its source's name.
TEST_F(Destinations, AnEntryListedUnderAnotherNameIsNoCopyOfThisOne)
{
    WriteFile(src + "/img_0001.jpg", "camera two");
    WriteFile(src + "/photos/x.jpg", "new photo");
    const std::string copies = drive->Path() + "/S";
    // Of the sources' lengths, left by a source that had the other names.
    WriteFile(copies + "/IMG_0001.JPG", "camera one");
    WriteFile(copies + "/Photos/x.jpg", "old photo");
    FakeHost host;
    ASSERT_TRUE(CopyOnAThread(host, src, drive->Path(), 5, CutoffAfterEverything(5, drive->Path())));
    EXPECT_EQ(LogRows(db), (std::vector<std::string>{
                               "5|0|Output folder[" + copies + "/Photos] is listed under another name than [" + src +
                                   "/photos], every file in it is copied",
                           }));
    EXPECT_EQ(Tree(copies), (std::vector<std::string>{"img_0001.jpg=camera two", "photos/", "photos/x.jpg=new photo"}));

    Exec(db, "delete from t_log");
    ASSERT_TRUE(CopyOnAThread(host, src, drive->Path(), 5, CutoffAfterEverything(5, drive->Path())));
    EXPECT_EQ(LogRows(db), (std::vector<std::string>{
                               "5|0|Source file[" + src + "/img_0001.jpg] no change, skipped",
                               "5|0|Source file[" + src + "/photos/x.jpg] no change, skipped",
                           }));
}

// A share that keeps names with their accents decomposed and folds case (as a Mac's does) lists
// `Ärger.txt` otherwise than the source spells it, and it is the same name: unchanged files are
// skipped and no copy folder counts as listed under another name. An entry that differs in case is
// still another name's.
TEST_F(Destinations, ANameAShareKeepsDecomposedIsTheSameName)
{
    const std::vector<std::pair<std::string, std::string>> files{
        {"\u00c4rger.txt", "accented"},
        {"Caf\u00e9/men\u00fc.txt", "in an accented folder"},
        {"img_0001.jpg", "camera two"},
        {"plain.txt", "plain"},
    };
    for (const auto &[name, content] : files)
        WriteFile(src + "/" + name, content);
    const std::string backing = dir / "backing", mnt = dir / "mnt";
    WriteFile(backing + "/S/IMG_0001.JPG", "camera one"); // an older source's copy, of the same length
    ModeFs share{backing, mnt, {"--names", "mac"}};
    NAS_REQUIRE_MOUNTED(share);
    FakeHost host;
    ASSERT_TRUE(CopyOnAThread(host, src, mnt, 5, CutoffAfterEverything(5, mnt)));
    EXPECT_EQ(LogRows(db), std::vector<std::string>{}) << "the entry of the other case is no copy";
    EXPECT_EQ(Tree(mnt + "/S"), (std::vector<std::string>{"A\u0308rger.txt=accented", "Cafe\u0301/",
                                                          "Cafe\u0301/menu\u0308.txt=in an accented folder",
                                                          "img_0001.jpg=camera two", "plain.txt=plain"}));

    Exec(db, "delete from t_log");
    ASSERT_TRUE(CopyOnAThread(host, src, mnt, 5, CutoffAfterEverything(5, mnt)));
    std::vector<std::string> skipped;
    for (const auto &[name, content] : files)
        skipped.push_back("5|0|Source file[" + src + "/" + name + "] no change, skipped");
    std::sort(skipped.begin(), skipped.end());
    auto rows = LogRows(db);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, skipped);
}

// A name the drive refuses (":" on exFAT and FAT) is no copy: a file of that name fails, as its
// content is not backed up, and so does a folder, with the cause the drive gives (exFAT answers
// ENOENT, FAT EPERM), never as a folder that may not be written.
TEST_F(Destinations, ANameTheDriveRefusesFails)
{
    WriteFile(src + "/notes 10:30.txt", "notes");
    WriteFile(src + "/notes.txt", "notes");
    WriteFile(src + "/dir:1/inside.txt", "inside");
    FakeHost host;
    std::optional<LoopDrive> fat;
    const struct
    {
        const char *name;
        std::function<std::string()> mount;
        int folderError;
    } cases[] = {
        {"exFAT", [&] { return drive->Path(); }, ENOENT},
        {"FAT",
         [&] {
             fat.emplace(dir / "fat.img", dir / "fat", DriveFormat::Fat32);
             return fat->Mounted() ? fat->Path() : std::string{};
         },
         EPERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = c.mount();
        if (destination.empty()) {
            NAS_REQUIRE_MOUNTED(*fat);
        }
        Exec(db, "delete from t_log");
        LM::init();
        ASSERT_TRUE(CopyOnAThread(host, src, destination, 5));
        const auto rows = LogRows(db);
        ASSERT_EQ(rows.size(), 2u) << testing::PrintToString(rows);
        EXPECT_EQ(rows[0], "5|-1|Output folder[" + destination + "/S/dir:1] create error, error code=" +
                               std::to_string(-c.folderError) + " (" + ::strerrordesc_np(c.folderError) + ")");
        EXPECT_EQ(rows[1].rfind("5|-1|Output file[" + destination + "/S/notes 10:30.txt] write error, error code=", 0),
                  0u)
            << rows[1];
        EXPECT_EQ(Tree(destination + "/S"), std::vector<std::string>{"notes.txt=notes"}) << "no temporary file is left";
        EXPECT_EQ(LM::failed_count, 2u);
    }
}

} // namespace
