#pragma once
// The copy engine: copies a task's source into its destination folder file by file, with the
// excluded-extension and incremental rules, through two BigFileIO streams sharing one block.
// Folders are walked by open directory handles, never by re-built path text, so deep trees,
// links and names planted in a shared destination cannot lead the copy anywhere else.
#include "fw/date.h"
#include "fw/folderitem.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace backup {

class BackupHost;

inline constexpr std::size_t kBlockSize = 1048576;
// Pauses after each block and after each file, in milliseconds (framework clock).
inline constexpr int kBlockPauseMs = 50;
inline constexpr int kFilePauseMs = 100;

// An incremental run takes a file as changed when its modification time or its status-change
// time lies at or after the cut-off less this margin (seconds). The clock of the run that stored
// the cut-off may have been ahead of the clock that stamps the files: a computer whose clock
// network time corrects after the run, or a second computer that shares the task database. A file
// edited just before such a cut-off has a time before it, and without the margin every later run
// would skip it. A file changed within the margin before the cut-off is copied once more.
inline constexpr std::int64_t kClockMarginSeconds = 300;

// Result of copy_large besides a byte count.
inline constexpr double kCopyFailed = -1;
inline constexpr double kCopySkipped = -2;

// The file systems a run wrote to, one open folder of each, so that all of them are flushed at
// its end: a destination may hold another mount (a second disk, a network share). Each run has its
// own, filled by its copy and read by its flush; the folders close with it, also when a kill
// unwinds the worker.
class WrittenFileSystems
{
  public:
    struct Folder
    {
        dev_t device;
        int fd;
        std::string path; // for log lines
    };

    WrittenFileSystems() = default;
    ~WrittenFileSystems();
    WrittenFileSystems(const WrittenFileSystems &) = delete;
    WrittenFileSystems &operator=(const WrittenFileSystems &) = delete;

    // Notes the file system `device` by the open folder folderFd, unless it is noted already.
    void Note(int folderFd, dev_t device, const std::string &path);
    const std::vector<Folder> &Folders() const { return folders_; }

  private:
    std::vector<Folder> folders_;
};

// Copies the file or folder src into the folder dst for task t_id. With a cut-off date, a file
// whose content and status are both older than it (less kClockMarginSeconds) and whose copy
// exists with its length is skipped; every file is copied beneath a folder moved or renamed into
// place since, and when a link or folder on the way to the source was. A destination that
// is the source, lies inside it, or whose copy would land on the source or one of its parents is
// refused with one log line and one failed item, before anything is written. Each copy is made
// with its source's permission bits under the umask and an existing copy more open than its
// source is narrowed (a file copy that cannot be narrowed, being another user's, is replaced by a
// new copy); an entry that is gone when its turn comes is logged and counted as skipped. A link
// named as src is followed, to a folder as to a file, and its copy takes the link's name; links
// inside a source folder are made again as links, or skipped on a destination that cannot hold
// links. Two names of a folder that the destination keeps as one entry (it folds case) are never
// copied onto each other: the second fails. The file systems written to are noted in `written`.
void CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                      const std::optional<fw::Date> &since, WrittenFileSystems &written);
// Copies one file into the folder dst: bytes copied, kCopyFailed or kCopySkipped.
double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since);
// "*." and the text after the last "." of a name; "" for a name without a ".".
std::string get_ext(const std::string &name);
// True when ext equals one line of the running task's excluded extensions.
bool is_in_ext_list(const BackupHost &host, const std::string &ext);

// A copy is written under a name of the form ".~backup-" + 16 lower-case hex digits + ".part",
// drawn at random for every file, and takes its real name only when it is whole. Names of this
// form in a destination folder are the engine's own leftovers and are removed when it visits it.
bool IsTempName(const std::string &name);

// Makes what a run wrote durable before the run counts as done: one flush of the destination's
// file system and of every other file system in `written` (a disk mounted inside the
// destination). The flushes run off the main thread while the worker waits, so the window stays
// live. On failure logs one line per file system for task t_id and returns False.
bool FlushDestination(const fw::FolderItem &dst, int t_id, const WrittenFileSystems &written);
// For tests: replaces the file-system flush (called with an open folder, on a thread of its own
// that is not the main thread; 0 or -1 with errno).
void SetFlushForTesting(std::function<int(int fd)> flush);

// The instant (Unix seconds) from which an incremental run copies: the earliest instant that the
// local wall-clock cut-off `since` can stand for. When the start of the run that wrote it was
// recorded, the UTC offset of that moment is used, so a later change of time zone or clock
// shift does not move it; otherwise the machine's current zone is used, taking the earlier
// reading in the autumn fold and the earlier plausible one in the spring gap.
std::int64_t CutoffInstant(int t_id, const fw::Date &since);
// Records the start of a run of task t_id (its wall-clock time and UTC offset) beside the task
// database and returns that instant (Unix seconds); CopyFileorFolder calls it first.
std::int64_t RecordRunStart(int t_id);

// A cut-off holds only for the copy it was taken against: the destination that the run which
// stored it wrote to. Each destination folder of an incremental run carries a mark of its own (a
// small file, kDestinationMarkName), and a successful run records the mark with its start. Two
// drives used in turn under one mount point, or a share and the bare folder it is mounted on, have
// different marks; the same drive mounted again keeps its own.
inline constexpr const char *kDestinationMarkName = ".backup_utility-destination";
// What an incremental run goes by on the destination with the mark `destination` ("" for one
// without a mark), given the task's cut-off `since`.
struct CutoffChoice
{
    enum class Kind {
        Kept,    // the cut-off's run wrote to this destination (or it is not known where it wrote)
        Earlier, // it wrote to another one: the start of the last successful run to this one
        None,    // it wrote to another one and no run is known to have written to this one
    } kind;
    std::int64_t instant; // Kept, Earlier: the instant (Unix seconds)
    fw::Date earlier;     // Earlier: that start as a local reading
};
CutoffChoice CutoffFor(int t_id, const fw::Date &since, const std::string &destination);
// The mark of the destination the run of t_id that this process started last writes to.
void NoteRunDestination(int t_id, const std::string &mark);
// The run of t_id that this process started last has succeeded: its start becomes the cut-off of
// its destination (the worker calls it for a successful run).
void RecordRunSucceeded(int t_id);

// What the copy engine's pauses added up to since the last reset: the time asked for (on the
// framework clock, scaled) and the time actually spent asleep.
struct PauseTotals
{
    double requestedMs = 0;
    double sleptMs = 0;
    long long blockPauses = 0;
    long long filePauses = 0;
    // Not a pause: the time the durability steps took (the flush of the destination at the end
    // of a run and the flush of each copy that replaces an older one).
    double flushMs = 0;
};
PauseTotals &Pauses();

} // namespace backup
