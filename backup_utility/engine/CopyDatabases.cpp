#include "CopyDatabases.h"

#include "BackupHost.h"
#include "CopyLog.h"
#include "CopyPauses.h"
#include "CopySteps.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/database.h"
#include "fw/thread.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace backup::detail {
namespace {

// The names SQLite gives a database's journal files: the database's name and one of these.
constexpr std::string_view kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

// The name of the database whose journal file `name` would be; empty when it is no such name.
std::string_view databaseOfJournal(std::string_view name)
{
    // Most names end in neither letter: one comparison rules them out.
    if (name.empty() || (name.back() != 'l' && name.back() != 'm'))
        return {};
    for (const std::string_view suffix : kJournalSuffixes) {
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            return name.substr(0, name.size() - suffix.size());
    }
    return {};
}

// Two connections to one database (the file the run reads and the copy it writes), closed however
// the copy ends, also when a kill unwinds the worker in one of its pauses.
struct BackupConnections
{
    sqlite3 *source = nullptr;
    sqlite3 *copy = nullptr;
    sqlite3_backup *backup = nullptr;

    BackupConnections() = default;
    BackupConnections(const BackupConnections &) = delete;
    BackupConnections &operator=(const BackupConnections &) = delete;
    ~BackupConnections()
    {
        if (backup != nullptr)
            sqlite3_backup_finish(backup);
        sqlite3_close_v2(copy);
        sqlite3_close_v2(source); // its read transaction ends with it
    }
};

double backupFailed(const std::string &srcPath, const std::string &why, int t_id)
{
    Log_Module::add_log("Source file[" + srcPath + "] cannot be copied through SQLite: " + why, -1, t_id);
    return kCopyFailed;
}

} // namespace

std::vector<OpenDatabase> OpenDatabases()
{
    std::vector<OpenDatabase> out;
    for (const fw::OpenedDatabaseFile &f : fw::Database::OpenedFiles())
        out.push_back({FileId{static_cast<dev_t>(f.device), static_cast<ino_t>(f.inode)}, f.path});
    return out;
}

bool JournalOfOpenDatabase(const Walk &w, int folder, const std::string &name)
{
    if (w.databases.empty())
        return false;
    const std::string_view database = databaseOfJournal(name);
    struct stat st
    {
    };
    return !database.empty() && ::fstatat(folder, std::string{database}.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && w.openDatabase(st) != nullptr;
}

bool DatabaseJournalChanged(const Walk &w, int folder, const std::string &name)
{
    struct stat wal
    {
    };
    return w.since && ::fstatat(folder, (name + "-wal").c_str(), &wal, AT_SYMLINK_NOFOLLOW) == 0 &&
           (w.since->Reached(wal.st_mtim) || w.since->Reached(wal.st_ctim));
}

double CopyOpenDatabase(Walk &w, const OpenDatabase &db, const Opened &from, int out, const Target &to)
{
    const int t_id = w.t_id;
    BackupConnections c;
    // The file the process's connections opened, and none other: the path may name another file
    // by now (the database moved away and another put in its place).
    if (sqlite3_open_v2(db.path.c_str(), &c.source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return backupFailed(from.path, c.source != nullptr ? sqlite3_errmsg(c.source) : "out of memory", t_id);
    sqlite3_busy_timeout(c.source, 2000);
    // One read transaction for the whole copy: what other connections commit meanwhile stays out
    // of it, and the copy is the database as it stood when the transaction began.
    if (sqlite3_exec(c.source, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        return backupFailed(from.path, sqlite3_errmsg(c.source), t_id);
    struct stat st
    {
    };
    if (::stat(db.path.c_str(), &st) != 0 || idOf(st) != idOf(from.st))
        return backupFailed(from.path, "the database was moved while it was read", t_id);

    // The copy is written with no journal of its own: it takes its name only when it is whole, and
    // a copy cut short is removed.
    if (sqlite3_open_v2(fdPath(out).c_str(), &c.copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(c.copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
        return backupFailed(from.path, c.copy != nullptr ? sqlite3_errmsg(c.copy) : "out of memory", t_id);
    c.backup = sqlite3_backup_init(c.copy, "main", c.source, "main");
    if (c.backup == nullptr)
        return backupFailed(from.path, sqlite3_errmsg(c.copy), t_id);

    w.host.SetCurrentFile(from.path + "    last modified:" + DateTimeText(fw::Date::FromUnix(from.st.st_mtime)));
    w.host.SetFileProgress(0, 100);
    int pageSize = 4096;
    if (sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(c.source, "PRAGMA page_size", -1, &q, nullptr) == SQLITE_OK && q != nullptr) {
        if (sqlite3_step(q) == SQLITE_ROW)
            pageSize = std::max(512, sqlite3_column_int(q, 0));
        sqlite3_finalize(q);
    }
    const int pagesPerBlock = std::max(1, static_cast<int>(kBlockSize) / pageSize);
    for (;;) {
        const int rc = sqlite3_backup_step(c.backup, pagesPerBlock);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_OK)
            return backupFailed(from.path, sqlite3_errstr(rc), t_id);
        const int total = sqlite3_backup_pagecount(c.backup);
        const int left = sqlite3_backup_remaining(c.backup);
        w.host.SetFileProgress(total > 0 ? static_cast<int>(100LL * (total - left) / total) : 100, 100);
        if (!pause(kBlockPauseMs, false))
            fw::YieldToNext();
    }
    const int rc = sqlite3_backup_finish(std::exchange(c.backup, nullptr));
    if (rc != SQLITE_OK)
        return backupFailed(from.path, sqlite3_errmsg(c.copy), t_id);
    if (sqlite3_close(std::exchange(c.copy, nullptr)) != SQLITE_OK)
        return backupFailed(from.path, "the copy cannot be closed", t_id);
    struct stat copied
    {
    };
    if (::fstat(out, &copied) != 0)
        return writeFailed(to.path, -errno, t_id);
    return static_cast<double>(copied.st_size);
}

bool RemoveJournalsBeside(const Target &to, int t_id, bool *removed)
{
    for (const std::string_view suffix : kJournalSuffixes) {
        const std::string journal = to.name + std::string{suffix};
        if (::unlinkat(to.folder, journal.c_str(), 0) == 0) {
            if (removed != nullptr)
                *removed = true;
        } else if (errno != ENOENT) {
            writeFailed(folderOf(to.path) + "/" + journal, -errno, t_id);
            return false;
        }
    }
    return true;
}

} // namespace backup::detail
