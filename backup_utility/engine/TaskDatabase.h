#pragma once
// The task database "backup_utility.db": the rules every write follows, and the two operations
// that own it as a whole (opening at start-up, deleting a task). Its parts have units of their
// own, included here for the program's code: the file's name and connections
// (TaskDatabaseName.h), its tables (TaskTables.h), the look at what a file holds
// (DatabaseLook.h), whether it can be written and the instance lock (DatabaseWriteCheck.h), and
// the error boxes told once (ErrorOnce.h).
#include "DatabaseLook.h"
#include "DatabaseWriteCheck.h"
#include "ErrorOnce.h"
#include "TaskDatabaseName.h"
#include "TaskTables.h"

#include "fw/database.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backup {

class BackupHost;

// Makes the index of the log (kLogIndexName) when it is missing; False (db's error set) when it
// could not be made (a file that cannot be written, no t_log table): the program then goes on
// without it, only slower.
bool EnsureLogIndex(fw::Database &db);

// One write of the program: the statement, then at once a commit on the same connection, the
// commit only when the statement succeeded. False when it failed; db's error says why.
bool WriteAndCommit(fw::Database &db, const std::string &sql, const std::vector<fw::SQLValue> &params = {});

// Date-time text "yyyy-mm-dd hh:mm:ss" of a date (local time).
std::string DateTimeText(const fw::Date &d);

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
