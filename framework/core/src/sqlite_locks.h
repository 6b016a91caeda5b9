#pragma once
// SQLite's record locks on the files of this process's databases, held so that nothing else the
// process opens and closes can drop them.

namespace fw::detail {

// SQLite keeps other programs from checkpointing and deleting a database's journal files while
// this program uses them through record locks on the database file and its -shm file. Classic
// record locks belong to the process: closing ANY descriptor of the file in the process drops
// every one of them, and a folder chooser that looks into the files, or a backup that copies
// them, does just that. From this call on, SQLite's locks on a file are taken on one open file
// description of our own per file (Linux open-file-description locks), which only SQLite's own
// closing of that file lets go. Other programs see them as they see classic locks. Called before
// the process opens its first database file (the framework does so before main); later calls do
// nothing. False when the system has no such locks and SQLite keeps classic ones.
bool KeepSQLiteLocksOnOwnDescriptions();

} // namespace fw::detail
