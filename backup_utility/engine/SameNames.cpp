#include "SameNames.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace backup::detail {
namespace {

bool isAscii(const std::string &name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char foldedAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string FoldedName(const std::string &name)
{
    if (isAscii(name)) {
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), foldedAscii);
        return key;
    }
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (text.toStdString() != name)
        return name;
    return text.normalized(QString::NormalizationForm_C).toCaseFolded().toStdString();
}

namespace {

// A hash of the key FoldedName gives, made without building the key for a name of ASCII
// letters, as nearly every name is: most folders have no two names of one key, and finding that
// out costs next to nothing per name.
std::uint64_t foldedHash(const std::string &name)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    auto add = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    if (isAscii(name)) {
        for (const char c : name)
            add(static_cast<unsigned char>(foldedAscii(c)));
    } else {
        for (const char c : FoldedName(name))
            add(static_cast<unsigned char>(c));
    }
    return h;
}

} // namespace

SameNames::SameNames(const std::vector<Entry> &names)
{
    std::vector<std::uint64_t> hashes;
    hashes.reserve(names.size());
    for (const auto &entry : names)
        hashes.push_back(foldedHash(entry.name));
    std::vector<std::uint64_t> sorted = hashes;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint64_t> twice;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] == sorted[i - 1] && (twice.empty() || twice.back() != sorted[i]))
            twice.push_back(sorted[i]);
    }
    if (twice.empty())
        return;
    // Only the names whose hash another name shares: their keys decide.
    std::unordered_map<std::string, std::vector<std::string>> byKey;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::binary_search(twice.begin(), twice.end(), hashes[i]))
            byKey[FoldedName(names[i].name)].push_back(names[i].name);
    }
    for (auto &[key, group] : byKey) {
        if (group.size() > 1)
            shared_.emplace(key, std::move(group));
    }
}

std::optional<std::string> SameNames::Holder(int dstFd, ListedNames &listed, const std::string &name) const
{
    if (shared_.empty())
        return std::nullopt;
    const auto group = shared_.find(FoldedName(name));
    if (group == shared_.end())
        return std::nullopt;
    struct stat st
    {
    };
    if (::fstatat(dstFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt; // nothing there yet under this name
    // The name leads to an entry: it is this name's own when the destination lists it under this
    // very name, and another name's when it lists it under that one.
    if (listed.Lists(name))
        return std::nullopt;
    for (const auto &other : group->second) {
        if (other != name && listed.Lists(other))
            return other;
    }
    return std::nullopt;
}

namespace {

// The name with its accents composed (NFC); a name that is not UTF-8 stays as it is.
std::string composedName(const std::string &name)
{
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (text.toStdString() != name)
        return name;
    return text.normalized(QString::NormalizationForm_C).toStdString();
}

// The name with its ASCII letters in the other case; empty when it has none.
std::string otherCase(const std::string &name)
{
    std::string other = name;
    bool changed = false;
    for (char &c : other) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else
            continue;
        changed = true;
    }
    return changed ? other : std::string{};
}

// The name spelt otherwise in a way that a destination folding names takes for the same: its
// ASCII letters in the other case, or else its accents composed or decomposed. Empty when the
// name has no such spelling.
std::string otherSpelling(const std::string &name)
{
    if (std::string other = otherCase(name); !other.empty())
        return other;
    if (isAscii(name))
        return {};
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const auto form : {QString::NormalizationForm_D, QString::NormalizationForm_C}) {
        std::string spelt = text.normalized(form).toStdString();
        if (spelt != name && text.toStdString() == name)
            return spelt;
    }
    return {};
}

} // namespace

void ListedNames::read()
{
    names_.clear();
    composed_.reset();
    read_ = true;
    DIR *dir = openListing(dirFd_);
    if (dir == nullptr)
        return;
    while (const dirent *e = ::readdir(dir))
        names_.emplace(e->d_name);
    ::closedir(dir);
}

bool ListedNames::inListing(const std::string &name)
{
    if (names_.count(name) != 0)
        return true;
    if (isAscii(name))
        return false;
    if (!composed_) {
        composed_.emplace();
        for (const auto &listed : names_) {
            if (!isAscii(listed))
                composed_->insert(composedName(listed));
        }
    }
    return composed_->count(composedName(name)) != 0;
}

bool ListedNames::Lists(const std::string &name)
{
    if (read_ && inListing(name))
        return true;
    read(); // first asked, or the name came after the listing was read
    return inListing(name);
}

ListedNames::Folding ListedNames::lookUp(const std::string &spelling) const
{
    struct stat st
    {
    };
    if (::fstatat(dirFd_, spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return Folding::AskTheListing;
    return errno == ENOENT ? Folding::No : Folding::Unknown;
}

bool ListedNames::ListsAsItself(const std::string &name)
{
    if (folding_ == Folding::Unknown) {
        // No other spelling to ask by: the listing tells this name, a later one may ask. Else an
        // entry of the other spelling is this one (the folder folds names), another entry of that
        // spelling, or one of a file system that numbers an entry by the name it was reached by
        // (FUSE): the listing tells.
        if (const std::string other = otherSpelling(name); !other.empty())
            folding_ = lookUp(other);
    }
    return folding_ == Folding::No || Lists(name);
}

std::optional<bool> ListedNames::folds()
{
    if (!read_)
        read();
    for (const auto &name : names_) {
        const std::string other = otherCase(name);
        if (other.empty())
            continue;
        if (names_.count(other) != 0)
            return false; // it holds both
        if (const Folding found = lookUp(other); found != Folding::Unknown)
            return found == Folding::AskTheListing;
    }
    return std::nullopt;
}

bool ListedNames::FoldsNames()
{
    if (const auto byName = folds())
        return *byName;
    struct statfs fs
    {
    };
    if (::fstatfs(dirFd_, &fs) != 0)
        return true;
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC: {
        // These tell case apart, but for a folder of ext4, f2fs or tmpfs made to fold it.
        int flags = 0;
        return ::ioctl(dirFd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
    }
    default:
        return true;
    }
}

std::optional<std::string> ListedNames::ListedInstead(const std::string &name)
{
    if (ListsAsItself(name))
        return std::nullopt;
    const std::string key = FoldedName(name);
    std::optional<std::string> found;
    for (const auto &listed : names_) {
        if (FoldedName(listed) != key)
            continue;
        if (found)
            return std::nullopt; // more than one: none of them is surely the entry
        found = listed;
    }
    return found;
}

} // namespace backup::detail
