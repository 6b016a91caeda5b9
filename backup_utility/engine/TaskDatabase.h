#pragma once
// The task database "backup_utility.db": where it lives, how each connection opens it, its four
// tables, and the two operations that own it as a whole (opening at start-up, deleting a task).
#include "fw/database.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backup {

class BackupHost;

inline constexpr const char *kDatabaseName = "backup_utility.db";

// The name every connection opens: "backup_utility.db" unless a test or a tool gave another.
// A relative name is taken in the program's folder, an absolute one as it stands.
const std::string &DatabaseName();
void SetDatabaseName(const std::string &name);
fw::FolderItem DatabaseItem(const std::string &name);

// Opens an existing database file on db (never creates one) and sets the journal rules that
// every connection of the program uses (WAL, synchronous NORMAL).
bool ConnectTaskDatabase(fw::Database &db, const std::string &name);

// What the file at the database's name holds, found by reading only: nothing is written to it,
// its journal mode stays as it is and no journal file is left beside it, so that a file that is
// not the program's own is left exactly as it was.
enum class DatabaseFileKind {
    Missing,      // no file of that name
    Empty,        // 0 bytes, or an SQLite file that holds nothing: a database still to be made
    Ours,         // the program's four tables (whatever else the user keeps in it)
    Unfinished,   // some of the four tables: the program ended while it made them, or one was lost
    Foreign,      // an SQLite database without the program's tables: another program's
    NotADatabase, // no SQLite file at all
    Unreadable,   // it cannot be read (no permission, a folder, a damaged file)
};
struct DatabaseFileLook
{
    DatabaseFileKind kind = DatabaseFileKind::Missing;
    std::string why;                  // Foreign, Unreadable: what is wrong with it
    std::vector<const char *> create; // Unfinished: the create statements of the tables it lacks
};
DatabaseFileLook LookAtDatabaseFile(const std::string &name);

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
// What the user is told, once, about a database that cannot be written: the file, why, and what
// to do. At start-up the program then quits; later it goes on without saving anything.
std::string CannotBeWrittenText(const std::string &name, const WriteRefusal &refusal, bool atStartUp);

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

// The four tables, in the order the program creates them.
const std::array<const char *, 4> &CreateStatements();

// The index of t_log by task and time: a task's lines are found, counted and read page by page
// through it, without reading the table (the task list's log column, the log dialog, deleting a
// task's lines). The main window makes it when it opens the database, so an older file gets it
// once, at its first opening by this version. It adds nothing to the tables: earlier versions of
// the program read and write the file as before (SQLite keeps the index up to date for them).
inline constexpr const char *kLogIndexName = "t_log_task_time";
// Makes the index when it is missing; False (db's error set) when it could not be made (a file
// that cannot be written, no t_log table): the program then goes on without it, only slower.
bool EnsureLogIndex(fw::Database &db);

// One write of the program: the statement, then at once a commit on the same connection, the
// commit only when the statement succeeded. False when it failed; db's error says why.
bool WriteAndCommit(fw::Database &db, const std::string &sql, const std::vector<fw::SQLValue> &params = {});

// Date-time text "yyyy-mm-dd hh:mm:ss" of a date (local time).
std::string DateTimeText(const fw::Date &d);

// A message box (through the host) for an error of a writer that works by itself (the log, the
// schedule check, the worker), which may come again and again: the same text is shown once while
// its box is up and not again within kRepeatQuietSeconds (on the framework's clock) after it
// closed. While the database cannot be written at all (WhyDatabaseCannotBeWritten), every such
// error is that one cause: the user is told once what it is and what to do
// (CannotBeWrittenText), and no box comes back while it stays so. Returns True when a box was
// shown.
inline constexpr int kRepeatQuietSeconds = 10;
bool ShowErrorOnce(BackupHost &host, const std::string &text);
// With a beep before the box, both only when the box is shown.
bool BeepAndShowErrorOnce(BackupHost &host, const std::string &text);
// A write of the program reached the database (WriteAndCommit, the log's lines). Once it can be
// written again, the user is told again should it become read-only once more.
void NoteDatabaseWritten();
// Forgets the boxes shown so far (tests start each case afresh).
void ForgetShownErrors();

// Opens the file `path` into target, offering (through the host) to create it with its four
// tables when it is missing or empty, and making the tables that an unfinished one lacks; the
// host tells the user what went wrong. A file of another program, a file that is no database and
// a database that cannot be written are refused and left as they are; so is a database that
// another copy of the program has open (LockDatabaseFolder). True when target is connected.
bool OpenTaskDatabase(BackupHost &host, std::unique_ptr<fw::Database> &target, const std::string &path);

// Removes the selected task with its schedule, log and queue rows and its recorded runs, once the
// user confirms. A run of the task under way is stopped first (the question says so), and the
// worker goes on with the other waiting runs.
void DeleteSelectedTask(BackupHost &host);

// The id for a new task: 1 more than the largest id that any row of the four tables carries, or
// that the record of runs still names (RunRecord.h), so a new task never takes the id of one whose
// log lines, schedule or queue rows are still there, nor goes by its runs. None when the database
// cannot tell (db's error says why).
std::optional<long long> NextTaskId(fw::Database &db);

} // namespace backup
