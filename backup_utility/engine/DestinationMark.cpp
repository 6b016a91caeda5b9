#include "DestinationMark.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace backup::detail {
namespace {

constexpr const char *kMarkPrefix = "backup_utility destination ";
constexpr std::size_t kMarkBytes = 16;

bool isMark(const std::string &id)
{
    return id.size() == 2 * kMarkBytes &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno != EINTR)
            return {};
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace

std::string ReadMark(int dirFd)
{
    const int fd = ::openat(dirFd, kDestinationMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[128];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    const std::string prefix = kMarkPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0)
        return {};
    std::string id = text.substr(prefix.size(), 2 * kMarkBytes);
    return isMark(id) && text.size() > prefix.size() + id.size() && text[prefix.size() + id.size()] == '\n'
               ? id
               : std::string{};
}

std::string MakeMark(int dirFd)
{
    std::string id = randomHex(kMarkBytes);
    const std::string suffix = randomHex(4);
    if (id.empty() || suffix.empty())
        return {};
    const std::string temp = std::string{kDestinationMarkName} + "." + suffix;
    const int fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return {};
    const std::string text = kMarkPrefix + id + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(dirFd, temp.c_str(), dirFd, kDestinationMarkName) != 0) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return {};
    }
    return id;
}

} // namespace backup::detail
