// Forks: the data of a file, opened as an ordinary file descriptor. Reference numbers are
// 16-bit entries of a table, as callers keep them in 16-bit fields.
#include "pluginos/pluginos.h"

#include "fw/descriptorpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pluginos {

namespace {

// A slot of the reference table. A slot is free while fd is negative; Find and Add both test for
// that, and CloseFork frees a slot by setting fd to -1.
struct Fork
{
    int fd = -1;
    // False only when OpenFork was asked to write, was refused read-write access and fell back to
    // a write-only descriptor. ReadFork then answers permErr without calling read.
    bool canRead = false;
    // The file position, kept here as well: the descriptor is this fork's alone (opened without
    // O_APPEND), so the position moves only by its reads, writes and positioning, and asking the
    // kernel for it (a copy loop does before every block) is not needed.
    std::int64_t mark = 0;
};

// Function-local static shared by every routine here. Slot i is reference number i + 1, so 0 is
// never a valid reference and OpenFork can use it as "none".
std::vector<Fork> &Table()
{
    static std::vector<Fork> table;
    return table;
}

// Gives nullptr for zero, negative or too-large numbers and for closed slots; callers turn that
// into rfNumErr. Example: ref 3 gives t[2] if its fd is still open.
Fork *Find(ForkRef ref)
{
    auto &t = Table();
    if (ref <= 0 || static_cast<std::size_t>(ref) > t.size())
        return nullptr;
    Fork &f = t[static_cast<std::size_t>(ref) - 1];
    return f.fd >= 0 ? &f : nullptr;
}

// Takes ownership of fd in every case. The lowest free slot is reused first, so a closed reference
// number is handed out again to the next open.
OSErr Add(int fd, bool canRead, ForkRef *ref)
{
    auto &t = Table();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].fd < 0) {
            t[i] = Fork{fd, canRead};
            *ref = static_cast<ForkRef>(i + 1);
            return noErr;
        }
    }
    // 32767 slots keep every reference positive in a signed 16-bit field. When the table is full
    // the descriptor is closed here, so the caller leaks nothing.
    if (t.size() >= 32767) {
        ::close(fd);
        return tmfoErr;
    }
    // mark starts at 0 through the member default, matching a freshly opened descriptor.
    t.push_back(Fork{fd, canRead});
    *ref = static_cast<ForkRef>(t.size());
    return noErr;
}

} // namespace

OSErr CheckFile(const std::string &path)
{
    struct stat st
    {
    };
    // An empty path is rejected before any system call.
    if (path.empty())
        return paramErr;
    // A path that names a held descriptor is checked through that descriptor: the descriptor
    // itself when nothing follows it, else the rest relative to it.
    const auto held = fw::ParseDescriptorPath(path);
    int rc = -1;
    if (held)
        rc = held->rest.empty() ? ::fstat(held->fd, &st) : ::fstatat(held->fd, held->rest.c_str(), &st, 0);
    // Falls back to a plain stat when the path is not a descriptor path or that descriptor is no
    // longer valid (EBADF); other errors from fstat or fstatat are reported as they are.
    if (!held || (rc != 0 && errno == EBADF))
        rc = ::stat(path.c_str(), &st);
    if (rc != 0)
        return ErrFromErrno(errno);
    // Only a directory is refused; any other kind of object counts as a file.
    return S_ISDIR(st.st_mode) ? notAFileErr : noErr;
}

OSErr CreateFile(const std::string &path)
{
    // O_EXCL makes an existing file an error rather than a truncation. Only an empty file is made;
    // no fork is opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return ErrFromErrno(errno);
    return ::close(fd) == 0 ? noErr : ErrFromErrno(errno);
}

OSErr OpenFork(const std::string &path, bool write, ForkRef *ref)
{
    if (!ref)
        return paramErr;
    *ref = 0;
    int fd = -1;
    bool canRead = true;
    if (!write) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // Only a permission refusal triggers the write-only retry; other errors, such as a missing
        // file, fall through to the check below.
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            canRead = false;
        }
    }
    if (fd < 0)
        return ErrFromErrno(errno);
    struct stat st
    {
    };
    // A directory opens read-only without error, so it is refused here. If fstat itself failed, st
    // is still zeroed, S_ISDIR is false and fstat's errno is reported.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return ErrFromErrno(e);
    }
    return Add(fd, canRead, ref);
}

OSErr ReadFork(ForkRef ref, void *buffer, std::int64_t count, std::int64_t *actual)
{
    std::int64_t dummy = 0;
    // actual may be null; the loop still needs somewhere to count.
    if (!actual)
        actual = &dummy;
    *actual = 0;
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    // A zero count with a null buffer is allowed and reads nothing.
    if (count < 0 || (count > 0 && !buffer))
        return paramErr;
    if (!f->canRead)
        return permErr;
    auto *p = static_cast<char *>(buffer);
    // Loops because read may return fewer bytes than asked. Example: count 10 with 4 bytes left
    // gives actual 4, then n == 0 and eofErr. The mark has already moved by 4, so it still matches
    // the kernel's position.
    while (*actual < count) {
        const ssize_t n = ::read(f->fd, p + *actual, static_cast<std::size_t>(count - *actual));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrFromErrno(errno);
        }
        if (n == 0)
            return eofErr;
        *actual += n;
        // Advanced per chunk, so a later error leaves mark equal to the bytes actually consumed.
        f->mark += n;
    }
    return noErr;
}

OSErr WriteFork(ForkRef ref, const void *buffer, std::int64_t count, std::int64_t *actual)
{
    std::int64_t dummy = 0;
    if (!actual)
        actual = &dummy;
    *actual = 0;
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    if (count < 0 || (count > 0 && !buffer))
        return paramErr;
    const auto *p = static_cast<const char *>(buffer);
    while (*actual < count) {
        const ssize_t n = ::write(f->fd, p + *actual, static_cast<std::size_t>(count - *actual));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrFromErrno(errno);
        }
        // A zero-byte write for a positive count is treated as an error, so the loop cannot spin
        // forever.
        if (n == 0)
            return ioErr;
        *actual += n;
        f->mark += n;
    }
    return noErr;
}

OSErr GetForkPosition(ForkRef ref, std::int64_t *position)
{
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    // Answers from the cached mark without asking the kernel; a null position only checks the
    // reference.
    if (position)
        *position = f->mark;
    return noErr;
}

OSErr SetForkPosition(ForkRef ref, std::int64_t position)
{
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    if (position < 0)
        return posErr;
    // mark changes only after lseek succeeds, so the two never disagree. A position past the end
    // is allowed.
    if (::lseek(f->fd, static_cast<off_t>(position), SEEK_SET) < 0)
        return ErrFromErrno(errno);
    f->mark = position;
    return noErr;
}

OSErr GetForkSize(ForkRef ref, std::int64_t *size)
{
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    struct stat st
    {
    };
    // Asked of the kernel each time, since the size changes with writes and truncation.
    if (::fstat(f->fd, &st) != 0)
        return ErrFromErrno(errno);
    if (size)
        *size = st.st_size;
    return noErr;
}

OSErr SetForkSize(ForkRef ref, std::int64_t size)
{
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    if (size < 0)
        return paramErr;
    // ftruncate leaves the file position alone, so mark is not touched here.
    return ::ftruncate(f->fd, static_cast<off_t>(size)) != 0 ? ErrFromErrno(errno) : noErr;
}

OSErr FlushFork(ForkRef ref)
{
    // Writes go straight to the kernel, so there is nothing of ours to flush; forcing every
    // file to disk here would make each copied file cost a disk round trip.
    return Find(ref) ? noErr : rfNumErr;
}

OSErr CloseFork(ForkRef ref)
{
    Fork *f = Find(ref);
    if (!f)
        return rfNumErr;
    const int fd = f->fd;
    // The slot is freed before close, so the reference is invalid even if close reports an error.
    f->fd = -1;
    return ::close(fd) == 0 ? noErr : ErrFromErrno(errno);
}

} // namespace pluginos
