#pragma once
// Names of one source folder that a destination may keep as one entry. A destination that does
// not tell upper from lower case apart (a USB drive's exFAT or FAT, most network shares) holds
// one entry for `IMG_0001.JPG` and `img_0001.jpg`, or for `Makefile` and `makefile`: the copy of
// the second would land on the copy of the first. Such names are found in the source folder's
// listing by a key that folds case and composes accents; whether two of them are one entry is
// then asked of the destination itself, so a destination that tells them apart keeps both.
#include "CopyCommon.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace backup::detail {

// The key two names share when a destination that folds case may take them for one: the name
// with its case folded and its accents composed; a name that is not UTF-8 is its own key.
std::string FoldedName(const std::string &name);

class SameNames
{
  public:
    // names: the entries of one source folder.
    explicit SameNames(const std::vector<Entry> &names);

    // The other name of the source folder whose entry stands, in the destination folder dstFd,
    // where the copy of `name` goes: its copy, made by this run or an earlier one, is not the
    // copy of `name`. None when the destination keeps the names apart, or when no other name of
    // the folder has an entry there.
    std::optional<std::string> Holder(int dstFd, const std::string &name) const;

  private:
    // The names that share their key with another name of the folder, by key; usually none.
    std::unordered_map<std::string, std::vector<std::string>> shared_;
};

} // namespace backup::detail
