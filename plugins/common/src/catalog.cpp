// Catalog information from the file system: the five dates (birth, content change, status
// change, access, and a backup date that this platform never keeps), owner, group and mode.
#include "internal.h"
#include "pluginos/pluginos.h"

#include "fw/descriptorpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace pluginos {

namespace {

// Seconds from 1904 to 1970: added to a Unix time it gives CatalogDate seconds, so Unix second 0
// becomes 2082844800.
constexpr std::int64_t kSeconds1904To1970 = 2082844800;

CatalogDate FromTimestamp(const struct statx_timestamp &t)
{
    // Converts nanoseconds to 1/65536 s, truncated and computed in 64 bits: 500000000 ns gives
    // 32768.
    const auto frac = static_cast<std::uint32_t>((static_cast<std::uint64_t>(t.tv_nsec) << 16) / 1000000000u);
    return CatalogDate{t.tv_sec + kSeconds1904To1970, frac};
}

} // namespace

OSErr GetCatalogInfo(const std::string &path, std::uint32_t bits, CatalogInfo *info, std::uint32_t *filled)
{
    // Cleared first so every failure, paramErr included, reports no groups filled.
    if (filled)
        *filled = 0;
    if (!info || path.empty())
        return paramErr;
    struct statx sx
    {
    };
    constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
    // A path that parses as a held descriptor plus a remainder is resolved relative to that
    // descriptor; an empty remainder stats the descriptor itself.
    const auto held = fw::ParseDescriptorPath(path);
    int rc = -1;
    if (held)
        rc = ::statx(held->fd, held->rest.c_str(), AT_STATX_SYNC_AS_STAT | (held->rest.empty() ? AT_EMPTY_PATH : 0),
                     kWanted, &sx);
    // Falls back to the plain path when it does not parse or the descriptor gives EBADF; other
    // errors from the first call are returned as they are.
    if (!held || (rc != 0 && errno == EBADF))
        rc = ::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, kWanted, &sx);
    if (rc != 0)
        return ErrFromErrno(errno);
    std::uint32_t got = 0;
    // A date is filled only when statx reports it in stx_mask; otherwise the field and its bit in
    // *filled stay untouched.
    if ((bits & kCatInfoCreateDate) && (sx.stx_mask & STATX_BTIME)) {
        info->createDate = FromTimestamp(sx.stx_btime);
        got |= kCatInfoCreateDate;
    }
    if ((bits & kCatInfoContentMod) && (sx.stx_mask & STATX_MTIME)) {
        info->contentModDate = FromTimestamp(sx.stx_mtime);
        got |= kCatInfoContentMod;
    }
    if ((bits & kCatInfoAttrMod) && (sx.stx_mask & STATX_CTIME)) {
        info->attributeModDate = FromTimestamp(sx.stx_ctime);
        got |= kCatInfoAttrMod;
    }
    if ((bits & kCatInfoAccessDate) && (sx.stx_mask & STATX_ATIME)) {
        info->accessDate = FromTimestamp(sx.stx_atime);
        got |= kCatInfoAccessDate;
    }
    if (bits & kCatInfoBackupDate) {
        info->backupDate = CatalogDate{0, 0}; // never backed up, as far as the file system knows
        got |= kCatInfoBackupDate;
    }
    // Filled without a mask check; mode keeps the file type bits too.
    if (bits & kCatInfoPermissions) {
        info->userID = sx.stx_uid;
        info->groupID = sx.stx_gid;
        info->mode = sx.stx_mode;
        got |= kCatInfoPermissions;
    }
    if (bits & kCatInfoFinderInfo) {
        FinderInfo fi{};
        // Failing to read the Finder attributes drops the group from *filled but does not fail the
        // call.
        if (ReadFinderAttributes(path, &fi) == noErr) {
            info->finderInfo = fi;
            got |= kCatInfoFinderInfo;
        }
    }
    if (filled)
        *filled = got;
    return noErr;
}

OSErr SetCatalogInfo(const std::string &path, std::uint32_t bits, const CatalogInfo &info)
{
    if (path.empty())
        return paramErr;
    // Applied in the order permissions, date, Finder information, stopping at the first failure
    // without undoing earlier changes.
    if (bits & kCatInfoPermissions) {
        if (::chmod(path.c_str(), static_cast<mode_t>(info.mode & 07777)) != 0)
            return ErrFromErrno(errno);
    }
    if (bits & kCatInfoContentMod) {
        struct timespec times[2]{};
        // UTIME_OMIT keeps the access time; the fraction converts back, so 32768 gives 500000000
        // ns.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(info.contentModDate.seconds - kSeconds1904To1970);
        times[1].tv_nsec =
            static_cast<long>((static_cast<std::uint64_t>(info.contentModDate.fraction) * 1000000000u) >> 16);
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            return ErrFromErrno(errno);
    }
    if (bits & kCatInfoFinderInfo) {
        const OSErr e = WriteFinderAttributes(path, info.finderInfo);
        if (e != noErr)
            return e;
    }
    return noErr;
}

OSErr GetFileFinderInfo(const std::string &path, FinderInfo *info)
{
    if (!info || path.empty())
        return paramErr;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return ErrFromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return notAFileErr;
    return ReadFinderAttributes(path, info);
}

OSErr SetFileFinderInfo(const std::string &path, const FinderInfo &info)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
        return ErrFromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return notAFileErr;
    return WriteFinderAttributes(path, info);
}

std::string ParentPath(const std::string &path)
{
    // Trailing slashes are dropped, keeping a lone "/": "/a/b/" gives "/a", "/a" gives "/", and
    // "notes" gives ".".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto cut = p.rfind('/');
    if (cut == std::string::npos)
        return ".";
    if (cut == 0)
        return "/";
    return p.substr(0, cut);
}

bool IsVolumeRoot(const std::string &path)
{
    struct stat self
    {
    };
    struct stat parent
    {
    };
    if (::stat(path.c_str(), &self) != 0)
        return false;
    // stat fails on an empty path, so back() is only reached on a non-empty one.
    const std::string up = path + (path.back() == '/' ? ".." : "/..");
    if (::stat(up.c_str(), &parent) != 0)
        return false;
    // A different device marks a mount point; the same inode as the parent happens only at "/",
    // whose ".." is itself.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::int64_t UTCToLocalSeconds(std::int64_t utcSeconds1904)
{
    const auto t = static_cast<time_t>(utcSeconds1904 - kSeconds1904To1970);
    struct tm tm
    {
    };
    // tm_gmtoff is the offset in force at that moment, so a zone one hour ahead adds 3600; on
    // failure the input comes back unchanged.
    if (!::localtime_r(&t, &tm))
        return utcSeconds1904;
    return utcSeconds1904 + tm.tm_gmtoff;
}

std::int64_t NowSeconds1904()
{
    struct timespec ts
    {
    };
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec + kSeconds1904To1970;
}

} // namespace pluginos
