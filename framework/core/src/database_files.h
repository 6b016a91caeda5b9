#pragma once
// The database files this process has open, by device and inode: the descriptors that hold
// SQLite's locks on them, and of each database file that connections of the process have open, the
// journal files the connections found beside it and whether those are still the files they use.
// One record for the process, shared by every connection of every thread.
#include "fw/database.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fw::detail {

// SQLite keeps other programs from checkpointing and deleting a database's journal files while
// this program uses them through record locks on the database file and its -shm file. Classic
// record locks belong to the process: closing ANY descriptor of the file in the process drops
// every one of them, and a folder chooser that looks into the files, or a backup that copies
// them, does just that. From this call on, SQLite's locks on a file are taken on one open file
// description of our own per file (Linux open-file-description locks), which only SQLite's own
// closing of that file lets go. Other programs see them as they see classic locks. InitFramework
// calls it, before the program opens its first database file, and so does every connect and create
// of Database, for a program that opens a database before that start-up or without it: a process
// never mixes the two kinds (they would collide). Later calls do nothing. False when the system has
// no such locks and SQLite keeps classic ones.
bool KeepSQLiteLocksOnOwnDescriptions();

// A file's identity.
struct FileKey
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileKey &, const FileKey &) = default;
    friend bool operator<(const FileKey &a, const FileKey &b)
    {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
};

inline FileKey KeyOf(const struct stat &st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A new connection of this process to the database file `file`, whose full name (the name SQLite
// names its journal files after) is `path`; wal: the database is in WAL mode, so its -wal and -shm
// beside it are files of the database too. The first connection to a file records the files it
// finds, and keeps each one named by a descriptor that reads and writes nothing (and the folder
// they are in), until the last connection to it closes. Empty when the connection may be used;
// else why not (its files are not in place), in the words every refused commit uses. Each call is
// matched by one RemoveConnection, whatever it answered.
std::string AddConnection(const FileKey &file, const std::string &path, bool wal);

// One connection to `file` has closed; with the last one the file is no longer the process's.
void RemoveConnection(const FileKey &file);

// Why nothing may be committed to the database file `file` now, nor a new connection opened to it:
// a file that the process's connections use has no link left, is no longer in its folder by its
// name, or its path names another file. Asked anew each time: no answer outlasts its cause (a file
// put back is written again). A look that fails for the moment (the folder renamed away from the
// path, a network file system answering ESTALE or EIO) gives no such answer. Empty when the files
// may be written, and for a file that no connection of the process has open.
std::string WhyNotWritable(const FileKey &file);

// The database files that connections of this process have open now.
std::vector<OpenedDatabaseFile> OpenedDatabaseFiles();

} // namespace fw::detail
