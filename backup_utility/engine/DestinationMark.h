#pragma once
// The mark that tells one drive or share from another under the same path: a small file in the
// destination folder holding one line with a random identifier. Every run reads it before it
// writes there, and makes it when the destination has none (RunRecord.h keeps which mark each
// successful run wrote to). A mark is made readable by everyone, whatever the umask, so that all
// users who back up into one folder find the same mark; a mark is never written over.
#include <string>
#include <vector>

namespace backup {

// The names a mark may have, in the order they are looked at: the second serves where the first
// holds something that is no mark (a folder, another file, a mark another user cannot read) or
// where the copy of a task's source of that very name goes.
inline constexpr const char *kDestinationMarkName = ".backup_utility-destination";
inline constexpr const char *kSecondMarkName = ".backup_utility-destination-2";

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
};
MarkFile ReadMark(int dirFd, const char *name);

// A name of a mark that a copy of the run takes in the marked folder: the entry `name` holds the
// copy of the source `source` (the task's source itself, in its destination folder; an entry of the
// source folder, in its copy folder).
struct CopyThere
{
    std::string name;
    std::string source;
};

// The mark of the folder that tells a run's drive or share: its destination folder, or its copy
// folder where that lies on a file system of its own (CopyFolderPlace.h). Read when the run starts,
// made before its first copy goes there.
class DestinationMark
{
  public:
    // dirFd: the folder, named `what` + "[" + path + "]" in log lines ("Destination folder",
    // "Output folder"); copies: the names there that copies of the run take, which are never read
    // as marks.
    DestinationMark(int dirFd, std::string what, std::string path, std::vector<CopyThere> copies);

    // The identifier of the destination; "" while it has none.
    const std::string &Id() const { return id_; }
    // Just before the run's first copy goes to the folder: a mark of an earlier run that stands
    // where a copy goes gives way to it, and a folder without a mark gets one, under the first name
    // free for it. Says what it did (one line) when a name of the mark holds something else, and
    // when no mark can be made.
    void Make(int t_id);
    // True when the folder has no mark and none can be made there (it may not be written, or every
    // name free for a mark holds something else): says so, once per run.
    bool SaidItCannotBeMarked(int t_id);

  private:
    std::string named(std::size_t i) const;
    void cannotBeMarked(const std::string &why, int t_id);
    const CopyThere *copyAt(std::size_t i) const;

    int dirFd_;
    std::string what_, path_, id_;
    std::vector<CopyThere> copies_;
    MarkFile read_[2]; // of the two names, as read
    bool said_ = false;
};
} // namespace backup::detail
