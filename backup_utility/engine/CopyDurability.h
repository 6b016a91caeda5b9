#pragma once
// Making what a run wrote durable: the file systems it wrote to, and their flush before the run
// counts as done.
#include "fw/folderitem.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace backup {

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

// Makes what a run wrote durable before the run counts as done: one flush of the destination's
// file system and of every other file system in `written` (a disk mounted inside the
// destination). The flushes run off the main thread while the worker waits, so the window stays
// live. On failure logs one line per file system for task t_id and returns False.
bool FlushDestination(const fw::FolderItem &dst, int t_id, const WrittenFileSystems &written);
// For tests: replaces the file-system flush (called with an open folder, on a thread of its own
// that is not the main thread; 0 or -1 with errno).
void SetFlushForTesting(std::function<int(int fd)> flush);

} // namespace backup
