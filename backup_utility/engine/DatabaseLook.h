#pragma once
// What the file at the database's name holds, found by reading only: nothing is written to it,
// its journal mode stays as it is and no journal file is left beside it, so that a file that is
// not the program's own is left exactly as it was.
#include <string>
#include <vector>

namespace backup {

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

} // namespace backup
