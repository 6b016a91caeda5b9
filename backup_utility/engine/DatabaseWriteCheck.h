#pragma once
// Whether this process can write the task database where it lies, what the user is told when it
// cannot, and the lock that keeps a second copy of the program off the same database.
#include <string>

namespace fw {
class Database;
}

namespace backup {

// Why a database cannot be written by this process, told with what lets it be written.
struct WriteRefusal
{
    std::string why;            // empty when it can be written
    bool readOnlyMount = false; // its file system is mounted read-only: no permission helps
    explicit operator bool() const { return !why.empty(); }
};

// Why the database file at `name` cannot be written by this process: the file system is mounted
// read-only, or this user may not write its folder (where SQLite keeps its journal files), the
// file or a journal file of it. Nothing when it can be written, or when there is no such file.
WriteRefusal WhyDatabaseCannotBeWritten(const std::string &name);
// Why no database can be made at `name`: its folder is on a file system mounted read-only, or
// this user may not make files there. Nothing when it can be made.
WriteRefusal WhyDatabaseCannotBeMade(const std::string &name);
// Why a write of the program's database (DatabaseName) failed with errorText, where the cause is
// that the database cannot be written: what the file system says, else SQLite's refusal when
// errorText is that (a file SQLite itself opened read-only). Nothing for another cause.
WriteRefusal WhyNotWritten(const std::string &errorText);

// What the user is told, once, about a database that cannot be written: the file, why, and what
// to do. At start-up the program then quits; later it goes on without saving anything.
std::string CannotBeWrittenText(const std::string &name, const WriteRefusal &refusal, bool atStartUp);
// What the user is told when no database can be made at `name`: why, and what to do.
std::string CannotBeCreatedText(const std::string &name, const WriteRefusal &refusal);
// What the user is told when an action of theirs (Run, saving a task, Delete) was not written:
// while the database cannot be written, notDone ("The task [Photos] was not queued"), the file,
// why and what to do, then again ("then press Run again"); otherwise db's own message, which
// names another cause.
std::string NotSavedText(const fw::Database &db, const std::string &notDone, const std::string &again);

// One program at a time per database: a lock on the file "<database>.lock" beside it (the
// folder itself when no lock file can be made there), held until the process ends, when the
// system lets it go however the process ended. Taking it again in the same process succeeds.
enum class InstanceLock { Held, HeldByAnother, Unavailable };
InstanceLock LockDatabaseFolder(const std::string &name);
// What the program says when another one holds the lock.
std::string AlreadyRunningText(const std::string &name);

} // namespace backup
