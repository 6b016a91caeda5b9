#pragma once
// The copy engine: copies a task's source into its destination folder file by file, with the
// excluded-extension and incremental rules, through two BigFileIO streams sharing one block.
// Folders are walked by open directory handles, never by re-built path text, so deep trees,
// links and names planted in a shared destination cannot lead the copy anywhere else.
//
// This is the engine's entry, and it declares the entry alone: a caller includes the headers of
// what else it uses, such as the file systems a run wrote to and their flush (CopyDurability.h),
// the record of runs (RunRecord.h), or the pauses and their totals (CopyPauses.h).
#include "RunRecord.h"

#include "fw/date.h"
#include "fw/folderitem.h"

#include <optional>

namespace backup {

class BackupHost;
class WrittenFileSystems;

// Copies the file or folder src into the folder dst for task t_id. With a cut-off date, a file
// whose content and status are both older than it (less kClockMarginSeconds) and whose copy exists
// with its length is skipped; every file is copied beneath a folder moved or renamed into place
// since, and when a link or folder on the way to the source was. The cut-off holds only on the
// destination that its run is known to have written to (RunRecord.h): the drive the copies go to,
// which is the copy folder's where a drive is mounted or a folder bound right there. A destination
// that is the source, lies inside it, or whose copy would land on the source or one of its parents
// is refused with one log line and one failed item, before anything is written. Each copy is made
// with its source's permission bits under the umask and the time it is written, never its source's
// dates (a drive's mark tells itself from a copy of a mark by its time, DestinationMark.h), and an
// existing copy more open than its source is narrowed (a file copy that cannot be narrowed, being
// another user's, is replaced by a new copy); an entry that is gone when its turn comes is logged
// and counted as skipped. A link named as src is followed, to a folder as to a file, and its copy
// takes the link's name; links inside a source folder are made again as links, or skipped on a
// destination that cannot hold links. Two names of a folder that the destination keeps as one entry
// (it folds case) are never copied onto each other: the second fails. A database that this process
// has open (its own task database, in a home-folder backup) is copied through SQLite as one
// consistent whole, without its journal files (CopyDatabases.h). The file systems written to are
// noted in `written`.
// Returns the run: its start and the mark of the destination it wrote to, which the worker records
// when the run has succeeded.
RunStart CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                          const std::optional<fw::Date> &since, WrittenFileSystems &written);
// Copies one file into the folder dst: bytes copied, kCopyFailed or kCopySkipped.
double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since);

} // namespace backup
