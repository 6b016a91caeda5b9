#pragma once
// The mark that tells one drive or share from another under the same path: a small file in the
// destination folder holding one line with a random identifier. Every run reads it before it
// writes there, and makes it when the destination has none (RunRecord.h keeps which mark each
// successful run wrote to). A mark is made readable by everyone, whatever the umask, so that all
// users who back up into one folder find the same mark; a mark is never written over.
//
// A copy of a file of the mark's name (a source that holds a drive's mark, restored from that
// drive) may land among the marks, with the very bytes and under the very name of another drive's
// mark. What tells the two apart is the mark's modification time: the program gives each mark it
// makes one fixed time, long past, and a copy never carries the dates of its source (it gets the
// time it is written), so no copy has it. A mark with another time is one an earlier version made;
// it counts only where no name holds a mark of the program's time, and takes that time when a run
// writes there, so that from then on no copy is read in its place.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace backup {

// The names a mark may have, in the order they are looked at. A mark takes the first of the first
// two names that no copy of the run takes: the second serves where the first holds something that
// is no mark (a folder, another file, a mark another user cannot read). Where copies of the run
// take names of a mark, the names after the second serve in their place (kDestinationMarkName +
// "-3", "-4", ...), so a drive can always be marked whatever names its copies take.
inline constexpr const char *kDestinationMarkName = ".backup_utility-destination";
inline constexpr const char *kSecondMarkName = ".backup_utility-destination-2";

// The name of a mark at index i (0: kDestinationMarkName, 1: kSecondMarkName, ...).
std::string MarkName(std::size_t i);
// The index of a mark's name, none for another name.
std::optional<std::size_t> MarkNameIndex(const std::string &name);

} // namespace backup

namespace backup::detail {

// What the entry `name` of the folder dirFd holds.
struct MarkFile
{
    enum class Kind {
        Missing,  // nothing of that name
        Mark,     // a mark: `id`
        NotAMark, // something else: `what`
    } kind = Kind::Missing;
    std::string id;
    // As a log line says it: "is a folder", "holds no mark", "cannot be read, error code=-13", ...
    std::string what;
    // A mark with the program's time: made by this program for this folder, never a copy.
    bool programs = false;
};
MarkFile ReadMark(int dirFd, const char *name);

// Where the copy of a source entry of the name given lands in the marked folder: the path of that
// source entry, none when no copy of the run takes that name.
using CopiesThere = std::function<std::optional<std::string>(const std::string &name)>;

// The mark of the folder that tells a run's drive or share: its destination folder, or its copy
// folder where that lies on a file system of its own (CopyFolderPlace.h). Read when the run starts,
// made before its first copy goes there.
class DestinationMark
{
  public:
    // dirFd: the folder, named `what` + "[" + path + "]" in log lines ("Destination folder",
    // "Output folder"); copies: the names there that copies of the run take, which are never read
    // as marks (empty: none).
    DestinationMark(int dirFd, std::string what, std::string path, CopiesThere copies);

    // The identifier of the destination; "" while it has none.
    const std::string &Id() const { return id_; }
    // Just before the run's first copy goes to the folder: a mark of an earlier run that stands
    // where a copy goes gives way to it, a mark that an earlier version made takes the program's
    // time, and a folder without a mark gets one, under the first name free for it. Says what it did
    // (one line) when a name of the mark holds something else, and when no mark can be made.
    void Make(int t_id);
    // True when the folder has no mark and none can be made there (it may not be written, or both
    // names that may take a mark hold something else): says so, once per run.
    bool SaidItCannotBeMarked(int t_id);

  private:
    // A name of a mark as the run found it.
    struct Name
    {
        std::size_t index;
        std::string name;
        std::optional<std::string> copyOf; // the source entry whose copy takes this name
        MarkFile file;                     // what it holds, unless it is a copy's place
        bool listed = false;               // the folder has an entry of this name
    };
    Name *nameAt(std::size_t index);
    std::string named(const Name &n) const;
    void cannotBeMarked(const std::string &why, int t_id);

    int dirFd_;
    std::string what_, path_, id_;
    std::vector<Name> names_;          // the names the folder holds and those of mayTake_, in order
    std::vector<std::size_t> mayTake_; // the two names a mark may take: the first two no copy takes
    std::size_t chosen_ = 0;           // in names_: the mark id_ was read from
    bool said_ = false;
};
} // namespace backup::detail
