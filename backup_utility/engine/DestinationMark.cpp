#include "DestinationMark.h"

#include "CopyDescriptors.h"
#include "CopyLog.h"
#include "ErrorWords.h"
#include "Log_Module.h"
#include "TempNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
// Readable by everyone who reaches the folder, whatever the umask of the user who made it.
constexpr mode_t kMarkMode = 0644;
// The modification time of every mark the program makes (1981-07-01 12:00:00 UTC), and how far
// from it a file system may show it: FAT keeps local times to two seconds, which move with the
// zone and the summer time of the computer that reads the drive. No clock that stamps a copy
// shows a time that long past.
constexpr std::int64_t kMarkTime = 362836800;
constexpr std::int64_t kMarkTimeSlack = 2 * 86400;
// How many names of a mark the copies of a run may take before the drive counts as one that cannot
// be marked.
constexpr std::size_t kMostNames = 1024;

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

// Gives the mark the program's time: the file open as fd, or else the entry `name` of dirFd. A file
// system that keeps no times, or a mark of another user, keeps its time (false).
bool stampAt(int fd, const char *name)
{
    const struct timespec times[2] = {{kMarkTime, 0}, {kMarkTime, 0}};
    return name == nullptr ? ::futimens(fd, times) == 0 : ::utimensat(fd, name, times, AT_SYMLINK_NOFOLLOW) == 0;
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
    stampAt(fd.get(), nullptr);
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
    struct stat opened
    {
    };
    const std::int64_t modified = ::fstat(fd.get(), &opened) == 0 ? opened.st_mtim.tv_sec : 0;
    const bool programs = modified >= kMarkTime - kMarkTimeSlack && modified <= kMarkTime + kMarkTimeSlack;
    return {MarkFile::Kind::Mark, std::move(id), {}, programs};
}

DestinationMark::DestinationMark(int dirFd, std::string what, std::string path, CopiesThere copies)
    : dirFd_{dirFd}, what_{std::move(what)}, path_{std::move(path)}
{
    // The names of a mark the folder holds: all of them, since a mark may stand after names that
    // copies hold; the folder is looked at name by name where it cannot be listed.
    std::vector<std::size_t> listed;
    if (DIR *dir = openListing(dirFd_)) {
        while (const dirent *e = ::readdir(dir)) {
            if (const auto i = MarkNameIndex(e->d_name))
                listed.push_back(*i);
        }
        ::closedir(dir);
    } else {
        for (std::size_t i = 0; i < kMostNames; ++i) {
            struct stat st
            {
            };
            if (::fstatat(dirFd_, MarkName(i).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                listed.push_back(i);
            else if (i >= 2)
                break;
        }
    }
    std::sort(listed.begin(), listed.end());
    const auto copyOf = [&copies](const std::string &name) {
        return copies ? copies(name) : std::optional<std::string>{};
    };
    // Those, and the first two names no copy takes, where a mark may be made.
    std::vector<std::size_t> indexes = listed;
    std::size_t found = 0;
    for (std::size_t i = 0; found < 2 && i < kMostNames; ++i) {
        if (!copyOf(MarkName(i))) {
            indexes.push_back(i);
            mayTake_.push_back(i);
            ++found;
        }
    }
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (const std::size_t i : indexes) {
        Name n{i, MarkName(i), copyOf(MarkName(i)), {}, std::binary_search(listed.begin(), listed.end(), i)};
        // A copy's place holds a copy, or what gives way to it.
        if (!n.copyOf && n.listed)
            n.file = ReadMark(dirFd_, n.name.c_str());
        // A name after the second holds a mark only where the program made one with its time:
        // earlier versions never used them.
        if (n.file.kind == MarkFile::Kind::Mark && !n.file.programs && i >= 2)
            n.file = {MarkFile::Kind::NotAMark, {}, "holds a copy of a mark"};
        names_.push_back(std::move(n));
    }
    // The first mark of the program's time; without one, the first mark of an earlier version.
    for (const bool programs : {true, false}) {
        for (std::size_t k = 0; k < names_.size() && id_.empty(); ++k) {
            if (names_[k].file.kind == MarkFile::Kind::Mark && names_[k].file.programs == programs) {
                id_ = names_[k].file.id;
                chosen_ = k;
            }
        }
    }
}

DestinationMark::Name *DestinationMark::nameAt(std::size_t index)
{
    for (auto &n : names_) {
        if (n.index == index)
            return &n;
    }
    return nullptr;
}

std::string DestinationMark::named(const Name &n) const
{
    return "[" + path_ + "/" + n.name + "]";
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
    const Name *free = nullptr;
    for (const std::size_t i : mayTake_) {
        const Name &n = *nameAt(i);
        if (n.file.kind == MarkFile::Kind::NotAMark)
            held += (held.empty() ? "" : ", ") + named(n) + " " + n.file.what;
        else if (free == nullptr)
            free = &n;
    }
    if (free != nullptr) {
        if (::faccessat(dirFd_, ".", W_OK | X_OK, 0) == 0)
            return false;
        held = named(*free) + " cannot be made, error code=" + ErrnoCode(-errno);
    } else if (held.empty()) {
        held = "copies of the source hold every name of a mark";
    }
    cannotBeMarked(held, t_id);
    return true;
}

void DestinationMark::Make(int t_id)
{
    const std::string at = what_ + "[" + path_ + "]";
    for (const Name &n : names_) {
        // An earlier version made the mark before the copy, in the very place of the copy of a
        // source of the mark's name; and a mark made before the source had an entry of its name
        // stands where that entry's copy goes. A source that is a mark itself (the mark of a drive
        // backed up as a source) has its copy there, which stays.
        if (!n.copyOf || !n.listed)
            continue;
        const MarkFile there = ReadMark(dirFd_, n.name.c_str());
        if (there.kind != MarkFile::Kind::Mark)
            continue;
        const MarkFile source = ReadMark(AT_FDCWD, n.copyOf->c_str());
        if ((source.kind != MarkFile::Kind::Mark || source.id != there.id) &&
            ::unlinkat(dirFd_, n.name.c_str(), 0) == 0)
            Log_Module::add_log(at + ": the mark " + named(n) + " gives way to the copy of [" + *n.copyOf + "]", 0,
                                t_id);
    }
    if (!id_.empty()) {
        // A mark of an earlier version takes the program's time: from now on no copy of another
        // drive's mark under a name before it is read in its place.
        Name &chosen = names_[chosen_];
        if (!chosen.file.programs && stampAt(dirFd_, chosen.name.c_str()))
            chosen.file.programs = true;
        return;
    }
    if (SaidItCannotBeMarked(t_id))
        return;
    std::string held; // what the names before the one made hold, as a log line says it
    for (const std::size_t i : mayTake_) {
        const Name &n = *nameAt(i);
        if (n.file.kind == MarkFile::Kind::NotAMark) {
            held += (held.empty() ? "" : ", ") + named(n) + " " + n.file.what;
            continue;
        }
        id_ = makeMark(dirFd_, n.name.c_str());
        if (!id_.empty()) {
            if (!held.empty())
                Log_Module::add_log(at + ": " + held + ", so " + named(n) + " marks it", 0, t_id);
            return;
        }
        const int err = errno;
        held += (held.empty() ? "" : ", ") + named(n);
        if (err != EEXIST) {
            held += " cannot be made, error code=" + ErrnoCode(-err);
            break;
        }
        held += " " + ReadMark(dirFd_, n.name.c_str()).what; // taken meanwhile by something else
    }
    cannotBeMarked(held, t_id);
}

} // namespace backup::detail

namespace backup {

std::string MarkName(std::size_t i)
{
    if (i == 0)
        return kDestinationMarkName;
    return std::string{kDestinationMarkName} + "-" + std::to_string(i + 1);
}

std::optional<std::size_t> MarkNameIndex(const std::string &name)
{
    const std::string first = kDestinationMarkName;
    if (name == first)
        return 0;
    if (name.size() <= first.size() + 1 || name.compare(0, first.size(), first) != 0 || name[first.size()] != '-')
        return std::nullopt;
    const std::string digits = name.substr(first.size() + 1);
    // As MarkName writes them: no leading zero, and no more names than a run looks at.
    if (digits.size() > 4 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::size_t number = std::stoul(digits);
    if (number < 2 || number > detail::kMostNames)
        return std::nullopt;
    return number - 1;
}

} // namespace backup
