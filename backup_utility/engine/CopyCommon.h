#pragma once
// What the parts of the copy engine share: open descriptors, the two ends of a step (the source
// entry and the place of its copy), the run's walk, the pauses and counts, and the log lines
// that more than one step writes.
#include "CopyCutoff.h"
#include "CopyEngine.h"

#include <cstdint>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace backup {

class BackupHost;

namespace detail {

// An open file descriptor, closed with its owner (also when a kill unwinds the worker).
class Fd
{
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_{fd} {}
    Fd(Fd &&o) noexcept : fd_{std::exchange(o.fd_, -1)} {}
    Fd &operator=(Fd &&o) noexcept
    {
        std::swap(fd_, o.fd_);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

using FileId = std::pair<dev_t, ino_t>;
inline FileId idOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

// A path that reaches an open file or folder without going through its (possibly long) path:
// the plug-in streams and the catalog fetch take paths.
std::string fdPath(int fd);
// The folder `name` inside the open folder dirFd, never through a link; empty with errno.
Fd openFolderAt(int dirFd, const std::string &name);
// The folder a path names, following links in the path given by the user; empty with errno.
Fd openPathFolder(const std::string &path);
// A listing of the open folder from its start (null with errno), to be closed with closedir.
DIR *openListing(int dirFd);

// An entry of a listed folder: its name and the kind the listing gives (DT_UNKNOWN when the file
// system does not say).
struct Entry
{
    std::string name;
    unsigned char type;
    bool operator<(const Entry &o) const { return name < o.name; }
};

// The source of a step: the entry `name` of the open folder `folder`, `path` naming it in log
// lines.
struct Source
{
    int folder;
    std::string name;
    std::string path;
};

// A source file or folder while a step has it open: its descriptor, its status as opened, and
// its path for log lines.
struct Opened
{
    int fd;
    const struct stat &st;
    const std::string &path;
};

class ListedNames;

// Where a step's copy goes: the entry `name` of the open destination folder `folder`, `path`
// naming it in log lines. folderWritable: the walk found the folder writeable when it entered
// it. listed: the names that folder lists, when the walk keeps them (null: read when needed).
struct Target
{
    int folder;
    std::string name;
    std::string path;
    bool folderWritable = false;
    ListedNames *listed = nullptr;
};

// The folder part of an entry's path in log lines.
std::string folderOf(const std::string &path);

// One run's walk through its source: the task, the cut-off, the file systems it wrote to, and the
// folders it never enters: the destination folder and the copy it makes there (a bind mount of the
// destination inside the source would otherwise be copied into itself).
struct Walk
{
    BackupHost &host;
    int t_id;
    // None in a full run, and beneath a folder or link that was moved into place since the cut-off.
    std::optional<Cutoff> since;
    WrittenFileSystems &written;
    std::vector<FileId> avoid;
    // The file systems written to that were found to keep permissions or not (chmod is not
    // supported there, or refused for copies this user owns), and whether the run has said that
    // one keeps none.
    std::vector<std::pair<dev_t, bool>> keepModes{};
    bool noModesSaid = false;

    bool avoided(const struct stat &st) const;
    // True when the file system `device` was found to keep no permissions.
    bool keepsNoModes(dev_t device) const;
};

// True when what chmod answered (err) for the copy `copy` (open as fd, or -1) shows that its file
// system keeps no permissions: it does not support chmod, or refuses it for a copy this user owns
// (any copy, for root) that is not made immutable, or refuses it for another user's copy while an
// entry made new in the folder dirFd does not show this user as its owner with the mode it was
// given. Notes the file system in the walk and, the first time in a run, logs one line (folder:
// the path of the copy's folder). A destination that keeps no permissions gives its copies the
// permissions it likes: they are not reported.
bool keepsNoModes(Walk &w, int dirFd, const struct stat &copy, int fd, int err, const std::string &folder);

// A new name of the temporary-name form (IsTempName), drawn at random.
std::string RandomTempName();

// Result of a file step besides those of copy_large: the entry is no regular file when its turn
// comes (it was replaced by a folder, a link or a special file after its folder was listed).
// Nothing is logged or counted for it yet: the caller takes it as what it is now.
inline constexpr double kNotAFile = -3;

// The pause after a block (wakeEarly False) or after a file (True). True when it gave way to the
// program's other work (the worker's sleep does); the caller then need not give way once more.
bool pause(int ms, bool wakeEarly);
// Counts a step's result in the log module: copied, failed or skipped.
void count(double result);

// Runs a blocking call on the descriptor fd (a flush to disk, which can take seconds on a slow
// disk or a network share) off the program's main thread, so that the window and its Stop button
// stay live meanwhile; the worker waits. The result, with the errno of a failure.
std::pair<int, int> callOffMainThread(int fd, std::function<int(int)> call);

// ---- log lines that several steps write; each returns the step's result ----

const char *kindOf(mode_t mode);
double writeFailed(const std::string &out, int code, int t_id);
double readFailed(const std::string &src, int code, int t_id);
// Where the copy would go stands the source file itself (reached through a link or a mount).
double sourceItself(const std::string &out, int t_id);
// An entry that was listed and is gone when its turn comes (a cache, an editor's swap file, a
// finished download): nothing to copy, and no failure of the run.
double vanished(const char *kind, const std::string &path, int t_id);
// A source file that cannot be looked at or opened: gone (skipped) or a read error (failed).
double sourceFailed(const std::string &path, int err, int t_id);
double specialSkipped(int t_id, const std::string &path);
// An entry of another kind stands where the copy goes. It may be the user's: it stays as it is.
double inTheWay(const std::string &outPath, mode_t have, const char *sourceKind, int t_id);
// True (logged) when the name's extension is excluded.
bool excluded(const BackupHost &host, const std::string &name, const std::string &srcPath, int t_id);
void folderFailed(int t_id, const std::string &path, int err);
// A destination folder that cannot be made for another cause than its rights (err: its errno).
void createFailed(const std::string &path, int err, int t_id);
void narrowFailed(const char *kind, const std::string &path, int err, int t_id);

} // namespace detail
} // namespace backup
