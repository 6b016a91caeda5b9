#include "CopyCommon.h"

#include "BackupHost.h"
#include "Log_Module.h"

#include "fw/core.h"
#include "fw/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

namespace backup::detail {

Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string fdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

Fd openFolderAt(int dirFd, const std::string &name)
{
    return Fd{::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
}

Fd openPathFolder(const std::string &path)
{
    return Fd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

DIR *openListing(int dirFd)
{
    // A copy of the handle is enough (reopening "." would also need search permission, and a
    // folder that can be read but not searched still names its entries, each then reported on
    // its own).
    Fd copy{::fcntl(dirFd, F_DUPFD_CLOEXEC, 0)};
    DIR *dir = copy ? ::fdopendir(copy.get()) : nullptr;
    if (dir != nullptr) {
        copy.release(); // the DIR owns it now
        ::rewinddir(dir);
    }
    return dir;
}

bool Walk::avoided(const struct stat &st) const
{
    return std::find(avoid.begin(), avoid.end(), idOf(st)) != avoid.end();
}

bool Walk::keepsNoModes(dev_t device) const
{
    return std::find(keepModes.begin(), keepModes.end(), std::pair{device, false}) != keepModes.end();
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

namespace {

// True when the entry open as fd is made immutable or append-only, which refuses chmod to
// everyone while its file system keeps permissions. False when it cannot be told (the file
// system has no such flags).
bool madeImmutable(int fd)
{
    int flags = 0;
    return fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// True when an entry made new in the folder dirFd shows this user as its owner and the mode it was
// given, as on a file system that keeps permissions; also when none can be made there (nothing
// tells otherwise).
bool newEntriesKeepTheirModes(int dirFd)
{
    const std::string name = RandomTempName();
    constexpr mode_t kProbeMode = 0640;
    const Fd probe{::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kProbeMode)};
    if (!probe)
        return true;
    struct stat st
    {
    };
    const bool kept = ::fchmod(probe.get(), kProbeMode) == 0 && ::fstat(probe.get(), &st) == 0 &&
                      st.st_uid == ::geteuid() && (st.st_mode & 0777) == kProbeMode;
    ::unlinkat(dirFd, name.c_str(), 0);
    return kept;
}

} // namespace

bool keepsNoModes(Walk &w, int dirFd, const struct stat &copy, int fd, int err, const std::string &folder)
{
    const auto known =
        std::find_if(w.keepModes.begin(), w.keepModes.end(), [&](const auto &k) { return k.first == copy.st_dev; });
    bool none = false;
    if (err == EOPNOTSUPP || err == ENOSYS) // EOPNOTSUPP is ENOTSUP here
        none = true;
    else if (err != EPERM)
        return false;
    else if (copy.st_uid == ::geteuid() || ::geteuid() == 0)
        none = !madeImmutable(fd);
    else if (known != w.keepModes.end())
        none = !known->second;
    else
        none = !newEntriesKeepTheirModes(dirFd);
    if (known != w.keepModes.end())
        known->second = known->second && !none;
    else if (none || copy.st_uid != ::geteuid())
        w.keepModes.emplace_back(copy.st_dev, !none);
    if (none && !w.noModesSaid) {
        w.noModesSaid = true;
        Log_Module::add_log("Output folder[" + folder +
                                "] keeps no permissions: copies there carry the permissions it gives them",
                            0, w.t_id);
    }
    return none;
}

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

void count(double result)
{
    if (result >= 0)
        Log_Module::add_count(true, result, false);
    else if (result == kCopyFailed)
        Log_Module::add_count(false, 0, false);
    else
        Log_Module::add_count(false, 0, true);
}

std::pair<int, int> callOffMainThread(int fd, std::function<int(int)> call)
{
    // The call works on a descriptor of its own: when the worker is killed meanwhile, the call
    // ends by itself and nothing of the worker is touched.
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

double writeFailed(const std::string &out, int code, int t_id)
{
    Log_Module::add_log("Output file[" + out + "] write error, error code=" + std::to_string(code), -1, t_id);
    return kCopyFailed;
}

double readFailed(const std::string &src, int code, int t_id)
{
    Log_Module::add_log("Source file[" + src + "] read error, error code=" + std::to_string(code), -1, t_id);
    return kCopyFailed;
}

double sourceItself(const std::string &out, int t_id)
{
    Log_Module::add_log("Output file[" + out + "] is the source file itself, not copied", -1, t_id);
    return kCopyFailed;
}

double vanished(const char *kind, const std::string &path, int t_id)
{
    Log_Module::add_log(std::string{"Source "} + kind + "[" + path + "] no longer exists, nothing copied", 0, t_id);
    return kCopySkipped;
}

double sourceFailed(const std::string &path, int err, int t_id)
{
    return err == ENOENT ? vanished("file", path, t_id) : readFailed(path, -err, t_id);
}

double specialSkipped(int t_id, const std::string &path)
{
    Log_Module::add_log("Source file[" + path + "] is not a regular file, skipped", 0, t_id);
    return kCopySkipped;
}

double inTheWay(const std::string &outPath, mode_t have, const char *sourceKind, int t_id)
{
    Log_Module::add_log("Output item[" + outPath + "] is a " + kindOf(have) + ", the source is a " + sourceKind +
                            ": not replaced",
                        -1, t_id);
    return kCopyFailed;
}

bool excluded(const BackupHost &host, const std::string &name, const std::string &srcPath, int t_id)
{
    if (!is_in_ext_list(host, get_ext(name)))
        return false;
    Log_Module::add_log("Source file[" + srcPath + "] in excluded extensions list, skipped", 0, t_id);
    return true;
}

void folderFailed(int t_id, const std::string &path, int err)
{
    Log_Module::add_log("Source folder[" + path + "] read error, error code=" + std::to_string(err), -1, t_id);
    Log_Module::add_count(false, 0, false);
}

void createFailed(const std::string &path, int err, int t_id)
{
    Log_Module::add_count(false, 0, false);
    Log_Module::add_log("Output folder[" + path + "] create error, error code=" + std::to_string(-err), -1, t_id);
}

void narrowFailed(const char *kind, const std::string &path, int err, int t_id)
{
    Log_Module::add_log(std::string{"Output "} + kind + "[" + path +
                            "] is more open than its source and cannot be narrowed, error code=" + std::to_string(-err),
                        -1, t_id);
}

} // namespace backup::detail
