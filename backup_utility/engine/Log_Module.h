#pragma once
// Log_Module: every log line of the program (a row of t_log and a line of the main window's log
// list) and the counters of the task being run.
#include <cstdint>
#include <string>

namespace backup {
class BackupHost;
}

namespace backup::Log_Module {

// Counters of the current task.
extern double copy_size;
extern std::uint64_t file_count;
extern std::uint64_t failed_count;
extern std::uint64_t skipped_count;

void init();
// err_code: 0 information, 1 scheduler notice, -1 error; t_id 0 when the line names no task.
void add_log(const std::string &mesg, int err_code, int t_id);
void add_count(bool success, double size, bool skipped);
std::string read_count();
std::string double_to_str(double x);

// Closes the connection the log keeps open between lines (the next line opens it again). The
// main window calls it when it closes, so that no connection of the program is left open.
void CloseConnection();
// Writes the lines logged so far into t_log now. Lines wait at most 100 ms, and never past a
// statement of another connection of the program; callers need this only before the process
// ends in a way that runs no exit handlers.
void Flush();

// Where the list lines and the error boxes go: the main window installs itself here while it
// exists (null: lines are only stored, errors go unshown).
void SetHost(BackupHost *host);

} // namespace backup::Log_Module
