/*
 * Makes and recognises the names of temporary files, and clears such files from a folder.
 * RandomTempName turns 8 random bytes into 16 lowercase hex digits between a fixed prefix and
 * suffix. IsTempName accepts only that exact shape. RemoveLeftovers first lists the matching
 * names, then unlinks each one unless it is a directory or a regular file that another holder has
 * locked.
 */
#include "TempNames.h"

#include "CopyDescriptors.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <vector>

namespace backup {
namespace {

constexpr const char *kTempPrefix = ".~backup-";
constexpr const char *kTempSuffix = ".part";
constexpr std::size_t kTempHexDigits = 16;

// Random bytes for temporary names, fetched from the kernel a page at a time.
std::size_t takeRandom(unsigned char *out, std::size_t count)
{
    static unsigned char pool[4096];
    static std::size_t left = 0;
    // When fewer than count bytes remain, the pool is refilled as a whole. Calls interrupted by a
    // signal are retried, while any other error stops the fill. If even a partial fill is still
    // short of count, 0 is returned.
    if (left < count) {
        left = 0;
        while (left < sizeof pool) {
            const ssize_t n = ::getrandom(pool + left, sizeof pool - left, 0);
            if (n < 0 && errno != EINTR)
                break;
            if (n > 0)
                left += static_cast<std::size_t>(n);
        }
        if (left < count)
            return 0;
    }
    // Bytes are taken from the top of the pool downwards: with left at 4096 and count at 8,
    // pool[4088..4095] are copied and left becomes 4088.
    left -= count;
    std::copy_n(pool + left, count, out);
    std::fill_n(pool + left, count, 0); // each byte serves one name
    return count;
}

} // namespace

bool IsTempName(const std::string &name)
{
    const std::string prefix = kTempPrefix, suffix = kTempSuffix;
    // The length must be exactly prefix plus 16 plus suffix; ".~backup-" and ".part" give 9 + 16 +
    // 5 = 30 characters.
    if (name.size() != prefix.size() + kTempHexDigits + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end() - static_cast<long>(suffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace detail {

std::string RandomTempName()
{
    unsigned char bytes[kTempHexDigits / 2];
    const std::size_t got = takeRandom(bytes, sizeof bytes);
    // As a fallback, the process id shifted by 40 bits, a call counter and the steady clock's
    // ticks are XORed together, then spread over the bytes with the low byte first.
    if (got < sizeof bytes) { // no random source: still different between processes and calls
        static unsigned long long counter = 0;
        const unsigned long long mix =
            (static_cast<unsigned long long>(::getpid()) << 40) ^ static_cast<unsigned long long>(++counter) ^
            static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    std::string name = kTempPrefix;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        // The high nibble comes first, so the byte 0x3f gives "3f".
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name + kTempSuffix;
}

void RemoveLeftovers(int dirFd)
{
    DIR *dir = openListing(dirFd);
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir)) {
        if (IsTempName(e->d_name))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // The names are gathered before any unlink, so removing entries never disturbs the listing.
    for (const auto &name : names) {
        struct stat st
        {
        };
        // Symbolic links are examined without being followed, so a matching link is removed itself
        // and never its target.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (S_ISREG(st.st_mode)) {
            Fd f{::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
            // A lock that fails with EWOULDBLOCK means the file is still in use, so it is kept. A
            // file that cannot be opened is unlinked.
            if (f && ::flock(f.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                continue;
        }
        ::unlinkat(dirFd, name.c_str(), 0);
    }
}

} // namespace detail
} // namespace backup
