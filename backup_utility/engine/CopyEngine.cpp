// The copy engine's entry: the task's source as it names it (a folder, a file, or a link to
// either), the cut-off of the run, and the checks made once before anything is copied. The walk,
// the step for each entry, the cut-off rules and durability each have a file of their own.
#include "CopyEngine.h"

#include "CopyCutoff.h"
#include "CopyDescriptors.h"
#include "CopyDurability.h"
#include "CopyExcludes.h"
#include "CopyFile.h"
#include "CopyFolderPlace.h"
#include "CopyLog.h"
#include "CopyPauses.h"
#include "CopySteps.h"
#include "CopyWalk.h"
#include "DestinationMark.h"
#include "ErrorWords.h"
#include "Log_Module.h"
#include "TaskDatabase.h"
#include "TempNames.h"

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

// The place of the copy of a file that a task names cannot be opened. The line names no task
// (t_id 0).
double outputOfFailed(const std::string &srcPath, int code)
{
    Log_Module::add_log("Output file of [" + srcPath + "] create error, error code=" + ErrnoCode(code), -1, 0);
    return kCopyFailed;
}

// A file that a task names by its path: the file `name` in the folder `folder`, named `path` in
// log lines, whose copy is named `copyName` (its own name, or that of the link the task names).
struct NamedFile
{
    std::string folder, name, path, copyName;
};

// Copies the file `from` into the folder at dst; its copy's name also decides whether it is
// excluded. link: the status of the link named as the task's source that leads to the file (none
// when the task names the file itself); a link that stands where its own copy would go is left as
// it is.
double copyNamedFile(detail::Walk &w, const NamedFile &from, const std::string &dst,
                     const std::optional<struct stat> &link)
{
    const std::string &srcPath = from.path, &copyName = from.copyName;
    if (detail::excluded(w.host, copyName, srcPath, w.t_id))
        return kCopySkipped;
    const Fd folder = detail::openPathFolder(from.folder);
    if (!folder)
        return detail::readFailed(srcPath, -errno, w.t_id);
    const Fd to = detail::openPathFolder(dst);
    if (!to)
        return outputOfFailed(srcPath, -errno);
    struct stat toSt
    {
    };
    if (::fstat(to.get(), &toSt) == 0)
        w.written.Note(to.get(), toSt.st_dev, dst);
    detail::RemoveLeftovers(to.get());
    const detail::Target target{to.get(), copyName, dst + "/" + copyName};
    struct stat there
    {
    };
    if (link && ::fstatat(to.get(), copyName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && idOf(there) == idOf(*link))
        return detail::sourceItself(target.path, w.t_id);
    const detail::FileResult r = detail::CopyFile(w, detail::Source{folder.get(), from.name, srcPath}, target);
    if (r.result != detail::kNotAFile)
        return r.result;
    // A file given by itself that is of another kind by now: a special file is skipped as always;
    // a folder or a link, not being what the task names, is not copied.
    if (!S_ISDIR(r.found.st_mode) && !S_ISLNK(r.found.st_mode))
        return detail::specialSkipped(srcPath, w.t_id);
    Log_Module::add_log("Source file[" + srcPath + "] is a " + detail::kindOf(r.found.st_mode) + " now, not copied", -1,
                        w.t_id);
    return kCopyFailed;
}

// The destination of a run of the task: its path and its folder, open (empty when it cannot be
// opened); the instant the run started; and the mark that tells the drive or share it is, read
// when the run starts and made when it first writes there (none when the folder cannot be opened).
// The mark is that of the destination folder, or that of the copy folder where a drive is mounted
// or a folder bound right there (copyFolder, then open): the copies lie on that one's file system.
struct RunDestination
{
    std::string path;
    Fd folder;
    std::int64_t started;
    Fd copyFolder;
    std::optional<detail::DestinationMark> mark;

    const std::string &markId() const
    {
        static const std::string none;
        return mark ? mark->Id() : none;
    }
};

// srcPath: the task's source, whose copy takes the name copyName in the destination folder;
// sourceIsFolder: whether it is a folder, whose copy folder may be a mount point.
RunDestination openDestination(const std::string &path, const std::string &srcPath, const std::string &copyName,
                               bool sourceIsFolder, std::int64_t started)
{
    RunDestination dest{path, detail::openPathFolder(path), started, Fd{}, std::nullopt};
    if (!dest.folder)
        return dest;
    if (sourceIsFolder) {
        detail::CopyFolderPlace copies = detail::copyFolderAt(dest.folder.get(), copyName);
        if (copies.ownMount) {
            // The entries of the source of a mark's name have their copies there.
            const auto entryOf = [srcPath](const std::string &name) -> std::optional<std::string> {
                struct stat st
                {
                };
                const std::string entry = srcPath + "/" + name;
                return ::lstat(entry.c_str(), &st) == 0 ? std::optional{entry} : std::nullopt;
            };
            dest.copyFolder = std::move(copies.fd);
            dest.mark.emplace(dest.copyFolder.get(), "Output folder", path + "/" + copyName, entryOf);
            return dest;
        }
    }
    const auto sourceOf = [copyName, srcPath](const std::string &name) {
        return name == copyName ? std::optional{srcPath} : std::nullopt;
    };
    dest.mark.emplace(dest.folder.get(), "Destination folder", path, sourceOf);
    return dest;
}

// Marks the destination as the one this run writes to, just before the first copy of the source
// goes there. Every run does, the first and full runs too: the cut-off it leaves holds only where
// it is known to have written.
void markDestination(RunDestination &dest, RunStart &run)
{
    if (!dest.mark)
        return;
    dest.mark->Make(run.task);
    run.destination = dest.mark->Id();
}

// The cut-off a walk goes by: the instant of the task's cut-off `since` less the clock margin;
// none in a full run. run: the destination of a run of the task, reading the source `source`
// (SourceIdentity), where a cut-off whose run is not known to have written there, or read another
// source, gives way to the last run known to have written there from this source (or to none), and
// a cut-off later than the start of this run is set aside (each with its line); null for one file
// copied by itself, which goes by the instant of the cut-off alone. A cut-off of another source
// that no run stands in for is left to otherSource, the line that sets it aside, for the caller to
// set it aside once it has looked at the way to the source, whose line says more.
std::optional<detail::Cutoff> walkCutoff(const std::optional<fw::Date> &since, RunDestination *run, int t_id,
                                         const std::string &source, std::optional<std::string> &otherSource)
{
    if (!since)
        return std::nullopt;
    if (run == nullptr)
        return detail::Cutoff{CutoffInstant(t_id, *since) - kClockMarginSeconds};
    // The cut-off holds for the destination the run that stored it wrote to: on another drive
    // or share (two used in turn, or the bare folder a share is mounted on while it was away),
    // or where that run is not known to have written, the last run to this one decides, and
    // without one every file is copied. So it does where that run read another source (the task's
    // source was changed since): what it skipped is in the copies of that other source.
    const CutoffChoice choice = CutoffFor(t_id, *since, run->markId(), source);
    const std::string cutoffText = "Last backup time[" + DateTimeText(*since) + "]";
    const bool otherSourceRead = choice.kind == CutoffChoice::Kind::OtherSource;
    const std::string whose = otherSourceRead ? " is that of a backup of another source"
                              : choice.kind == CutoffChoice::Kind::Elsewhere
                                  ? " is that of a backup to another drive or share"
                                  : " is that of a backup to a drive or share that is not known";
    std::int64_t instant = choice.instant;
    if (choice.kind != CutoffChoice::Kind::Kept) {
        if (!choice.lastHere) {
            // A destination that has no mark and can get none is never known: that is why.
            if (run->markId().empty() && run->mark && run->mark->SaidItCannotBeMarked(t_id))
                return std::nullopt;
            if (!otherSourceRead) {
                Log_Module::add_log(cutoffText + whose + ", every file is copied", 0, t_id);
                return std::nullopt;
            }
            otherSource = cutoffText + whose + ", every file is copied";
        } else {
            instant = choice.lastHere->Instant();
        }
    }
    if (instant > run->started) {
        // The cut-off is the start of an earlier run, so it lies before the start of this one.
        // A later one (the clock ran ahead when it was stored, or the row was edited) would
        // skip every change and then be replaced by this run's start, so those changes would
        // never be copied: it is set aside for this run, which copies as a full run does.
        otherSource.reset();
        Log_Module::add_log(cutoffText + " is later than the start of this run, every file is copied", 0, t_id);
        return std::nullopt;
    }
    if (choice.lastHere && choice.kind != CutoffChoice::Kind::Kept)
        Log_Module::add_log(cutoffText + whose +
                                (otherSourceRead ? ": the last backup of this source to this destination, at ["
                                                 : ": the last backup to this one, at [") +
                                DateTimeText(fw::Date{choice.lastHere->wall}) + "], is used",
                            0, t_id);
    return detail::Cutoff{instant - kClockMarginSeconds};
}

// The source as the task names it, open (fd, with its status st): the file or folder itself, or
// the one that a link named as the source leads to (link: that link's own status).
struct NamedSource
{
    std::string path;
    std::optional<struct stat> link;
    Fd fd;
    struct stat st
    {
    };
};

// Opens the source the task names. A link named as the source is followed, to a folder as to a
// file, and its copy takes the link's name. (Links met inside a source folder are made again as
// links.) None, logged and counted as failed, when it cannot be opened.
std::optional<NamedSource> openSource(const std::string &path, int t_id)
{
    NamedSource source{path, std::nullopt, Fd{}};
    struct stat linkSt
    {
    };
    if (::lstat(path.c_str(), &linkSt) == 0 && S_ISLNK(linkSt.st_mode))
        source.link = linkSt;
    source.fd = Fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (source.fd && ::fstat(source.fd.get(), &source.st) == 0)
        return source;
    const int err = errno;
    if (source.link && (err == ENOENT || err == ELOOP)) {
        Log_Module::add_log("Source link[" + path + "] leads nowhere, nothing copied", -1, t_id);
        detail::count(kCopyFailed);
    } else {
        detail::count(detail::folderFailed(path, -err, t_id));
    }
    return std::nullopt;
}

// Copies the source the task names when it is no folder: a regular file goes into the destination
// folder (the file that a link named as the source leads to, wherever it is, under the link's
// name); anything else is skipped.
void copySingleFile(detail::Walk &w, const fw::FolderItem &src, NamedSource &source, RunDestination &dest,
                    RunStart &run)
{
    source.fd = Fd{};
    if (!S_ISREG(source.st.st_mode)) {
        detail::count(detail::specialSkipped(source.path, w.t_id));
        return;
    }
    std::string parent = src.Parent().ShellPath(), name = src.Name();
    if (source.link) { // the file it leads to, wherever that is
        std::error_code error;
        const std::filesystem::path file = std::filesystem::canonical(source.path, error);
        if (error) {
            detail::count(detail::sourceFailed(source.path, -error.value(), w.t_id));
            return;
        }
        parent = file.parent_path().string();
        name = file.filename().string();
    }
    markDestination(dest, run);
    detail::count(copyNamedFile(w, NamedFile{parent, name, source.path, src.Name()}, dest.path, source.link));
    detail::pause(kFilePauseMs, true);
}

// True when the copy of the source folder, copyName in the destination folder dstFd, would land on
// the source or inside it, whichever path leads there: a destination that is the source or inside
// it would copy the source into itself, and one whose copy is the source (its parent as
// destination) or a parent of it would write over the very files it reads.
bool overlaps(int dstFd, const NamedSource &source, const std::string &copyName)
{
    if (isSelfOrInside(dstFd, idOf(source.st)))
        return true;
    struct stat copySt
    {
    };
    if (::fstatat(dstFd, copyName.c_str(), &copySt, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Where the copy goes stands the source itself: the link named as the source, or a folder the
    // source is in.
    return (source.link && idOf(copySt) == idOf(*source.link)) ||
           (S_ISDIR(copySt.st_mode) && isSelfOrInside(source.fd.get(), idOf(copySt)));
}

} // namespace

RunStart CopyFileorFolder(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                          const std::optional<fw::Date> &since, WrittenFileSystems &written)
{
    RunStart run = StartRun(t_id);
    struct stat named
    {
    };
    const bool sourceFound = ::stat(src.ShellPath().c_str(), &named) == 0;
    const bool sourceIsFolder = sourceFound && S_ISDIR(named.st_mode);
    if (sourceFound)
        run.source = SourceIdentity(src.ShellPath(), named);
    RunDestination dest = openDestination(dst.ShellPath(), src.ShellPath(), src.Name(), sourceIsFolder, run.Instant());
    std::optional<std::string> otherSource;
    detail::Walk w{host, t_id, walkCutoff(since, &dest, t_id, run.source, otherSource), written, {}};
    std::optional<NamedSource> source = openSource(src.ShellPath(), t_id);
    if (!source)
        return run;
    // A link on the way to the source made or renamed since the cut-off, or a folder above it
    // moved into place: the source is another one than the last run copied. So it is where the
    // cut-off's run read another source, by another path or at this one.
    if (w.since) {
        if (const auto line = detail::ChangedOnTheWay(source->path, *w.since)) {
            Log_Module::add_log(*line, 0, t_id);
            w.since.reset();
        } else if (otherSource) {
            Log_Module::add_log(*otherSource, 0, t_id);
            w.since.reset();
        }
    }
    if (!S_ISDIR(source->st.st_mode)) {
        copySingleFile(w, src, *source, dest, run);
        return run;
    }
    if (!dest.folder) {
        detail::count(detail::folderRefused(dest.path, t_id));
        return run;
    }
    if (overlaps(dest.folder.get(), *source, src.Name())) {
        Log_Module::add_log("Destination folder[" + dest.path + "] overlaps the source folder[" + source->path +
                                "], nothing copied",
                            -1, t_id);
        detail::count(kCopyFailed);
        return run;
    }
    markDestination(dest, run);
    detail::CopyFolder(w, detail::Opened{source->fd.get(), source->st, source->path},
                       detail::Target{dest.folder.get(), src.Name(), dest.path + "/" + src.Name()}, true);
    return run;
}

double copy_large(BackupHost &host, const fw::FolderItem &src, const fw::FolderItem &dst, int t_id,
                  const std::optional<fw::Date> &since)
{
    if (!dst.IsValid() || !src.IsValid())
        return outputOfFailed(src.ShellPath(), -1);
    WrittenFileSystems written;
    std::optional<std::string> otherSource;
    detail::Walk w{host, t_id, walkCutoff(since, nullptr, t_id, {}, otherSource), written, {}};
    return copyNamedFile(w, NamedFile{src.Parent().ShellPath(), src.Name(), src.ShellPath(), src.Name()},
                         dst.ShellPath(), std::nullopt);
}

} // namespace backup
