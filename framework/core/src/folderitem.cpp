/*
 * FolderItem holds an absolute path and answers each question about the file or folder there with
 * a fresh system call, keeping the errno of some failing calls in lastError_. Count, Item and
 * Children share one sorted listing of a folder, cached in listing_ and reread when the folder's
 * identity or change times differ or the last read came too soon after a change. FolderOfPath and
 * PathInFolder split and join paths for this file and for other code. BinaryStream owns one
 * descriptor opened from a FolderItem's path, moves whole buffers through it while retrying
 * interrupted calls, and records failures in err_ and end of file in eof_.
 */
#include "fw/folderitem.h"

#include "fw/application.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace {

// Relative paths are joined to the working folder: "a/b/" with working folder "/home" gives
// "/home/a/b". Segments such as "." or ".." are kept as written. An empty path, or a working
// folder that cannot be read, gives an empty result.
std::string makeAbsolute(const std::string &path)
{
    if (path.empty())
        return {};
    std::string p = path;
    if (p[0] != '/') {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size()) == nullptr)
            return {};
        // getcwd leaves the rest of the 4096 bytes as NULs; cutting at the terminator keeps them
        // out of the path.
        cwd.resize(std::char_traits<char>::length(cwd.c_str()));
        p = PathInFolder(cwd, p);
    }
    // The size check keeps "/" itself, which would otherwise become empty.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// A single name inside a folder: not empty, no separator, not "." or "..".
bool isPlainName(const std::string &name)
{
    // A NUL inside the name would cut it short at the system call, so such a name is refused like
    // one with a separator.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::int64_t nanos(const timespec &ts)
{
    // One number per time, so that seconds and nanoseconds are compared together when deciding
    // whether a cached listing still holds.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Date fromTimespec(const timespec &ts)
{
    // Nanoseconds are dropped: a Date counts whole local seconds.
    return Date::FromUnix(static_cast<std::int64_t>(ts.tv_sec));
}

} // namespace

// Item(i) is asked for in a loop with Count() before each step, so the sorted listing is kept.
// It is reused only while the folder's identity and change times are unchanged, and only when
// it was read well after the last change (file-system times are coarse: a change in the same
// clock tick as the read would otherwise go unseen).
struct FolderItem::Listing
{
    dev_t dev{};
    ino_t ino{};
    std::int64_t mtime{};
    std::int64_t ctime{};
    // False when the listing was read within a second of the folder's last change; such a listing
    // is read again on the next call.
    bool trusted{false};
    std::vector<std::string> names;
};

// "/a/b" gives "/a", "/a" gives "/", and a bare "name" gives ".".
std::string FolderOfPath(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathInFolder(const std::string &folder, const std::string &name)
{
    // The root gets no second separator: "/" and "x" give "/x", not "//x".
    return (folder == "/" ? std::string{} : folder) + "/" + name;
}

FolderItem::FolderItem(const std::string &path) : path_(makeAbsolute(path)) {}

std::string FolderItem::Name() const
{
    const std::size_t p = path_.rfind('/');
    return p == std::string::npos ? path_ : path_.substr(p + 1);
}

bool FolderItem::Exists() const
{
    struct stat st
    {
    };
    // lstat, so a link whose target is gone still exists; Directory uses stat and follows links to
    // folders.
    return IsValid() && ::lstat(path_.c_str(), &st) == 0;
}

bool FolderItem::Directory() const
{
    struct stat st
    {
    };
    return IsValid() && ::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderItem::IsLink() const
{
    struct stat st
    {
    };
    return IsValid() && ::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FolderItem::IsRegularFile() const
{
    struct stat st
    {
    };
    return IsValid() && ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderItem::IsWriteable() const
{
    if (!IsValid())
        return false;
    // A folder is writeable when entries can be made in it, which also needs search permission.
    const int mode = Directory() ? (W_OK | X_OK) : W_OK;
    if (::access(path_.c_str(), mode) != 0) {
        lastError_ = errno;
        return false;
    }
    return true;
}

std::int64_t FolderItem::Length() const
{
    struct stat st
    {
    };
    // Folders, missing files and invalid items all report 0.
    if (!IsValid() || ::stat(path_.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

Date FolderItem::ModificationDate() const
{
    struct stat st
    {
    };
    if (!IsValid() || ::stat(path_.c_str(), &st) != 0) {
        lastError_ = errno;
        // Date{0} is second zero of the Date count, not the Unix epoch.
        return Date{0};
    }
    return fromTimespec(st.st_mtim);
}

Date FolderItem::CreationDate() const
{
    if (!IsValid())
        return Date{0};
    struct statx sx
    {
    };
    // A file system without birth times leaves STATX_BTIME out of stx_mask, and the modification
    // time is used instead.
    if (::statx(AT_FDCWD, path_.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME)
            return Date::FromUnix(sx.stx_btime.tv_sec);
        return Date::FromUnix(sx.stx_mtime.tv_sec); // file systems without birth times
    }
    lastError_ = errno;
    return Date{0};
}

FolderItem FolderItem::Child(const std::string &name) const
{
    // Only plain names are accepted, so a child is always directly inside this folder.
    if (!IsValid() || !isPlainName(name))
        return {};
    return FolderItem{PathInFolder(path_, name)};
}

FolderItem FolderItem::Parent() const
{
    if (!IsValid() || path_ == "/")
        return {};
    return FolderItem{FolderOfPath(path_)};
}

const std::vector<std::string> &FolderItem::entryNames() const
{
    static const std::vector<std::string> kNone;
    struct stat st
    {
    };
    // The static empty vector lets the function return a reference in every case; the cache is
    // dropped so that a folder made later is read fresh.
    if (!IsValid() || ::stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        listing_.reset();
        return kNone;
    }
    if (listing_ && listing_->trusted && listing_->dev == st.st_dev && listing_->ino == st.st_ino &&
        listing_->mtime == nanos(st.st_mtim) && listing_->ctime == nanos(st.st_ctim))
        return listing_->names;

    auto fresh = std::make_shared<Listing>();
    DIR *dir = ::opendir(path_.c_str());
    if (dir == nullptr) {
        lastError_ = errno;
        listing_.reset();
        return kNone;
    }
    while (const dirent *ent = ::readdir(dir)) {
        const std::string n{ent->d_name};
        if (n != "." && n != "..")
            fresh->names.push_back(n);
    }
    ::closedir(dir);
    // Sorting makes Item(i) independent of the order readdir gives, so indexes stay the same
    // across calls.
    std::sort(fresh->names.begin(), fresh->names.end());

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    fresh->dev = st.st_dev;
    fresh->ino = st.st_ino;
    fresh->mtime = nanos(st.st_mtim);
    fresh->ctime = nanos(st.st_ctim);
    // A change at 10.2 s read at 10.9 s is not trusted (0.7 s); read at 11.5 s it is.
    fresh->trusted = nanos(now) - std::max(fresh->mtime, fresh->ctime) > 1000000000LL;
    listing_ = fresh;
    return listing_->names;
}

int FolderItem::Count() const
{
    return static_cast<int>(entryNames().size());
}

FolderItem FolderItem::Item(int index) const
{
    const std::vector<std::string> &names = entryNames();
    // Indexes start at 1: Item(1) is names[0]. Out of range gives an empty item.
    if (index < 1 || static_cast<std::size_t>(index) > names.size())
        return {};
    return Child(names[static_cast<std::size_t>(index - 1)]);
}

std::vector<FolderItem> FolderItem::Children() const
{
    std::vector<FolderItem> out;
    for (const std::string &n : entryNames())
        out.push_back(Child(n));
    return out;
}

bool FolderItem::CreateAsFolder() const
{
    if (!IsValid() || ::mkdir(path_.c_str(), 0777) != 0) {
        // Without a valid path no call set errno, so ENOENT stands in as the reason.
        lastError_ = IsValid() ? errno : ENOENT;
        return false;
    }
    lastError_ = 0;
    return true;
}

bool FolderItem::Delete() const
{
    struct stat st
    {
    };
    // lstat, so a link is removed itself rather than its target.
    if (!IsValid() || ::lstat(path_.c_str(), &st) != 0) {
        lastError_ = IsValid() ? errno : ENOENT;
        return false;
    }
    // Folders are removed only when empty, as a single item.
    const int rc = S_ISDIR(st.st_mode) ? ::rmdir(path_.c_str()) : ::unlink(path_.c_str());
    lastError_ = rc == 0 ? 0 : errno;
    return rc == 0;
}

bool FolderItem::Rename(const std::string &newName) const
{
    if (!IsValid() || !isPlainName(newName)) {
        lastError_ = EINVAL;
        return false;
    }
    // Built through Parent and Child, so the new name stays in the same folder.
    const FolderItem target = Parent().Child(newName);
    if (!target.IsValid()) {
        lastError_ = EINVAL;
        return false;
    }
    // Never replace an existing item of the new name.
    int rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.path_.c_str(), RENAME_NOREPLACE);
    // EINVAL here means the file system does not take RENAME_NOREPLACE; the existence check is
    // done by hand and a plain rename follows.
    if (rc != 0 && errno == EINVAL) {
        if (target.Exists()) {
            lastError_ = EEXIST;
            return false;
        }
        rc = ::rename(path_.c_str(), target.path_.c_str());
    }
    lastError_ = rc == 0 ? 0 : errno;
    return rc == 0;
}

FolderItem GetFolderItemFromProgramFolder(const std::string &name)
{
    const std::string base = ProgramFolder();
    if (base.empty())
        return {};
    if (name.empty())
        return FolderItem{base};
    // A relative name inside the program's folder; nothing that climbs out of it.
    if (name[0] == '/')
        return {};
    // Each segment between slashes is checked, and only one that is exactly ".." is refused:
    // "a/../b" fails, "a..b" passes. The loop ends once e reaches the end of the name.
    std::size_t b = 0;
    while (b <= name.size()) {
        const std::size_t e = std::min(name.find('/', b), name.size());
        if (name.compare(b, e - b, "..") == 0 && e - b == 2)
            return {};
        b = e + 1;
    }
    return FolderItem{base + "/" + name};
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<BinaryStream> BinaryStream::Open(const FolderItem &f, bool readWrite)
{
    if (!f.IsValid())
        return nullptr;
    const int fd = ::open(f.AbsolutePath().c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    // A folder can be opened read-only, so it is refused after the open by looking at what was
    // opened.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<BinaryStream> s{new BinaryStream};
    s->fd_ = fd;
    return s;
}

std::unique_ptr<BinaryStream> BinaryStream::Create(const FolderItem &f)
{
    if (!f.IsValid() || f.Directory())
        return nullptr;
    // An existing file is emptied; the mode is reduced by the process's umask.
    const int fd = ::open(f.AbsolutePath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<BinaryStream> s{new BinaryStream};
    s->fd_ = fd;
    return s;
}

BinaryStream::~BinaryStream()
{
    Close();
}

std::string BinaryStream::Read(std::size_t n)
{
    std::string out;
    if (fd_ < 0) {
        err_ = EBADF;
        return out;
    }
    out.resize(n);
    std::size_t got = 0;
    while (got < n) {
        // Reads repeat until n bytes arrive, the end of the file or an error; a shorter result
        // means one of the latter, shown by eof_ or err_.
        const ssize_t r = ::read(fd_, out.data() + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err_ = errno;
            break;
        }
        if (r == 0) {
            eof_ = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

bool BinaryStream::Write(const std::string &bytes)
{
    if (fd_ < 0) {
        err_ = EBADF;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes would repeat forever, so it ends the loop reported as EIO.
        if (w <= 0) {
            err_ = w < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    // A successful write clears an error left by an earlier call.
    err_ = 0;
    return true;
}

std::int64_t BinaryStream::Length() const
{
    struct stat st
    {
    };
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t BinaryStream::Position() const
{
    if (fd_ < 0)
        return 0;
    const off_t p = ::lseek(fd_, 0, SEEK_CUR);
    // A failing lseek is reported as position 0.
    return p < 0 ? 0 : static_cast<std::int64_t>(p);
}

void BinaryStream::SetPosition(std::int64_t p)
{
    if (fd_ < 0 || p < 0) {
        err_ = fd_ < 0 ? EBADF : EINVAL;
        return;
    }
    if (::lseek(fd_, static_cast<off_t>(p), SEEK_SET) < 0)
        err_ = errno;
    // Moving the position clears the end flag set by a short read, even when the seek itself
    // failed.
    eof_ = false;
}

bool BinaryStream::EOF() const
{
    // Compares position with the current size instead of reading eof_, so it holds before any
    // read.
    return fd_ < 0 || Position() >= Length();
}

bool BinaryStream::Close()
{
    if (fd_ < 0)
        return true;
    const int rc = ::close(fd_);
    // The descriptor is not used again even when close fails; a second Close returns true.
    fd_ = -1;
    if (rc != 0)
        err_ = errno;
    return rc == 0;
}

} // namespace fw
