#pragma once
// The four tables of the task database, as data: their names and columns, the statements that
// make them, and the index of the log that the program adds.
#include <array>
#include <string>
#include <vector>

namespace backup {

struct TaskColumn
{
    const char *name; // as the create statement spells it ("Last_state"); SQLite compares without case
    const char *type;
};
struct TaskTable
{
    const char *name;
    std::vector<TaskColumn> columns;
    std::string create; // "create table <name>(<column> <type>, ...)"
};

// The four tables, in the order the program creates them.
const std::array<TaskTable, 4> &TaskTables();
// Their create statements, in the same order.
const std::array<const char *, 4> &CreateStatements();

// The index of t_log by task and time: a task's lines are found, counted and read page by page
// through it, without reading the table (the task list's log column, the log dialog, deleting a
// task's lines). The main window makes it when it opens the database, so an older file gets it
// once, at its first opening by this version. It adds nothing to the tables: earlier versions of
// the program read and write the file as before (SQLite keeps the index up to date for them).
inline constexpr const char *kLogIndexName = "t_log_task_time";

} // namespace backup
