#pragma once
// The task database "backup_utility.db": where it lives, how each connection opens it, its four
// tables, and the two operations that own it as a whole (opening at start-up, deleting a task).
#include "fw/database.h"

#include <array>
#include <memory>
#include <string>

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

// The four tables, in the order the program creates them.
const std::array<const char *, 4> &CreateStatements();

// Date-time text "yyyy-mm-dd hh:mm:ss" of a date (local time).
std::string DateTimeText(const fw::Date &d);

// A confirmation: caution icon, message, explanation, "OK" and a cancel button; True for "OK".
bool Confirm(const std::string &message, const std::string &explanation);

// Opens the file `path` into target, offering to create it with its four tables.
bool Load_DB(std::unique_ptr<fw::Database> &target, const std::string &path);

// The Delete button: removes the selected task with its schedule, log and queue rows.
void Del_BTN_Action(BackupHost &host);

} // namespace backup
