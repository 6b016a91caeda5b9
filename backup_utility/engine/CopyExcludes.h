#pragma once
// The excluded-extension rule: the extension a name has, the running task's list of excluded
// extensions, and the check (with its log line) that every file and link of a run goes through.
#include <string>

namespace backup {

class BackupHost;

// "*." and the text after the last "." of a name; "" for a name without a ".".
std::string get_ext(const std::string &name);
// True when ext equals one line of the running task's excluded extensions.
bool is_in_ext_list(const BackupHost &host, const std::string &ext);

} // namespace backup

namespace backup::detail {

// True (logged) when the extension of `name` is excluded: the entry at srcPath is skipped, and
// its caller counts it so.
bool excluded(const BackupHost &host, const std::string &name, const std::string &srcPath, int t_id);

} // namespace backup::detail
