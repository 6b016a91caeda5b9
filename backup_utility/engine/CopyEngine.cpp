// The copy engine's entry: the task's source as it names it (a folder, a file, or a link to
// either), the cut-off of the run, and the checks made once before anything is copied. The walk,
// the step for each entry, the cut-off rules and durability each have a file of their own.
#include "CopyEngine.h"

#include "BackupHost.h"
#include "CopyCommon.h"
#include "CopyCutoff.h"
#include "CopyFile.h"
#include "CopyWalk.h"
#include "DestinationMark.h"
#include "Log_Module.h"
#include "TaskDatabase.h"

#include "fw/text.h"
#include "fw/thread.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace backup {
namespace {

using detail::Fd;
using detail::FileId;
using detail::idOf;

// True when the folder open as fd, or one of its parents up to the root, is `target`. The walk
// goes up by "..", which also leaves a mount, so a bind mount or a linked path is seen through.
bool isSelfOrInside(int fd, const FileId &target)
{
    Fd cur{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
    for (int depth = 0; cur && depth < 4096; ++depth) {
        struct stat st
        {
        };
        if (::fstat(cur.get(), &st) != 0)
            return false;
        if (idOf(st) == target)
            return true;
        Fd up{::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        struct stat upSt
        {
        };
        if (!up || ::fstat(up.get(), &upSt) != 0 || idOf(upSt) == idOf(st))
            return false; // the root, or a parent that cannot be reached
        cur = std::move(up);
    }
    return false;
}

// A file that a task names by its path: the file `name` in the folder `folder`, named `path` in
// log lines, whose copy is named `copyName` (its own name, or that of the link the task names).
struct NamedFile
{
    std::string folder, name, path, copyName;
};

// Copies the file `from` into the folder at dst; its copy's name also decides whether it is
// excluded. link: the status of the link named as the task's source that leads to the file (null
// when the task names the file itself); a link that stands where its own copy would go is left as
// it is.
double copyNamedFile(detail::Walk &w, const NamedFile &from, const std::string &dst, const struct stat *link)
{
    const std::string &srcPath = from.path, &copyName = from.copyName;
    if (detail::excluded(w.host, copyName, srcPath, w.t_id))
        return kCopySkipped;
    const Fd folder = detail::openPathFolder(from.folder);
    if (!folder)
        return detail::readFailed(srcPath, -errno, w.t_id);
    const Fd to = detail::openPathFolder(dst);
    if (!to) {
        Log_Module::add_log("Output file of [" + srcPath + "] create error, error code=" + std::to_string(-errno), -1,
                            0);
        return kCopyFailed;
    }
    struct stat toSt
    {
    };
    if (::fstat(to.get(), &toSt) == 0)
        w.written.Note(to.get(), toSt.st_dev, dst);
    detail::RemoveLeftovers(to.get());
    const detail::Target target{to.get(), copyName, dst + "/" + copyName};
    struct stat found
    {
    };
    if (link != nullptr && ::fstatat(to.get(), copyName.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        idOf(found) == idOf(*link))
        return detail::sourceItself(target.path, w.t_id);
    const double r = detail::CopyFile(w, detail::Source{folder.get(), from.name, srcPath}, target, found);
    if (r != detail::kNotAFile)
        return r;
    // A file given by itself that is of another kind by now: a special file is skipped as always;
    // a folder or a link, not being what the task names, is not copied.
    if (!S_ISDIR(found.st_mode) && !S_ISLNK(found.st_mode))
        return detail::specialSkipped(w.t_id, srcPath);
    Log_Module::add_log("Source file[" + srcPath + "] is a " + detail::kindOf(found.st_mode) + " now, not copied", -1,
                        w.t_id);
    return kCopyFailed;
}

} // namespace

PauseTotals &Pauses()
{
    static PauseTotals totals;
    return totals;
}

std::string get_ext(const std::string &name)
{
    const int n = fw::CountFields(name, ".");
    if (n < 2)
        return "";
    return "*." + fw::NthField(name, ".", n);
}

bool is_in_ext_list(const BackupHost &host, const std::string &ext)
{
    if (ext.empty())
        return false;
    const std::string list = fw::ReplaceAll(host.Excludes(), "\n", " ");
    const int lines = fw::CountFields(list, "\r");
    for (int i = 1; i <= lines; ++i) {
        if (fw::StrComp(ext, fw::Trim(fw::NthField(list, "\r", i)), 1) == 0)
            return true;
        fw::YieldToNext();
    }
    return false;
}

void CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                      const std::optional<fw::Date> &since, WrittenFileSystems &written)
{
    const std::int64_t started = RecordRunStart(t_id);
    detail::Walk w{host, t_id, std::nullopt, written, {}};
    const std::string srcPath = src.ShellPath();
    const std::string dstPath = dst.ShellPath();
    const Fd dstFolder = detail::openPathFolder(dstPath);
    std::string mark = since && dstFolder ? detail::ReadMark(dstFolder.get()) : std::string{};
    if (since) {
        // The cut-off holds for the destination the run that stored it wrote to: on another drive
        // or share (two used in turn, or the bare folder a share is mounted on while it was away)
        // the last run to this one decides, and without one every file is copied.
        const CutoffChoice choice = CutoffFor(t_id, *since, mark);
        const std::string cutoffText = "Last backup time[" + DateTimeText(*since) + "]";
        if (choice.kind == CutoffChoice::Kind::None) {
            Log_Module::add_log(cutoffText + " is that of a backup to another drive or share, every file is copied", 0,
                                t_id);
        } else if (choice.instant > started) {
            // The cut-off is the start of an earlier run, so it lies before the start of this one.
            // A later one (the clock ran ahead when it was stored, or the row was edited) would
            // skip every change and then be replaced by this run's start, so those changes would
            // never be copied: it is set aside for this run, which copies as a full run does.
            Log_Module::add_log(cutoffText + " is later than the start of this run, every file is copied", 0, t_id);
        } else {
            if (choice.kind == CutoffChoice::Kind::Earlier)
                Log_Module::add_log(cutoffText +
                                        " is that of a backup to another drive or share: the last backup to this one, "
                                        "at [" +
                                        DateTimeText(choice.earlier) + "], is used",
                                    0, t_id);
            w.since.emplace(choice.instant - kClockMarginSeconds);
        }
    }
    // Marks the destination as this run's, just before the first copy goes there.
    auto markDestination = [&] {
        if (!since || !dstFolder)
            return;
        if (mark.empty())
            mark = detail::MakeMark(dstFolder.get());
        NoteRunDestination(t_id, mark);
    };
    // A link named as the source is followed, to a folder as to a file, and its copy takes the
    // link's name. (Links met inside a source folder are made again as links.)
    struct stat linkSt
    {
    };
    const bool namedLink = ::lstat(srcPath.c_str(), &linkSt) == 0 && S_ISLNK(linkSt.st_mode);
    struct stat srcSt
    {
    };
    Fd s{::open(srcPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!s || ::fstat(s.get(), &srcSt) != 0) {
        const int err = errno;
        if (namedLink && (err == ENOENT || err == ELOOP)) {
            Log_Module::add_log("Source link[" + srcPath + "] leads nowhere, nothing copied", -1, t_id);
            Log_Module::add_count(false, 0, false);
            return;
        }
        detail::folderFailed(t_id, srcPath, -err);
        return;
    }
    // A link on the way to the source made or renamed since the cut-off, or a folder above it
    // moved into place: the source is another one than the last run copied.
    if (w.since) {
        if (const auto line = detail::ChangedOnTheWay(srcPath, *w.since)) {
            Log_Module::add_log(*line, 0, t_id);
            w.since.reset();
        }
    }
    if (!S_ISDIR(srcSt.st_mode)) {
        s = Fd{};
        if (!S_ISREG(srcSt.st_mode)) {
            detail::count(detail::specialSkipped(t_id, srcPath));
            return;
        }
        std::string parent = src.Parent().ShellPath(), name = src.Name();
        if (namedLink) { // the file it leads to, wherever that is
            std::error_code error;
            const std::filesystem::path file = std::filesystem::canonical(srcPath, error);
            if (error) {
                detail::count(detail::sourceFailed(srcPath, error.value(), t_id));
                return;
            }
            parent = file.parent_path().string();
            name = file.filename().string();
        }
        markDestination();
        detail::count(
            copyNamedFile(w, NamedFile{parent, name, srcPath, src.Name()}, dstPath, namedLink ? &linkSt : nullptr));
        detail::pause(kFilePauseMs, true);
        return;
    }
    const Fd &d = dstFolder;
    if (!d) {
        detail::RefuseFolder(dstPath, t_id);
        return;
    }
    // The copy must neither land on the source nor inside it, whichever path leads there: a
    // destination that is the source or inside it would copy the source into itself, and one
    // whose copy is the source (its parent as destination) or a parent of it would write over
    // the very files it reads.
    bool overlaps = isSelfOrInside(d.get(), idOf(srcSt));
    struct stat copySt
    {
    };
    if (!overlaps && ::fstatat(d.get(), src.Name().c_str(), &copySt, AT_SYMLINK_NOFOLLOW) == 0) {
        // Where the copy goes stands the source itself: the link named as the source, or a
        // folder the source is in.
        overlaps = (namedLink && idOf(copySt) == idOf(linkSt)) ||
                   (S_ISDIR(copySt.st_mode) && isSelfOrInside(s.get(), idOf(copySt)));
    }
    if (overlaps) {
        Log_Module::add_log("Destination folder[" + dstPath + "] overlaps the source folder[" + srcPath +
                                "], nothing copied",
                            -1, t_id);
        Log_Module::add_count(false, 0, false);
        return;
    }
    markDestination();
    detail::CopyFolder(w, detail::Opened{s.get(), srcSt, srcPath},
                       detail::Target{d.get(), src.Name(), dstPath + "/" + src.Name()}, true);
}

double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since)
{
    if (!dst.IsValid() || !src.IsValid()) {
        Log_Module::add_log("Output file of [" + src.ShellPath() + "] create error, error code=-1", -1, 0);
        return kCopyFailed;
    }
    WrittenFileSystems written;
    detail::Walk w{host, t_id, std::nullopt, written, {}};
    if (since)
        w.since.emplace(CutoffInstant(t_id, *since) - kClockMarginSeconds);
    return copyNamedFile(w, NamedFile{src.Parent().ShellPath(), src.Name(), src.ShellPath(), src.Name()},
                         dst.ShellPath(), nullptr);
}

} // namespace backup
