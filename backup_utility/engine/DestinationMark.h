#pragma once
// The mark that tells one drive or share from another under the same path: a small file in the
// destination folder holding one line with a random identifier. Every run reads it before it
// writes there, and makes it when the destination has none (RunRecord.h keeps which mark each
// successful run wrote to). A mark is made readable by everyone, whatever the umask, so that all
// users who back up into one folder find the same mark; a mark is never written over.
#include <string>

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

// The mark of a run's destination folder: read when the run starts, made before its first copy
// goes there.
class DestinationMark
{
  public:
    // dirFd: the destination folder, named `path` in log lines; copyName: the name the run's copy
    // takes there, which is never read as a mark.
    DestinationMark(int dirFd, std::string path, std::string copyName);

    // The identifier of the destination; "" while it has none.
    const std::string &Id() const { return id_; }
    // Just before the run's first copy goes to the destination: a mark of an earlier run that
    // stands where the copy of the source (srcPath) goes gives way to it, and a destination
    // without a mark gets one, under the first name free for it. Says what it did (one line) when
    // a name of the mark holds something else or when no mark can be made. A folder that may not
    // be written is left as it is: its copy reports it.
    void Make(const std::string &srcPath, int t_id);

  private:
    int dirFd_;
    std::string path_, copyName_, id_;
    MarkFile read_[2]; // of the two names, as read
};

} // namespace backup::detail
