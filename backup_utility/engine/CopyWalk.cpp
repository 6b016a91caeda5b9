#include "CopyWalk.h"

#include "CopyDescriptors.h"
#include "CopyExcludes.h"
#include "CopyFile.h"
#include "CopyLog.h"
#include "CopyModes.h"
#include "CopyPauses.h"
#include "DestinationModes.h"
#include "Log_Module.h"
#include "SameNames.h"
#include "TempNames.h"

#include "fw/folderitem.h"
#include "fw/thread.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace backup::detail {
namespace {

// The entries of a folder, sorted by name; empty with errno set when it cannot be listed.
std::optional<std::vector<Entry>> listFolder(int dirFd)
{
    DIR *dir = openListing(dirFd);
    if (dir == nullptr)
        return std::nullopt;
    std::vector<Entry> names;
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back({std::move(name), e->d_type});
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The destination folder of a source folder, open; or the kind of entry that stands in its place.
struct DestinationFolder
{
    Fd fd;
    bool made = false;   // made by this run
    mode_t inTheWay = 0; // the mode of the entry of another kind that is there instead
    int makeError = 0;   // why it could not be made, when nothing is there
};

// Opens the destination folder `name` inside dstFd, making it with the permission bits
// `permissions` (under the umask) when missing. A link below the copy folder is the copy of a
// source link that is a folder now: it is removed, never followed, and the folder made in its
// place. A link at the copy folder itself (top) may be the user's (to another drive), as any other
// entry there may be, and is left as it is.
DestinationFolder openOrMakeFolder(int dstFd, const std::string &name, mode_t permissions, bool top)
{
    DestinationFolder out;
    out.made = ::mkdirat(dstFd, name.c_str(), permissions) == 0; // an existing folder is used as it is
    const int makeError = out.made ? 0 : errno;
    out.fd = openFolderAt(dstFd, name);
    if (out.fd)
        return out;
    struct stat st
    {
    };
    if (::fstatat(dstFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.makeError = makeError;
    } else if (S_ISLNK(st.st_mode) && !top) {
        if (::unlinkat(dstFd, name.c_str(), 0) == 0) {
            out.made = ::mkdirat(dstFd, name.c_str(), permissions) == 0;
            out.makeError = out.made ? 0 : errno;
            out.fd = openFolderAt(dstFd, name);
        } else {
            out.makeError = errno;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        out.inTheWay = st.st_mode;
    }
    return out;
}

// Gives a destination folder its final mode when the walk leaves it, also when a kill unwinds the
// worker: a folder is filled with the owner's rights and takes the source's when its content is in.
class FinalMode
{
  public:
    FinalMode(int fd, mode_t mode, bool pending) : fd_{fd}, mode_{mode}, pending_{pending} {}
    ~FinalMode()
    {
        if (pending_)
            ::fchmod(fd_, mode_);
    }
    FinalMode(const FinalMode &) = delete;
    FinalMode &operator=(const FinalMode &) = delete;

  private:
    int fd_;
    mode_t mode_;
    bool pending_;
};

// The copy of `from` would land on the entry that the destination keeps for another name of the
// same source folder, `holder` (srcFolder: that folder's path): it is not made, and that copy
// stays.
double sameEntry(const Source &from, mode_t kind, const std::string &srcFolder, const std::string &holder, int t_id)
{
    Log_Module::add_log(std::string{"Source "} + kindOf(kind) + "[" + from.path +
                            "] not copied: the destination does not tell its name apart from [" + srcFolder + "/" +
                            holder + "], whose copy stays",
                        -1, t_id);
    return kCopyFailed;
}

// A source folder whose content is being copied: the folder (open as `source`, named sourcePath in
// log lines), its copy (open as `copy`, made as copyAt), and the names that decide where the copy
// of each entry may go: the source folder's names that a destination may keep as one entry, and
// the names its copy lists.
struct FolderContent
{
    int source;
    const std::string &sourcePath;
    int copy;
    const Target &copyAt;
    const SameNames &same;
    ListedNames &listed;

    // The entry `name` of the source folder, and where its copy goes.
    Source sourceOf(const std::string &name) const { return Source{source, name, sourcePath + "/" + name}; }
    Target targetOf(const std::string &name) const
    {
        return Target{copy, name, copyAt.path + "/" + name, true, &listed};
    }
};

// Copies the entry `from` of the folder whose content is being copied; st is its status, or only
// its kind for a file the listing names as such. An entry is taken as what it is when its turn
// comes: a file replaced by a folder, a link or a special file after its folder was listed is
// walked, made again or skipped as such. True when it gave way to the program's other work (the
// pause after a file does).
bool copyEntry(Walk &w, const FolderContent &folder, const Source &from, const struct stat &st)
{
    const Target to = folder.targetOf(from.name);
    const bool isFolder = S_ISDIR(st.st_mode), isFile = S_ISREG(st.st_mode);
    if (!isFolder && !isFile && !S_ISLNK(st.st_mode)) {
        count(specialSkipped(from.path, w.t_id));
        return false;
    }
    if (isFolder && w.avoided(st)) {
        Log_Module::add_log("Source folder[" + from.path + "] is the backup destination, skipped", 0, w.t_id);
        return false;
    }
    // A journal file of a database this program has open is part of that database, whose copy
    // holds what it holds (CopyDatabases.h): it is no file of its own to copy or count.
    if (isFile && JournalOfOpenDatabase(w, from.folder, from.name))
        return false;
    if (!isFolder && excluded(w.host, from.name, from.path, w.t_id)) {
        count(kCopySkipped);
        return pause(kFilePauseMs, true);
    }
    if (const auto holder = folder.same.Holder(folder.copy, folder.listed, from.name)) {
        count(sameEntry(from, st.st_mode, folder.sourcePath, *holder, w.t_id));
        return isFolder ? false : pause(kFilePauseMs, true);
    }
    if (isFolder) {
        struct stat subSt
        {
        };
        if (Fd sub = openFolderAt(from.folder, from.name); !sub || ::fstat(sub.get(), &subSt) != 0) {
            const int err = errno;
            count(err == ENOENT ? vanished("folder", from.path, w.t_id) : folderFailed(from.path, -err, w.t_id));
        } else {
            CopyFolder(w, Opened{sub.get(), subSt, from.path}, to, false);
        }
        return false;
    }
    if (isFile) {
        const FileResult r = CopyFile(w, from, to);
        if (r.result == kNotAFile) // found is no regular file: this goes one level deeper at most
            return copyEntry(w, folder, from, r.found);
        count(r.result);
        return pause(kFilePauseMs, true);
    }
    count(CopyLink(w, from, to));
    return pause(kFilePauseMs, true);
}

// Copies the content of the open source folder `from` into its copy `to`, open as dest (made by
// this run when dest.made).
void copyContent(Walk &w, const Opened &from, const Target &to, const DestinationFolder &dest)
{
    // One listing per folder: asking the file system again before every item costs a read of
    // the whole folder per file.
    const auto names = listFolder(from.fd);
    if (!names) {
        const int err = errno;
        if (err != ENOENT) {
            count(folderFailed(from.path, -err, w.t_id));
            return;
        }
        // Removed after it was opened: its copy, made just now, goes again (only while empty).
        if (dest.made)
            ::unlinkat(to.folder, to.name.c_str(), AT_REMOVEDIR);
        count(vanished("folder", from.path, w.t_id));
        return;
    }
    const SameNames same{*names};
    ListedNames listed{dest.fd.get()};
    const FolderContent folder{from.fd, from.path, dest.fd.get(), to, same, listed};
    for (const auto &[item, type] : *names) {
        const Source entry = folder.sourceOf(item);
        // A file the listing names as such goes straight to the copy, which opens or examines it
        // by itself (and reports it when it is gone); anything else is looked at first.
        struct stat st
        {
        };
        st.st_mode = S_IFREG;
        bool gaveWay = false;
        if (type != DT_REG && ::fstatat(from.fd, item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the folder was listed, or its folder cannot be searched.
            const int err = errno;
            if (err == ENOENT)
                count(vanished(type == DT_DIR ? "folder" : "file", entry.path, w.t_id));
            else
                count(readFailed(entry.path, -err, w.t_id));
        } else {
            gaveWay = copyEntry(w, folder, entry, st);
        }
        // One turn for the program's other work per item: the pause after a file is one.
        if (!gaveWay)
            fw::YieldToNext();
    }
}

} // namespace

void CopyFolder(Walk &w, const Opened &from, const Target &to, bool top)
{
    const CopyModes modes{from.st.st_mode};
    // A copy folder that the destination lists under another name (it folds case) is another
    // name's copy, or that of the folder before a rename in the source: all of it is copied, and it
    // takes its source's name first.
    std::optional<std::string> listedAs;
    if (w.since) {
        struct stat existing
        {
        };
        if (::fstatat(to.folder, to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
            ListedNames own{to.folder};
            listedAs = (to.listed != nullptr ? *to.listed : own).ListedInstead(to.name);
            if (listedAs)
                ::renameat(to.folder, listedAs->c_str(), to.folder, to.name.c_str());
        }
    }
    const DestinationFolder dest = openOrMakeFolder(to.folder, to.name, modes.New(), top);
    if (dest.inTheWay != 0) {
        count(inTheWay(to.path, dest.inTheWay, "folder", w.t_id));
        return;
    }
    const Fd &d = dest.fd;
    struct stat dSt
    {
    };
    if (!d || ::fstat(d.get(), &dSt) != 0) {
        // A folder that may be written and still makes no folder of that name refuses the name
        // (":" on exFAT or FAT, which answer ENOENT or EPERM), or is full, or failed.
        const int err = dest.makeError;
        if (err == 0 || err == EACCES || err == EROFS || ::faccessat(to.folder, ".", W_OK | X_OK, 0) != 0)
            count(folderRefused(to.path, w.t_id));
        else
            count(createFailed(to.path, -err, w.t_id));
        return;
    }
    const auto [during, final] = modes.ForFolder(dSt.st_mode, dest.made, dSt.st_uid == ::geteuid());
    // A file system found to keep no permissions is not asked again.
    if ((dSt.st_mode & kPermissionBits) != during && !w.foundKeepingNoModes(dSt.st_dev) &&
        ::fchmod(d.get(), during) != 0 && modes.TooOpen(dSt.st_mode)) {
        const int err = errno;
        if (!refusedChmodMeansNoModes(w, d.get(), dSt, d.get(), err, to.path))
            count(narrowFailed("folder", to.path, -err, w.t_id));
    }
    const FinalMode restore{d.get(), final, during != final};
    if (::faccessat(d.get(), ".", W_OK | X_OK, 0) != 0) {
        count(folderRefused(to.path, w.t_id));
        return;
    }
    w.written.Note(d.get(), dSt.st_dev, to.path);
    if (top) {
        w.avoid.push_back(idOf(dSt));
        struct stat st
        {
        };
        if (::fstat(to.folder, &st) == 0)
            w.avoid.push_back(idOf(st));
    }
    RemoveLeftovers(d.get());
    // A folder moved or renamed into place since the cut-off may hold files older than the
    // cut-off whose copies are those of the folder that stood there before: all of it is copied.
    // (A folder that only gained or lost entries changed its content too, and is not.)
    std::optional<Cutoff> since;
    if (w.since && MovedIntoPlace(*w.since, from.st)) {
        Log_Module::add_log("Source folder[" + from.path +
                                "] was moved or renamed since the last backup, every file in it is copied",
                            0, w.t_id);
        since = std::exchange(w.since, std::nullopt);
    } else if (w.since && listedAs) {
        Log_Module::add_log("Output folder[" + fw::PathInFolder(fw::FolderOfPath(to.path), *listedAs) +
                                "] is listed under another name than [" + from.path + "], every file in it is copied",
                            0, w.t_id);
        since = std::exchange(w.since, std::nullopt);
    }
    copyContent(w, from, to, dest);
    if (since)
        w.since = since;
}

} // namespace backup::detail
