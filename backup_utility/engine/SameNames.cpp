#include "SameNames.h"

#include <QString>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace backup::detail {

std::string FoldedName(const std::string &name)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string key = name;
        for (char &c : key) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return key;
    }
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (text.toStdString() != name)
        return name;
    return text.normalized(QString::NormalizationForm_C).toCaseFolded().toStdString();
}

SameNames::SameNames(const std::vector<Entry> &names)
{
    std::unordered_map<std::string, std::vector<const std::string *>> byKey;
    byKey.reserve(names.size());
    for (const auto &entry : names)
        byKey[FoldedName(entry.name)].push_back(&entry.name);
    for (const auto &[key, group] : byKey) {
        if (group.size() > 1) {
            auto &shared = shared_[key];
            for (const std::string *name : group)
                shared.push_back(*name);
        }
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
