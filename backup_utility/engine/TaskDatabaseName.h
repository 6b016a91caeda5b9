#pragma once
// The file of the task database: the name every connection of the program opens, and how each
// one opens it.
#include "fw/database.h"

#include <string>

namespace backup {

inline constexpr const char *kDatabaseName = "backup_utility.db";

// The name every connection opens: "backup_utility.db" unless a test or a tool gave another.
// A relative name is taken in the program's folder, an absolute one as it stands.
const std::string &DatabaseName();
void SetDatabaseName(const std::string &name);
fw::FolderItem DatabaseItem(const std::string &name);

// Opens an existing database file on db (never creates one) and sets the journal rules that
// every connection of the program uses (WAL, synchronous NORMAL).
bool ConnectTaskDatabase(fw::Database &db, const std::string &name);

} // namespace backup
