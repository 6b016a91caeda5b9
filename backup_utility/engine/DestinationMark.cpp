#include "DestinationMark.h"

#include "CopyDescriptors.h"
#include "CopyLog.h"
#include "ErrorWords.h"
#include "Log_Module.h"
#include "TempNames.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup::detail {
namespace {

constexpr const char *kMarkPrefix = "backup_utility destination ";
constexpr std::size_t kMarkBytes = 16;
constexpr std::array<const char *, 2> kMarkNames{kDestinationMarkName, kSecondMarkName};
// Readable by everyone who reaches the folder, whatever the umask of the user who made it.
constexpr mode_t kMarkMode = 0644;

bool isIdentifier(const std::string &id)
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

MarkFile unreadable(int err)
{
    return {MarkFile::Kind::NotAMark, {}, "cannot be read, error code=" + ErrnoCode(-err)};
}

// Takes the whole file `temp` of dirFd to the name `name` unless that name is taken. 0, or -1 with
// errno (EEXIST when taken).
int renameUnlessTaken(int dirFd, const std::string &temp, const char *name)
{
    if (::renameat2(dirFd, temp.c_str(), dirFd, name, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system that cannot rename without replacing (FUSE 2, as exFAT drives are mounted):
    // looked at first, which leaves only the instant between the look and the rename.
    struct stat st
    {
    };
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(dirFd, temp.c_str(), dirFd, name);
}

// Gives the folder dirFd a new mark under `name`, which is free: its identifier, or the
// identifier of a mark another run made there meanwhile. "" with errno when none can be made
// (EEXIST when something else took the name meanwhile).
std::string makeMark(int dirFd, const char *name)
{
    std::string id = randomHex(kMarkBytes);
    if (id.empty())
        return {};
    std::string temp;
    const Fd fd{makeTemp(dirFd, temp, [](int dir, const char *n) {
        return ::openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMarkMode);
    })};
    if (!fd)
        return {};
    TempEntry guard{dirFd, temp};
    ::fchmod(fd.get(), kMarkMode); // the umask took bits off; a file system that keeps none refuses
    const std::string text = kMarkPrefix + id + "\n";
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    if (renameUnlessTaken(dirFd, temp, name) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            const MarkFile there = ReadMark(dirFd, name);
            if (there.kind == MarkFile::Kind::Mark)
                return there.id;
        }
        errno = err;
        return {};
    }
    guard.keep();
    return id;
}

} // namespace

MarkFile ReadMark(int dirFd, const char *name)
{
    struct stat st
    {
    };
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? MarkFile{MarkFile::Kind::Missing, {}, {}} : unreadable(errno);
    if (!S_ISREG(st.st_mode))
        return {MarkFile::Kind::NotAMark, {}, std::string{"is a "} + kindOf(st.st_mode)};
    const Fd fd{::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!fd)
        return errno == ENOENT ? MarkFile{MarkFile::Kind::Missing, {}, {}} : unreadable(errno);
    char buffer[128];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0)
        return unreadable(errno);
    // One line: the prefix and the identifier, nothing else.
    const std::string text(buffer, static_cast<std::size_t>(n));
    const std::string prefix = kMarkPrefix;
    std::string id = text.size() == prefix.size() + 2 * kMarkBytes + 1 && text.compare(0, prefix.size(), prefix) == 0 &&
                             text.back() == '\n'
                         ? text.substr(prefix.size(), 2 * kMarkBytes)
                         : std::string{};
    if (!isIdentifier(id))
        return {MarkFile::Kind::NotAMark, {}, "holds no mark"};
    return {MarkFile::Kind::Mark, std::move(id), {}};
}

DestinationMark::DestinationMark(int dirFd, std::string what, std::string path, std::vector<CopyThere> copies)
    : dirFd_{dirFd}, what_{std::move(what)}, path_{std::move(path)}, copies_{std::move(copies)}
{
    for (std::size_t i = 0; i < kMarkNames.size(); ++i) {
        if (copyAt(i) != nullptr)
            continue; // a copy's place
        read_[i] = ReadMark(dirFd_, kMarkNames[i]);
        if (read_[i].kind == MarkFile::Kind::Mark) {
            id_ = read_[i].id;
            return;
        }
    }
}

const CopyThere *DestinationMark::copyAt(std::size_t i) const
{
    for (const auto &copy : copies_) {
        if (copy.name == kMarkNames[i])
            return &copy;
    }
    return nullptr;
}

std::string DestinationMark::named(std::size_t i) const
{
    return "[" + path_ + "/" + kMarkNames[i] + "]";
}

void DestinationMark::cannotBeMarked(const std::string &why, int t_id)
{
    said_ = true;
    Log_Module::add_log(what_ + "[" + path_ + "] cannot be marked (" + why +
                            "): its incremental runs cannot tell it from another drive or share and copy every file",
                        0, t_id);
}

bool DestinationMark::SaidItCannotBeMarked(int t_id)
{
    if (said_)
        return true;
    if (!id_.empty())
        return false;
    std::string held; // what the names hold, as a log line says it
    std::optional<std::size_t> free;
    for (std::size_t i = 0; i < kMarkNames.size(); ++i) {
        const std::string sep = held.empty() ? "" : ", ";
        if (const CopyThere *copy = copyAt(i)) {
            held += sep + named(i) + " holds the copy of [" + copy->source + "]";
        } else if (read_[i].kind == MarkFile::Kind::NotAMark) {
            held += sep + named(i) + " " + read_[i].what;
        } else if (!free) {
            free = i;
        }
    }
    if (free) {
        if (::faccessat(dirFd_, ".", W_OK | X_OK, 0) == 0)
            return false;
        held = named(*free) + " cannot be made, error code=" + ErrnoCode(-errno);
    }
    cannotBeMarked(held, t_id);
    return true;
}

void DestinationMark::Make(int t_id)
{
    const std::string at = what_ + "[" + path_ + "]";
    for (std::size_t i = 0; i < kMarkNames.size(); ++i) {
        // An earlier version made the mark before the copy, in the very place of the copy of a
        // source of the mark's name. A source that is a mark itself (the mark of a drive backed up
        // as a source) has its copy there, which stays.
        const CopyThere *copy = copyAt(i);
        if (copy == nullptr)
            continue;
        const MarkFile there = ReadMark(dirFd_, kMarkNames[i]);
        if (there.kind != MarkFile::Kind::Mark)
            continue;
        const MarkFile source = ReadMark(AT_FDCWD, copy->source.c_str());
        if ((source.kind != MarkFile::Kind::Mark || source.id != there.id) && ::unlinkat(dirFd_, kMarkNames[i], 0) == 0)
            Log_Module::add_log(at + ": the mark " + named(i) + " gives way to the copy of [" + copy->source + "]", 0,
                                t_id);
    }
    if (!id_.empty() || SaidItCannotBeMarked(t_id))
        return;
    std::string held; // what the names before the one made hold, as a log line says it
    for (std::size_t i = 0; i < kMarkNames.size(); ++i) {
        if (copyAt(i) != nullptr)
            continue;
        if (read_[i].kind == MarkFile::Kind::NotAMark) {
            held += (held.empty() ? "" : ", ") + named(i) + " " + read_[i].what;
            continue;
        }
        id_ = makeMark(dirFd_, kMarkNames[i]);
        if (!id_.empty()) {
            if (!held.empty())
                Log_Module::add_log(at + ": " + held + ", so " + named(i) + " marks it", 0, t_id);
            return;
        }
        const int err = errno;
        held += (held.empty() ? "" : ", ") + named(i);
        if (err != EEXIST) {
            held += " cannot be made, error code=" + ErrnoCode(-err);
            break;
        }
        held += " " + ReadMark(dirFd_, kMarkNames[i]).what; // taken meanwhile by something else
    }
    cannotBeMarked(held, t_id);
}

} // namespace backup::detail
