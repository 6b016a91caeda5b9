#pragma once
// The copy engine: copies a task's source into its destination folder file by file, with the
// excluded-extension and incremental rules, through two BigFileIO streams sharing one block.
#include "fw/date.h"
#include "fw/folderitem.h"

#include <optional>
#include <string>

namespace backup {

class BackupHost;

inline constexpr std::size_t kBlockSize = 1048576;
// Pauses after each block and after each file, in milliseconds (framework clock).
inline constexpr int kBlockPauseMs = 50;
inline constexpr int kFilePauseMs = 100;

// Result of copy_large besides a byte count.
inline constexpr double kCopyFailed = -1;
inline constexpr double kCopySkipped = -2;

// Copies the file or folder src into the folder dst for task t_id; with a cut-off date, files
// changed before it whose copy exists are skipped.
void CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                      const std::optional<fw::Date> &since);
// Copies one file into the folder dst: bytes copied, kCopyFailed or kCopySkipped.
double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since);
// "*." and the text after the last "." of a name; "" for a name without a ".".
std::string get_ext(const std::string &name);
// True when ext equals one line of the running task's excluded extensions.
bool is_in_ext_list(const BackupHost &host, const std::string &ext);

// Name under which a file is written in its destination folder until it is whole.
std::string TempNameFor(const std::string &name);

// What the copy engine's pauses added up to since the last reset: the time asked for (on the
// framework clock, scaled) and the time actually spent asleep.
struct PauseTotals
{
    double requestedMs = 0;
    double sleptMs = 0;
    long long blockPauses = 0;
    long long filePauses = 0;
};
PauseTotals &Pauses();

} // namespace backup
