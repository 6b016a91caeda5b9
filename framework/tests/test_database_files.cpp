// The database's files while connections of this process have them open: what else the process
// opens and closes does not let another SQLite program take them for unused (it would checkpoint
// and delete the -wal and -shm under us, and later writes would go into deleted files), and files
// removed or replaced anyway are noticed before anything more is committed to them. The other
// program is a real one: Debian's Python with its sqlite3 module, in a process of its own.
#include "fw/application.h"
#include "fw/database.h"

#include "files.h"
#include "process.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <fcntl.h>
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
// connection commits to them any more and each says why; a new file put in their place is a
// database of its own.
TEST_F(DatabaseFiles, FilesGoneUnderOpenConnectionsAreNotWrittenAgain)
{
    struct Case
    {
        const char *what;
        void (*act)(const std::string &path);
        bool sameFileAfter; // a new connection would reach the same database file as the open ones
    };
    const Case cases[]{
        {"-wal and -shm removed",
         [](const std::string &p) {
             std::remove((p + "-wal").c_str());
             std::remove((p + "-shm").c_str());
         },
         true},
        {"-shm removed", [](const std::string &p) { std::remove((p + "-shm").c_str()); }, true},
        {"database replaced by another",
         [](const std::string &p) {
             testsupport::WriteFile(p + ".new", testsupport::ReadFile(p));
             std::rename((p + ".new").c_str(), p.c_str());
         },
         false},
        {"database removed", [](const std::string &p) { std::remove(p.c_str()); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir own;
        const std::string file = own / "backup_utility.db";
        {
            fw::Database make;
            make.DatabaseFile = fw::FolderItem{file};
            ASSERT_TRUE(make.CreateDatabaseFile()) << make.ErrorMessage();
            ASSERT_TRUE(make.SQLExecute("create table t(what text)")) << make.ErrorMessage();
        }
        fw::Database a;
        fw::Database b;
        connect(a, file);
        connect(b, file);
        ASSERT_TRUE(insert(a, "kept")) << a.ErrorMessage();
        c.act(file);

        EXPECT_FALSE(insert(a, "lost")) << "a write went into files that are gone";
        EXPECT_EQ(a.ErrorCode(), SQLITE_READONLY_DBMOVED);
        EXPECT_NE(a.ErrorMessage().find("[" + file + "]"), std::string::npos) << a.ErrorMessage();
        EXPECT_NE(a.ErrorMessage().find("nothing more is written to it"), std::string::npos) << a.ErrorMessage();
        // A statement straight on the handle is refused alike, and its message says why.
        EXPECT_NE(sqlite3_exec(b.Handle(), "insert into t(what) values('lost')", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(b.HandleErrorMessage(), a.ErrorMessage());
        EXPECT_FALSE(b.SQLExecute("BEGIN; insert into t(what) values('lost'); COMMIT")) << "a transaction went in";
        b.Rollback();

        fw::Database later;
        later.DatabaseFile = fw::FolderItem{file};
        if (c.sameFileAfter) {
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

} // namespace
