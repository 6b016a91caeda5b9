#pragma once
// Names of one source folder that a destination may keep as one entry. A destination that does
// not tell upper from lower case apart (a USB drive's exFAT or FAT, most network shares) holds
// one entry for `IMG_0001.JPG` and `img_0001.jpg`, or for `Makefile` and `makefile`: the copy of
// the second would land on the copy of the first. Such names are found in the source folder's
// listing by a key that folds case and composes accents; whether two of them are one entry is
// then asked of the destination itself, so a destination that tells them apart keeps both.
#include "CopyDescriptors.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace backup::detail {

// The key two names share when a destination that folds case may take them for one: the name
// with its case folded and its accents composed; a name that is not UTF-8 is its own key.
std::string FoldedName(const std::string &name);

// The names a destination folder lists, and whether a name leads to an entry that the folder lists
// under another name (a destination that folds case or accents: `img_0001.jpg` reaches the entry
// `IMG_0001.JPG`). A name is listed when the folder lists it as it is or with its accents composed
// otherwise (a share that keeps names decomposed, as macOS does, lists `Ärger.txt` so): that is the
// same name. The listing is read when first needed, and read again when a name is not in it.
class ListedNames
{
  public:
    explicit ListedNames(int dirFd) : dirFd_{dirFd} {}

    // True when the folder lists `name` itself.
    bool Lists(const std::string &name);
    // True when the entry that `name` leads to (there is one) is listed under `name`. Whether the
    // folder folds names is asked once, by another spelling of a name; only a folder that does (or
    // that cannot tell by that) has its listing read.
    bool ListsAsItself(const std::string &name);
    // The name the folder lists the entry `name` leads to (there is one) under, when it is another
    // one; none when `name` is listed itself or not one name of its key is.
    std::optional<std::string> ListedInstead(const std::string &name);
    // Whether the folder takes two names that differ in case or accents alone for one entry, asked
    // when neither name has an entry there: by a name it lists spelt in the other case, or else by
    // its file system. One not known to tell case apart (a drive's exFAT or FAT, a share, anything
    // through FUSE) is taken to fold: two names wrongly taken for one are only asked to differ,
    // two wrongly kept apart would mix their files.
    bool FoldsNames();

  private:
    // Whether the folder takes two names that differ in case alone for one entry, asked by a name
    // it lists with its letters in the other case: not when it lists both or that spelling reaches
    // nothing, so when it reaches an entry. None when no name it lists has a letter, or the folder
    // cannot be read or asked.
    std::optional<bool> folds();
    void read();
    bool inListing(const std::string &name);

    // Whether the folder folds names: not asked yet, it does not (an entry is reached only by the
    // name it is listed under), or the listing tells.
    enum class Folding { Unknown, No, AskTheListing };
    // What a look-up by `spelling`, another spelling of a name, tells: it reaches nothing (No), it
    // reaches an entry (AskTheListing: that name's, when the folder folds names, or one of its own),
    // or the look-up failed (Unknown).
    Folding lookUp(const std::string &spelling) const;

    int dirFd_;
    Folding folding_ = Folding::Unknown;
    bool read_ = false;
    std::unordered_set<std::string> names_;
    // The listed names that are not ASCII, with their accents composed; made when first needed.
    std::optional<std::unordered_set<std::string>> composed_;
};

class SameNames
{
  public:
    // names: the entries of one source folder.
    explicit SameNames(const std::vector<Entry> &names);

    // The other name of the source folder whose entry stands, in the destination folder
    // (`listed`), where the copy of `name` goes: its copy, made by this run or an earlier one, is
    // not the copy of `name`. None when the destination keeps the names apart, or when no other
    // name of the folder has an entry there.
    std::optional<std::string> Holder(int dstFd, ListedNames &listed, const std::string &name) const;

  private:
    // The names that share their key with another name of the folder, by key; usually none.
    std::unordered_map<std::string, std::vector<std::string>> shared_;
};

} // namespace backup::detail
