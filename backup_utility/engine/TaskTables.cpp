/*
 * Builds the four tables' descriptions once, on first call, and derives each create statement from
 * its column list, so the names and types are written down in one place only. CreateStatements
 * hands out pointers into those statement strings, in the same order as the tables.
 */
#include "TaskTables.h"

namespace backup {

const std::array<TaskTable, 4> &TaskTables()
{
    // No keys and no indexes of their own: the tables are tied by t_id alone.
    static const std::array<TaskTable, 4> tables = [] {
        std::array<TaskTable, 4> out{{
            {"schedule",
             {{"t_id", "integer"},
              {"monthday", "integer"},
              {"weekday", "integer"},
              {"start_hour", "integer"},
              {"enabled", "boolean"}},
             {}},
            {"t_log", {{"t_id", "integer"}, {"log_time", "timestamp"}, {"mesg", "text"}, {"err_code", "integer"}}, {}},
            {"task",
             {{"t_id", "integer"},
              {"t_name", "text"},
              {"t_src", "text"},
              {"t_dst", "text"},
              {"create_time", "timestamp"},
              {"modify_time", "timestamp"},
              {"Last_state", "text"},
              {"comments", "text"},
              {"excluded_extensions", "text"},
              {"incr", "boolean"},
              {"Last_backup_time", "timestamp"}},
             {}},
            {"task_queue", {{"t_id", "integer"}, {"queue_time", "timestamp"}, {"mode", "text"}}, {}},
        }};
        for (TaskTable &table : out) {
            // Columns are joined with ", " after the first one; for example, t_log becomes "create
            // table t_log(t_id integer, log_time timestamp, mesg text, err_code integer)".
            table.create = std::string{"create table "} + table.name + "(";
            for (std::size_t i = 0; i < table.columns.size(); ++i)
                table.create += std::string{i == 0 ? "" : ", "} + table.columns[i].name + " " + table.columns[i].type;
            table.create += ")";
        }
        return out;
    }();
    return tables;
}

const std::array<const char *, 4> &CreateStatements()
{
    // These pointers stay valid because the static array in TaskTables is built once and never
    // changed afterwards.
    static const std::array<const char *, 4> statements = [] {
        std::array<const char *, 4> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = TaskTables()[i].create.c_str();
        return out;
    }();
    return statements;
}

} // namespace backup
