#pragma once
// Open descriptors of the copy: the owner of an open file or folder, the identity of an entry
// (device and inode), and the ways the walk opens folders and lists them, never through a path
// rebuilt from text.
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace backup::detail {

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

} // namespace backup::detail
