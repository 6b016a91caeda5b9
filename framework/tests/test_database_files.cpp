// The database's files while connections of this process have them open: what else the process
// opens and closes does not let another SQLite program take them for unused (it would checkpoint
// and delete the -wal and -shm under us, and later writes would go into deleted files), and files
// removed or replaced anyway are noticed before anything more is committed to them. The other
// program is a real one: Debian's Python with its sqlite3 module, in a process of its own.
#include "fw/application.h"
#include "fw/database.h"

#include "files.h"
#include "process.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

// The other program: opens the database, runs one statement (autocommit), prints what it
// selected and closes it again, as `sqlite3 FILE "select ..."` does.
std::string outside(const std::string &path, const std::string &sql)
{
    const char *script = "import sqlite3, sys\n"
                         "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=5)\n"
                         "for row in c.execute(sys.argv[2]):\n"
                         "    print('|'.join(str(v) for v in row))\n"
                         "c.close()\n";
    const auto r = testsupport::RunCommand({"/usr/bin/python3", "-c", script, path, sql});
    EXPECT_EQ(r.exitCode, 0) << "the other program failed on " << sql << ": " << r.output;
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Whether the other program can lock the whole database file for itself (classic record lock,
// as SQLite's own): only when no connection of this process holds any lock on it.
bool outsideCanLockWholeFile(const std::string &path)
{
    const char *script = "import fcntl, sys\n"
                         "with open(sys.argv[1], 'r+b') as f:\n"
                         "    try:\n"
                         "        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                         "    except OSError:\n"
                         "        sys.exit(3)\n";
    const auto r = testsupport::RunCommand({"/usr/bin/python3", "-c", script, path});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.output;
    return r.exitCode == 0;
}

ino_t inodeOf(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void connect(fw::Database &db, const std::string &path)
{
    db.DatabaseFile = fw::FolderItem{path};
    ASSERT_TRUE(db.Connect()) << db.ErrorMessage();
}

bool insert(fw::Database &db, const std::string &what)
{
    return db.SQLExecute("insert into t(what) values(?)", {what});
}

// A new database file with the table t.
void makeDatabase(const std::string &path)
{
    fw::Database make;
    make.DatabaseFile = fw::FolderItem{path};
    ASSERT_TRUE(make.CreateDatabaseFile()) << make.ErrorMessage();
    ASSERT_TRUE(make.SQLExecute("create table t(what text)")) << make.ErrorMessage();
}

// A file's or folder's identity.
using Identity = std::pair<dev_t, ino_t>;
Identity identityOf(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? Identity{st.st_dev, st.st_ino} : Identity{};
}

// The descriptors of this process that lead to one of `files` (also to one that has no name
// left), as "N -> what it leads to".
std::vector<std::string> descriptorsOf(const std::set<Identity> &files)
{
    std::vector<std::string> out;
    DIR *listing = ::opendir("/proc/self/fd");
    while (const dirent *e = listing != nullptr ? ::readdir(listing) : nullptr) {
        const std::string fd = std::string{"/proc/self/fd/"} + e->d_name;
        if (e->d_name[0] == '.' || files.count(identityOf(fd)) == 0)
            continue;
        char target[4096];
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
        out.push_back(std::string{e->d_name} + " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    if (listing != nullptr)
        ::closedir(listing);
    return out;
}

// Takes a copy of the database file at `path`, which a connection of this process has open, into a
// file of its own: empty when it was taken, else why not.
std::string copyOf(const std::string &path)
{
    const TempDir elsewhere;
    const int out = ::open((elsewhere / "copy.db").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string why = "the database is not among the open ones";
    for (const auto &file : fw::Database::OpenedFiles()) {
        if (file.path != path)
            continue;
        fw::DatabaseCopy copy{file, out};
        while (copy.Step(4096)) {
        }
        why = copy.ErrorMessage();
    }
    ::close(out);
    return why;
}

// What a file held, read through a descriptor opened before: the file itself, also once it has no
// name left.
class Content
{
  public:
    explicit Content(const std::string &path) : fd_{::open(path.c_str(), O_RDONLY | O_CLOEXEC)} {}
    ~Content()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Content(const Content &) = delete;
    Content &operator=(const Content &) = delete;
    std::string Now() const
    {
        std::string out;
        char buf[65536];
        ssize_t n = 0;
        for (off_t at = 0; fd_ >= 0 && (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

  private:
    int fd_;
};

// tests/fuse/modefs.py over the folder `backing`, mounted on `mountPoint` with the given options for
// as long as it lives (a network share as a desktop mounts it). Mounting needs root.
class FuseMount
{
  public:
    FuseMount(const std::string &backing, const std::string &mountPoint, const std::vector<std::string> &options)
        : mountPoint_{mountPoint}
    {
        struct stat before
        {
        };
        if (::mkdir(mountPoint.c_str(), 0755) != 0 || ::stat(mountPoint.c_str(), &before) != 0) {
            why_ = std::string{"cannot make the mount point: "} + std::strerror(errno);
            return;
        }
        std::vector<std::string> argv{"/usr/bin/python3", testsupport::RepoPath("tests/fuse/modefs.py")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {backing, mountPoint});
        server_ = testsupport::Process::Spawn(argv, &why_);
        mounted_ = server_ != nullptr && testsupport::WaitFor([&] {
                       struct stat now
                       {
                       };
                       return ::stat(mountPoint.c_str(), &now) == 0 && now.st_dev != before.st_dev;
                   });
        if (!mounted_ && server_ != nullptr)
            why_ = "modefs.py did not mount: " + server_->Output();
    }
    ~FuseMount()
    {
        if (server_ == nullptr)
            return;
        // A test that failed half-way may leave a file open there: the mount goes all the same.
        if (mounted_ && ::umount(mountPoint_.c_str()) != 0)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        server_->Wait(10000);
    }
    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;
    bool Mounted() const { return mounted_; }
    const std::string &Why() const { return why_; }

  private:
    std::string mountPoint_;
    std::unique_ptr<testsupport::Process> server_;
    bool mounted_ = false;
    std::string why_;
};

class DatabaseFiles : public ::testing::Test
{
  protected:
    // As every program does first: the framework's start-up takes the process's SQLite locks onto
    // descriptors of their own.
    static void SetUpTestSuite() { fw::InitFramework(); }
    void SetUp() override
    {
        fw::Database make;
        make.DatabaseFile = fw::FolderItem{path};
        ASSERT_TRUE(make.CreateDatabaseFile()) << make.ErrorMessage();
        ASSERT_TRUE(make.SQLExecute("create table t(what text)")) << make.ErrorMessage();
        ASSERT_TRUE(insert(make, "made")) << make.ErrorMessage();
    }

    TempDir dir;
    const std::string path = dir / "backup_utility.db";
};

// A folder chooser sniffs the files, a backup copies them: each opens and closes one of them in
// this process while two connections have the database open. Readers and writers of another
// program then come and go; the -wal and -shm stay, every write of both connections reaches the
// file, and the file is whole.
TEST_F(DatabaseFiles, WhatElseTheProcessOpensLeavesTheOtherProgramsOut)
{
    for (const char *opened : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(std::string{"the process opens and closes backup_utility.db"} + opened);
        fw::Database a;
        fw::Database b;
        connect(a, path);
        connect(b, path);
        ASSERT_TRUE(insert(a, std::string{"a before "} + opened)) << a.ErrorMessage();
        const ino_t wal = inodeOf(path + "-wal");
        const ino_t shm = inodeOf(path + "-shm");
        ASSERT_NE(wal, 0u);
        ASSERT_NE(shm, 0u);

        ::close(::open((path + opened).c_str(), O_RDONLY | O_CLOEXEC));
        const std::string before = outside(path, "select count(*) from t");
        EXPECT_EQ(inodeOf(path + "-wal"), wal) << "the other program removed the -wal under the open connections";
        EXPECT_EQ(inodeOf(path + "-shm"), shm) << "the other program removed the -shm under the open connections";

        ASSERT_TRUE(insert(b, std::string{"b after "} + opened)) << b.ErrorMessage();
        outside(path, std::string{"insert into t(what) values('outside after "} + opened + "')");
        ASSERT_TRUE(insert(a, std::string{"a after "} + opened)) << a.ErrorMessage();
        EXPECT_EQ(outside(path, "select count(*) from t"), std::to_string(std::stoi(before) + 3))
            << "the other program does not see what the connections wrote after its first read";
        auto rs = b.SQLSelect("select count(*) from t where what like 'outside%'");
        ASSERT_TRUE(rs) << b.ErrorMessage();
        EXPECT_GE(rs->IdxField(1).IntegerValue(), 1) << "the other program's row is not seen here";
        a.Close();
        b.Close();
    }
    EXPECT_EQ(outside(path, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(outside(path, "select what from t order by rowid"),
              "made\na before \nb after \noutside after \na after \n"
              "a before -wal\nb after -wal\noutside after -wal\na after -wal\n"
              "a before -shm\nb after -shm\noutside after -shm\na after -shm")
        << "a write was lost";
}

// SQLite counts the locks of all the connections of the process to a file together and may take
// a lock through one connection and give it up through another. Here the first connection goes
// first: the other program stays out while the second is open, the last connection to go
// checkpoints and removes the -wal as the last user does, and then no lock of this process is
// left on the file.
TEST_F(DatabaseFiles, LocksFollowTheProcessesConnectionsWhicheverClosesFirst)
{
    fw::Database first;
    fw::Database second;
    connect(first, path);
    connect(second, path);
    ASSERT_TRUE(insert(first, "first")) << first.ErrorMessage();
    EXPECT_FALSE(outsideCanLockWholeFile(path)) << "the open connections hold no lock the other program sees";
    first.Close();
    ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    outside(path, "select count(*) from t");
    EXPECT_NE(inodeOf(path + "-wal"), 0u) << "the -wal went while a connection is open";
    ASSERT_TRUE(insert(second, "second")) << second.ErrorMessage();
    EXPECT_FALSE(outsideCanLockWholeFile(path)) << "the second connection lost the locks of the first";
    second.Close();
    EXPECT_EQ(inodeOf(path + "-wal"), 0u) << "the last connection could not take the file for itself";
    EXPECT_TRUE(outsideCanLockWholeFile(path)) << "a lock of this process outlived its connections";
    EXPECT_EQ(outside(path, "select what from t order by rowid"), "made\nfirst\nsecond");
}

// Files that go anyway (removed by hand, or by a program that takes no notice of locks): no
// connection commits to them, and each says why; nothing goes into the files that are gone, not
// even into one that another name still holds. A file put back is written again; a new file put in
// their place is a database of its own.
TEST_F(DatabaseFiles, FilesGoneUnderOpenConnectionsAreNotWrittenAgain)
{
    using Act = std::function<void(const std::string &path)>;
    const Act none;
    struct Case
    {
        const char *what;
        Act act;
        Act putBack;        // brings the files back in place, if the case can
        bool sameFileAfter; // a new connection would reach the same database file as the open ones
    };
    const auto moveAside = [](const char *suffix) {
        return [suffix](const std::string &p) {
            ASSERT_EQ(std::rename((p + suffix).c_str(), (p + suffix + ".aside").c_str()), 0);
            testsupport::WriteFile(p + suffix, "another file");
        };
    };
    const auto putBack = [](const char *suffix) {
        return [suffix](const std::string &p) {
            ASSERT_EQ(std::rename((p + suffix + ".aside").c_str(), (p + suffix).c_str()), 0);
        };
    };
    const Case cases[]{
        {"-wal and -shm removed",
         [](const std::string &p) {
             std::remove((p + "-wal").c_str());
             std::remove((p + "-shm").c_str());
         },
         none, true},
        {"-shm removed", [](const std::string &p) { std::remove((p + "-shm").c_str()); }, none, true},
        // The file lives on under its other name, but not where SQLite looks for it.
        {"-wal renamed",
         [](const std::string &p) { ASSERT_EQ(std::rename((p + "-wal").c_str(), (p + "-wal.kept").c_str()), 0); }, none,
         true},
        {"-wal replaced by another file, then put back", moveAside("-wal"), putBack("-wal"), true},
        {"database replaced by another, then put back", moveAside(""), putBack(""), false},
        {"database replaced by another",
         [](const std::string &p) {
             testsupport::WriteFile(p + ".new", testsupport::ReadFile(p));
             std::rename((p + ".new").c_str(), p.c_str());
         },
         none, false},
        {"database removed", [](const std::string &p) { std::remove(p.c_str()); }, none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        const std::string file = own / "backup_utility.db";
        makeDatabase(file);
        fw::Database a;
        fw::Database b;
        connect(a, file);
        connect(b, file);
        ASSERT_TRUE(insert(a, "kept")) << a.ErrorMessage();
        const Content database{file};
        const Content wal{file + "-wal"};
        const std::string databaseBefore = database.Now();
        const std::string walBefore = wal.Now();
        c.act(file);

        EXPECT_FALSE(insert(a, "lost")) << "a write went into files that are gone";
        EXPECT_EQ(a.ErrorCode(), SQLITE_READONLY_DBMOVED);
        EXPECT_EQ(a.ErrorKind(), fw::DatabaseError::Moved);
        EXPECT_NE(a.ErrorMessage().find("[" + file + "]"), std::string::npos) << a.ErrorMessage();
        EXPECT_NE(a.ErrorMessage().find("nothing more is written to it"), std::string::npos) << a.ErrorMessage();
        // A statement straight on the handle is refused alike, and its message says why.
        EXPECT_NE(sqlite3_exec(b.Handle(), "insert into t(what) values('lost')", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(b.HandleErrorMessage(), a.ErrorMessage());
        EXPECT_FALSE(b.SQLExecute("BEGIN; insert into t(what) values('lost'); COMMIT")) << "a transaction went in";
        b.Rollback();
        // A transaction of several statements is refused as a whole, at its commit, and is over.
        ASSERT_TRUE(b.BeginTransaction(true)) << b.ErrorMessage();
        EXPECT_TRUE(insert(b, "lost")) << b.ErrorMessage();
        EXPECT_FALSE(b.Commit()) << "a transaction went in";
        EXPECT_EQ(b.ErrorKind(), fw::DatabaseError::Moved);
        EXPECT_EQ(b.ErrorMessage(), a.ErrorMessage());
        EXPECT_FALSE(b.InTransaction()) << "the refused commit left the transaction open";
        EXPECT_EQ(database.Now(), databaseBefore) << "the database file was written";
        EXPECT_EQ(wal.Now(), walBefore) << "the -wal was written";
        // Nor is a copy taken: it would read files that are not the database's.
        EXPECT_NE(copyOf(file), "") << "a copy was taken";

        fw::Database later;
        later.DatabaseFile = fw::FolderItem{file};
        if (c.putBack) {
            c.putBack(file);
            EXPECT_TRUE(insert(a, "after it was put back")) << a.ErrorMessage();
            ASSERT_TRUE(later.Connect()) << later.ErrorMessage();
            EXPECT_TRUE(insert(later, "new connection")) << later.ErrorMessage();
            a.Close();
            b.Close();
            later.Close();
            EXPECT_EQ(outside(file, "select what from t order by rowid"),
                      "kept\nafter it was put back\nnew connection");
        } else if (c.sameFileAfter) {
            EXPECT_FALSE(later.Connect()) << "a new connection was let into the files of the gone ones";
            EXPECT_EQ(later.ErrorMessage(), a.ErrorMessage());
            a.Close();
            b.Close();
            ASSERT_TRUE(later.Connect()) << "the file was not let go with its last connection: "
                                         << later.ErrorMessage();
            EXPECT_EQ(outside(file, "select what from t order by rowid"), "kept");
        } else if (inodeOf(file) != 0) {
            ASSERT_TRUE(later.Connect()) << later.ErrorMessage();
            EXPECT_TRUE(insert(later, "new file"))
                << "the file put in place cannot be written: " << later.ErrorMessage();
            EXPECT_FALSE(insert(a, "lost")) << "the old connection writes again";
        }
    }
}

// Once the last connection to a database has closed, the process holds no descriptor of its
// files, nor of the folder they are in, whatever happened while it was open: a drive that holds
// them can be unmounted, and a file removed meanwhile frees its space.
TEST_F(DatabaseFiles, NoDescriptorOfTheFilesOutlivesTheLastConnection)
{
    using Act = std::function<void(const std::string &path, fw::Database &open)>;
    struct Case
    {
        const char *what;
        Act act;
    };
    const Case cases[]{
        {"two connections write, another program reads, the process opens and closes each file",
         [](const std::string &p, fw::Database &open) {
             fw::Database second;
             connect(second, p);
             ASSERT_TRUE(insert(second, "second")) << second.ErrorMessage();
             outside(p, "select count(*) from t");
             for (const char *suffix : {"", "-wal", "-shm"})
                 ::close(::open((p + suffix).c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_TRUE(insert(open, "first")) << open.ErrorMessage();
         }},
        {"a copy of it is taken",
         [](const std::string &p, fw::Database &open) {
             ASSERT_TRUE(insert(open, "copied")) << open.ErrorMessage();
             EXPECT_EQ(copyOf(p), "");
         }},
        {"its -wal and -shm removed meanwhile",
         [](const std::string &p, fw::Database &open) {
             std::remove((p + "-wal").c_str());
             std::remove((p + "-shm").c_str());
             EXPECT_FALSE(insert(open, "lost"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        const std::string file = own / "backup_utility.db";
        makeDatabase(file);
        std::set<Identity> files;
        {
            fw::Database db;
            connect(db, file);
            for (const std::string &p : {own.path(), file, file + "-wal", file + "-shm"})
                files.insert(identityOf(p));
            ASSERT_EQ(files.size(), 4u);
            ASSERT_FALSE(descriptorsOf(files).empty()) << "the open connection holds no descriptor to look for";
            c.act(file, db);
        }
        EXPECT_EQ(descriptorsOf(files), std::vector<std::string>{}) << "descriptors left after the last connection";
    }
}

// The folder of the program renamed while the database is open (its whole folder moved away and
// back, as a file manager or a sync tool does): the files the connections have open are still the
// database's, in their folder, so every write goes on into them, and a new connection is made once
// the path leads there again.
TEST_F(DatabaseFiles, AFolderRenamedAndMovedBackIsWrittenOnInTheSameFiles)
{
    const std::string folder = dir / "program";
    const std::string file = folder + "/backup_utility.db";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    makeDatabase(file);
    fw::Database a;
    fw::Database b;
    connect(a, file);
    connect(b, file);
    ASSERT_TRUE(insert(a, "before")) << a.ErrorMessage();
    const ino_t inodes[]{inodeOf(file), inodeOf(file + "-wal"), inodeOf(file + "-shm")};

    ASSERT_EQ(std::rename(folder.c_str(), (folder + "-moved").c_str()), 0);
    EXPECT_TRUE(insert(a, "while moved")) << a.ErrorMessage();
    EXPECT_TRUE(insert(b, "while moved, the other connection")) << b.ErrorMessage();
    fw::Database meanwhile;
    meanwhile.DatabaseFile = fw::FolderItem{file};
    EXPECT_FALSE(meanwhile.Connect()) << "a connection was made to a path that leads nowhere";

    ASSERT_EQ(std::rename((folder + "-moved").c_str(), folder.c_str()), 0);
    EXPECT_TRUE(insert(b, "moved back")) << b.ErrorMessage();
    fw::Database later;
    connect(later, file);
    EXPECT_TRUE(insert(later, "a new connection")) << later.ErrorMessage();
    EXPECT_EQ((std::vector<ino_t>{inodeOf(file), inodeOf(file + "-wal"), inodeOf(file + "-shm")}),
              std::vector<ino_t>(std::begin(inodes), std::end(inodes)))
        << "the writes went into other files";
    a.Close();
    b.Close();
    later.Close();
    EXPECT_EQ(outside(file, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(outside(file, "select what from t order by rowid"),
              "before\nwhile moved\nwhile moved, the other connection\nmoved back\na new connection")
        << "a write was lost";
}

} // namespace

namespace {

// A network share that cannot be reached for a moment answers ESTALE or EIO to a look-up of the
// database's path, while what goes through the files the program has open goes on. That is no
// sign of files removed or replaced: the connection writes on, during and after it.
TEST_F(DatabaseFiles, APathThatCannotBeLookedAtForAMomentStopsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a FUSE file system needs root";
    const TempDir share;
    const std::string failing = share / "lookups fail";
    ASSERT_EQ(::mkdir((share / "backing").c_str(), 0755), 0);
    const FuseMount mounted{share / "backing", share / "mnt", {"--fail-lookups", failing}};
    ASSERT_TRUE(mounted.Mounted()) << mounted.Why();
    ASSERT_EQ(::mkdir((share / "mnt/program").c_str(), 0755), 0);
    const std::string file = share / "mnt/program/backup_utility.db";
    makeDatabase(file);

    std::string written;
    for (const auto &[name, code] : {std::pair{"EIO", EIO}, std::pair{"ESTALE", ESTALE}}) {
        SCOPED_TRACE(name);
        fw::Database db;
        connect(db, file);
        ASSERT_TRUE(insert(db, std::string{"before "} + name)) << db.ErrorMessage();
        testsupport::WriteFile(failing, name);
        struct stat st
        {
        };
        EXPECT_NE(::stat(file.c_str(), &st), 0) << "the path can still be looked at";
        EXPECT_EQ(errno, code);
        EXPECT_TRUE(insert(db, std::string{"meanwhile "} + name)) << db.ErrorMessage();
        ASSERT_EQ(std::remove(failing.c_str()), 0);
        EXPECT_TRUE(insert(db, std::string{"after "} + name)) << db.ErrorMessage();
        written +=
            std::string{written.empty() ? "" : "\n"} + "before " + name + "\nmeanwhile " + name + "\nafter " + name;
    }
    EXPECT_EQ(outside(file, "select what from t order by rowid"), written) << "a write was lost";

    // A file removed there lives on under a hidden name while it is open (as libfuse and NFS keep
    // such files, with a link), and is gone with its last descriptor: it is removed all the same.
    fw::Database db;
    connect(db, file);
    ASSERT_EQ(std::remove((file + "-wal").c_str()), 0);
    EXPECT_FALSE(insert(db, "lost")) << "a write went into a removed -wal";
    EXPECT_EQ(db.ErrorCode(), SQLITE_READONLY_DBMOVED) << db.ErrorMessage();
}

} // namespace
