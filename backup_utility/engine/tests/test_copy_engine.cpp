// The copy engine on real folders: layout, exclusions, the incremental rule, blocks and progress,
// pauses, special files, a destination inside its source, and files that cannot be read or
// written (unreadable source, read-only folder, full disk), always without a half-written file
// under a real name.
#include "engine_test_support.h"

#include "CopyEngine.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/core.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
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

bool hasTempFiles(const std::string &folder)
{
    for (const auto &entry : Tree(folder)) {
        if (entry.find(".~backup-") != std::string::npos)
            return true;
    }
    return false;
}

class CopyEngine : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        StartFramework(0.001);
        UseProgramFolder(dir.path());
        db = MakeDatabase(dir.path());
        src = dir / "My Src";
        dst = dir / "dst";
        MakeDirs(src);
        MakeDirs(dst);
    }
    // Runs the copy on a cooperative thread, as the worker does, so that its pauses are real.
    void copy(const std::string &from, const std::string &to, const std::optional<fw::Date> &since = std::nullopt)
    {
        fw::Thread t;
        t.RunEvent = [&] { backup::CopyFileorFolder(host, fw::FolderItem{from}, fw::FolderItem{to}, 5, since); };
        t.Run();
        ASSERT_TRUE(PollUntil([&] { return t.State() == fw::Thread::NotRunning; }, 120000)) << "copy did not end";
    }
    std::string counts() const { return LM::read_count(); }

    TempDir dir;
    std::string db, src, dst;
    FakeHost host;
};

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
        {"*.tmp\n*.bak", "x.bak", "*.bak", false}, // an LF alone does not end a line
        {"*.tmp\n*.bak", "a.tmp", "*.tmp", false},
        {"\r\r*.tmp\r", "a.tmp", "*.tmp", true},
        {"", "a.tmp", "*.tmp", false},
        {"*.c", "a.b.c", "*.c", true},
    };
    for (const auto &c : cases) {
        host.excludes = c.excludes;
        EXPECT_EQ(backup::get_ext(c.name), c.ext) << c.name;
        EXPECT_EQ(backup::is_in_ext_list(host, backup::get_ext(c.name)), c.excluded)
            << c.name << " with exclusions [" << c.excludes << "]";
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

    EXPECT_EQ(List(dst), std::vector<std::string>{"My Src"}) << "the source lands as a folder of its own name";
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
    const fw::Date cutoff{2026, 6, 1, 12, 0, 0};
    const struct
    {
        const char *name;
        int secondsFromCutoff;
        bool copyExists;
        bool copied;
    } cases[] = {
        {"before.txt", -1, true, false},
        {"before-no-copy.txt", -1, false, true},
        {"at-cutoff.txt", 0, true, true},
        {"after.txt", 5, true, true},
    };
    MakeDirs(dst + "/My Src");
    for (const auto &c : cases) {
        WriteFile(src + "/" + c.name, std::string{"new "} + c.name);
        SetMTime(src + "/" + c.name, fw::Date{cutoff.TotalSeconds() + c.secondsFromCutoff});
        if (c.copyExists)
            WriteFile(dst + "/My Src/" + c.name, "old copy");
    }
    copy(src, dst, cutoff);
    for (const auto &c : cases) {
        EXPECT_EQ(ReadFile(dst + "/My Src/" + c.name), c.copied ? std::string{"new "} + c.name : "old copy") << c.name;
    }
    EXPECT_EQ(LogRows(db), std::vector<std::string>{"5|0|Source file[" + src + "/before.txt] no change, skipped"});
    EXPECT_EQ(counts(), "Total 52.00 Bytes transfered, 3 files success, 0 files failed, 1 files skipped");
}

TEST_F(CopyEngine, BlocksProgressAndALongerOldCopyCutToTheSource)
{
    const std::string content = randomBytes(3 * 1048576 + 1, 2);
    WriteFile(src + "/big.bin", content);
    MakeDirs(dst + "/My Src");
    WriteFile(dst + "/My Src/big.bin", randomBytes(5 * 1048576, 3));
    // A longer partial copy left by a killed run under the temporary name.
    WriteFile(dst + "/My Src/" + backup::TempNameFor("big.bin"), randomBytes(6 * 1048576, 4));
    copy(src, dst);
    EXPECT_EQ(ReadFile(dst + "/My Src/big.bin"), content) << "the copy equals the source byte for byte";
    EXPECT_EQ(host.progress, (std::vector<int>{0, 33, 66, 99, 100})) << "four blocks, the last one of 1 byte";
    EXPECT_EQ(backup::Pauses().blockPauses, 4);
    EXPECT_EQ(host.currentFile.rfind(src + "/big.bin    last modified:", 0), 0u) << host.currentFile;
    EXPECT_EQ(host.currentFile.size(), (src + "/big.bin    last modified:").size() + 19) << host.currentFile;
    EXPECT_FALSE(hasTempFiles(dst));
}

TEST_F(CopyEngine, OnlyRegularFilesAndFoldersAreCopied)
{
    WriteFile(src + "/real.txt", "real");
    MakeDirs(dir / "elsewhere");
    WriteFile(dir / "elsewhere/secret.txt", "outside the source");
    ASSERT_EQ(::symlink((dir / "elsewhere/secret.txt").c_str(), (src + "/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (src + "/link-to-folder").c_str()), 0);
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
    std::vector<std::string> specials{"link-to-file", "link-to-folder", "pipe"};
    if (::mknod((src + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        specials.insert(specials.begin(), "device");

    copy(src, dst); // a FIFO opened for reading would block for ever

    EXPECT_EQ(Tree(dst + "/My Src"), std::vector<std::string>{"real.txt=real"});
    std::vector<std::string> lines;
    for (const auto &name : specials)
        lines.push_back("5|0|Source file[" + src + "/" + name + "] is not a regular file, skipped");
    EXPECT_EQ(LogRows(db), lines);
    EXPECT_EQ(LM::skipped_count, specials.size());
    EXPECT_EQ(LM::file_count, 1u);
}

TEST_F(CopyEngine, DestinationInsideTheSourceIsNotCopiedIntoItself)
{
    WriteFile(src + "/f.txt", "f");
    MakeDirs(src + "/sub");
    WriteFile(src + "/sub/g.txt", "g");
    const std::string inner = src + "/backups";
    MakeDirs(inner);
    for (int run = 0; run < 2; ++run)
        copy(src, inner);
    EXPECT_EQ(Tree(inner),
              (std::vector<std::string>{"My Src/", "My Src/f.txt=f", "My Src/sub/", "My Src/sub/g.txt=g"}));
    EXPECT_EQ(LogRows(db)[0], "5|0|Source folder[" + inner + "] is the backup destination, skipped");

    // A folder given as its own destination.
    const std::string self = dir / "Self";
    MakeDirs(self);
    WriteFile(self + "/f.txt", "f");
    for (int run = 0; run < 2; ++run)
        copy(self, self);
    EXPECT_EQ(Tree(self), (std::vector<std::string>{"Self/", "Self/f.txt=f", "f.txt=f"}));
}

TEST_F(CopyEngine, SingleFileSourceIsCopiedOrSkippedAlone)
{
    WriteFile(src + "/one.log", "one");
    WriteFile(src + "/one.tmp", "tmp");
    host.excludes = "*.tmp";
    copy(src + "/one.log", dst);
    copy(src + "/one.tmp", dst);
    EXPECT_EQ(Tree(dst), std::vector<std::string>{"one.log=one"});
    EXPECT_EQ(counts(), "Total 3.00 Bytes transfered, 1 files success, 0 files failed, 1 files skipped")
        << "an excluded single file counts as skipped";
}

TEST_F(CopyEngine, UnreadableFileFailsAndLeavesTheOldCopy)
{
    WriteFile(src + "/ok.txt", "ok");
    WriteFile(src + "/secret.txt", "new secret");
    ::chmod((src + "/secret.txt").c_str(), 0);
    MakeDirs(dst + "/My Src");
    WriteFile(dst + "/My Src/secret.txt", "old copy");
    const auto failed = RunWithoutPermissionOverride([&] {
        backup::CopyFileorFolder(host, fw::FolderItem{src}, fw::FolderItem{dst}, 5, std::nullopt);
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
        backup::CopyFileorFolder(host, fw::FolderItem{src}, fw::FolderItem{dst}, 5, std::nullopt);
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
    const auto rows = LogRows(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rfind("5|-1|Output file[" + small + "/My Src/big.bin] write error, error code=", 0), 0u)
        << rows[0];
    EXPECT_EQ(LM::failed_count, 1u);
    EXPECT_EQ(LM::file_count, 1u);
}

TEST_F(CopyEngine, FiveGiBSparseFileIsCopiedWhole)
{
    const std::int64_t size = 5LL * 1073741824 + 3;
    struct statvfs fsInfo
    {
    };
    if (::statvfs(dst.c_str(), &fsInfo) == 0 &&
        static_cast<double>(fsInfo.f_bavail) * fsInfo.f_frsize < 6.0 * 1073741824)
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

} // namespace
