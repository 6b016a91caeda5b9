#pragma once
// Paths of the form /proc/self/fd/N or /proc/self/fd/N/rest: this process's own open descriptor N,
// or a path below the folder open as N. Such a path is how a file the program already holds open
// is handed to code that takes paths (the plug-in streams and the catalog calls). Going through
// /proc walks the proc file system on every call; the same file is reached directly with the
// descriptor and the *at calls, with the same result. A call made that way that fails with EBADF
// (no such descriptor is open) is made again with the path, which gives the usual error.
//
// Header only, with nothing but the C and C++ libraries: the plug-in libraries use it too.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct DescriptorPath
{
    int fd = -1;
    std::string rest; // the path below the descriptor; empty for the descriptor itself
};

// The descriptor and the rest of such a path; none for any other path (also for odd spellings such
// as a trailing or doubled slash, which go the long way).
inline std::optional<DescriptorPath> ParseDescriptorPath(std::string_view path)
{
    constexpr std::string_view prefix = "/proc/self/fd/";
    if (path.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    path.remove_prefix(prefix.size());
    const std::size_t slash = path.find('/');
    const std::string_view digits = path.substr(0, slash);
    if (digits.empty() || digits.size() > 9 || (digits[0] == '0' && digits.size() > 1) ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int fd = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    DescriptorPath out{fd, {}};
    if (slash != std::string_view::npos) {
        const std::string_view rest = path.substr(slash + 1);
        if (rest.empty() || rest.front() == '/' || rest.back() == '/')
            return std::nullopt;
        out.rest = std::string{rest};
    }
    return out;
}

} // namespace fw
