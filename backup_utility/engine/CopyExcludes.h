#pragma once
// The excluded-extension rule: the extension a name has, the running task's list of excluded
// extensions, and the check (with its log line) that every file and link of a run goes through.
// The list is typed in the task dialogs and read by the engine with one parser, so what a dialog
// accepts is what a run excludes.
#include <string>
#include <vector>

namespace backup {

class BackupHost;

// "*." and the text after the last "." of a name; "" for a name without a ".".
std::string get_ext(const std::string &name);
// True when ext equals one pattern of the running task's excluded extensions (read as
// ParseExcludedExtensions reads them).
bool is_in_ext_list(const BackupHost &host, const std::string &ext);

// The excluded-extension field read as the list it means. Entries are separated by commas,
// semicolons, blanks, tabs or line ends (CR, LF or both); each is an extension written as "*.tmp",
// ".tmp" or "tmp" and becomes the pattern "*.tmp" (letter case as typed; "*." stands for the names
// that end in a dot). An entry that no file's extension can equal is refused: several extensions
// ("*.tar.gz": only the text after a name's last "." is compared), a path, other wildcards, or
// no extension at all.
struct ExcludedExtensions
{
    std::vector<std::string> patterns; // "*.ext", in the order typed, each once (letter case aside)
    std::vector<std::string> refused;  // the entries refused, as typed
};
ExcludedExtensions ParseExcludedExtensions(const std::string &text);
// The stored form: one pattern per line, the lines separated by CR (as every version reads it).
std::string ExcludedExtensionsText(const std::vector<std::string> &patterns);
// Why an entry is refused, and the message that names it and the forms that are understood
// (the dialogs show it).
std::string RefusedExtensionReason(const std::string &entry);
std::string RefusedExtensionMessage(const std::string &entry);

} // namespace backup

namespace backup::detail {

// True (logged) when the extension of `name` is excluded: the entry at srcPath is skipped, and
// its caller counts it so.
bool excluded(const BackupHost &host, const std::string &name, const std::string &srcPath, int t_id);

} // namespace backup::detail
