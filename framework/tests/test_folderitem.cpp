/*
 * Checks FolderItem and BinaryStream against real files in a temporary folder, using POSIX calls
 * (mkdir, utimensat, ftruncate, chmod, symlink, stat, unlink) to set up each state and to check
 * the result on disk. Items of a folder are numbered from 1 in byte order of their names, and the
 * count is read again on each call while files come and go. Names that are not valid UTF-8 pass
 * through listing, creation, stat and rename as their exact bytes. Child, Rename and the
 * program-folder lookup refuse names with separators, "..", or absolute paths. Rename and Delete
 * fail rather than replace a file or empty a folder.
 */
#include "fw/application.h"
#include "fw/folderitem.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// Sets both the access time (ts[0]) and the modification time (ts[1]) to a whole second; a failed
// ASSERT here returns only from this helper, not from the test.
void setTimes(const std::string &path, std::int64_t unixSeconds)
{
    const timespec ts[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << "utimensat " << path;
}

// The first bytes, 0xFF and 0xFE, can never occur in UTF-8, so this name checks that names are
// kept as raw bytes.
const std::string kNotUtf8 = "\xff\xfe-latin1-caf\xe9.bin";

TEST(FolderItem, ItemsAreInNameOrderAndCountFromOne)
{
    TempDir tmp;
    // Each file holds its own name as content; c_str() is enough because kNotUtf8 holds no NUL
    // byte.
    for (const std::string name : {"b.txt", "a.txt", "C.txt", "é.txt", kNotUtf8.c_str()})
        WriteFile(tmp.path() + "/" + name, name);
    ASSERT_EQ(::mkdir((tmp.path() + "/sub").c_str(), 0755), 0);

    const fw::FolderItem dir = fw::FolderItem{tmp.path()};
    ASSERT_TRUE(dir.Directory());
    // Five files plus the "sub" folder.
    ASSERT_EQ(dir.Count(), 6) << "entries without . and ..";
    // Sorted by byte value: 'C' (0x43) before 'a' (0x61), "sub" before the "é" name whose first
    // byte is above 0x7F, and kNotUtf8, starting with 0xFF, last.
    const std::vector<std::string> expected{"C.txt", "a.txt", "b.txt", "sub", "é.txt", kNotUtf8};
    for (int i = 1; i <= dir.Count(); ++i) {
        const fw::FolderItem it = dir.Item(i);
        ASSERT_TRUE(it.IsValid()) << "Item(" << i << ") is invalid";
        EXPECT_EQ(it.Name(), expected[static_cast<std::size_t>(i - 1)]) << "Item(" << i << ") out of name order";
        EXPECT_EQ(it.Parent().AbsolutePath(), tmp.path()) << "parent of Item(" << i << ")";
    }
    // Indexes run from 1 to Count(), so 0 and Count() + 1 are both out of range.
    EXPECT_FALSE(dir.Item(0).IsValid()) << "index 0 is before the first item";
    EXPECT_FALSE(dir.Item(7).IsValid()) << "index past the count";
    EXPECT_EQ(dir.Children().size(), 6u);
    EXPECT_EQ(fw::FolderItem{tmp.path() + "/a.txt"}.Count(), 0) << "a file has no items";

    // The count is asked again before each item while files come and go.
    WriteFile(tmp.path() + "/0-new", "x");
    // "0-new" sorts first because '0' (0x30) is below 'C' (0x43), and Count reads the folder again
    // rather than reusing the earlier result.
    EXPECT_EQ(dir.Count(), 7) << "a file added right after a listing must be counted";
    EXPECT_EQ(dir.Item(1).Name(), "0-new");
    // The same with a listing of an old folder, which may be kept between calls.
    setTimes(tmp.path(), 1000000000);
    EXPECT_EQ(dir.Count(), 7);
    ASSERT_EQ(::unlink((tmp.path() + "/0-new").c_str()), 0);
    EXPECT_EQ(dir.Count(), 6) << "a removed file must not be listed any more";
    EXPECT_EQ(dir.Item(1).Name(), "C.txt");
}

TEST(FolderItem, NonUtf8NamesSurvive)
{
    TempDir tmp;
    // A child item is valid before anything exists under its name.
    const fw::FolderItem f = fw::FolderItem{tmp.path()}.Child(kNotUtf8);
    ASSERT_TRUE(f.IsValid());
    EXPECT_FALSE(f.Exists());
    {
        auto out = fw::BinaryStream::Create(f);
        ASSERT_TRUE(out) << "cannot create a file with a non-UTF-8 name";
        // The length-taking constructor keeps the leading NUL, so 5 bytes are written; built from
        // the literal alone the string would stop at the NUL and be empty.
        ASSERT_TRUE(out->Write(std::string("\0data", 5)));
        ASSERT_TRUE(out->Close());
    }
    struct stat st
    {
    };
    // stat with the raw bytes proves the file sits on disk under exactly that name.
    ASSERT_EQ(::stat((tmp.path() + "/" + kNotUtf8).c_str(), &st), 0) << "the file is not under its exact bytes";
    EXPECT_TRUE(f.Exists());
    EXPECT_TRUE(f.IsRegularFile());
    EXPECT_EQ(f.Name(), kNotUtf8);
    EXPECT_EQ(f.ShellPath(), tmp.path() + "/" + kNotUtf8);
    // 5 bytes: the NUL and "data".
    EXPECT_EQ(f.Length(), 5);
    // The new file is the folder's only entry, so it is Item(1).
    EXPECT_EQ(fw::FolderItem{tmp.path()}.Item(1).Name(), kNotUtf8) << "listing returns the name's bytes";
    // The new name only adds the byte 0xE8, so it is still not valid UTF-8.
    ASSERT_TRUE(f.Rename(kNotUtf8 + "\xe8"));
    EXPECT_TRUE(fw::FolderItem{tmp.path()}.Child(kNotUtf8 + "\xe8").Exists()) << "rename to another non-UTF-8 name";
}

TEST(FolderItem, PropertiesOfFilesAndFolders)
{
    TempDir tmp;
    const fw::FolderItem dir = fw::FolderItem{tmp.path()};
    const fw::FolderItem sub = dir.Child("sub");
    EXPECT_FALSE(sub.Exists());
    EXPECT_FALSE(sub.Directory());
    ASSERT_TRUE(sub.CreateAsFolder());
    EXPECT_TRUE(sub.Directory());
    // Asking again for a folder that is already there fails, and the errno value stays readable
    // through LastErrorCode.
    EXPECT_FALSE(sub.CreateAsFolder()) << "creating an existing folder reports failure";
    EXPECT_EQ(sub.LastErrorCode(), EEXIST);
    EXPECT_TRUE(sub.Exists()) << "a failed create leaves the folder";
    EXPECT_TRUE(sub.IsWriteable());
    EXPECT_EQ(sub.Length(), 0) << "folders have no length";
    // The parent "missing" does not exist, and CreateAsFolder does not make it.
    EXPECT_FALSE(dir.Child("missing").Child("deeper").CreateAsFolder()) << "no parent, no folder";

    // Length is 64-bit: a sparse file beyond 4 GiB.
    const fw::FolderItem big = sub.Child("big.bin");
    {
        const int fd = ::open(big.AbsolutePath().c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // 5LL keeps the arithmetic in long long: 5 * 1024^3 + 3 = 5368709123, above the 4294967296
        // that 32 bits hold; ftruncate makes the file that long without writing data.
        ASSERT_EQ(::ftruncate(fd, 5LL * 1024 * 1024 * 1024 + 3), 0);
        ::close(fd);
    }
    EXPECT_EQ(big.Length(), 5LL * 1024 * 1024 * 1024 + 3) << "length above 4 GiB";

    // 2538909045 is past 2147483647, the largest second count a signed 32-bit value holds, so the
    // date must round-trip in 64 bits.
    setTimes(big.AbsolutePath(), 2538909045LL); // after 2038
    EXPECT_EQ(big.ModificationDate().ToUnix(), 2538909045LL) << "modification date";
    EXPECT_EQ(dir.Child("missing").Length(), 0);

    // A child name with a separator, "..", or no text at all yields an invalid item instead of a
    // path outside the folder.
    EXPECT_FALSE(dir.Child("a/b").IsValid()) << "a child name holds no separator";
    EXPECT_FALSE(dir.Child("..").IsValid()) << "\"..\" is no child";
    EXPECT_FALSE(dir.Child("").IsValid());
    EXPECT_EQ(fw::FolderItem{"/"}.Parent().IsValid(), false) << "the root has no parent";
    EXPECT_EQ(fw::FolderItem{tmp.path() + "/"}.Name(), dir.Name()) << "a trailing slash names the same folder";

    // Permission bits do not stop the superuser, so the read-only check runs only for other users;
    // the folder is made writable again afterwards.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(sub.AbsolutePath().c_str(), 0555), 0);
        EXPECT_FALSE(sub.IsWriteable()) << "a read-only folder";
        ASSERT_EQ(::chmod(sub.AbsolutePath().c_str(), 0755), 0);
    }
}

// The folder of a path and a path in a folder, from the text alone: an entry of the root is in
// "/", and a name there is "/name", never "//name"; a bare name is in the current folder.
TEST(FolderItem, TheFolderOfAPathAndAPathInAFolder)
{
    // Each path with the folder FolderOfPath must return for it, worked out from the text alone.
    const struct
    {
        const char *path, *folder;
    } folders[] = {
        {"/home/ann/backup_utility.db", "/home/ann"},
        {"/backup_utility.db", "/"},
        {"backup_utility.db", "."},
        {"sub/backup_utility.db", "sub"},
        {"/", "/"},
    };
    for (const auto &c : folders)
        EXPECT_EQ(fw::FolderOfPath(c.path), c.folder) << c.path;
    EXPECT_EQ(fw::PathInFolder("/home/ann", "Photos"), "/home/ann/Photos");
    EXPECT_EQ(fw::PathInFolder("/", "Photos"), "/Photos");
    // FolderOfPath("/Photos") is "/", and a name in "/" joins with one slash.
    EXPECT_EQ(fw::PathInFolder(fw::FolderOfPath("/Photos"), "photos"), "/photos");
    EXPECT_EQ(fw::FolderItem{"/home/ann/x"}.Parent().AbsolutePath(), "/home/ann");
    EXPECT_EQ(fw::FolderItem{"/x"}.Parent().AbsolutePath(), "/");
    EXPECT_EQ(fw::FolderItem{"/"}.Child("x").AbsolutePath(), "/x");
}

TEST(FolderItem, DeleteAndRenameNeverDestroyOtherData)
{
    TempDir tmp;
    const fw::FolderItem dir = fw::FolderItem{tmp.path()};
    WriteFile(tmp.path() + "/one", "1");
    WriteFile(tmp.path() + "/two", "2");
    ASSERT_TRUE(dir.Child("sub").CreateAsFolder());
    WriteFile(tmp.path() + "/sub/inner", "x");

    // Rename fails when the target name is taken; the checks below show both files are left
    // untouched.
    EXPECT_FALSE(dir.Child("one").Rename("two")) << "rename must not replace an existing item";
    EXPECT_TRUE(dir.Child("one").Exists());
    auto s = fw::BinaryStream::Open(dir.Child("two"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Read(10), "2") << "the existing target was overwritten";
    // A new name that climbs out of the folder is refused.
    EXPECT_FALSE(dir.Child("one").Rename("../escaped")) << "rename stays in its folder";

    // A folder with content is not deleted, and its file stays.
    EXPECT_FALSE(dir.Child("sub").Delete()) << "a folder with content is not deleted";
    EXPECT_TRUE(dir.Child("sub").Child("inner").Exists());
    EXPECT_TRUE(dir.Child("sub").Child("inner").Delete());
    EXPECT_TRUE(dir.Child("sub").Delete()) << "an empty folder is deleted";
    EXPECT_FALSE(dir.Child("sub").Exists());
    EXPECT_FALSE(dir.Child("nothing").Delete()) << "deleting a missing item fails";

    // "link" points at "two"; deleting it removes the link only.
    ASSERT_EQ(::symlink((tmp.path() + "/two").c_str(), (tmp.path() + "/link").c_str()), 0);
    EXPECT_TRUE(dir.Child("link").IsLink());
    EXPECT_TRUE(dir.Child("link").Delete());
    EXPECT_TRUE(dir.Child("two").Exists()) << "deleting a link keeps its target";
}

TEST(BinaryStream, ReadsWritesAndPositions)
{
    TempDir tmp;
    const fw::FolderItem f = fw::FolderItem{tmp.path()}.Child("data.bin");
    // Open gives null both for a file that does not exist and for a folder.
    EXPECT_FALSE(fw::BinaryStream::Open(f)) << "opening a missing file gives null";
    EXPECT_FALSE(fw::BinaryStream::Open(fw::FolderItem{tmp.path()})) << "a folder is no stream";
    {
        auto w = fw::BinaryStream::Create(f);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->Write("hello world"));
        EXPECT_EQ(w->Length(), 11);
        // Writing at position 6 overwrites "world" with "WORLD": position 6 + 5 = 11, and the
        // length stays 11.
        w->SetPosition(6);
        ASSERT_TRUE(w->Write("WORLD"));
        EXPECT_EQ(w->Position(), 11);
    } // closed by the destructor
    auto r = fw::BinaryStream::Open(f);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->EOF());
    EXPECT_EQ(r->Read(5), "hello");
    // From position 5 only the 6 bytes " WORLD" are left, and all of them come back.
    EXPECT_EQ(r->Read(100), " WORLD") << "a read past the end returns what is there";
    EXPECT_TRUE(r->EOF());
    // Moving back to the start clears end-of-file.
    r->SetPosition(0);
    EXPECT_FALSE(r->EOF());
    // A stream opened by Open without the second argument is read-only: Write fails and sets an
    // error code.
    EXPECT_FALSE(r->Write("x")) << "a stream opened for reading does not write";
    EXPECT_NE(r->LastErrorCode(), 0);
    EXPECT_TRUE(r->Close());
    EXPECT_EQ(r->Read(1), "") << "a closed stream reads nothing";

    // The second argument opens the file for writing too; writing "J" at 0 turns "hello" into
    // "Jello" without shortening the file.
    auto rw = fw::BinaryStream::Open(f, true);
    ASSERT_TRUE(rw);
    rw->SetPosition(0);
    ASSERT_TRUE(rw->Write("J"));
    rw->SetPosition(0);
    EXPECT_EQ(rw->Read(5), "Jello");
    // Create on a file that exists empties it, even while another stream has it open.
    auto again = fw::BinaryStream::Create(f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Length(), 0) << "Create truncates";
}

TEST(FolderItem, ProgramFolderLookup)
{
    TempDir tmp;
    // The program folder is shared state; it points at the temporary folder here and is set back
    // at the end of the test.
    fw::SetProgramFolderForTesting(tmp.path());
    WriteFile(tmp.path() + "/upgrade.rom", "rom");
    const fw::FolderItem rom = fw::GetFolderItemFromProgramFolder("upgrade.rom");
    EXPECT_EQ(rom.AbsolutePath(), tmp.path() + "/upgrade.rom");
    EXPECT_EQ(rom.Length(), 3);
    // The item is valid but the file does not exist yet.
    EXPECT_FALSE(fw::GetFolderItemFromProgramFolder("backup_utility.db").Exists()) << "a file not yet there";
    // A name leading out of the program folder, by ".." or as an absolute path, gives an invalid
    // item.
    EXPECT_FALSE(fw::GetFolderItemFromProgramFolder("../outside").IsValid()) << "no climbing out";
    EXPECT_FALSE(fw::GetFolderItemFromProgramFolder("/etc/passwd").IsValid()) << "no absolute names";
    fw::SetProgramFolderForTesting("");
}

} // namespace
