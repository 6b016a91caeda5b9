#pragma once
// The log lines that more than one step of the copy writes. They keep one habit:
// - t_id, the task the line is logged for, is the last parameter;
// - `code` is the error code as the line prints it, followed by the system's words for it: the
//   negated errno of a call (an int, printed as given, never negated), or the code already given
//   its words (a text: the plug-in stream's own codes, ErrorWords.h);
// - a helper that ends a step returns that step's result (kCopyFailed or kCopySkipped) and counts
//   nothing: its caller counts the result through count() (CopyPauses.h).
#include <string>
#include <sys/types.h>

namespace backup::detail {

// "folder", "file", "link" or "special file", as a line names an entry of the mode `mode`.
const char *kindOf(mode_t mode);

double writeFailed(const std::string &out, int code, int t_id);
double writeFailed(const std::string &out, const std::string &code, int t_id);
double readFailed(const std::string &src, int code, int t_id);
double readFailed(const std::string &src, const std::string &code, int t_id);
// Where the copy would go stands the source file itself (reached through a link or a mount).
double sourceItself(const std::string &out, int t_id);
// An entry that was listed and is gone when its turn comes (a cache, an editor's swap file, a
// finished download): nothing to copy, and no failure of the run.
double vanished(const char *kind, const std::string &path, int t_id);
// A source file that cannot be looked at or opened: gone (-ENOENT: skipped) or a read error
// (failed).
double sourceFailed(const std::string &path, int code, int t_id);
double specialSkipped(const std::string &path, int t_id);
// An entry of another kind stands where the copy goes. It may be the user's: it stays as it is.
double inTheWay(const std::string &outPath, mode_t have, const char *sourceKind, int t_id);
// A source folder that cannot be opened or listed.
double folderFailed(const std::string &path, int code, int t_id);
// A destination folder that cannot be made for another cause than its rights.
double createFailed(const std::string &path, int code, int t_id);
// A destination folder that cannot be written.
double folderRefused(const std::string &path, int t_id);
// An existing copy (kind: "file" or "folder") more open than its source that cannot be narrowed.
double narrowFailed(const char *kind, const std::string &path, int code, int t_id);

} // namespace backup::detail
