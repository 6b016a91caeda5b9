// Finder information and comments, kept in extended attributes of our own namespace:
//   user.nas.flags     Finder flags, decimal text ("14")
//   user.nas.location  icon location, "v,h"
//   user.nas.type      file type, 4 bytes
//   user.nas.creator   creator, 4 bytes
//   user.nas.comment   comment, UTF-8
// A missing attribute reads as zero / empty. A volume without extended attributes reads as
// all zero and refuses writes (attrNotSupErr).
#include "internal.h"
#include "pluginos/pluginos.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pluginos {

namespace {

constexpr const char *kFlags = "user.nas.flags";
constexpr const char *kLocation = "user.nas.location";
constexpr const char *kType = "user.nas.type";
constexpr const char *kCreator = "user.nas.creator";
constexpr const char *kComment = "user.nas.comment";

// ENODATA (no such attribute) reads as "", as does a volume without attributes.
OSErr ReadAttr(const std::string &path, const char *name, std::string *out)
{
    out->clear();
    // Asks for the size, then fetches into a buffer of that size; if the value grows between the
    // two calls the fetch fails with ERANGE and the loop retries, giving up with ioErr after four
    // tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP)
                return noErr;
            return ErrFromErrno(errno);
        }
        out->resize(static_cast<std::size_t>(size));
        // A zero-length value skips the second call and reads as empty; a shorter result shrinks
        // the buffer to the bytes returned.
        const ssize_t n = size ? ::getxattr(path.c_str(), name, out->data(), out->size()) : 0;
        if (n >= 0) {
            out->resize(static_cast<std::size_t>(n));
            return noErr;
        }
        // On the second call ENODATA means the attribute vanished between the calls and counts as
        // success.
        if (errno != ERANGE) // ERANGE: it grew in between; ask again
            return errno == ENODATA ? noErr : ErrFromErrno(errno);
    }
    return ioErr;
}

OSErr WriteAttr(const std::string &path, const char *name, const std::string &value)
{
    if (::setxattr(path.c_str(), name, value.data(), value.size(), 0) != 0)
        return ErrFromErrno(errno);
    return noErr;
}

OSErr RemoveAttr(const std::string &path, const char *name)
{
    // A missing attribute counts as removed; a volume without attributes still fails here with
    // attrNotSupErr.
    if (::removexattr(path.c_str(), name) != 0 && errno != ENODATA)
        return ErrFromErrno(errno);
    return noErr;
}

std::uint32_t Code(const std::string &s)
{
    // Anything but exactly four bytes reads as 0; the bytes pack first-highest, so 41 42 43 44
    // gives 0x41424344.
    if (s.size() != 4)
        return 0;
    return (std::uint32_t{static_cast<unsigned char>(s[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(s[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(s[2])} << 8) | std::uint32_t{static_cast<unsigned char>(s[3])};
}

std::string CodeText(std::uint32_t c)
{
    // Emits exactly four bytes even when some are zero, high byte first, the same order Code
    // reads.
    return std::string{static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                       static_cast<char>(c)};
}

// A zero value is stored by removing the attribute, so untouched files stay free of ours.
OSErr Store(const std::string &path, const char *name, bool zero, const std::string &value)
{
    return zero ? RemoveAttr(path, name) : WriteAttr(path, name, value);
}

bool Exists(const std::string &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

OSErr ReadFinderAttributes(const std::string &path, FinderInfo *info)
{
    // errno is still the one from the stat inside Exists, so a missing file gives fnfErr.
    if (!Exists(path))
        return ErrFromErrno(errno);
    FinderInfo fi{};
    std::string v;
    // Any attribute read error returns at once and leaves *info untouched; only a complete read is
    // copied out.
    OSErr e = ReadAttr(path, kFlags, &v);
    if (e != noErr)
        return e;
    if (!v.empty()) {
        unsigned long flags = 0;
        if (std::sscanf(v.c_str(), "%lu", &flags) == 1)
            fi.flags = static_cast<std::uint16_t>(flags & 0xFFFF);
    }
    if ((e = ReadAttr(path, kLocation, &v)) != noErr)
        return e;
    if (!v.empty()) {
        int vv = 0;
        int hh = 0;
        // Both numbers must parse or the location stays 0,0; each keeps its low 16 bits, so 65535
        // reads as -1.
        if (std::sscanf(v.c_str(), "%d,%d", &vv, &hh) == 2) {
            fi.v = static_cast<std::int16_t>(static_cast<std::uint16_t>(vv));
            fi.h = static_cast<std::int16_t>(static_cast<std::uint16_t>(hh));
        }
    }
    if ((e = ReadAttr(path, kType, &v)) != noErr)
        return e;
    fi.fileType = Code(v);
    if ((e = ReadAttr(path, kCreator, &v)) != noErr)
        return e;
    fi.creator = Code(v);
    *info = fi;
    return noErr;
}

OSErr WriteFinderAttributes(const std::string &path, const FinderInfo &info)
{
    // Written in the order flags, location, type, creator, stopping at the first error; earlier
    // attributes stay written. The location is removed only when both coordinates are 0.
    OSErr e = Store(path, kFlags, info.flags == 0, std::to_string(info.flags));
    if (e == noErr)
        e = Store(path, kLocation, info.v == 0 && info.h == 0, std::to_string(info.v) + "," + std::to_string(info.h));
    if (e == noErr)
        e = Store(path, kType, info.fileType == 0, CodeText(info.fileType));
    if (e == noErr)
        e = Store(path, kCreator, info.creator == 0, CodeText(info.creator));
    return e;
}

OSErr GetComment(const std::string &path, std::string *utf8)
{
    if (!utf8)
        return paramErr;
    // Cleared first, so any failure leaves an empty comment.
    utf8->clear();
    if (!Exists(path))
        return ErrFromErrno(errno);
    return ReadAttr(path, kComment, utf8);
}

OSErr SetComment(const std::string &path, const std::string &utf8)
{
    if (!Exists(path))
        return ErrFromErrno(errno);
    return Store(path, kComment, utf8.empty(), utf8);
}

} // namespace pluginos
