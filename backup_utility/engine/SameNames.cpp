#include "SameNames.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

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

std::optional<std::string> SameNames::Holder(int dstFd, const std::string &name) const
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
    DIR *dir = openListing(dstFd);
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> holder;
    bool own = false;
    while (const dirent *e = ::readdir(dir)) {
        if (name == e->d_name) {
            own = true;
            break;
        }
        if (!holder) {
            const auto &others = group->second;
            const auto it = std::find(others.begin(), others.end(), e->d_name);
            if (it != others.end())
                holder = *it;
        }
    }
    ::closedir(dir);
    return own ? std::nullopt : holder;
}

} // namespace backup::detail
