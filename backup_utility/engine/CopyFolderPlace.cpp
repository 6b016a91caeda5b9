/*
 * Opens a run's copy folder and decides whether it is a mount point: device numbers are compared
 * first and, only when they match, the kernel's mount ids of the two open folders.
 */
#include "CopyFolderPlace.h"

#include <fcntl.h>
#include <fstream>

namespace backup::detail {

std::uint64_t mountIdOf(int fd)
{
    struct statx stx
    {
    };
    // An empty path with AT_EMPTY_PATH asks about fd itself; the mask check matters because a
    // kernel may answer without filling in the mount id.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) == 0 &&
        (stx.stx_mask & STATX_MNT_ID) != 0)
        return stx.stx_mnt_id;
    // Kernels before 5.8 tell it with the descriptor's other details.
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    std::uint64_t id = 0;
    while (info >> key) {
        if (key == "mnt_id:")
            return info >> id ? id : 0;
    }
    return 0;
}

bool onOtherMounts(int a, const struct stat &aSt, int b, const struct stat &bSt)
{
    if (aSt.st_dev != bSt.st_dev)
        return true;
    const std::uint64_t aMount = mountIdOf(a), bMount = mountIdOf(b);
    // An unknown id (0) on either side counts as the same mount, so a shared device with no ids is
    // never taken for a mount point.
    return aMount != 0 && bMount != 0 && aMount != bMount;
}

CopyFolderPlace copyFolderAt(int dstFd, const std::string &name)
{
    CopyFolderPlace place;
    struct stat dstSt
    {
    };
    place.fd = openFolderAt(dstFd, name);
    // On any failed step fd is left closed and ownMount stays false.
    if (!place.fd || ::fstat(place.fd.get(), &place.st) != 0 || ::fstat(dstFd, &dstSt) != 0) {
        place.fd = Fd{};
        return place;
    }
    place.ownMount = onOtherMounts(dstFd, dstSt, place.fd.get(), place.st);
    return place;
}

} // namespace backup::detail
