// The copy engine on real folders: layout, exclusions, the incremental rule, blocks and progress,
// pauses, special files, a destination inside its source, and files that cannot be read or
// written (unreadable source, read-only folder, full disk), always without a half-written file
// under a real name.
#include "engine_test_support.h"
#include "process.h"

#include "CopyCutoff.h"
#include "CopyDurability.h"
#include "CopyEngine.h"
#include "CopyExcludes.h"
#include "CopyModes.h"
#include "CopyPauses.h"
#include "CopySteps.h"
#include "DestinationMark.h"
#include "ErrorWords.h"
#include "Log_Module.h"
#include "RunRecord.h"
#include "TaskDatabase.h"
#include "TempNames.h"

#include "fw/core.h"
#include "fw/database.h"
#include "pluginos/pluginos.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>

using namespace enginetest;
namespace LM = backup::Log_Module;

namespace {

std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen{seed};
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The fixed temporary name that earlier versions of the engine used for a file name; it has the
// form of the engine's temporary names, so a leftover under it is removed like any other.
std::string oldTempNameFor(const std::string &name)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(name));
    return std::string{".~backup-"} + hex + ".part";
}

bool hasTempFiles(const std::string &folder)
{
    for (const auto &entry : Tree(folder)) {
        if (entry.find(".~backup-") != std::string::npos)
            return true;
    }
    return false;
}

class CopyEngine : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        src = dir / "My Src";
        dst = dir / "dst";
        MakeDirs(src);
        MakeDirs(dst);
    }
    // Runs the copy on a cooperative thread, as the worker does, so that its pauses are real.
    void copy(const std::string &from, const std::string &to, const std::optional<fw::Date> &since = std::nullopt)
    {
        ASSERT_TRUE(CopyOnAThread(host, from, to, 5, since)) << "copy did not end";
    }
    std::string counts() const { return LM::read_count(); }

    std::string src, dst;
    FakeHost host;
};

// Log lines show an error code with the system's words. Most codes are negated errno values; the
// file stream's codes are the file system's own, of which one stands for several causes: the
// errno the failing call left tells which, when it is one of them.
TEST(CopyEngineRules, ErrorCodesCarryTheSystemsWords)
{
    const struct
    {
        std::string shown, expected;
    } cases[] = {
        {backup::ErrnoCode(-EACCES), "-13 (Permission denied)"},
        {backup::ErrnoCode(-ENOSPC), "-28 (No space left on device)"},
        {backup::StreamCode(-34, ENOSPC), "-34 (No space left on device)"},
        {backup::StreamCode(-34, EDQUOT), "-34 (Disk quota exceeded)"},
        {backup::StreamCode(-34, EFBIG), "-34 (File too large)"},
        {backup::StreamCode(-34, 0), "-34 (No space left on device)"},
        {backup::StreamCode(-34, EACCES), "-34 (No space left on device)"}, // errno of another call
        {backup::StreamCode(-54, EPERM), "-54 (Operation not permitted)"},
        {backup::StreamCode(-54, 0), "-54 (Permission denied)"},
        {backup::StreamCode(-43, ENOENT), "-43 (No such file or directory)"},
        {backup::StreamCode(-44, 0), "-44 (Read-only file system)"},
        {backup::StreamCode(-36, EXDEV), "-36 (Invalid cross-device link)"}, // no code of its own
        {backup::StreamCode(-36, ENOENT), "-36 (Input/output error)"},
        {backup::StreamCode(-39, 0), "-39 (the file ended before the bytes asked for)"},
        {backup::StreamCode(-9999, 0), "-9999 (unknown error)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.shown, c.expected);
}

// The words given for a code of the file stream are those of the errno the plug-in made it of:
// what the engine takes each code to stand for follows the plug-in's own table, errno for errno.
TEST(CopyEngineRules, TheStreamsCodesStandForTheErrnosThePlugInMakesThemOf)
{
    for (int err = 1; err <= EHWPOISON; ++err) {
        const int code = pluginos::ErrFromErrno(err);
        EXPECT_EQ(backup::StreamCode(code, err), backup::CodeWithWords(code, backup::SystemWords(err)))
            << "errno " << err;
    }
}

TEST(CopyEngineRules, ExtensionFormAndExclusionList)
{
    StartFramework();
    FakeHost host;
    const struct
    {
        const char *excludes;
        const char *name;
        const char *ext;
        bool excluded;
    } cases[] = {
        {"*.tmp", "a.tmp", "*.tmp", true},
        {"*.tmp", "a.tmp.txt", "*.txt", false},
        {"*.tmp", "tmp", "", false},
        {"*.profile", ".profile", "*.profile", true},
        {"*.", "name.", "*.", true},
        {"*.TMP", "a.tmp", "*.tmp", true}, // compared without regard to letter case
        {"*.tmp\r\n *.bak ", "x.bak", "*.bak", true},
        {"\r\r*.tmp\r", "a.tmp", "*.tmp", true},
        {"", "a.tmp", "*.tmp", false},
        {"*.c", "a.b.c", "*.c", true},
        // Lists stored in the other forms people type (by earlier versions) mean what they say.
        {"*.tmp\n*.bak", "x.bak", "*.bak", true}, // an LF alone ends a line too
        {"*.tmp\n*.bak", "a.tmp", "*.tmp", true},
        {".tmp", "a.tmp", "*.tmp", true},
        {"tmp", "a.tmp", "*.tmp", true},
        {"tmp", "tmp", "", false},
        {"*.tmp, *.bak", "x.bak", "*.bak", true},
        {"*.tmp *.bak", "x.bak", "*.bak", true},
        {"*.tmp;*.bak", "x.bak", "*.bak", true},
        {"*.tar.gz", "a.tar.gz", "*.gz", false}, // no extension equals it
        {"*.tar.gz", "a.gz", "*.gz", false},
        {"/home/me/*.tmp", "a.tmp", "*.tmp", false},
    };
    for (const auto &c : cases) {
        host.excludes = c.excludes;
        EXPECT_EQ(backup::get_ext(c.name), c.ext) << c.name;
        EXPECT_EQ(backup::is_in_ext_list(host, backup::get_ext(c.name)), c.excluded)
            << c.name << " with exclusions [" << c.excludes << "]";
    }
}

// The rule of the copies' permission bits, case by case: a copy is never more open than its source.
TEST(CopyModeRules, FileCopies)
{
    using Step = backup::CopyModes::FileStep;
    const struct
    {
        const char *what;
        mode_t source, copy; // the source's mode, the mode of a copy found there
        mode_t made, whileWritten;
        Step unchanged; // what becomes of the copy when the source is unchanged
        mode_t narrowed;
    } cases[] = {
        {"as open as its source", S_IFREG | 0644, 0644, 0644, 0644, Step::Keep, 0644},
        {"narrower than its source", S_IFREG | 0644, 0600, 0644, 0644, Step::Keep, 0600},
        {"a private source, a readable copy", S_IFREG | 0600, 0644, 0600, 0600, Step::Narrow, 0600},
        {"group bits the source lacks", S_IFREG | 0640, 0664, 0640, 0640, Step::Narrow, 0640},
        {"bits on both sides that do not match", S_IFREG | 0640, 0604, 0640, 0640, Step::Narrow, 0600},
        {"a set-id source is copied without those bits", S_IFREG | 04755, 0755, 0755, 0755, Step::Keep, 0755},
        {"a read-only source: the owner writes the copy", S_IFREG | 0400, 0444, 0400, 0600, Step::Narrow, 0400},
        {"no bits at all", S_IFREG | 0000, 0000, 0000, 0600, Step::Keep, 0000},
        // The owner's own bits never make a copy more open: a share or drive that keeps no
        // permissions shows every copy as rwx for its owner alone.
        {"shown rwx for its owner alone", S_IFREG | 0644, 0700, 0644, 0644, Step::Keep, 0700},
        {"a read-only source, shown rwx for its owner", S_IFREG | 0444, 0700, 0444, 0644, Step::Keep, 0700},
        {"narrowed for its group, the owner's bits kept", S_IFREG | 0640, 0764, 0640, 0640, Step::Narrow, 0740},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const backup::CopyModes modes{c.source};
        EXPECT_EQ(modes.New(), c.made);
        EXPECT_EQ(backup::CopyModes::WhileWritten(modes.New()), c.whileWritten);
        EXPECT_EQ(modes.ForUnchangedFile(c.copy, false), c.unchanged);
        EXPECT_EQ(modes.TooOpen(c.copy), c.unchanged == Step::Narrow);
        // A copy that cannot be narrowed (another user's) is replaced; one that need not be stays.
        EXPECT_EQ(modes.ForUnchangedFile(c.copy, true), c.unchanged == Step::Narrow ? Step::Replace : Step::Keep);
        EXPECT_EQ(modes.Narrowed(c.copy), c.narrowed);
    }
}

TEST(CopyModeRules, FolderCopies)
{
    const struct
    {
        const char *what;
        mode_t source, copy; // copy: as found, or as this run made it (under the umask)
        bool made, ours;
        mode_t during, final;
    } cases[] = {
        {"made now", S_IFDIR | 0755, 0755, true, true, 0755, 0755},
        {"made now, under the umask", S_IFDIR | 0777, 0755, true, true, 0755, 0755},
        {"made now for a read-only source: filled, then read-only", S_IFDIR | 0500, 0500, true, true, 0700, 0500},
        {"found more open than its source: narrowed", S_IFDIR | 0700, 0777, false, true, 0700, 0700},
        {"found read-only, the source too: filled, then read-only", S_IFDIR | 0500, 0555, false, true, 0700, 0500},
        {"made read-only by the user: stays so", S_IFDIR | 0755, 0555, false, true, 0555, 0555},
        {"another user's: narrowed for others, never filled", S_IFDIR | 0500, 0755, false, false, 0700, 0700},
        {"shown rwx for its owner alone: kept", S_IFDIR | 0755, 0700, false, true, 0700, 0700},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto [during, final] = backup::CopyModes{c.source}.ForFolder(c.copy, c.made, c.ours);
        EXPECT_EQ(during, c.during);
        EXPECT_EQ(final, c.final);
    }
}

TEST_F(CopyEngine, TreeIsCopiedWithExclusionsAndAwkwardNames)
{
    const std::string nonUtf8 = "caf\xe9 \xff.txt";
    MakeDirs(src + "/Bob's Files");
    MakeDirs(src + "/sub/deeper");
    MakeDirs(src + "/empty");
    const std::vector<std::pair<std::string, std::string>> files{
        {"Bob's Files/a b.txt", "apostrophe and blank"},
        {nonUtf8, "latin-1 name"},
        {"a.tmp", "excluded"},
        {"a.tmp.txt", "copied"},
        {"noext", "no extension"},
        {".profile", "excluded by the upper-case pattern"},
        {"x.bak", "excluded by the second line"},
        {"sub/deeper/z.dat", randomBytes(1048576 + 10, 1)},
        {"zero.bin", ""},
    };
    for (const auto &[name, content] : files)
        WriteFile(src + "/" + name, content);
    host.excludes = "*.tmp\r\n *.bak \r*.PROFILE";

    copy(src, dst);

    EXPECT_EQ(List(dst), (std::vector<std::string>{backup::kDestinationMarkName, "My Src"}))
        << "the source lands as a folder of its own name, beside the mark of the destination";
    std::vector<std::string> expected{"Bob's Files/", "empty/", "sub/", "sub/deeper/"};
    for (const auto &[name, content] : files) {
        if (name != "a.tmp" && name != ".profile" && name != "x.bak")
            expected.push_back(name + "=" + content);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tree(dst + "/My Src"), expected);
    EXPECT_EQ(counts(), "Total 1.00 MB transfered, 6 files success, 0 files failed, 3 files skipped");
    std::vector<std::string> skipped;
    for (const char *name : {".profile", "a.tmp", "x.bak"})
        skipped.push_back("5|0|Source file[" + src + "/" + name + "] in excluded extensions list, skipped");
    EXPECT_EQ(LogRows(db), skipped);
    EXPECT_EQ(host.progress.back(), 100);
    EXPECT_EQ(backup::Pauses().filePauses, 9) << "100 ms after every file, skipped ones too";
    EXPECT_EQ(backup::Pauses().blockPauses, 6) << "50 ms after every block: 2 for z.dat, 1 per small file";
    EXPECT_DOUBLE_EQ(backup::Pauses().requestedMs, (9 * 100 + 6 * 50) * 0.001);
}

TEST_F(CopyEngine, IncrementalRunSkipsOnlyUnchangedFilesWhoseCopyExists)
{
    const fw::Date cutoff = CutoffAfterEverything(5, dst);
    // The margin before the cut-off covers a clock that ran ahead when the cut-off was stored.
    const int margin = static_cast<int>(backup::kClockMarginSeconds);
    const struct
    {
        const char *name;
        int secondsFromCutoff;
        bool copyExists;
        bool copied;
    } cases[] = {
        {"before.txt", -margin - 1, true, false}, {"before-no-copy.txt", -margin - 1, false, true},
        {"within-margin.txt", -1, true, true},    {"at-margin.txt", -margin, true, true},
        {"at-cutoff.txt", 0, true, true},         {"after.txt", 5, true, true},
    };
    MakeDirs(dst + "/My Src");
    // An old copy of the same length as its source: a copy of another length is made again.
    const auto oldCopy = [](const std::string &name) { return std::string{"old "} + name; };
    for (const auto &c : cases) {
        WriteFile(src + "/" + c.name, std::string{"new "} + c.name);
        SetMTime(src + "/" + c.name, fw::Date{cutoff.TotalSeconds() + c.secondsFromCutoff});
        if (c.copyExists)
            WriteFile(dst + "/My Src/" + c.name, oldCopy(c.name));
    }
    copy(src, dst, cutoff);
    for (const auto &c : cases) {
        EXPECT_EQ(ReadFile(dst + "/My Src/" + c.name), c.copied ? std::string{"new "} + c.name : oldCopy(c.name))
            << c.name;
    }
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"5|0|Source file[" + src + "/before.txt] no change, skipped"});
    EXPECT_EQ(counts(), "Total 90.00 Bytes transfered, 5 files success, 0 files failed, 1 files skipped");
}

// A database that the program has open counts as changed when its journal (-wal) changed since the
// cut-off: SQLite writes a change there first, and the database file keeps its times and its
// length until the journal is moved into it. A database left alone is still skipped, and a journal
// file that stands beside its copy goes.
TEST_F(CopyEngine, AnOpenDatabaseChangedWhenItsJournalDid)
{
    fw::Database data;
    data.DatabaseFile = fw::FolderItem{src + "/data.db"};
    ASSERT_TRUE(data.CreateDatabaseFile()) << data.ErrorMessage();
    for (const char *sql : {"create table t(x text)", "insert into t values('one')", "pragma wal_checkpoint(TRUNCATE)"})
        ASSERT_TRUE(data.SQLExecute(sql)) << sql << ": " << data.ErrorMessage();
    copy(src, dst);
    const std::string copied = dst + "/My Src/data.db";
    ASSERT_EQ(Query(copied, "select x from t"), (Rows{{"one"}}));

    const fw::Date changed = CutoffBeforeWhatComesNext(5, dst);
    ASSERT_TRUE(data.SQLExecute("update t set x='two'")) << data.ErrorMessage();
    copy(src, dst, changed);
    EXPECT_EQ(Query(copied, "select x from t"), (Rows{{"two"}}));

    const fw::Date leftAlone = CutoffBeforeWhatComesNext(5, dst);
    WriteFile(copied + "-wal", "left by a program that opened the copy");
    Exec(db, "delete from t_log");
    copy(src, dst, leftAlone);
    EXPECT_EQ(LogRows(db), (std::vector<std::string>{
                               "5|0|Source file[" + src + "/data.db] no change, skipped",
                               "5|0|Output file[" + copied +
                                   "] is the copy of a database in use by this program: the journal files beside "
                                   "it were removed",
                           }));
    EXPECT_FALSE(Exists(copied + "-wal"));
}

// After an incremental run the copy holds what the source holds, also where people's own tools
// changed the source and kept old modification times: an older version moved or copied over a
// file, a file rewritten with its time set back, an archive unpacked, a folder moved into place,
// a link switched to another folder. The system stamps each of these with a status-change time
// that nothing sets back. A file left alone since the cut-off is still skipped in every case.
TEST_F(CopyEngine, ChangesThatKeepOldTimesAreCopiedAndFilesLeftAloneAreSkipped)
{
    const fw::Date longAgo{2020, 3, 1, 9, 0, 0};
    // Runs a tool as a person would, in the folder `in`.
    const auto run = [](const std::string &in, std::vector<std::string> argv) {
        const std::string tool = argv[0];
        argv.insert(argv.begin(), {"env", "-C", in});
        const auto r = testsupport::RunCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << tool << ": " << r.output;
    };
    // Writes a file dated long ago, as an older version kept somewhere is.
    const auto old = [&](const std::string &path, const std::string &content) {
        WriteFile(path, content);
        SetMTime(path, longAgo);
    };
    using Step = std::function<void(const std::string &base)>;
    const Step nothing = [](const std::string &) {};
    const Step olderDocument = [&](const std::string &b) { old(b + "/doc-v1.txt", "version 1"); };
    const Step olderAlbum = [&](const std::string &b) {
        old(b + "/album-old/a.jpg", "photo old");
        old(b + "/album-old/2024/b.jpg", "photo OLD");
        SetMTime(b + "/album-old/2024", longAgo);
        SetMTime(b + "/album-old", longAgo);
    };
    // Two versions of a folder that a link named "current" chooses from, and a link that points
    // to the older one, made now: a link's times are those of its making.
    const Step twoVersions = [&](const std::string &b) {
        old(b + "/v1/data/f.txt", "from v1");
        old(b + "/v2/data/f.txt", "from v2");
        ASSERT_EQ(::symlink("v2", (b + "/current").c_str()), 0);
        ASSERT_EQ(::symlink("v1", (b + "/next").c_str()), 0);
    };
    const Step switchLink = [&](const std::string &b) { run(b, {"mv", "-T", "next", "current"}); };
    // The folder `current` moved aside and the older copy `older` renamed into its place.
    const auto renameIntoPlace = [&](const std::string &current, const std::string &older) -> Step {
        return [&run, current, older](const std::string &b) {
            run(b, {"mv", current, current + "-new"});
            run(b, {"mv", older, current});
        };
    };
    // An older copy of the album that lost a photo after the last run, and was then renamed into
    // place: its content changed after the cut-off, its status after that.
    const Step photoLostThenRenamedIntoPlace = [&](const std::string &b) {
        old(b + "/album-old/a.jpg", "photo old");
        old(b + "/album-old/deleted.jpg", "deleted");
        SetMTime(b + "/album-old", longAgo);
        run(b, {"rm", "album-old/deleted.jpg"});
        // The rename must come on a later tick of the clock that stamps the folder, as any rename
        // by hand does.
        struct stat folder
        {
        }, probe{};
        for (int i = 0; i < 1000000 && ::stat((b + "/album-old").c_str(), &folder) == 0; ++i) {
            WriteFile(b + "/tick", "");
            if (::stat((b + "/tick").c_str(), &probe) == 0 &&
                (probe.st_ctim.tv_sec != folder.st_mtim.tv_sec || probe.st_ctim.tv_nsec != folder.st_mtim.tv_nsec))
                break;
        }
        run(b, {"mv", "data/album", "album-new"});
        run(b, {"mv", "album-old", "data/album"});
    };
    const char *const movedAlbum =
        "Source folder[@/data/album] was moved or renamed since the last backup, every file in it is copied";
    const char *const switched = "Source link[@/current] was changed since the last backup, every file is copied";
    const struct
    {
        const char *name;
        const char *source;                        // the task's source, in the case's folder
        Step before;                               // made before the cut-off, after the first run
        Step change;                               // made after the cut-off
        std::map<std::string, std::string> copies; // expected copies, by path in the destination
        const char *line; // the line that says why every file beneath was copied, if any ("@": the case's folder)
        const char *kept = "keep.txt"; // a file of the source left alone, skipped
    } cases[] = {
        {"older version moved over it",
         "data",
         olderDocument,
         [&](const std::string &b) {
             run(b, {"mv", "doc-v1.txt", "data/doc.txt"});
         },
         {{"data/doc.txt", "version 1"}},
         nullptr},
        {"older version copied over it keeping its time",
         "data",
         olderDocument,
         [&](const std::string &b) {
             run(b, {"cp", "-a", "doc-v1.txt", "data/doc.txt"});
         },
         {{"data/doc.txt", "version 1"}},
         nullptr},
        {"older version unpacked over it",
         "data",
         [&](const std::string &b) {
             old(b + "/v1/data/doc.txt", "version 1");
             run(b, {"tar", "-cf", "old.tar", "-C", "v1", "data/doc.txt"});
         },
         [&](const std::string &b) {
             run(b, {"tar", "-xf", "old.tar"});
         },
         {{"data/doc.txt", "version 1"}},
         nullptr},
        {"content changed and its time put back",
         "data",
         [&](const std::string &b) { SetMTime(b + "/data/doc.txt", longAgo); },
         [&](const std::string &b) {
             WriteFile(b + "/data/doc.txt", "version 3");
             run(b, {"touch", "-d", "2020-03-01 09:00:00", "data/doc.txt"});
         },
         {{"data/doc.txt", "version 3"}},
         nullptr},
        {"folder renamed into place",
         "data",
         olderAlbum,
         renameIntoPlace("data/album", "album-old"),
         {{"data/album/a.jpg", "photo old"}, {"data/album/2024/b.jpg", "photo OLD"}},
         "Source folder[@/data/album] was moved or renamed since the last backup, every file in it is copied"},
        {"source folder renamed into place",
         "data",
         [&](const std::string &b) {
             old(b + "/data-old/doc.txt", "version 1");
             SetMTime(b + "/data-old", longAgo);
         },
         renameIntoPlace("data", "data-old"),
         {{"data/doc.txt", "version 1"}},
         "Source folder[@/data] was moved or renamed since the last backup, every file in it is copied",
         nullptr},
        {"folder above the source renamed into place",
         "box/data",
         [&](const std::string &b) {
             WriteFile(b + "/box/data/doc.txt", "version 2");
             old(b + "/box-old/data/doc.txt", "version 1");
             SetMTime(b + "/box-old/data", longAgo);
             SetMTime(b + "/box-old", longAgo);
         },
         renameIntoPlace("box", "box-old"),
         {{"data/doc.txt", "version 1"}},
         "Source folder[@/box] was moved or renamed since the last backup, every file is copied",
         nullptr},
        {"folder that lost a file after the cut-off, then renamed into place",
         "data",
         nothing,
         photoLostThenRenamedIntoPlace,
         {{"data/album/a.jpg", "photo old"}},
         movedAlbum},
        {"folder that only gained a file",
         "data",
         nothing,
         [&](const std::string &b) { WriteFile(b + "/data/album/c.jpg", "photo c"); },
         {{"data/album/a.jpg", "photo new"}, {"data/album/c.jpg", "photo c"}},
         nullptr,
         "album/a.jpg"},
        {"source link switched by a rename",
         "current",
         twoVersions,
         switchLink,
         {{"current/data/f.txt", "from v1"}},
         switched,
         nullptr},
        {"link on the way switched by a rename",
         "current/data",
         twoVersions,
         switchLink,
         {{"data/f.txt", "from v1"}},
         switched,
         nullptr},
        {"copy cut short where it is kept",
         "data",
         nothing,
         [&](const std::string &b) { WriteFile(b + "/dst/data/doc.txt", "vers"); },
         {{"data/doc.txt", "version 2"}},
         nullptr},
    };
    // Each case's folder "data" holds a file left alone; "still" is a second task's source, left
    // alone whole. A first run copies both before the cut-off.
    const auto base = [&](const auto &c) { return dir / c.name; };
    for (const auto &c : cases) {
        const std::string b = base(c);
        WriteFile(b + "/data/keep.txt", "kept as it is");
        WriteFile(b + "/data/doc.txt", "version 2");
        WriteFile(b + "/data/album/a.jpg", "photo new");
        WriteFile(b + "/still/f.txt", "left alone");
        MakeDirs(b + "/dst");
        c.before(b);
        for (const char *source : {c.source, "still"})
            copy(b + "/" + source, b + "/dst");
    }
    // The cut-off of a run of each case's task (5, 6, ...), which wrote to that case's destination.
    const int firstTask = 5;
    const auto taskOf = [&](const auto &c) { return firstTask + static_cast<int>(&c - cases); };
    const fw::Date cutoff = CutoffBeforeWhatComesNext(firstTask, base(cases[0]) + "/dst");
    for (const auto &c : cases) {
        if (taskOf(c) != firstTask)
            RecordRunTo(base(c) + "/dst", taskOf(c), cutoff.ToUnix());
        c.change(base(c));
    }

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string b = base(c);
        Exec(db, "delete from t_log");
        LM::init();
        ASSERT_TRUE(CopyOnAThread(host, b + "/" + c.source, b + "/dst", taskOf(c), cutoff));
        for (const auto &[path, content] : c.copies)
            EXPECT_EQ(ReadFile(b + "/dst/" + path), content) << path;
        const auto rows = LogRows(db);
        const auto logged = [&](const std::string &line) {
            return std::find(rows.begin(), rows.end(), std::to_string(taskOf(c)) + "|0|" + line) != rows.end();
        };
        if (c.line != nullptr) {
            std::string line = c.line;
            line.replace(line.find('@'), 1, b);
            EXPECT_TRUE(logged(line)) << line << "\nlogged: " << testing::PrintToString(rows);
        }
        if (c.kept != nullptr) {
            const std::string kept = "Source file[" + b + "/" + c.source + "/" + c.kept + "] no change, skipped";
            EXPECT_TRUE(logged(kept)) << "left alone: " << testing::PrintToString(rows);
        }
        EXPECT_EQ(LM::failed_count, 0u) << testing::PrintToString(rows);

        Exec(db, "delete from t_log");
        ASSERT_TRUE(CopyOnAThread(host, b + "/still", b + "/dst", taskOf(c), cutoff));
        EXPECT_EQ(LogRows(db), std::vector<std::string>{std::to_string(taskOf(c)) + "|0|Source file[" + b +
                                                        "/still/f.txt] no change, skipped"});
    }
}

// Which folders count as moved or renamed into place, by their two times against the cut-off
// (its margin already taken off), where a real folder's times cannot be placed: a file system
// stamps them with its own clock.
TEST(CopyCutoffRules, AFolderIsMovedIntoPlaceWhenItsStatusChangedAfterItsEntriesAtOrAfterTheCutoff)
{
    // From 1'900'000'000 on, the cut-off less its margin of 300 s.
    const backup::detail::Cutoff cutoff{1'900'000'000};
    const auto at = [](std::int64_t s, long ns = 0) { return timespec{s, ns}; };
    const struct
    {
        const char *what;
        timespec modified, statusChanged;
        bool moved;
    } cases[] = {
        {"entries changed long before, renamed into place after the cut-off", at(1'800'000'000), at(1'900'000'100),
         true},
        {"lost an entry within the margin before the cut-off, renamed into place after it", at(1'900'000'100),
         at(1'900'000'400), true},
        {"renamed into place at the cut-off itself", at(1'800'000'000), at(1'900'000'000), true},
        {"lost an entry after the cut-off, renamed a moment later", at(1'900'000'050), at(1'900'000'050, 4'000'000),
         true},
        {"only gained or lost entries after the cut-off", at(1'900'000'050), at(1'900'000'050), false},
        {"renamed into place before the cut-off", at(1'800'000'000), at(1'899'999'999), false},
        {"nothing changed since long before", at(1'800'000'000), at(1'800'000'000), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        struct stat folder
        {
        };
        folder.st_mode = S_IFDIR | 0755;
        folder.st_mtim = c.modified;
        folder.st_ctim = c.statusChanged;
        EXPECT_EQ(backup::detail::MovedIntoPlace(cutoff, folder), c.moved);
    }
}

TEST_F(CopyEngine, BlocksProgressAndALongerOldCopyCutToTheSource)
{
    const std::string content = randomBytes(3 * 1048576 + 1, 2);
    WriteFile(src + "/big.bin", content);
    MakeDirs(dst + "/My Src");
    WriteFile(dst + "/My Src/big.bin", randomBytes(5 * 1048576, 3));
    // A longer partial copy left by a killed run under the temporary name.
    WriteFile(dst + "/My Src/" + oldTempNameFor("big.bin"), randomBytes(6 * 1048576, 4));
    copy(src, dst);
    EXPECT_EQ(ReadFile(dst + "/My Src/big.bin"), content) << "the copy equals the source byte for byte";
    EXPECT_EQ(host.progress, (std::vector<int>{0, 33, 66, 99, 100})) << "four blocks, the last one of 1 byte";
    EXPECT_EQ(backup::Pauses().blockPauses, 4);
    EXPECT_EQ(host.currentFile.rfind(src + "/big.bin    last modified:", 0), 0u) << host.currentFile;
    EXPECT_EQ(host.currentFile.size(), (src + "/big.bin    last modified:").size() + 19) << host.currentFile;
    EXPECT_FALSE(hasTempFiles(dst));
}

// A copy made immutable refuses chmod (EPERM) on a file system that keeps permissions: that is no
// destination without permissions. The copy stays more open than its source, and says so.
TEST_F(CopyEngine, AnImmutableCopyMoreOpenThanItsSourceIsReportedNotTakenForADestinationWithoutPermissions)
{
    WriteFile(src + "/private.txt", "secret");
    ASSERT_EQ(::chmod((src + "/private.txt").c_str(), 0600), 0);
    const std::string copyPath = dst + "/My Src/private.txt";
    WriteFile(copyPath, "secret");
    ASSERT_EQ(::chmod(copyPath.c_str(), 0644), 0);
    const Immutable frozen{copyPath};
    if (!frozen.set()) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "making a file immutable needs root";
        FAIL() << "the file system of " << dst << " cannot make a file immutable";
    }
    copy(src, dst, CutoffAfterEverything(5, dst));
    EXPECT_EQ(LogRows(db),
              (std::vector<std::string>{
                  "5|-1|Output file[" + copyPath + "] write error, error code=-1 (Operation not permitted)",
                  "5|-1|Output file[" + copyPath +
                      "] is more open than its source and cannot be narrowed, error code=-1 "
                      "(Operation not permitted)",
              }));
    EXPECT_EQ(counts(), "Total 0.00 Bytes transfered, 0 files success, 1 files failed, 0 files skipped");
}

// A folder that may not be written (made immutable while the run is in it) also answers a new
// link with EPERM, as a file system without links does: there the link is no copy that the
// destination cannot hold, but a write error, as every other entry of that folder is.
TEST_F(CopyEngine, ALinkInAFolderMadeReadOnlyDuringTheRunIsAWriteError)
{
    WriteFile(src + "/a.txt", "a");
    ASSERT_EQ(::symlink("a.txt", (src + "/b-link").c_str()), 0);
    std::unique_ptr<Immutable> frozen;
    host.onCurrentFile = [&](const std::string &) {
        if (!frozen)
            frozen = std::make_unique<Immutable>(dst + "/My Src");
    };
    copy(src, dst);
    host.onCurrentFile = nullptr;
    ASSERT_TRUE(frozen) << "no file was copied";
    if (!frozen->set()) {
        // Only root may make a folder immutable; as root (CI) the test folder's file system must
        // let it.
        if (::geteuid() != 0)
            GTEST_SKIP() << "making a folder immutable needs root";
        FAIL() << "the file system of " << dst << " cannot make a folder immutable";
    }
    EXPECT_EQ(LogRows(db),
              (std::vector<std::string>{
                  "5|-1|Output file[" + dst + "/My Src/a.txt] write error, error code=-1 (Operation not permitted)",
                  "5|-1|Output file[" + dst + "/My Src/b-link] write error, error code=-1 (Operation not permitted)",
              }));
    EXPECT_EQ(counts(), "Total 0.00 Bytes transfered, 0 files success, 2 files failed, 0 files skipped");
    frozen.reset();
}

TEST_F(CopyEngine, LinksAreMadeAgainNeverFollowedAndOtherSpecialFilesSkipped)
{
    WriteFile(src + "/real.txt", "real");
    MakeDirs(dir / "elsewhere");
    WriteFile(dir / "elsewhere/secret.txt", "outside the source");
    const std::vector<std::pair<std::string, std::string>> links{
        {"link-to-file", dir / "elsewhere/secret.txt"},
        {"link-to-folder", dir / "elsewhere"},
        {"loop", "."},
        {"relative", "real.txt"},
        {"dangling", "no/such/file"},
    };
    for (const auto &[name, target] : links)
        ASSERT_EQ(::symlink(target.c_str(), (src + "/" + name).c_str()), 0);
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
    std::vector<std::string> specials{"pipe"};
    if (::mknod((src + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        specials.insert(specials.begin(), "device");
    // An incremental run finds one link as it should be and one that points elsewhere now.
    MakeDirs(dst + "/My Src");
    ASSERT_EQ(::symlink("real.txt", (dst + "/My Src/relative").c_str()), 0);
    ASSERT_EQ(::symlink("old target", (dst + "/My Src/dangling").c_str()), 0);
    struct stat kept
    {
    };
    ASSERT_EQ(::lstat((dst + "/My Src/relative").c_str(), &kept), 0);

    copy(src, dst); // a FIFO opened for reading would block for ever

    std::vector<std::string> expected{"real.txt=real"};
    for (const auto &[name, target] : links) {
        expected.push_back(name + "@");
        std::string got(4096, '\0');
        const ssize_t n = ::readlink((dst + "/My Src/" + name).c_str(), got.data(), got.size());
        ASSERT_GE(n, 0) << name << " is no link at the destination";
        EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)), target) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tree(dst + "/My Src"), expected) << "links are made again as links, never followed";
    struct stat now
    {
    };
    ASSERT_EQ(::lstat((dst + "/My Src/relative").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, kept.st_ino) << "an equal link is left as it is";
    std::vector<std::string> lines;
    for (const auto &name : specials)
        lines.push_back("5|0|Source file[" + src + "/" + name + "] is not a regular file, skipped");
    EXPECT_EQ(LogRows(db), lines);
    EXPECT_EQ(LM::skipped_count, specials.size());
    EXPECT_EQ(LM::file_count, 1u + links.size()) << "each link counts as copied";
    EXPECT_EQ(LM::failed_count, 0u);
    EXPECT_EQ(ReadFile(dir / "elsewhere/secret.txt"), "outside the source");
}

// Takes every entry under a folder with its identity, mode and content, to show that nothing
// was touched.
std::vector<std::string> Snapshot(const std::string &root)
{
    std::vector<std::string> out;
    for (const auto &entry : Tree(root)) {
        const std::string rel = entry.substr(0, entry.find_first_of("=@"));
        const std::string rel2 = rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel;
        struct stat st
        {
        };
        ::lstat((root + "/" + rel2).c_str(), &st);
        out.push_back(entry + " ino=" + std::to_string(st.st_ino) + " mode=" + std::to_string(st.st_mode) +
                      " links=" + std::to_string(st.st_nlink));
    }
    return out;
}

TEST_F(CopyEngine, DestinationOverlappingTheSourceIsRefusedAndNothingIsTouched)
{
    const std::string base = dir / "x/data";
    const std::string photos = base + "/Photos";
    WriteFile(photos + "/f.txt", "f");
    ::chmod((photos + "/f.txt").c_str(), 0600);
    ASSERT_EQ(::link((photos + "/f.txt").c_str(), (photos + "/hard.txt").c_str()), 0);
    WriteFile(photos + "/sub/g.txt", "g");
    WriteFile(photos + "/Photos/h.txt", "a folder named like its parent");
    ASSERT_EQ(::symlink(base.c_str(), (dir / "link-to-data").c_str()), 0);
    ASSERT_EQ(::symlink("Photos", (base + "/link-to-Photos").c_str()), 0);

    struct Case
    {
        std::string what, source, destination;
    };
    std::vector<Case> cases{
        {"the source's parent", photos, base},
        {"the source itself", photos, photos},
        {"a folder inside the source", photos, photos + "/sub"},
        {"the source's parent by a linked path", photos, dir / "link-to-data"},
        {"a parent of the source as the copy's folder", photos + "/Photos", base},
        {"the folder that holds the link named as the source", base + "/link-to-Photos", base},
    };
    struct Unmount
    {
        std::vector<std::string> paths;
        ~Unmount()
        {
            for (const auto &p : paths)
                ::umount2(p.c_str(), MNT_DETACH);
        }
    } unmount;
    for (const auto &[name, target] : {std::pair{std::string{"bind-photos"}, photos}, {"bind-data", base}}) {
        MakeDirs(dir / name);
        if (::mount(target.c_str(), (dir / name).c_str(), nullptr, MS_BIND, nullptr) == 0)
            unmount.paths.push_back(dir / name);
    }
    if (unmount.paths.size() == 2) {
        cases.push_back({"the source by a bind mount", photos, dir / "bind-photos"});
        cases.push_back({"inside the source by a bind mount", photos, dir / "bind-photos/sub"});
        cases.push_back({"the source's parent by a bind mount", photos, dir / "bind-data"});
    } else {
        ADD_FAILURE() << "bind mounts need root; those cases were not run";
    }

    const auto before = Snapshot(dir / "x");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Exec(db, "delete from t_log");
        LM::init();
        copy(c.source, c.destination);
        EXPECT_EQ(LogRows(db),
                  std::vector<std::string>{"5|-1|Destination folder[" + c.destination +
                                           "] overlaps the source folder[" + c.source + "], nothing copied"});
        EXPECT_EQ(counts(), "Total 0.00 Bytes transfered, 0 files success, 1 files failed, 0 files skipped");
        EXPECT_EQ(Snapshot(dir / "x"), before) << "nothing is written, replaced or made";
    }
}

TEST_F(CopyEngine, BindMountOfTheDestinationInsideTheSourceIsNotCopiedIntoItself)
{
    WriteFile(src + "/f.txt", "f");
    MakeDirs(src + "/mirror");
    if (::mount(dst.c_str(), (src + "/mirror").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts need root";
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{src + "/mirror"};
    for (int run = 0; run < 2; ++run)
        copy(src, dst);
    EXPECT_EQ(Tree(dst), (std::vector<std::string>{"My Src/", "My Src/f.txt=f"}));
    EXPECT_EQ(LogRows(db)[0], "5|0|Source folder[" + src + "/mirror] is the backup destination, skipped");
}

// A file given as the task's source by itself is copied into the destination under its own name,
// or skipped when it is excluded. A link named as the source is followed to its file, as one to a
// folder is to its folder: the copy takes the link's name, which also decides whether it is
// excluded. A link that leads nowhere fails with its line, and one that stands where its own copy
// would go is left as it is. A source file replaced by a folder or a link after the task named it
// (here: just before its copy, when the engine asks for the excluded extensions) is not what the
// task names: it fails with its line, and nothing is copied.
TEST_F(CopyEngine, SingleFileSourceIsCopiedOrSkippedAlone)
{
    const std::string target = dir / "elsewhere/target.txt";
    WriteFile(target, "target");
    const auto file = [](const std::string &p) { WriteFile(p, "one"); };
    const auto folder = [](const std::string &p) { WriteFile(p + "/inner.txt", "inner"); };
    const auto linkTo = [](const std::string &to) {
        return [to](const std::string &p) { ASSERT_EQ(::symlink(to.c_str(), p.c_str()), 0); };
    };
    using Counts = std::vector<std::uint64_t>; // files copied, failed, skipped
    // The lines, "@" standing for the source's path.
    const std::string excluded = "5|0|Source file[@] in excluded extensions list, skipped",
                      folderNow = "5|-1|Source file[@] is a folder now, not copied",
                      linkNow = "5|-1|Source file[@] is a link now, not copied",
                      nowhere = "5|-1|Source link[@] leads nowhere, nothing copied",
                      itself = "5|-1|Output file[@] is the source file itself, not copied";
    const struct
    {
        std::string source;
        std::function<void(const std::string &)> make, beforeItsCopy; // the second may be null
        std::vector<std::string> tree;                                // of the destination after the copy
        std::string line;
        Counts counts;
    } cases[] = {
        {src + "/one.log", file, nullptr, {"one.log=one"}, "", {1, 0, 0}},
        {src + "/one.tmp", file, nullptr, {}, excluded, {0, 0, 1}},
        {src + "/folder-now.log", file, folder, {}, folderNow, {0, 1, 0}},
        {src + "/link-now.log", file, linkTo(target), {}, linkNow, {0, 1, 0}},
        {src + "/link.log", linkTo(target), nullptr, {"link.log=target"}, "", {1, 0, 0}},
        {src + "/link.tmp", linkTo(target), nullptr, {}, excluded, {0, 0, 1}},
        {src + "/dangling.log", linkTo(dir / "elsewhere/none.txt"), nullptr, {}, nowhere, {0, 1, 0}},
        {dst + "/in-destination.log", linkTo(target), nullptr, {"in-destination.log@"}, itself, {0, 1, 0}},
    };
    host.excludes = "*.tmp";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(dst);
        MakeDirs(src);
        MakeDirs(dst);
        c.make(c.source);
        Exec(db, "delete from t_log");
        LM::init();
        bool changed = false;
        host.onExcludes = [&] {
            if (c.beforeItsCopy && !changed) {
                std::filesystem::remove_all(c.source);
                c.beforeItsCopy(c.source);
                changed = true;
            }
        };
        copy(c.source, dst);
        host.onExcludes = nullptr;
        EXPECT_EQ(changed, c.beforeItsCopy != nullptr);
        EXPECT_EQ(Tree(dst), c.tree);
        std::vector<std::string> lines;
        if (!c.line.empty()) {
            const auto at = c.line.find('@');
            lines.push_back(c.line.substr(0, at) + c.source + c.line.substr(at + 1));
        }
        EXPECT_EQ(LogRows(db), lines);
        EXPECT_EQ((Counts{LM::file_count, LM::failed_count, LM::skipped_count}), c.counts);
    }
}

TEST_F(CopyEngine, UnreadableFileFailsAndLeavesTheOldCopy)
{
    WriteFile(src + "/ok.txt", "ok");
    WriteFile(src + "/secret.txt", "new secret");
    ::chmod((src + "/secret.txt").c_str(), 0);
    MakeDirs(dst + "/My Src");
    WriteFile(dst + "/My Src/secret.txt", "old copy");
    const auto failed = RunWithoutPermissionOverride([&] {
        backup::WrittenFileSystems written;
        backup::CopyFileorFolder(host, fw::FolderItem{src}, fw::FolderItem{dst}, 5, std::nullopt, written);
        return static_cast<int>(LM::failed_count * 10 + LM::file_count);
    });
    if (!failed)
        GTEST_SKIP() << "cannot drop the right to pass over file permissions here";
    EXPECT_EQ(*failed, 11) << "one failed, one copied";
    EXPECT_EQ(ReadFile(dst + "/My Src/secret.txt"), "old copy") << "the old copy stays when the new one fails";
    EXPECT_EQ(ReadFile(dst + "/My Src/ok.txt"), "ok");
    EXPECT_FALSE(hasTempFiles(dst));
    const auto rows = LogRows(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("5|-1|Source file[" + src + "/secret.txt] read error, error code=", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].substr(rows[0].size() - 2), "=0");
}

TEST_F(CopyEngine, ReadOnlyDestinationFolderIsOneFailureWithOneLine)
{
    for (const char *name : {"a", "b", "c"})
        WriteFile(src + "/" + name, name);
    MakeDirs(dst + "/My Src");
    ::chmod((dst + "/My Src").c_str(), 0555);
    const auto result = RunWithoutPermissionOverride([&] {
        backup::WrittenFileSystems written;
        backup::CopyFileorFolder(host, fw::FolderItem{src}, fw::FolderItem{dst}, 5, std::nullopt, written);
        return static_cast<int>(LM::failed_count * 10 + LM::file_count);
    });
    if (!result)
        GTEST_SKIP() << "cannot drop the right to pass over file permissions here";
    EXPECT_EQ(*result, 10) << "the refused folder counts one failed item and nothing inside runs";
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"5|-1|Output folder[" + dst + "/My Src] write permission error"});
    EXPECT_TRUE(List(dst + "/My Src").empty());
}

TEST_F(CopyEngine, FullDiskFailsTheFileAndKeepsTheOldCopy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = dir / "small-disk";
    MakeDirs(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    WriteFile(src + "/big.bin", randomBytes(3 * 1048576, 4));
    WriteFile(src + "/small.txt", "small");
    MakeDirs(small + "/My Src");
    const std::string old = randomBytes(100000, 5);
    WriteFile(small + "/My Src/big.bin", old);

    copy(src, small);

    EXPECT_EQ(ReadFile(small + "/My Src/big.bin"), old) << "the old copy stays whole";
    EXPECT_EQ(ReadFile(small + "/My Src/small.txt"), "small") << "the space of the failed file is given back";
    EXPECT_FALSE(hasTempFiles(small)) << "no partial copy is left";
    // The stream's code, which other tools read, and the system's words, which a user can act on.
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"5|-1|Output file[" + small +
                                                    "/My Src/big.bin] write error, error code=-34 (No space left on "
                                                    "device)"});
    EXPECT_EQ(LM::failed_count, 1u);
    EXPECT_EQ(LM::file_count, 1u);
}

// The stream's code for a full disk stands for a file larger than the process may write too: the
// line gives the words of the cause that the write met.
TEST_F(CopyEngine, AFileLargerThanTheProcessMayWriteIsToldSo)
{
    WriteFile(src + "/big.bin", randomBytes(3 * 1048576, 6));
    // For the one run, a write past 2 MiB fails with EFBIG instead of raising SIGXFSZ.
    struct Limited
    {
        struct rlimit limit
        {
        };
        struct sigaction action
        {
        };
        ~Limited()
        {
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::sigaction(SIGXFSZ, &action, nullptr);
        }
    } before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before.limit), 0);
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &before.action), 0);
    const struct rlimit limit
    {
        2 * 1048576, before.limit.rlim_max
    };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0) << std::strerror(errno);
    copy(src, dst);
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"5|-1|Output file[" + dst +
                                                    "/My Src/big.bin] write error, error code=-34 (File "
                                                    "too large)"});
}

TEST_F(CopyEngine, FiveGiBSparseFileIsCopiedWhole)
{
    const std::int64_t size = 5LL * 1073741824 + 3;
    struct statvfs fsInfo
    {
    };
    if (::statvfs(dst.c_str(), &fsInfo) == 0 &&
        static_cast<double>(fsInfo.f_bavail) * static_cast<double>(fsInfo.f_frsize) < 6.0 * 1073741824)
        GTEST_SKIP() << "the copy needs 5 GiB of free space in " << dst;
    const std::string path = src + "/huge.img";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const struct
    {
        std::int64_t offset;
        const char *mark;
    } marks[] = {{0, "head"}, {4294967296LL - 2, "across 4 GiB"}, {size - 5, "tail!"}};
    for (const auto &m : marks)
        ASSERT_EQ(::pwrite(fd, m.mark, std::strlen(m.mark), m.offset), static_cast<ssize_t>(std::strlen(m.mark)));
    ::close(fd);

    copy(src, dst);

    const std::string out = dst + "/My Src/huge.img";
    struct stat st
    {
    };
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    const int in = ::open(out.c_str(), O_RDONLY);
    for (const auto &m : marks) {
        std::string got(std::strlen(m.mark), '\0');
        ASSERT_EQ(::pread(in, got.data(), got.size(), m.offset), static_cast<ssize_t>(got.size()));
        EXPECT_EQ(got, m.mark) << "at offset " << m.offset;
    }
    ::close(in);
    EXPECT_EQ(counts(), "Total 5.00 GB transfered, 1 files success, 0 files failed, 0 files skipped");
    EXPECT_EQ(backup::Pauses().blockPauses, 5121);
    EXPECT_EQ(host.progress.back(), 100);
    ::unlink(out.c_str());
}

// Paths beyond PATH_MAX are only reachable folder by folder.
int OpenDeep(const std::string &root, const std::vector<std::string> &names, bool make)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (const auto &n : names) {
        if (make)
            ::mkdirat(fd, n.c_str(), 0755);
        const int next = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

void RemoveDeep(int parent, const std::string &name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
        if (DIR *d = ::fdopendir(::dup(fd))) {
            std::vector<std::string> names;
            while (const dirent *e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            ::closedir(d);
            for (const auto &n : names)
                if (::unlinkat(fd, n.c_str(), 0) != 0)
                    RemoveDeep(fd, n);
        }
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

TEST_F(CopyEngine, FileBeyondPathMaxIsCopied)
{
    std::vector<std::string> names;
    for (int i = 0; i < 18; ++i)
        names.push_back(std::string(1, static_cast<char>('a' + i)) + std::string(249, 'd'));
    const int deep = OpenDeep(src, names, true);
    ASSERT_GE(deep, 0);
    const int f = ::openat(deep, "bottom.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(f, "deep down", 9), 9);
    ::close(f);
    ::close(deep);

    copy(src, dst);

    const int out = OpenDeep(dst + "/My Src", names, false);
    ASSERT_GE(out, 0) << "the folders beyond PATH_MAX were not made";
    char buf[32] = {};
    const int in = ::openat(out, "bottom.txt", O_RDONLY);
    EXPECT_EQ(::read(in, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "deep down");
    ::close(in);
    ::close(out);
    EXPECT_EQ(counts(), "Total 9.00 Bytes transfered, 1 files success, 0 files failed, 0 files skipped");
    for (const std::string &root : {src, dst + "/My Src"}) {
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        RemoveDeep(fd, names[0]);
        ::close(fd);
    }
}

TEST_F(CopyEngine, LeftoversOfKilledRunsGoAndNothingElse)
{
    WriteFile(src + "/a.txt", "a");
    WriteFile(src + "/sub/b.txt", "b");
    WriteFile(dir / "outside.txt", "outside");
    const std::vector<std::string> leftovers{".~backup-0123456789abcdef.part", ".~backup-fedcba9876543210.part"};
    const std::vector<std::string> userFiles{".~backup-notes.part", ".~backup-0123456789abcdef.part.txt",
                                             ".~backup-0123456789ABCDEF.part", "~backup-0123456789abcdef.part",
                                             ".~backup-0123456789abcde.part"};
    for (const std::string &folder : {dst + "/My Src", dst + "/My Src/sub"}) {
        WriteFile(folder + "/" + leftovers[0], "half a copy");
        ASSERT_EQ(::symlink((dir / "outside.txt").c_str(), (folder + "/" + leftovers[1]).c_str()), 0);
        for (const auto &name : userFiles)
            WriteFile(folder + "/" + name, "the user's");
        MakeDirs(folder + "/.~backup-aaaaaaaaaaaaaaaa.part");
    }
    // A copy another run is writing right now holds its file locked.
    const std::string inUse = dst + "/My Src/.~backup-00000000000000aa.part";
    WriteFile(inUse, "being written");
    const int inUseFd = ::open(inUse.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inUseFd, 0);
    ASSERT_EQ(::flock(inUseFd, LOCK_EX | LOCK_NB), 0);

    copy(src, dst);
    ::close(inUseFd);
    EXPECT_EQ(ReadFile(inUse), "being written") << "a copy in progress is not a leftover";
    ::unlink(inUse.c_str());

    for (const std::string &folder : {dst + "/My Src", dst + "/My Src/sub"}) {
        SCOPED_TRACE(folder);
        for (const auto &name : leftovers)
            EXPECT_FALSE(Exists(folder + "/" + name)) << name << " is a leftover of the engine";
        for (const auto &name : userFiles)
            EXPECT_EQ(ReadFile(folder + "/" + name), "the user's") << name << " is not the engine's";
        EXPECT_TRUE(Exists(folder + "/.~backup-aaaaaaaaaaaaaaaa.part")) << "folders are never removed";
    }
    EXPECT_EQ(ReadFile(dir / "outside.txt"), "outside") << "a link is removed, not followed";
    EXPECT_EQ(ReadFile(dst + "/My Src/sub/b.txt"), "b");
}

TEST_F(CopyEngine, PlantedEntriesUnderTheOldTemporaryNameNeverLeadOutside)
{
    WriteFile(src + "/a-first", "copied before the others");
    WriteFile(src + "/keys", "the source's data");
    WriteFile(src + "/hard", "the source's other data");
    MakeDirs(dst + "/My Src");
    const std::string victim = dir / "authorized_keys", hardVictim = dir / "other";
    WriteFile(victim, "victim");
    WriteFile(hardVictim, "hard victim");
    const std::string keysTemp = dst + "/My Src/" + oldTempNameFor("keys");
    const std::string hardTemp = dst + "/My Src/" + oldTempNameFor("hard");
    auto plant = [&] {
        ASSERT_EQ(::symlink(victim.c_str(), keysTemp.c_str()), 0);
        ASSERT_EQ(::link(hardVictim.c_str(), hardTemp.c_str()), 0);
    };
    // Planted before the run, the folder's sweep removes them; planted while the run copies an
    // earlier file, after the sweep, they are there when the copies of keys and hard are made.
    std::map<std::string, ino_t> before;
    for (const bool duringRun : {false, true}) {
        SCOPED_TRACE(duringRun ? "planted during the run" : "planted before the run");
        Exec(db, "delete from t_log");
        LM::init();
        // New data for each round, so that each round's copies show that they were made again.
        const std::string round = duringRun ? " (second round)" : "";
        WriteFile(src + "/keys", "the source's data" + round);
        WriteFile(src + "/hard", "the source's other data" + round);
        if (duringRun) {
            host.onCurrentFile = [&](const std::string &text) {
                if (text.rfind(src + "/a-first ", 0) == 0)
                    plant();
            };
        } else {
            plant();
        }
        copy(src, dst);
        host.onCurrentFile = nullptr;

        EXPECT_EQ(ReadFile(victim), "victim") << "nothing is written through a planted link";
        EXPECT_EQ(ReadFile(hardVictim), "hard victim") << "nothing is written into a planted file";
        EXPECT_EQ(LogRows(db), std::vector<std::string>{}) << "no file of the round failed";
        const double bytes =
            static_cast<double>(std::strlen("copied before the others") + std::strlen("the source's data") +
                                std::strlen("the source's other data") + 2 * round.size());
        EXPECT_EQ(counts(),
                  "Total " + LM::double_to_str(bytes) + " transfered, 3 files success, 0 files failed, 0 files skipped")
            << "every file of the round was copied afresh";
        for (const auto &[name, content] :
             {std::pair{"keys", "the source's data"}, {"hard", "the source's other data"}}) {
            struct stat st
            {
            };
            ASSERT_EQ(::lstat((dst + "/My Src/" + name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << name << " must be a file of its own";
            EXPECT_EQ(ReadFile(dst + "/My Src/" + name), content + round);
            if (duringRun) {
                EXPECT_NE(st.st_ino, before[name]) << name << " must be a new copy, not the first round's";
            }
            before[name] = st.st_ino;
        }
        if (duringRun) { // planted after the sweep: they stay for the next run to remove
            EXPECT_EQ(::unlink(keysTemp.c_str()), 0);
            EXPECT_EQ(::unlink(hardTemp.c_str()), 0);
        }
        EXPECT_FALSE(hasTempFiles(dst));
    }
}

TEST_F(CopyEngine, FileThatVanishedBeforeItsDateIsReadIsReportedAsGone)
{
    MakeDirs(dst + "/My Src");
    WriteFile(dst + "/My Src/gone.txt", "old copy");
    const double r = backup::copy_large(host, fw::FolderItem{src + "/gone.txt"}, fw::FolderItem{dst + "/My Src"}, 5,
                                        CutoffAfterEverything(5, dst));
    EXPECT_EQ(r, backup::kCopySkipped) << "nothing to copy, and no failure";
    EXPECT_EQ(LogRows(db),
              std::vector<std::string>{"5|0|Source file[" + src + "/gone.txt] no longer exists, nothing copied"})
        << "a file that is gone is not a file without change";
    EXPECT_EQ(ReadFile(dst + "/My Src/gone.txt"), "old copy");
}

// Entries listed with their folder and removed while an earlier, large file is copied (caches,
// swap files, downloads): each gets its line and counts as skipped, whether the walk finds it
// gone when it looks at it (folder, link), when it opens it (full run) or when it reads its date
// (incremental run).
TEST_F(CopyEngine, EntriesThatVanishBeforeTheirTurnAreLoggedAsGoneAndSkipped)
{
    for (const bool incremental : {false, true}) {
        SCOPED_TRACE(incremental ? "incremental run" : "full run");
        Exec(db, "delete from t_log");
        LM::init();
        std::filesystem::remove_all(dst + "/My Src");
        WriteFile(src + "/a-big.bin", randomBytes(3 * 1048576, 7));
        WriteFile(src + "/b-file.swp", "swap");
        WriteFile(src + "/c-folder/inside.txt", "cache");
        ASSERT_EQ(::symlink("a-big.bin", (src + "/d-link").c_str()), 0);
        WriteFile(src + "/e-after.txt", "after");
        bool removed = false;
        host.onCurrentFile = [&](const std::string &text) {
            if (text.rfind(src + "/a-big.bin ", 0) != 0)
                return; // the large file's copy is under way from here on
            std::filesystem::remove(src + "/b-file.swp");
            std::filesystem::remove_all(src + "/c-folder");
            std::filesystem::remove(src + "/d-link");
            removed = true;
        };
        const fw::Date cutoff{2020, 1, 1, 0, 0, 0};
        if (incremental)
            RecordRunTo(dst, 5, cutoff.ToUnix());
        copy(src, dst, incremental ? std::optional{cutoff} : std::nullopt);
        host.onCurrentFile = nullptr;
        ASSERT_TRUE(removed);

        EXPECT_EQ(LogRows(db), (std::vector<std::string>{
                                   "5|0|Source file[" + src + "/b-file.swp] no longer exists, nothing copied",
                                   "5|0|Source folder[" + src + "/c-folder] no longer exists, nothing copied",
                                   "5|0|Source file[" + src + "/d-link] no longer exists, nothing copied",
                               }));
        EXPECT_EQ(counts(), "Total 3.00 MB transfered, 2 files success, 0 files failed, 3 files skipped");
        EXPECT_EQ(List(dst + "/My Src"), (std::vector<std::string>{"a-big.bin", "e-after.txt"}));
    }
}

// Entries replaced by one of another kind after their folder was listed and before their turn
// (while an earlier, large file is copied) are taken as what they are when their turn comes: a
// folder is walked, a file copied, a link made, a special file skipped with its line; never a
// file's line and a success for a folder. A copy of the old kind that an earlier run left and
// that the new kind may not replace stays as it is, named, and the entry fails; a folder that an
// earlier run left as the copy of a file that is a folder again is filled like any copy folder.
TEST_F(CopyEngine, EntriesThatChangeKindBeforeTheirTurnAreTakenAsWhatTheyAre)
{
    const std::string old = dir / "old.txt"; // the links' target, unchanged since the cut-off
    WriteFile(old, "outside");
    SetMTime(old, fw::Date{2025, 1, 1, 12, 0, 0});
    const auto file = [](const std::string &p) { WriteFile(p, "a file"); };
    const auto folder = [](const std::string &p) { WriteFile(p + "/inner.txt", "inner"); };
    const auto link = [&](const std::string &p) { ASSERT_EQ(::symlink(old.c_str(), p.c_str()), 0); };
    const auto pipe = [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    // A file whose copy's place holds a folder from a time it was one: its copy there is stale.
    const auto fileOverStaleFolderCopy = [&](const std::string &p) {
        file(p);
        WriteFile(dst + "/My Src" + p.substr(src.size()) + "/inner.txt", "stale");
    };
    using Entries = std::vector<std::string>; // as Tree names them, after the entry's name
    const Entries aFile{"=a file"}, aFolder{"/", "/inner.txt=inner"}, aLink{"@"};
    const struct
    {
        const char *name;
        std::function<void(const std::string &)> listed, atItsTurn;
        Entries copied;       // its copy when there was none
        Entries overOldCopy;  // its copy when an earlier run had copied it as it was listed
        const char *inTheWay; // then the line that names the old copy: "Output item[...] is a <this>: not replaced"
    } cases[] = {
        {"b-file-to-folder", file, folder, aFolder, aFile, "file, the source is a folder"},
        {"c-file-to-link", file, link, aLink, aLink, nullptr},
        {"d-file-to-pipe", file, pipe, {}, aFile, nullptr}, // skipped with its line
        {"e-folder-to-file", folder, file, aFile, aFolder, "folder, the source is a file"},
        {"f-folder-to-link", folder, link, aLink, aFolder, "folder, the source is a link"},
        {"g-link-to-file", link, file, aFile, aFile, nullptr},
        {"h-link-to-folder", link, folder, aFolder, aFolder, nullptr},
        {"i-file-to-folder-where-its-copy-is-one", fileOverStaleFolderCopy, folder, aFolder, aFolder, nullptr},
    };
    const std::string big = randomBytes(3 * 1048576, 8);
    for (const bool overOldCopies : {false, true}) {
        SCOPED_TRACE(overOldCopies ? "incremental run over the copies of an earlier run" : "first run");
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(dst + "/My Src");
        WriteFile(src + "/a-big.bin", big);
        for (const auto &c : cases)
            c.listed(src + "/" + c.name);
        if (overOldCopies)
            copy(src, dst);
        Exec(db, "delete from t_log");
        LM::init();
        bool changed = false;
        host.onCurrentFile = [&](const std::string &text) {
            if (text.rfind(src + "/a-big.bin ", 0) != 0)
                return; // the large file's copy is under way from here on
            for (const auto &c : cases) {
                std::filesystem::remove_all(src + "/" + c.name);
                c.atItsTurn(src + "/" + c.name);
            }
            changed = true;
        };
        const fw::Date cutoff{2026, 1, 1, 0, 0, 0};
        if (overOldCopies)
            RecordRunTo(dst, 5, cutoff.ToUnix());
        copy(src, dst, overOldCopies ? std::optional{cutoff} : std::nullopt);
        host.onCurrentFile = nullptr;
        ASSERT_TRUE(changed);

        std::vector<std::string> lines, tree{"a-big.bin"};
        std::size_t failed = 0;
        for (const auto &c : cases) {
            for (const auto &entry : overOldCopies ? c.overOldCopy : c.copied)
                tree.push_back(c.name + entry);
            if (std::string{c.name} == "d-file-to-pipe")
                lines.push_back("5|0|Source file[" + src + "/" + c.name + "] is not a regular file, skipped");
            if (overOldCopies && c.inTheWay != nullptr) {
                lines.push_back("5|-1|Output item[" + dst + "/My Src/" + c.name + "] is a " + c.inTheWay +
                                ": not replaced");
                ++failed;
            }
        }
        std::sort(tree.begin(), tree.end());
        auto got = Tree(dst + "/My Src");
        for (auto &entry : got) {
            if (entry.rfind("a-big.bin=", 0) == 0) {
                EXPECT_TRUE(entry.substr(10) == big) << "a-big.bin is copied whole";
                entry = "a-big.bin";
            }
        }
        EXPECT_EQ(got, tree);
        EXPECT_EQ(LogRows(db), lines);
        EXPECT_EQ(LM::failed_count, failed);
        EXPECT_EQ(LM::skipped_count, 1u) << "the pipe";
    }
}

// Someone who may write to the destination swaps the temporary file of a copy for a link while
// it is written: the link never takes the copy's name, the file fails with its line, and the next
// run, with nothing changed in the source, makes the copy. A link found under a copy's name (as
// such a swap left it with earlier versions) is no copy of a regular file either.
TEST_F(CopyEngine, TemporaryFileSwappedForALinkIsNeverInstalledAndTheNextRunCopiesAgain)
{
    const std::string big = randomBytes(2 * 1048576 + 5, 9);
    WriteFile(src + "/big.bin", big);
    WriteFile(src + "/planted.txt", "planted's data");
    const std::string victim = dir / "victim.txt";
    WriteFile(victim, "victim");
    const fw::Date modified{2026, 1, 1, 12, 0, 0};
    SetMTime(src + "/big.bin", modified);
    SetMTime(src + "/planted.txt", modified);

    std::string stolen;
    host.onCurrentFile = [&](const std::string &text) {
        if (text.rfind(src + "/big.bin ", 0) != 0)
            return;
        for (const auto &name : List(dst + "/My Src")) {
            if (backup::IsTempName(name)) { // it is there: the copy is being written into it
                stolen = dst + "/My Src/" + name;
                ASSERT_EQ(::rename(stolen.c_str(), (dir / "stolen.bin").c_str()), 0);
                ASSERT_EQ(::symlink(victim.c_str(), stolen.c_str()), 0);
            }
        }
    };
    copy(src, dst);
    host.onCurrentFile = nullptr;
    ASSERT_FALSE(stolen.empty()) << "the temporary file was not found during the copy";

    EXPECT_EQ(LogRows(db), std::vector<std::string>{"5|-1|Output file[" + dst +
                                                    "/My Src/big.bin] not copied: its temporary file was replaced by "
                                                    "another entry during the copy"});
    EXPECT_EQ(LM::failed_count, 1u);
    EXPECT_FALSE(Exists(dst + "/My Src/big.bin")) << "neither the link nor anything else took the copy's name";
    EXPECT_FALSE(hasTempFiles(dst));
    EXPECT_EQ(ReadFile(victim), "victim");

    // Nothing changed since the cut-off: only the missing copy, and the copy that a link now
    // stands for, are made.
    ASSERT_EQ(::unlink((dst + "/My Src/planted.txt").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (dst + "/My Src/planted.txt").c_str()), 0);
    Exec(db, "delete from t_log");
    LM::init();
    copy(src, dst, CutoffAfterEverything(5, dst));
    EXPECT_EQ(LogRows(db), std::vector<std::string>{});
    EXPECT_EQ(LM::file_count, 2u);
    for (const auto &[name, content] : {std::pair{std::string{"big.bin"}, big}, {"planted.txt", "planted's data"}}) {
        struct stat st
        {
        };
        ASSERT_EQ(::lstat((dst + "/My Src/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name << " must be a real copy";
        EXPECT_EQ(ReadFile(dst + "/My Src/" + name), content) << name;
    }
    EXPECT_EQ(ReadFile(victim), "victim");
}

// An entry of another kind where a copy goes may be the user's: it stays, and the line names both
// kinds.
TEST_F(CopyEngine, EntryOfAnotherKindInTheWayIsLeftAndNamed)
{
    const struct
    {
        const char *name;
        std::function<void(const std::string &)> makeSource, makeInTheWay;
        const char *line; // after "Output item[<the copy's path>] "
    } cases[] = {
        {"file-vs-folder", [](const std::string &p) { WriteFile(p, "source file"); },
         [](const std::string &p) { WriteFile(p + "/user.txt", "the user's"); },
         "is a folder, the source is a file: not replaced"},
        {"folder-vs-file", [](const std::string &p) { WriteFile(p + "/inner.txt", "inner"); },
         [](const std::string &p) { WriteFile(p, "the user's"); }, "is a file, the source is a folder: not replaced"},
        {"folder-vs-pipe", [](const std::string &p) { WriteFile(p + "/inner.txt", "inner"); },
         [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "is a special file, the source is a folder: not replaced"},
        {"link-vs-folder", [](const std::string &p) { ASSERT_EQ(::symlink("somewhere", p.c_str()), 0); },
         [](const std::string &p) { WriteFile(p + "/user.txt", "the user's"); },
         "is a folder, the source is a link: not replaced"},
    };
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        c.makeSource(src + "/" + c.name);
        c.makeInTheWay(dst + "/My Src/" + c.name);
        expected.push_back("5|-1|Output item[" + dst + "/My Src/" + c.name + "] " + c.line);
    }
    SetMTime(src + "/file-vs-folder", fw::Date{2026, 1, 1, 12, 0, 0});
    const auto before = Snapshot(dst);
    for (const bool incremental : {false, true}) {
        SCOPED_TRACE(incremental ? "incremental run, nothing changed" : "full run");
        Exec(db, "delete from t_log");
        LM::init();
        copy(src, dst, incremental ? std::optional{CutoffAfterEverything(5, dst)} : std::nullopt);
        EXPECT_EQ(LogRows(db), expected);
        EXPECT_EQ(counts(), "Total 0.00 Bytes transfered, 0 files success, 4 files failed, 0 files skipped");
        EXPECT_EQ(Snapshot(dst), before) << "the entries in the way are left as they were";
    }
}

TEST_F(CopyEngine, CutoffIsAnInstantAcrossTheClockChanges)
{
    ScopedZone berlin{"Europe/Berlin"};
    // The clock changes of a year to come, so that every file's status-change time (stamped by
    // the system's clock, now) lies before the cut-offs and its modification time decides.
    // 2099-10-25: clocks go back from 03:00 CEST to 02:00 CET (01:00 UTC); 2099-03-29: from
    // 02:00 CET to 03:00 CEST. Times as Unix seconds.
    const std::int64_t firstHalfPast2 = 4096571400; // 2099-10-25 00:30 UTC = 02:30 CEST
    const std::int64_t gapDay = 4078429200;         // 2099-03-29 01:00 UTC = 03:00 CEST
    const std::int64_t runsAt = 4102358400;         // 2099-12-31 00:00 UTC: the runs start after every cut-off
    // The start of the run that stored the cut-off, as that run recorded it: the instant and the
    // zone the machine was in then. Without it the cut-off text is read in the current zone.
    struct Recorded
    {
        std::int64_t at;
        const char *zone;
    };
    const struct
    {
        const char *name;
        const char *cutoff; // as stored, local wall clock
        std::int64_t modified;
        bool copied;
        std::optional<Recorded> recorded;
    } cases[] = {
        {"40 minutes later, after the clocks went back", "2099-10-25 02:30:00", firstHalfPast2 + 2400, true, {}},
        {"just beyond the margin before the cut-off after the fold",
         "2099-10-25 03:30:00",
         firstHalfPast2 + 7200 - backup::kClockMarginSeconds - 1,
         false,
         {}},
        {"within the margin before the cut-off after the fold",
         "2099-10-25 03:30:00",
         firstHalfPast2 + 7200 - 1,
         true,
         {}},
        // A file date inside the fold reads the same for two instants: taken as the later one.
        {"one second before, both inside the fold", "2099-10-25 02:30:00", firstHalfPast2 - 1, true, {}},
        {"beyond the margin before a cut-off an hour before the fold",
         "2099-10-25 01:30:00",
         firstHalfPast2 - 3600 - backup::kClockMarginSeconds - 1,
         false,
         {}},
        {"after a cut-off in the spring gap", "2099-03-29 02:30:00", gapDay - 1800, true, {}},
        {"well before a cut-off in the spring gap", "2099-03-29 02:30:00", gapDay - 7200 - 1, false, {}},
        {"an hour after a cut-off in the spring gap", "2099-03-29 02:30:00", gapDay, true, {}},
        // With the record, the cut-off is the instant the run began.
        {"recorded at the first 02:30, the file 40 minutes later", "2099-10-25 02:30:00", firstHalfPast2 + 2400, true,
         Recorded{firstHalfPast2, "Europe/Berlin"}},
        {"recorded at the second 02:30, the file 20 minutes before", "2099-10-25 02:30:00", firstHalfPast2 + 2400,
         false, Recorded{firstHalfPast2 + 3600, "Europe/Berlin"}},
        {"recorded at the second 02:30, the file 10 minutes later", "2099-10-25 02:30:00", firstHalfPast2 + 4200, true,
         Recorded{firstHalfPast2 + 3600, "Europe/Berlin"}},
        {"recorded an hour east of UTC, the file half an hour before", "2099-03-29 02:30:00", gapDay, false,
         Recorded{gapDay + 1800, "Etc/GMT-1"}},
        {"recorded an hour east of UTC, the file at the cut-off", "2099-03-29 02:30:00", gapDay + 1800, true,
         Recorded{gapDay + 1800, "Etc/GMT-1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Exec(db, "delete from t_log");
        std::filesystem::remove(dir / "backup_utility.runs");
        if (c.recorded) {
            ScopedZone then{c.recorded->zone};
            RecordRunTo({}, 5, c.recorded->at);
            ASSERT_TRUE(Exists(dir / "backup_utility.runs"));
        }
        LM::init();
        WriteFile(src + "/f.txt", "new");
        WriteFile(dst + "/My Src/f.txt", "old"); // of the length of the new
        struct timespec times[2]{{c.modified, 0}, {c.modified, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/f.txt").c_str(), times, 0), 0);
        fw::Date cutoff;
        ASSERT_TRUE(cutoff.SetSQLDateTime(c.cutoff));
        // The file by itself: the cut-off's instant alone decides, not the destination its run wrote to.
        fw::SetNowForTesting([runsAt] { return runsAt; });
        backup::copy_large(host, fw::FolderItem{src + "/f.txt"}, fw::FolderItem{dst + "/My Src"}, 5, cutoff);
        fw::SetNowForTesting(nullptr);
        EXPECT_EQ(ReadFile(dst + "/My Src/f.txt"), c.copied ? "new" : "old");
    }
}

// A file of the mark's name that holds no mark, or a folder of that name, is no identity of the
// destination: a cut-off whose run wrote to the drive of the identifier it seems to hold does not
// hold there. It is left as it is, the destination is marked under the second name, and the run
// says so, once: from then on a cut-off of a run to it holds there. A mark itself is one.
TEST_F(CopyEngine, AnEntryOfTheMarksNameThatHoldsNoMarkIsNoIdentity)
{
    const std::string id = "0123456789abcdef0123456789abcdef", prefix = "backup_utility destination ";
    const auto file = [](const std::string &text) {
        return [text](const std::string &path) { WriteFile(path, text); };
    };
    const struct
    {
        const char *name;
        std::function<void(const std::string &)> plant;
        const char *what; // as the run says it; null for a mark
    } cases[] = {
        {"another prefix", file("backup_utility destinations " + id + "\n"), "holds no mark"},
        {"a short identifier", file(prefix + id.substr(1) + "\n"), "holds no mark"},
        {"no newline", file(prefix + id), "holds no mark"},
        {"a space inside", file(prefix + id.substr(0, 16) + " " + id.substr(17) + "\n"), "holds no mark"},
        {"a folder", [](const std::string &path) { WriteFile(path + "/inside.txt", "the user's"); }, "is a folder"},
        {"a mark", file(prefix + id + "\n"), nullptr},
    };
    WriteFile(src + "/f.txt", "new");
    int t_id = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++t_id;
        const std::string d = dir / ("dst-" + std::to_string(t_id)), mark = d + "/" + backup::kDestinationMarkName;
        WriteFile(d + "/My Src/f.txt", "old"); // an older copy, of the length of the new
        c.plant(mark);
        // What stands under the mark's name.
        const auto standing = [&] {
            return std::filesystem::is_directory(mark) ? "folder with " + ReadFile(mark + "/inside.txt")
                                                       : ReadFile(mark);
        };
        const std::string planted = standing();
        {
            const backup::detail::Fd folder = backup::detail::openPathFolder(d);
            const auto read = backup::detail::ReadMark(folder.get(), backup::kDestinationMarkName);
            EXPECT_EQ(read.kind, c.what != nullptr ? backup::detail::MarkFile::Kind::NotAMark
                                                   : backup::detail::MarkFile::Kind::Mark);
            EXPECT_EQ(read.what, c.what != nullptr ? c.what : "");
        }
        // The cut-off of a run that wrote to the drive marked `id`, an hour from now.
        const std::int64_t cutoff = std::time(nullptr) + 3600;
        RecordRun(t_id, cutoff, id);
        fw::SetNowForTesting([cutoff] { return cutoff + 60; });
        Exec(db, "delete from t_log");
        ASSERT_TRUE(CopyOnAThread(host, src, d, t_id, fw::Date::FromUnix(cutoff)));
        const std::string tid = std::to_string(t_id) + "|0|";
        const std::string skipped = tid + "Source file[" + src + "/f.txt] no change, skipped";
        if (c.what != nullptr) {
            EXPECT_EQ(LogRows(db), (std::vector<std::string>{
                                       tid + "Last backup time[" + backup::DateTimeText(fw::Date::FromUnix(cutoff)) +
                                           "] is that of a backup to another drive or share, every file is copied",
                                       tid + "Destination folder[" + d + "]: [" + mark + "] " + c.what + ", so [" + d +
                                           "/" + backup::kSecondMarkName + "] marks it",
                                   }));
            EXPECT_EQ(ReadFile(d + "/My Src/f.txt"), "new");
        } else {
            EXPECT_EQ(LogRows(db), std::vector<std::string>{skipped});
        }
        EXPECT_EQ(standing(), planted) << "what stands under the mark's name is left as it is";

        // The next run goes by a cut-off of the run to this destination, and says nothing more.
        RecordRun(t_id, cutoff + 600, MarkOf(d));
        fw::SetNowForTesting([cutoff] { return cutoff + 660; });
        Exec(db, "delete from t_log");
        ASSERT_TRUE(CopyOnAThread(host, src, d, t_id, fw::Date::FromUnix(cutoff + 600)));
        EXPECT_EQ(LogRows(db), std::vector<std::string>{skipped});
    }
}

// A mark an earlier version made has another modification time than the marks the program makes
// (any time the clock gave it). Where no name holds a mark of the program's time it is the
// destination's mark: a cut-off of a run to it holds, with no copy of every file after an update,
// and the run gives it the program's time, its bytes left as they are. Where a mark of the
// program's time stands under another name, that one is the destination's mark, and the other a
// copy that landed there (of a drive's mark that a source held once).
TEST_F(CopyEngine, AMarkOfAnEarlierVersionIsTheMarkUntilOneOfTheProgramsStandsBeside)
{
    const std::string earlier = "0123456789abcdef0123456789abcdef", prefix = "backup_utility destination ";
    WriteFile(src + "/f.txt", "new");
    const struct
    {
        const char *name;
        std::string earlierAt; // the name of the earlier version's mark
        bool programsBeside;   // a mark of the program's time under the second name
        bool keptWithEarlier;  // a cut-off of a run to the earlier mark holds
    } cases[] = {
        {"under the first name", backup::kDestinationMarkName, false, true},
        {"under the second name, a folder under the first", backup::kSecondMarkName, false, true},
        {"under the first name, a mark of the program's time under the second", backup::kDestinationMarkName, true,
         false},
    };
    int t_id = 30;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++t_id;
        const std::string d = dir / ("dst-" + std::to_string(t_id)), mark = d + "/" + c.earlierAt;
        WriteFile(d + "/My Src/f.txt", "old"); // an older copy, of the length of the new
        if (c.earlierAt == backup::kSecondMarkName)
            MakeDirs(d + "/" + backup::kDestinationMarkName);
        std::string programs;
        if (c.programsBeside) {
            // Made before the earlier version's one came under the first name.
            programs = MarkOf(d);
            ASSERT_EQ(
                ::rename((d + "/" + backup::kDestinationMarkName).c_str(), (d + "/" + backup::kSecondMarkName).c_str()),
                0);
        }
        WriteFile(mark, prefix + earlier + "\n");
        {
            const backup::detail::Fd folder = backup::detail::openPathFolder(d);
            const backup::detail::DestinationMark read{folder.get(), "Destination folder", d, {}};
            EXPECT_EQ(read.Id(), c.programsBeside ? programs : earlier);
        }

        const std::int64_t cutoff = std::time(nullptr) + 3600;
        RecordRun(t_id, cutoff, earlier);
        fw::SetNowForTesting([cutoff] { return cutoff + 60; });
        Exec(db, "delete from t_log");
        ASSERT_TRUE(CopyOnAThread(host, src, d, t_id, fw::Date::FromUnix(cutoff)));
        const std::string tid = std::to_string(t_id) + "|0|";
        EXPECT_EQ(LogRows(db), c.keptWithEarlier
                                   ? std::vector<std::string>{tid + "Source file[" + src + "/f.txt] no change, skipped"}
                                   : std::vector<std::string>{tid + "Last backup time[" +
                                                              backup::DateTimeText(fw::Date::FromUnix(cutoff)) +
                                                              "] is that of a backup to another drive or share, every "
                                                              "file is copied"});
        EXPECT_EQ(ReadFile(d + "/My Src/f.txt"), c.keptWithEarlier ? "old" : "new");
        EXPECT_EQ(ReadFile(mark), prefix + earlier + "\n") << "the earlier version's mark keeps its bytes";
        const backup::detail::Fd folder = backup::detail::openPathFolder(d);
        const auto read = backup::detail::ReadMark(folder.get(), c.earlierAt.c_str());
        EXPECT_EQ(read.programs, c.keptWithEarlier) << "the destination's mark has the program's time";
    }
    fw::SetNowForTesting(nullptr);
}

// A source folder of the mark's very name is backed up as any other, and the mark goes under its
// second name. Where a mark that an earlier version made before the copy stands in the copy's very
// place, it gives way to the copy, and the run says so.
TEST_F(CopyEngine, ASourceFolderOfTheMarksNameIsBackedUp)
{
    const std::string named = dir / "from" + "/" + backup::kDestinationMarkName;
    WriteFile(named + "/f.txt", "data");
    int t_id = 10;
    for (const bool earlierMark : {false, true}) {
        SCOPED_TRACE(earlierMark ? "a mark of an earlier version in the copy's place" : "no mark yet");
        ++t_id;
        const std::string d = dir / ("dst-" + std::to_string(t_id)), copy = d + "/" + backup::kDestinationMarkName;
        MakeDirs(d);
        if (earlierMark)
            WriteFile(copy, "backup_utility destination 0123456789abcdef0123456789abcdef\n");
        Exec(db, "delete from t_log");
        LM::init();
        ASSERT_TRUE(CopyOnAThread(host, named, d, t_id));
        const std::string tid = std::to_string(t_id) + "|0|";
        EXPECT_EQ(LogRows(db), earlierMark
                                   ? std::vector<std::string>{tid + "Destination folder[" + d + "]: the mark [" + copy +
                                                              "] gives way to the copy of [" + named + "]"}
                                   : std::vector<std::string>{});
        EXPECT_EQ(Tree(copy), std::vector<std::string>{"f.txt=data"});
        EXPECT_EQ(LM::failed_count, 0u);

        Exec(db, "delete from t_log");
        ASSERT_TRUE(CopyOnAThread(host, named, d, t_id, CutoffAfterEverything(t_id, d)));
        EXPECT_EQ(LogRows(db), std::vector<std::string>{tid + "Source file[" + named + "/f.txt] no change, skipped"});
    }
}

// The record of runs keeps, of each task, the last run to each destination it wrote to lately:
// it stays as long whatever marks come and go (a mark made anew at every run, as two users who
// could not read each other's marks made them), and the runs of other tasks stay as they were.
TEST_F(CopyEngine, TheRecordOfRunsStaysBoundedWhateverMarksComeAndGo)
{
    const auto markOf = [](int n) {
        const std::string hex = "0123456789abcdef";
        std::string id(32, 'a');
        id[30] = hex[static_cast<std::size_t>(n / 16)];
        id[31] = hex[static_cast<std::size_t>(n % 16)];
        return id;
    };
    const std::int64_t first = std::time(nullptr) - 86400 * 30;
    RecordRun(6, first, markOf(255)); // another task's run
    const int runs = 3 * backup::kDestinationsKept;
    for (int n = 0; n < runs; ++n)
        RecordRun(5, first + 3600 * n, markOf(n));
    const std::string record = ReadFile(dir / "backup_utility.runs");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), backup::kDestinationsKept + 1) << record;

    const fw::Date last = fw::Date::FromUnix(first + 3600 * (runs - 1));
    EXPECT_EQ(backup::CutoffFor(5, last, markOf(runs - 1), {}).kind, backup::CutoffChoice::Kind::Kept);
    const auto lastHere = [&](int n) { return backup::CutoffFor(5, last, markOf(n), {}).lastHere; };
    ASSERT_TRUE(lastHere(runs - backup::kDestinationsKept)) << "the destinations written to lately are known";
    EXPECT_EQ(lastHere(runs - backup::kDestinationsKept)->Instant(), first + 3600 * (runs - backup::kDestinationsKept));
    EXPECT_FALSE(lastHere(runs - backup::kDestinationsKept - 1)) << "one written to longer ago is taken as new";
    EXPECT_EQ(backup::CutoffFor(6, fw::Date::FromUnix(first), markOf(255), {}).kind, backup::CutoffChoice::Kind::Kept);
}

} // namespace
