#pragma once
// Where a run's copies go: the copy folder (the entry of the destination folder named as the
// task's source) and the file system it lies on. A drive mounted right at the copy folder, or a
// folder bound there, holds every copy of the run, whatever file system the destination folder
// lies on; what tells one such drive from another is then found in the copy folder itself.
#include "CopyDescriptors.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace backup::detail {

// The mount through which the open file or folder fd is reached: the kernel's mount id, which
// tells a bind mount from the file system it shows (both have one device number). 0 when the
// system does not say.
std::uint64_t mountIdOf(int fd);

// True when the open folders a and b, with their status, are reached through different mounts:
// other file systems, or one file system mounted twice (a folder bound at another place).
bool onOtherMounts(int a, const struct stat &aSt, int b, const struct stat &bSt);

// The copy folder `name` in the open destination folder dstFd, as it stands now.
struct CopyFolderPlace
{
    Fd fd; // open when it is a folder; a link there is never followed
    struct stat st
    {
    };                     // its status, while open
    bool ownMount = false; // reached through another mount than the destination folder: a mount point
};
CopyFolderPlace copyFolderAt(int dstFd, const std::string &name);

} // namespace backup::detail
