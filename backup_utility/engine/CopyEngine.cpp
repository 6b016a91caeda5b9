#include "CopyEngine.h"

#include "BackupHost.h"
#include "CopyModes.h"
#include "Log_Module.h"
#include "PluginRoutines.h"
#include "TaskDatabase.h"

#include "fw/core.h"
#include "fw/text.h"
#include "fw/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace backup {
namespace {

constexpr std::int64_t kSeconds1904To1970 = 2082844800;
constexpr const char *kTempPrefix = ".~backup-";
constexpr const char *kTempSuffix = ".part";
constexpr std::size_t kTempHexDigits = 16;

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
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

using FileId = std::pair<dev_t, ino_t>;

FileId idOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

// A path that reaches an open file or folder without going through its (possibly long) path:
// the plug-in streams and the catalog fetch take paths.
std::string fdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

Fd openFolderAt(int dirFd, const std::string &name)
{
    return Fd{::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
}

// True when the folder open as fd, or one of its parents up to the root, is `target`. The walk
// goes up by "..", which also leaves a mount, so a bind mount or a linked path is seen through.
bool isSelfOrInside(int fd, const FileId &target)
{
    Fd cur{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
    for (int depth = 0; cur && depth < 4096; ++depth) {
        struct stat st
        {
        };
        if (::fstat(cur.get(), &st) != 0)
            return false;
        if (idOf(st) == target)
            return true;
        Fd up{::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        struct stat upSt
        {
        };
        if (!up || ::fstat(up.get(), &upSt) != 0 || idOf(upSt) == idOf(st))
            return false; // the root, or a parent that cannot be reached
        cur = std::move(up);
    }
    return false;
}

// Random bytes for temporary names, fetched from the kernel a page at a time.
std::size_t takeRandom(unsigned char *out, std::size_t count)
{
    static unsigned char pool[4096];
    static std::size_t left = 0;
    if (left < count) {
        left = 0;
        while (left < sizeof pool) {
            const ssize_t n = ::getrandom(pool + left, sizeof pool - left, 0);
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0)
                left += static_cast<std::size_t>(n);
        }
        if (left < count)
            return 0;
    }
    left -= count;
    std::copy_n(pool + left, count, out);
    std::fill_n(pool + left, count, 0); // each byte serves one name
    return count;
}

std::string randomTempName()
{
    unsigned char bytes[kTempHexDigits / 2];
    const std::size_t got = takeRandom(bytes, sizeof bytes);
    if (got < sizeof bytes) { // no random source: still different between processes and calls
        static unsigned long long counter = 0;
        const unsigned long long mix =
            (static_cast<unsigned long long>(::getpid()) << 40) ^ static_cast<unsigned long long>(++counter) ^
            static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    std::string name = kTempPrefix;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + kTempSuffix;
}

// Makes a new entry under a fresh temporary name in dirFd with make(name), which fails with
// EEXIST when the name is taken; the name is never one that exists already. -1 with errno.
template <class Make> int makeTemp(int dirFd, std::string &name, Make make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = randomTempName();
        const int r = make(dirFd, name.c_str());
        if (r >= 0 || errno != EEXIST)
            return r;
    }
    errno = EEXIST;
    return -1;
}

// Removes the entry written under a temporary name unless it was renamed into place; runs also
// when the worker is killed during the copy.
class TempEntry
{
  public:
    TempEntry(int dirFd, std::string name) : dirFd_{dirFd}, name_{std::move(name)} {}
    ~TempEntry()
    {
        if (!kept_)
            ::unlinkat(dirFd_, name_.c_str(), 0);
    }
    TempEntry(const TempEntry &) = delete;
    TempEntry &operator=(const TempEntry &) = delete;
    const std::string &name() const { return name_; }
    void keep() { kept_ = true; }

  private:
    int dirFd_;
    std::string name_;
    bool kept_ = false;
};

// A listing of the open folder from its start. A copy of the handle is enough (reopening "."
// would also need search permission, and a folder that can be read but not searched still
// names its entries, each then reported on its own).
DIR *openListing(int dirFd)
{
    Fd copy{::fcntl(dirFd, F_DUPFD_CLOEXEC, 0)};
    DIR *dir = copy ? ::fdopendir(copy.get()) : nullptr;
    if (dir != nullptr) {
        copy.release(); // the DIR owns it now
        ::rewinddir(dir);
    }
    return dir;
}

// Removes the leftovers of killed runs from a destination folder: entries of the temporary-name
// form that are not folders. A file that another copy holds locked is being written right now
// and stays. Links are removed as links, never followed.
void removeLeftovers(int dirFd)
{
    DIR *dir = openListing(dirFd);
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir)) {
        if (IsTempName(e->d_name))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const auto &name : names) {
        struct stat st
        {
        };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (S_ISREG(st.st_mode)) {
            Fd f{::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
            if (f && ::flock(f.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                continue;
        }
        ::unlinkat(dirFd, name.c_str(), 0);
    }
}

// An entry of a listed folder: its name and the kind the listing gives (DT_UNKNOWN when the file
// system does not say).
struct Entry
{
    std::string name;
    unsigned char type;
    bool operator<(const Entry &o) const { return name < o.name; }
};

// The entries of a folder, sorted by name; empty with errno set when it cannot be listed.
std::optional<std::vector<Entry>> listFolder(int dirFd)
{
    DIR *dir = openListing(dirFd);
    if (dir == nullptr)
        return std::nullopt;
    std::vector<Entry> names;
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back({std::move(name), e->d_type});
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- wall clock and instants (the zone as the C library has it now) ----

std::int64_t utcOffsetAt(std::int64_t unixTime)
{
    const auto t = static_cast<time_t>(unixTime);
    struct tm tm
    {
    };
    return ::localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

// The instants whose local reading is `wall` (seconds since 1904, local): one normally, two in
// the autumn fold, none in the spring gap; `all` gets every instant the nearby offsets give.
std::vector<std::int64_t> readingsOf(std::int64_t wall, std::vector<std::int64_t> *all = nullptr)
{
    const std::int64_t asUtc = wall - kSeconds1904To1970;
    std::vector<std::int64_t> offsets;
    for (int hours : {-26, -15, -7, 0, 7, 15, 26}) {
        const std::int64_t off = utcOffsetAt(asUtc + hours * 3600LL);
        if (std::find(offsets.begin(), offsets.end(), off) == offsets.end())
            offsets.push_back(off);
    }
    std::vector<std::int64_t> valid;
    for (std::int64_t off : offsets) {
        const std::int64_t t = asUtc - off;
        if (all)
            all->push_back(t);
        if (utcOffsetAt(t) == off)
            valid.push_back(t);
    }
    return valid;
}

std::int64_t earliestInstant(std::int64_t wall)
{
    std::vector<std::int64_t> all;
    const auto valid = readingsOf(wall, &all);
    const auto &from = valid.empty() ? all : valid;
    return *std::min_element(from.begin(), from.end());
}

std::int64_t latestInstant(std::int64_t wall)
{
    std::vector<std::int64_t> all;
    const auto valid = readingsOf(wall, &all);
    const auto &from = valid.empty() ? all : valid;
    return *std::max_element(from.begin(), from.end());
}

// Starts of runs, beside the task database: "t_id wall-clock-seconds utc-offset" per line.
std::string runRecordPath()
{
    const fw::FolderItem db = DatabaseItem(DatabaseName());
    return db.IsValid() ? db.Parent().ShellPath() + "/backup_utility.runs" : std::string{};
}

struct RunStart
{
    long long task;
    std::int64_t wall;
    std::int64_t offset;
};

std::vector<RunStart> readRunStarts(const std::string &path)
{
    std::vector<RunStart> out;
    std::ifstream in(path);
    RunStart r{};
    while (in >> r.task >> r.wall >> r.offset)
        out.push_back(r);
    return out;
}

// How many starts of each task are kept: the cut-off is the start of the last successful run,
// and the runs that failed after it are recorded too.
constexpr int kRunStartsKept = 32;

std::function<int(int)> &flushHook()
{
    static std::function<int(int)> hook;
    return hook;
}

// One run's walk through its source: the task, the cut-off, the file systems it wrote to, and the
// folders it never enters: the destination folder and the copy it makes there (a bind mount of the
// destination inside the source would otherwise be copied into itself).
struct Walk
{
    BackupHost &host;
    int t_id;
    // Files changed before this instant (Unix seconds; the cut-off less kClockMarginSeconds, for a
    // cut-off stored by a clock that ran ahead of the one stamping files) count as unchanged.
    std::optional<std::int64_t> cutoff;
    WrittenFileSystems &written;
    std::vector<FileId> avoid;

    bool avoided(const struct stat &st) const { return std::find(avoid.begin(), avoid.end(), idOf(st)) != avoid.end(); }
};

// True when the pause gave way to the program's other work (the worker's sleep does); the
// caller then need not give way once more.
bool pause(int ms, bool wakeEarly)
{
    PauseTotals &totals = Pauses();
    totals.requestedMs += ms * fw::ClockScale();
    (wakeEarly ? totals.filePauses : totals.blockPauses) += 1;
    fw::Thread *worker = fw::CurrentThread();
    if (worker == nullptr)
        return false; // called outside a thread (tools and tests): nothing to give way to
    const auto start = std::chrono::steady_clock::now();
    worker->Sleep(ms, wakeEarly);
    totals.sleptMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void count(double r)
{
    if (r >= 0)
        Log_Module::add_count(true, r, false);
    else if (r == kCopyFailed)
        Log_Module::add_count(false, 0, false);
    else
        Log_Module::add_count(false, 0, true);
}

double specialSkipped(int t_id, const std::string &path)
{
    Log_Module::add_log("Source file[" + path + "] is not a regular file, skipped", 0, t_id);
    return kCopySkipped;
}

void skipSpecial(int t_id, const std::string &path)
{
    count(specialSkipped(t_id, path));
}

// Result of the copy of a file besides those of copy_large: the entry is no regular file when its
// turn comes (it was replaced by a folder, a link or a special file after its folder was listed).
// Nothing is logged or counted for it yet: the caller takes it as what it is now.
constexpr double kNotAFile = -3;

void folderFailed(int t_id, const std::string &path, int err)
{
    Log_Module::add_log("Source folder[" + path + "] read error, error code=" + std::to_string(err), -1, t_id);
    Log_Module::add_count(false, 0, false);
}

// The block the two streams of a file share. One block serves every file of every run: making
// and zero-filling 1 MiB for each small file cost more than copying the file itself. The worker
// copies one file at a time, and a reader fills the block before its writer takes from it.
const SharedBlock &blockForFiles()
{
    static const SharedBlock *block = new SharedBlock{kBlockSize}; // kept until the process ends
    return *block;
}

double writeFailed(const std::string &out, int code, int t_id)
{
    Log_Module::add_log("Output file[" + out + "] write error, error code=" + std::to_string(code), -1, t_id);
    return kCopyFailed;
}

// Where the copy would go stands the source file itself (reached through a link or a mount).
double sourceItself(const std::string &out, int t_id)
{
    Log_Module::add_log("Output file[" + out + "] is the source file itself, not copied", -1, t_id);
    return kCopyFailed;
}

double readFailed(const std::string &src, int code, int t_id)
{
    Log_Module::add_log("Source file[" + src + "] read error, error code=" + std::to_string(code), -1, t_id);
    return kCopyFailed;
}

// An entry that was listed and is gone when its turn comes (a cache, an editor's swap file, a
// finished download): nothing to copy, and no failure of the run.
double vanished(const char *kind, const std::string &path, int t_id)
{
    Log_Module::add_log(std::string{"Source "} + kind + "[" + path + "] no longer exists, nothing copied", 0, t_id);
    return kCopySkipped;
}

// A source file that cannot be looked at or opened: gone (skipped) or a read error (failed).
double sourceFailed(const std::string &path, int err, int t_id)
{
    return err == ENOENT ? vanished("file", path, t_id) : readFailed(path, -err, t_id);
}

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISREG(mode))
        return "file";
    if (S_ISLNK(mode))
        return "link";
    return "special file";
}

// An entry of another kind stands where the copy goes. It may be the user's: it stays as it is.
double inTheWay(const std::string &outPath, mode_t have, const char *sourceKind, int t_id)
{
    Log_Module::add_log("Output item[" + outPath + "] is a " + kindOf(have) + ", the source is a " + sourceKind +
                            ": not replaced",
                        -1, t_id);
    return kCopyFailed;
}

// Narrows the existing copy `name` of dirFd (copy: its status as looked at) to the bits that its
// source allows. The entry is changed only when it is still the one that was looked at (never
// through a link). False with errno when it cannot be narrowed.
bool narrowInPlace(int dirFd, const std::string &name, const struct stat &copy, const CopyModes &modes)
{
    const Fd entry{::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat now
    {
    };
    if (!entry || ::fstat(entry.get(), &now) != 0)
        return false;
    if (idOf(now) != idOf(copy) || (now.st_mode & S_IFMT) != (copy.st_mode & S_IFMT)) {
        errno = ESTALE;
        return false;
    }
    // A descriptor opened only to name the file takes no fchmod; its /proc entry leads to that
    // very file.
    return ::chmod(fdPath(entry.get()).c_str(), modes.Narrowed(now.st_mode)) == 0;
}

void narrowFailed(const char *kind, const std::string &path, int err, int t_id)
{
    Log_Module::add_log(std::string{"Output "} + kind + "[" + path +
                            "] is more open than its source and cannot be narrowed, error code=" + std::to_string(-err),
                        -1, t_id);
}

// Runs a blocking call on the descriptor fd (a flush to disk, which can take seconds on a slow
// disk or a network share) off the program's main thread, so that the window and its Stop button
// stay live meanwhile; the worker waits. The call works on a descriptor of its own: when the
// worker is killed meanwhile, the call ends by itself and nothing of the worker is touched.
// The result, with the errno of a failure.
std::pair<int, int> callOffMainThread(int fd, std::function<int(int)> call)
{
    auto own = std::make_shared<Fd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!*own)
        return {-1, errno};
    auto result = std::make_shared<std::pair<int, int>>(-1, 0);
    const auto start = std::chrono::steady_clock::now();
    fw::RunOffMainThread([own, call = std::move(call), result] {
        const int rc = call(own->get());
        *result = {rc, rc == 0 ? 0 : errno};
    });
    Pauses().flushMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return *result;
}

double excluded(BackupHost &host, const std::string &name, const std::string &srcPath, int t_id)
{
    if (!is_in_ext_list(host, get_ext(name)))
        return 0;
    Log_Module::add_log("Source file[" + srcPath + "] in excluded extensions list, skipped", 0, t_id);
    return kCopySkipped;
}

// Whether the copy may be made: a copy is written under a name of its own and takes the place of
// an older one by a rename, which needs a writeable folder; the older copy itself is never
// written. So a copy that is read-only (as is the copy of a read-only source) is replaced like any
// other. False (logged) when not.
// folderWritable: the walk has found the folder writeable when it entered it.
bool mayWrite(int dstFd, const std::string &outPath, int t_id, bool folderWritable = false)
{
    const bool ok = folderWritable || ::faccessat(dstFd, ".", W_OK | X_OK, 0) == 0;
    if (!ok)
        Log_Module::add_log("Output file[" + outPath + "] permission error", -1, t_id);
    return ok;
}

// Copies the data of the open file `in` (srcSt its status) into the open file `out`, block by
// block, showing the file and its progress: the bytes copied, or kCopyFailed (logged).
double copyData(BackupHost &host, int in, const struct stat &srcSt, const std::string &srcPath, int out,
                const std::string &outPath, int t_id)
{
    const SharedBlock &block = blockForFiles();
    BigFileIO writer{fw::FolderItem{fdPath(out)}, true, block};
    if (writer.LastError() != 0)
        return writeFailed(outPath, writer.LastError(), t_id);
    BigFileIO reader{fw::FolderItem{fdPath(in)}, false, block};
    if (reader.LastError() != 0) {
        const int code = reader.LastError();
        writer.Close();
        return readFailed(srcPath, code, t_id);
    }

    host.SetCurrentFile(srcPath + "    last modified:" + DateTimeText(fw::Date::FromUnix(srcSt.st_mtime)));
    host.SetFileProgress(0, 100);

    double total = 0;
    while (!reader.EOF()) {
        const int n = reader.ReadBlock();
        if (n <= 0 || reader.LastError() != 0)
            return readFailed(srcPath, reader.LastError() != 0 ? reader.LastError() : -1, t_id);
        total += n;
        writer.WriteBlock(n);
        if (writer.LastError() != 0)
            return writeFailed(outPath, writer.LastError(), t_id);
        // The length the file had when it was opened: asking the stream costs a call into the
        // kernel per block, and a file that grows meanwhile is copied as far as it is read.
        const double length = static_cast<double>(srcSt.st_size);
        host.SetFileProgress(length > 0 ? static_cast<int>(total * 100 / length) : 100, 100);
        if (!pause(kBlockPauseMs, false))
            fw::YieldToNext();
    }
    // The copy was written into a file of its own made new, and every block checked: it ends
    // where the source ends, and an older, longer copy goes as a whole with the rename.
    reader.Close();
    writer.Close();
    if (writer.LastError() != 0)
        return writeFailed(outPath, writer.LastError(), t_id);
    return total;
}

// Gives the temporary file tempName of dstFd (tempSt its status) the copy's name. Whoever may
// write to the destination folder can rename the temporary file away during the copy and put
// something else (a link) in its place: only the file written here takes the copy's name. Looked
// at again after the rename, which such a swap may have raced. False (logged) when not installed.
bool install(int dstFd, TempEntry &temp, const struct stat &tempSt, const std::string &name, const std::string &outPath,
             int t_id)
{
    auto stillOurs = [&](const std::string &entry) {
        struct stat now
        {
        };
        return ::fstatat(dstFd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && idOf(now) == idOf(tempSt);
    };
    const std::string swapped =
        "Output file[" + outPath + "] not copied: its temporary file was replaced by another entry during the copy";
    if (!stillOurs(temp.name())) {
        Log_Module::add_log(swapped, -1, t_id);
        return false;
    }
    if (::renameat(dstFd, temp.name().c_str(), dstFd, name.c_str()) != 0) {
        writeFailed(outPath, -errno, t_id);
        return false;
    }
    temp.keep();
    if (!stillOurs(name)) {
        Log_Module::add_log(swapped, -1, t_id);
        return false;
    }
    return true;
}

// Writes a new copy of the open regular file `in` (srcSt its status) into the folder dstFd and
// gives it the name `name`; replacing: an older copy has that name.
double writeCopy(BackupHost &host, int in, const struct stat &srcSt, const std::string &srcPath, int dstFd,
                 const std::string &name, const std::string &outPath, bool replacing, int t_id)
{
    // The new copy is written beside the old one under a name nobody can know beforehand, made
    // new here (never an entry that was there before, never through a link), and takes its real
    // name only when it is whole. It is made with the source's permission bits under the umask,
    // as cp makes a copy, so it is never more open than its source.
    const CopyModes modes{srcSt.st_mode};
    std::string tempName;
    Fd temp{makeTemp(dstFd, tempName, [&](int dir, const char *n) {
        return ::openat(dir, n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modes.New());
    })};
    if (!temp)
        return writeFailed(outPath, -errno, t_id);
    TempEntry guard{dstFd, tempName};
    struct stat tempSt
    {
    };
    if (::fstat(temp.get(), &tempSt) != 0)
        return writeFailed(outPath, -errno, t_id);
    ::flock(temp.get(), LOCK_EX | LOCK_NB); // tells a sweep of another run that it is in use
    // The stream opens the file again (by its /proc entry), which asks for the owner's read and
    // write rights: the copy of a read-only source has them until it is whole.
    const mode_t finalMode = tempSt.st_mode & kPermissionBits;
    const mode_t during = CopyModes::WhileWritten(finalMode);
    const bool widened = during != finalMode && ::fchmod(temp.get(), during) == 0;

    const double total = copyData(host, in, srcSt, srcPath, temp.get(), outPath, t_id);
    if (total < 0)
        return total;
    if (widened && ::fchmod(temp.get(), finalMode) != 0)
        return writeFailed(outPath, -errno, t_id);
    // A copy that replaces an older one is on disk before it takes its name: after a power loss
    // the name holds the old copy or the whole new one, never an empty file.
    if (replacing) {
        const auto [rc, err] = callOffMainThread(temp.get(), [](int fd) { return ::fdatasync(fd); });
        if (rc != 0)
            return writeFailed(outPath, -err, t_id);
    }
    if (!install(dstFd, guard, tempSt, name, outPath, t_id))
        return kCopyFailed;
    host.SetFileProgress(100, 100);
    return total;
}

// Makes a new copy of the regular file `name` of srcFd in dstFd as copyName, in place of the entry
// `out` found there (null when there is none). kNotAFile, with the entry's status in `found`, when
// the source is of another kind by now.
double replaceCopy(Walk &w, int srcFd, const std::string &name, const std::string &srcPath, int dstFd,
                   const std::string &copyName, const std::string &outPath, const struct stat *out, struct stat &found,
                   bool folderWritable)
{
    if (out != nullptr && S_ISDIR(out->st_mode)) {
        // The source may have become a folder itself since its folder was listed.
        if (::fstatat(srcFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(found.st_mode))
            return kNotAFile;
        return inTheWay(outPath, out->st_mode, "file", w.t_id);
    }
    if (!mayWrite(dstFd, outPath, w.t_id, folderWritable))
        return kCopyFailed;
    // The source is opened once, without following a link, and everything after reads that
    // very file.
    const Fd in{::openat(srcFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!in) {
        // A link (never followed) or a socket cannot be opened as a file.
        const int err = errno;
        if (err != ENOENT && ::fstatat(srcFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(found.st_mode))
            return kNotAFile;
        return sourceFailed(srcPath, err, w.t_id);
    }
    if (::fstat(in.get(), &found) != 0)
        return readFailed(srcPath, -errno, w.t_id);
    if (!S_ISREG(found.st_mode))
        return kNotAFile;
    if (out != nullptr && idOf(*out) == idOf(found)) {
        return sourceItself(outPath, w.t_id);
    }
    return writeCopy(w.host, in.get(), found, srcPath, dstFd, copyName, outPath, out != nullptr, w.t_id);
}

// Copies the regular file `name` of the folder srcFd into the folder dstFd as copyName (its own
// name, but for a file that a link named as the task's source leads to), which also decides
// whether it is excluded. folderWritable: dstFd was found writeable when the walk entered it.
// kNotAFile, with the entry's status in `found`, when it is of another kind by now.
double copyFileAt(Walk &w, int srcFd, const std::string &name, const std::string &srcPath, int dstFd,
                  const std::string &dstPath, const std::string &copyName, struct stat &found,
                  bool folderWritable = false)
{
    if (excluded(w.host, copyName, srcPath, w.t_id) == kCopySkipped)
        return kCopySkipped;
    bool unchanged = false;
    if (w.cutoff) {
        FolderItemInfo info{fw::FolderItem{fdPath(srcFd) + "/" + name}, kAllDatesHint};
        const auto modified = info.ContentModificationDate();
        if (!modified) { // the file is gone or its dates cannot be read: not a file without change
            if (::fstatat(srcFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
                return sourceFailed(srcPath, errno, w.t_id);
            // A link that leads nowhere has no date either.
            return S_ISREG(found.st_mode) ? readFailed(srcPath, -1, w.t_id) : kNotAFile;
        }
        unchanged = latestInstant(modified->TotalSeconds()) < *w.cutoff;
    }
    const std::string outPath = dstPath + "/" + copyName;
    struct stat outSt
    {
    };
    const bool outExists = ::fstatat(dstFd, copyName.c_str(), &outSt, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a regular file is a copy of a regular file: a link or anything else under its name
    // (planted, or left by a source of another kind) is replaced by a real copy.
    int narrowError = 0;
    if (outExists && S_ISREG(outSt.st_mode) && unchanged) {
        if (::fstatat(srcFd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
            return sourceFailed(srcPath, errno, w.t_id);
        if (!S_ISREG(found.st_mode)) // the date was that of a link's target
            return kNotAFile;
        const CopyModes modes{found.st_mode};
        auto step = modes.ForUnchangedFile(outSt.st_mode, false);
        if (step == CopyModes::FileStep::Narrow && !narrowInPlace(dstFd, copyName, outSt, modes)) {
            narrowError = errno;
            step = modes.ForUnchangedFile(outSt.st_mode, true);
        }
        if (step != CopyModes::FileStep::Replace) {
            Log_Module::add_log("Source file[" + srcPath + "] no change, skipped", 0, w.t_id);
            return kCopySkipped;
        }
    }
    const double r = replaceCopy(w, srcFd, name, srcPath, dstFd, copyName, outPath, outExists ? &outSt : nullptr, found,
                                 folderWritable);
    // The copy that could be neither narrowed nor replaced stays more open than its source.
    if (r == kCopyFailed && narrowError != 0)
        narrowFailed("file", outPath, narrowError, w.t_id);
    return r;
}

// Makes the symbolic link `name` of srcFd again in dstFd, with the same target; the link is
// never followed. An equal link already there is kept.
double copyLinkAt(BackupHost &host, int srcFd, const std::string &name, const std::string &srcPath, int dstFd,
                  const std::string &dstPath, int t_id)
{
    if (excluded(host, name, srcPath, t_id) == kCopySkipped)
        return kCopySkipped;
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(srcFd, name.c_str(), target.data(), target.size());
        if (n < 0)
            return sourceFailed(srcPath, errno, t_id);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 4);
    }
    const std::string outPath = dstPath + "/" + name;
    struct stat outSt
    {
    };
    const bool outExists = ::fstatat(dstFd, name.c_str(), &outSt, AT_SYMLINK_NOFOLLOW) == 0;
    if (outExists && S_ISLNK(outSt.st_mode)) {
        std::string have(target.size() + 1, '\0');
        const ssize_t n = ::readlinkat(dstFd, name.c_str(), have.data(), have.size());
        if (n >= 0 && static_cast<std::size_t>(n) == target.size() && have.compare(0, target.size(), target) == 0)
            return 0;
    }
    if (outExists && S_ISDIR(outSt.st_mode))
        return inTheWay(outPath, outSt.st_mode, "link", t_id);
    if (!mayWrite(dstFd, outPath, t_id))
        return kCopyFailed;
    std::string tempName;
    if (makeTemp(dstFd, tempName, [&](int dir, const char *n) { return ::symlinkat(target.c_str(), dir, n); }) != 0)
        return writeFailed(outPath, -errno, t_id);
    TempEntry guard{dstFd, tempName};
    if (::renameat(dstFd, tempName.c_str(), dstFd, name.c_str()) != 0)
        return writeFailed(outPath, -errno, t_id);
    guard.keep();
    return 0;
}

// The destination folder of a source folder, open; or the kind of entry that stands in its place.
struct DestinationFolder
{
    Fd fd;
    bool made = false;   // made by this run
    mode_t inTheWay = 0; // the mode of the entry of another kind that is there instead
};

// Opens the destination folder `name` inside dstFd, making it with the permission bits
// `permissions` (under the umask) when missing. A link that stands where a copy's folder goes is
// replaced by a folder; any other entry there may be the user's and is left as it is.
DestinationFolder openOrMakeFolder(int dstFd, const std::string &name, mode_t permissions)
{
    DestinationFolder out;
    out.made = ::mkdirat(dstFd, name.c_str(), permissions) == 0; // an existing folder is used as it is
    out.fd = openFolderAt(dstFd, name);
    if (out.fd)
        return out;
    struct stat st
    {
    };
    if (::fstatat(dstFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return out;
    if (S_ISLNK(st.st_mode)) {
        if (::unlinkat(dstFd, name.c_str(), 0) == 0) {
            out.made = ::mkdirat(dstFd, name.c_str(), permissions) == 0;
            out.fd = openFolderAt(dstFd, name);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        out.inTheWay = st.st_mode;
    }
    return out;
}

// Gives a destination folder its final mode when the walk leaves it, also when a kill unwinds the
// worker: a folder is filled with the owner's rights and takes the source's when its content is in.
class FinalMode
{
  public:
    FinalMode(int fd, mode_t mode, bool pending) : fd_{fd}, mode_{mode}, pending_{pending} {}
    ~FinalMode()
    {
        if (pending_)
            ::fchmod(fd_, mode_);
    }
    FinalMode(const FinalMode &) = delete;
    FinalMode &operator=(const FinalMode &) = delete;

  private:
    int fd_;
    mode_t mode_;
    bool pending_;
};

void refuseFolder(const std::string &path, int t_id)
{
    Log_Module::add_count(false, 0, false);
    Log_Module::add_log("Output folder[" + path + "] write permission error", -1, t_id);
}

void copyFolder(Walk &w, int srcFd, const struct stat &srcSt, const std::string &srcPath, int dstFd,
                const std::string &dstPath, const std::string &name, bool top);

// Copies the entry `name` of the source folder srcFd (path: its path) into the folder d (dPath);
// st is its status, or only its kind for a file the listing names as such. An entry is taken as
// what it is when its turn comes: a file replaced by a folder, a link or a special file after its
// folder was listed is walked, made again or skipped as such. True when it gave way to the
// program's other work (the pause after a file does).
bool copyEntry(Walk &w, int srcFd, const std::string &name, const std::string &path, const struct stat &st, int d,
               const std::string &dPath)
{
    if (S_ISDIR(st.st_mode)) {
        struct stat subSt
        {
        };
        if (w.avoided(st)) {
            Log_Module::add_log("Source folder[" + path + "] is the backup destination, skipped", 0, w.t_id);
        } else if (Fd sub = openFolderAt(srcFd, name); !sub || ::fstat(sub.get(), &subSt) != 0) {
            const int err = errno;
            if (err == ENOENT)
                count(vanished("folder", path, w.t_id));
            else
                folderFailed(w.t_id, path, -err);
        } else {
            copyFolder(w, sub.get(), subSt, path, d, dPath, name, false);
        }
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        struct stat found
        {
        };
        const double r = copyFileAt(w, srcFd, name, path, d, dPath, name, found, true);
        if (r == kNotAFile) // found is no regular file: this goes one level deeper at most
            return copyEntry(w, srcFd, name, path, found, d, dPath);
        count(r);
        return pause(kFilePauseMs, true);
    }
    if (S_ISLNK(st.st_mode)) {
        count(copyLinkAt(w.host, srcFd, name, path, d, dPath, w.t_id));
        return pause(kFilePauseMs, true);
    }
    skipSpecial(w.t_id, path);
    return false;
}

// Copies the content of the source folder srcFd into its copy d. The copy's folder is `name` in
// dstFd, made by this run when `made`.
void copyContent(Walk &w, int srcFd, const std::string &srcPath, int d, const std::string &dPath, int dstFd,
                 const std::string &name, bool made)
{
    // One listing per folder: asking the file system again before every item costs a read of
    // the whole folder per file.
    const auto names = listFolder(srcFd);
    if (!names) {
        const int err = errno;
        if (err != ENOENT) {
            folderFailed(w.t_id, srcPath, -err);
            return;
        }
        // Removed after it was opened: its copy, made just now, goes again (only while empty).
        if (made)
            ::unlinkat(dstFd, name.c_str(), AT_REMOVEDIR);
        count(vanished("folder", srcPath, w.t_id));
        return;
    }
    for (const auto &[item, type] : *names) {
        const std::string path = srcPath + "/" + item;
        // A file the listing names as such goes straight to the copy, which opens or examines it
        // by itself (and reports it when it is gone); anything else is looked at first.
        struct stat st
        {
        };
        st.st_mode = S_IFREG;
        bool gaveWay = false;
        if (type != DT_REG && ::fstatat(srcFd, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was listed, or its folder cannot be searched.
            const int err = errno;
            if (err == ENOENT) {
                count(vanished(type == DT_DIR ? "folder" : "file", path, w.t_id));
            } else {
                Log_Module::add_count(false, 0, false);
                readFailed(path, -err, w.t_id);
            }
        } else {
            gaveWay = copyEntry(w, srcFd, item, path, st, d, dPath);
        }
        // One turn for the program's other work per item: the pause after a file is one.
        if (!gaveWay)
            fw::YieldToNext();
    }
}

// Copies the source folder open as srcFd (srcSt its status) into the destination folder dstFd as
// `name`.
void copyFolder(Walk &w, int srcFd, const struct stat &srcSt, const std::string &srcPath, int dstFd,
                const std::string &dstPath, const std::string &name, bool top)
{
    const std::string dPath = dstPath + "/" + name;
    const CopyModes modes{srcSt.st_mode};
    const DestinationFolder dest = openOrMakeFolder(dstFd, name, modes.New());
    if (dest.inTheWay != 0) {
        Log_Module::add_count(false, 0, false);
        inTheWay(dPath, dest.inTheWay, "folder", w.t_id);
        return;
    }
    const Fd &d = dest.fd;
    struct stat dSt
    {
    };
    if (!d || ::fstat(d.get(), &dSt) != 0) {
        refuseFolder(dPath, w.t_id);
        return;
    }
    const auto [during, final] = modes.ForFolder(dSt.st_mode, dest.made, dSt.st_uid == ::geteuid());
    if ((dSt.st_mode & kPermissionBits) != during && ::fchmod(d.get(), during) != 0 && modes.TooOpen(dSt.st_mode)) {
        Log_Module::add_count(false, 0, false);
        narrowFailed("folder", dPath, errno, w.t_id);
    }
    const FinalMode restore{d.get(), final, during != final};
    if (::faccessat(d.get(), ".", W_OK | X_OK, 0) != 0) {
        refuseFolder(dPath, w.t_id);
        return;
    }
    w.written.Note(d.get(), dSt.st_dev, dPath);
    if (top) {
        w.avoid.push_back(idOf(dSt));
        struct stat st
        {
        };
        if (::fstat(dstFd, &st) == 0)
            w.avoid.push_back(idOf(st));
    }
    removeLeftovers(d.get());
    copyContent(w, srcFd, srcPath, d.get(), dPath, dstFd, name, dest.made);
}

// A link named as the task's source that was pointed elsewhere since the cut-off (linkSt: its
// own status; a link is made new to point elsewhere) may lead to files that are older than the
// cut-off and whose copies are those of its old target's files: the run copies every file.
void copyAllWhenRelinked(Walk &w, const std::string &srcPath, const struct stat &linkSt)
{
    if (!w.cutoff || static_cast<std::int64_t>(linkSt.st_mtime) < *w.cutoff)
        return;
    Log_Module::add_log("Source link[" + srcPath + "] was changed since the last backup, every file is copied", 0,
                        w.t_id);
    w.cutoff.reset();
}

// The folder a path names, following links in the path given by the user; empty with errno.
Fd openPathFolder(const std::string &path)
{
    return Fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

// Copies the file `name` of the folder at srcParent into the folder at dst as copyName. link: the
// status of the link named as the task's source that leads to the file (null when the task names
// the file itself); a link that stands where its own copy would go is left as it is.
double copyNamedFile(Walk &w, const std::string &srcParent, const std::string &name, const std::string &srcPath,
                     const std::string &dst, const std::string &copyName, const struct stat *link)
{
    const Fd from = openPathFolder(srcParent);
    if (!from)
        return readFailed(srcPath, -errno, w.t_id);
    const Fd to = openPathFolder(dst);
    if (!to) {
        Log_Module::add_log("Output file of [" + srcPath + "] create error, error code=" + std::to_string(-errno), -1,
                            0);
        return kCopyFailed;
    }
    struct stat toSt
    {
    };
    if (::fstat(to.get(), &toSt) == 0)
        w.written.Note(to.get(), toSt.st_dev, dst);
    removeLeftovers(to.get());
    struct stat found
    {
    };
    if (link != nullptr && ::fstatat(to.get(), copyName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        idOf(found) == idOf(*link))
        return sourceItself(dst + "/" + copyName, w.t_id);
    const double r = copyFileAt(w, from.get(), name, srcPath, to.get(), dst, copyName, found);
    if (r != kNotAFile)
        return r;
    // A file given by itself that is of another kind by now: a special file is skipped as always;
    // a folder or a link, not being what the task names, is not copied.
    if (!S_ISDIR(found.st_mode) && !S_ISLNK(found.st_mode))
        return specialSkipped(w.t_id, srcPath);
    Log_Module::add_log("Source file[" + srcPath + "] is a " + kindOf(found.st_mode) + " now, not copied", -1, w.t_id);
    return kCopyFailed;
}

} // namespace

PauseTotals &Pauses()
{
    static PauseTotals totals;
    return totals;
}

bool IsTempName(const std::string &name)
{
    const std::string prefix = kTempPrefix, suffix = kTempSuffix;
    if (name.size() != prefix.size() + kTempHexDigits + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end() - static_cast<long>(suffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string get_ext(const std::string &name)
{
    const int n = fw::CountFields(name, ".");
    if (n < 2)
        return "";
    return "*." + fw::NthField(name, ".", n);
}

bool is_in_ext_list(const BackupHost &host, const std::string &ext)
{
    if (ext.empty())
        return false;
    const std::string list = fw::ReplaceAll(host.Excludes(), "\n", " ");
    const int lines = fw::CountFields(list, "\r");
    for (int i = 1; i <= lines; ++i) {
        if (fw::StrComp(ext, fw::Trim(fw::NthField(list, "\r", i)), 1) == 0)
            return true;
        fw::YieldToNext();
    }
    return false;
}

std::int64_t RecordRunStart(int t_id)
{
    ::tzset();
    // The offset of the moment itself: in the hour that the change back from summer time
    // repeats, the wall-clock reading alone would name the first of the two instants.
    const std::int64_t started = fw::UnixNow();
    const std::int64_t offset = utcOffsetAt(started);
    const std::int64_t wall = started + offset + kSeconds1904To1970;
    const std::string path = runRecordPath();
    if (path.empty())
        return started;
    std::vector<RunStart> starts = readRunStarts(path);
    starts.push_back({t_id, wall, offset});
    std::vector<RunStart> kept;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        const auto same =
            std::count_if(kept.begin(), kept.end(), [&](const RunStart &r) { return r.task == it->task; });
        if (same < kRunStartsKept)
            kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    std::ostringstream text;
    for (const auto &r : kept)
        text << r.task << ' ' << r.wall << ' ' << r.offset << '\n';
    // Replaced whole, so that a crash leaves the old record or the new one.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return started; // a program folder that cannot be written: cut-offs are read in the current zone
    const std::string bytes = text.str();
    const bool ok =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
    return started;
}

std::int64_t CutoffInstant(int t_id, const fw::Date &since)
{
    ::tzset();
    const std::int64_t wall = since.TotalSeconds();
    // The worker takes the cut-off just before the copy records its start: the start recorded
    // first at or after the cut-off's reading belongs to the same run. Within one reading (the
    // autumn fold) the earlier instant wins.
    constexpr std::int64_t kSameRun = 600;
    std::optional<RunStart> best;
    const std::string path = runRecordPath();
    for (const auto &r : path.empty() ? std::vector<RunStart>{} : readRunStarts(path)) {
        if (r.task != t_id || r.wall < wall || r.wall - wall > kSameRun)
            continue;
        if (!best || r.wall < best->wall || (r.wall == best->wall && r.offset > best->offset))
            best = r;
    }
    if (best)
        return wall - kSeconds1904To1970 - best->offset;
    return earliestInstant(wall);
}

WrittenFileSystems::~WrittenFileSystems()
{
    for (const auto &f : folders_)
        ::close(f.fd);
}

void WrittenFileSystems::Note(int folderFd, dev_t device, const std::string &path)
{
    if (std::any_of(folders_.begin(), folders_.end(), [&](const Folder &f) { return f.device == device; }))
        return;
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0)
        folders_.push_back({device, copy, path});
}

bool FlushDestination(const fw::FolderItem &dst, int t_id, const WrittenFileSystems &written)
{
    // The destination's own file system first, then every other one the run wrote to.
    std::vector<std::pair<int, std::string>> folders;
    const Fd d = openPathFolder(dst.ShellPath());
    struct stat dSt
    {
    };
    const bool haveDst = d && ::fstat(d.get(), &dSt) == 0;
    const int dstError = errno;
    if (haveDst)
        folders.emplace_back(d.get(), dst.ShellPath());
    for (const auto &w : written.Folders()) {
        if (!haveDst || w.device != dSt.st_dev)
            folders.emplace_back(w.fd, w.path);
    }
    bool ok = haveDst;
    if (!haveDst)
        Log_Module::add_log("Destination folder[" + dst.ShellPath() +
                                "] flush error, error code=" + std::to_string(dstError),
                            -1, t_id);
    std::function<int(int)> flush = flushHook();
    if (!flush)
        flush = [](int fd) { return ::syncfs(fd); };
    for (const auto &[fd, path] : folders) {
        const auto [rc, err] = callOffMainThread(fd, flush);
        if (rc != 0) {
            Log_Module::add_log("Destination folder[" + path + "] flush error, error code=" + std::to_string(err), -1,
                                t_id);
            ok = false;
        }
    }
    return ok;
}

void SetFlushForTesting(std::function<int(int fd)> flush)
{
    flushHook() = std::move(flush);
}

void CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                      const std::optional<fw::Date> &since, WrittenFileSystems &written)
{
    const std::int64_t started = RecordRunStart(t_id);
    Walk w{host, t_id, std::nullopt, written, {}};
    if (since) {
        // The cut-off is the start of an earlier run, so it lies before the start of this one. A
        // later one (the clock ran ahead when it was stored, or the row was edited) would skip
        // every change and then be replaced by this run's start, so those changes would never be
        // copied: it is set aside for this run, which copies as a full run does.
        const std::int64_t cutoff = CutoffInstant(t_id, *since);
        if (cutoff > started)
            Log_Module::add_log("Last backup time[" + DateTimeText(*since) +
                                    "] is later than the start of this run, every file is copied",
                                0, t_id);
        else
            w.cutoff = cutoff - kClockMarginSeconds;
    }
    const std::string srcPath = src.ShellPath();
    const std::string dstPath = dst.ShellPath();
    // A link named as the source is followed, to a folder as to a file, and its copy takes the
    // link's name. (Links met inside a source folder are made again as links.)
    struct stat linkSt
    {
    };
    const bool namedLink = ::lstat(srcPath.c_str(), &linkSt) == 0 && S_ISLNK(linkSt.st_mode);
    struct stat srcSt
    {
    };
    Fd s{::open(srcPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!s || ::fstat(s.get(), &srcSt) != 0) {
        const int err = errno;
        if (namedLink && (err == ENOENT || err == ELOOP)) {
            Log_Module::add_log("Source link[" + srcPath + "] leads nowhere, nothing copied", -1, t_id);
            Log_Module::add_count(false, 0, false);
            return;
        }
        folderFailed(t_id, srcPath, -err);
        return;
    }
    if (!S_ISDIR(srcSt.st_mode)) {
        s = Fd{};
        if (!S_ISREG(srcSt.st_mode)) {
            skipSpecial(t_id, srcPath);
            return;
        }
        std::string parent = src.Parent().ShellPath(), name = src.Name();
        if (namedLink) { // the file it leads to, wherever that is
            std::error_code error;
            const std::filesystem::path file = std::filesystem::canonical(srcPath, error);
            if (error) {
                count(sourceFailed(srcPath, error.value(), t_id));
                return;
            }
            parent = file.parent_path().string();
            name = file.filename().string();
            copyAllWhenRelinked(w, srcPath, linkSt);
        }
        count(copyNamedFile(w, parent, name, srcPath, dstPath, src.Name(), namedLink ? &linkSt : nullptr));
        pause(kFilePauseMs, true);
        return;
    }
    const Fd d = openPathFolder(dstPath);
    if (!d) {
        refuseFolder(dstPath, t_id);
        return;
    }
    // The copy must neither land on the source nor inside it, whichever path leads there: a
    // destination that is the source or inside it would copy the source into itself, and one
    // whose copy is the source (its parent as destination) or a parent of it would write over
    // the very files it reads.
    bool overlaps = isSelfOrInside(d.get(), idOf(srcSt));
    struct stat copySt
    {
    };
    if (!overlaps && ::fstatat(d.get(), src.Name().c_str(), &copySt, AT_SYMLINK_NOFOLLOW) == 0) {
        // Where the copy goes stands the source itself: the link named as the source, or a
        // folder the source is in.
        overlaps = (namedLink && idOf(copySt) == idOf(linkSt)) ||
                   (S_ISDIR(copySt.st_mode) && isSelfOrInside(s.get(), idOf(copySt)));
    }
    if (overlaps) {
        Log_Module::add_log("Destination folder[" + dstPath + "] overlaps the source folder[" + srcPath +
                                "], nothing copied",
                            -1, t_id);
        Log_Module::add_count(false, 0, false);
        return;
    }
    if (namedLink)
        copyAllWhenRelinked(w, srcPath, linkSt);
    copyFolder(w, s.get(), srcSt, srcPath, d.get(), dstPath, src.Name(), true);
}

double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since)
{
    if (!dst.IsValid() || !src.IsValid()) {
        Log_Module::add_log("Output file of [" + src.ShellPath() + "] create error, error code=-1", -1, 0);
        return kCopyFailed;
    }
    WrittenFileSystems written;
    Walk w{host, t_id, std::nullopt, written, {}};
    if (since)
        w.cutoff = CutoffInstant(t_id, *since) - kClockMarginSeconds;
    return copyNamedFile(w, src.Parent().ShellPath(), src.Name(), src.ShellPath(), dst.ShellPath(), src.Name(),
                         nullptr);
}

} // namespace backup
