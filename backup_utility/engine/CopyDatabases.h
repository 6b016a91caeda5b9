#pragma once
// The databases that this process has open (the program's own task database, which a home-folder
// backup meets in the program folder). SQLite writes such a file and its journal files (-wal,
// -shm, -journal) while the copy reads them, so loose copies of them taken one after the other can
// be torn or disagree, and a stale -wal beside a copy is applied to it when the copy is opened. A
// database is therefore copied through SQLite's backup interface, as the whole it was at one
// instant; its journal files are never copied, and none is left beside its copy.
#include "fw/database.h"

#include <string>

namespace backup::detail {

struct Walk;
struct Opened;
struct Target;

// True when the entry `name` of the open folder `folder` is a journal file (-wal, -shm, -journal)
// of one of the walk's open databases: it is not copied, its database's copy holds what it holds.
bool JournalOfOpenDatabase(const Walk &w, int folder, const std::string &name);

// True when the journal of the open database `name` in the folder `folder` (its -wal) changed
// since the walk's cut-off: what is written to a database in WAL mode goes there first, so the
// database changed although its own file may not have.
bool DatabaseJournalChanged(const Walk &w, int folder, const std::string &name);

// Writes a copy of the open database `db` (its file open as `from`) into the new, empty file `out`,
// which is to become the copy `to`: the database as it was at one instant, read through SQLite in
// blocks of kBlockSize with the copy's pauses between them. The bytes written, or kCopyFailed
// (logged).
double CopyOpenDatabase(Walk &w, const fw::OpenedDatabaseFile &db, const Opened &from, int out, const Target &to);

// Removes the journal files that stand beside the copy `to` (left by an earlier copy of loose
// files, or by a program that opened the copy), so that none is ever applied to it. True when
// none is left (removed: set when one was removed); false (logged as a write error) when one
// cannot be removed.
bool RemoveJournalsBeside(const Target &to, int t_id, bool *removed = nullptr);

} // namespace backup::detail
