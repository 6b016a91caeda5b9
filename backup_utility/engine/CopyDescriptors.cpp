#include "CopyDescriptors.h"

#include <fcntl.h>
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

} // namespace backup::detail
