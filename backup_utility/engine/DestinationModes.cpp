#include "DestinationModes.h"

#include "CopyDescriptors.h"
#include "Log_Module.h"
#include "TempNames.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace backup::detail {
namespace {

// True when the entry open as fd is made immutable or append-only, which refuses chmod to
// everyone while its file system keeps permissions. False when it cannot be told (the file
// system has no such flags).
bool madeImmutable(int fd)
{
    int flags = 0;
    return fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// True when an entry made new in the folder dirFd keeps the mode it is given, as on a file system
// that keeps permissions, whoever it shows as its owner; also when none can be made there
// (nothing tells otherwise).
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
    const bool kept =
        ::fchmod(probe.get(), kProbeMode) == 0 && ::fstat(probe.get(), &st) == 0 && (st.st_mode & 0777) == kProbeMode;
    ::unlinkat(dirFd, name.c_str(), 0);
    return kept;
}

// What the walk found of the file system `device`: whether it keeps permissions, asked by a new
// entry in dirFd the first time.
bool newEntriesKeepTheirModes(Walk &w, int dirFd, dev_t device)
{
    const auto known =
        std::find_if(w.keepModes.begin(), w.keepModes.end(), [&](const auto &k) { return k.first == device; });
    if (known != w.keepModes.end())
        return known->second;
    const bool kept = newEntriesKeepTheirModes(dirFd);
    w.keepModes.emplace_back(device, kept);
    return kept;
}

// Notes that the file system `device` keeps no permissions and, the first time in a run, says so.
void keepsNone(Walk &w, dev_t device, const std::string &folder)
{
    const auto known =
        std::find_if(w.keepModes.begin(), w.keepModes.end(), [&](const auto &k) { return k.first == device; });
    if (known != w.keepModes.end())
        known->second = false;
    else
        w.keepModes.emplace_back(device, false);
    if (!w.noModesSaid) {
        w.noModesSaid = true;
        Log_Module::add_log("Output folder[" + folder +
                                "] keeps no permissions: copies there carry the permissions it gives them",
                            0, w.t_id);
    }
}

} // namespace

bool refusedChmodMeansNoModes(Walk &w, int dirFd, const struct stat &copy, int fd, int err, const std::string &folder)
{
    bool none = false;
    if (err == EOPNOTSUPP || err == ENOSYS) // EOPNOTSUPP is ENOTSUP here
        none = true;
    else if (err != EPERM)
        return false;
    else if (copy.st_uid == ::geteuid())
        none = !madeImmutable(fd);
    else // another user's copy, also for root: a share may map root to another user
        none = !newEntriesKeepTheirModes(w, dirFd, copy.st_dev);
    if (none)
        keepsNone(w, copy.st_dev, folder);
    return none;
}

} // namespace backup::detail
