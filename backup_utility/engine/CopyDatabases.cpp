/*
 * Recognises the SQLite journal files of databases the walk has open, tells whether such a
 * database changed through its -wal since the walk's cut-off, copies an open database through
 * fw::DatabaseCopy block by block, and clears journal files left beside a copy. The walk's open
 * databases, cut-off, host and task id come from the shared Walk. Failures are logged for the task
 * and reported as kCopyFailed or false.
 */
#include "CopyDatabases.h"

#include "BackupHost.h"
#include "CopyLog.h"
#include "CopyPauses.h"
#include "CopySteps.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/database.h"
#include "fw/folderitem.h"
#include "fw/thread.h"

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
    // "-wal" and "-journal" end in 'l' and "-shm" in 'm'. For example, "tasks.db-wal" gives
    // "tasks.db". The length test makes a bare "-wal" give empty, never a database with an empty
    // name.
    for (const std::string_view suffix : kJournalSuffixes) {
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            return name.substr(0, name.size() - suffix.size());
    }
    return {};
}

double backupFailed(const std::string &srcPath, const std::string &why, int t_id)
{
    Log_Module::add_log("Source file[" + srcPath + "] cannot be copied through SQLite: " + why, -1, t_id);
    return kCopyFailed;
}

} // namespace

bool JournalOfOpenDatabase(const Walk &w, int folder, const std::string &name)
{
    // With no open databases, no name can be a journal, so the fstatat below is skipped.
    if (w.databases.empty())
        return false;
    const std::string_view database = databaseOfJournal(name);
    struct stat st
    {
    };
    // The database file beside the journal is looked at without following links and must be a
    // regular file. w.openDatabase then matches it by its status, so a name alone never makes a
    // file a journal.
    return !database.empty() && ::fstatat(folder, std::string{database}.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && w.openDatabase(st) != nullptr;
}

bool DatabaseJournalChanged(const Walk &w, int folder, const std::string &name)
{
    struct stat wal
    {
    };
    // Only the -wal is checked. In a full run (no cut-off) this is always false. Either the
    // modification time or the status-change time at or after the cut-off counts.
    return w.since && ::fstatat(folder, (name + "-wal").c_str(), &wal, AT_SYMLINK_NOFOLLOW) == 0 &&
           (w.since->Reached(wal.st_mtim) || w.since->Reached(wal.st_ctim));
}

double CopyOpenDatabase(Walk &w, const fw::OpenedDatabaseFile &db, const Opened &from, int out, const Target &to)
{
    const int t_id = w.t_id;
    w.host.SetCurrentFile(from.path + "    last modified:" + DateTimeText(fw::Date::FromUnix(from.st.st_mtime)));
    w.host.SetFileProgress(0, 100);
    fw::DatabaseCopy copy{db, out};
    // Each Step copies up to kBlockSize and reports whether more remains. Progress is updated
    // after every block.
    while (copy.Step(kBlockSize)) {
        w.host.SetFileProgress(copy.Percent(), 100);
        if (!pause(kBlockPauseMs, false))
            fw::YieldToNext();
    }
    if (copy.Error())
        return backupFailed(from.path, copy.ErrorMessage(), t_id);
    struct stat copied
    {
    };
    // The size counted is that of the file actually written, taken from its descriptor.
    if (::fstat(out, &copied) != 0)
        return writeFailed(to.path, -errno, t_id);
    return static_cast<double>(copied.st_size);
}

bool RemoveJournalsBeside(const Target &to, int t_id, bool *removed)
{
    for (const std::string_view suffix : kJournalSuffixes) {
        const std::string journal = to.name + std::string{suffix};
        // A missing journal (ENOENT) is what is wanted. Any other error logs and stops at that
        // suffix, so later suffixes are not tried.
        if (::unlinkat(to.folder, journal.c_str(), 0) == 0) {
            if (removed != nullptr)
                *removed = true;
        } else if (errno != ENOENT) {
            writeFailed(fw::PathInFolder(fw::FolderOfPath(to.path), journal), -errno, t_id);
            return false;
        }
    }
    return true;
}

} // namespace backup::detail
