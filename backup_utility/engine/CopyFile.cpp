#include "CopyFile.h"

#include "BackupHost.h"
#include "CopyDescriptors.h"
#include "CopyLog.h"
#include "CopyModes.h"
#include "CopyPauses.h"
#include "DestinationModes.h"
#include "ErrorWords.h"
#include "Log_Module.h"
#include "PluginRoutines.h"
#include "SameNames.h"
#include "TaskDatabase.h"
#include "TempNames.h"

#include "fw/folderitem.h"
#include "fw/thread.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace backup {
namespace {

using detail::Fd;
using detail::FileResult;
using detail::idOf;
using detail::makeTemp;
using detail::TempEntry;

// The block the two streams of a file share. One block serves every file of every run: making
// and zero-filling 1 MiB for each small file cost more than copying the file itself. The worker
// copies one file at a time, and a reader fills the block before its writer takes from it.
const SharedBlock &blockForFiles()
{
    static const SharedBlock *block = new SharedBlock{kBlockSize}; // kept until the process ends
    return *block;
}

// Narrows the existing copy `to` (copy: its status as looked at) to the bits that its source
// allows. The entry is changed only when it is still the one that was looked at (never through a
// link). True when narrowed, or when its file system keeps no permissions (then it stays as it
// is); false with errno when it cannot be narrowed.
bool narrowInPlace(detail::Walk &w, const detail::Target &to, const struct stat &copy, const CopyModes &modes)
{
    if (w.foundKeepingNoModes(copy.st_dev))
        return true;
    const Fd entry{::openat(to.folder, to.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
    struct stat now
    {
    };
    if (!entry || ::fstat(entry.get(), &now) != 0)
        return false;
    if (idOf(now) != idOf(copy) || (now.st_mode & S_IFMT) != (copy.st_mode & S_IFMT)) {
        errno = ESTALE;
        return false;
    }
    // A descriptor opened only to name the file takes no fchmod; its /proc entry leads to that
    // very file.
    const std::string path = detail::fdPath(entry.get());
    if (::chmod(path.c_str(), modes.Narrowed(now.st_mode)) == 0)
        return true;
    const int err = errno;
    const Fd opened{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (detail::refusedChmodMeansNoModes(w, to.folder, now, opened ? opened.get() : -1, err, fw::FolderOfPath(to.path)))
        return true;
    errno = err;
    return false;
}

// True when the destination lists the copy `to` (there is one) under its own name. A
// destination that folds case reaches `img_0001.jpg` also when it lists `IMG_0001.JPG`, which is
// another file's copy, or an older one's.
bool listedAsItself(const detail::Target &to)
{
    if (to.listed != nullptr)
        return to.listed->ListsAsItself(to.name);
    return detail::ListedNames{to.folder}.ListsAsItself(to.name);
}

// Whether the copy may be made: a copy is written under a name of its own and takes the place of
// an older one by a rename, which needs a writeable folder; the older copy itself is never
// written. So a copy that is read-only (as is the copy of a read-only source) is replaced like any
// other. False (logged) when not.
bool mayWrite(const detail::Target &to, int t_id)
{
    const bool ok = to.folderWritable || ::faccessat(to.folder, ".", W_OK | X_OK, 0) == 0;
    if (!ok)
        Log_Module::add_log("Output file[" + to.path + "] permission error", -1, t_id);
    return ok;
}

// Copies the data of the open file `from` into the open file `out` (the copy of `to` while it is
// written), block by block, showing the file and its progress: the bytes copied, or kCopyFailed
// (logged).
double copyData(detail::Walk &w, const detail::Opened &from, int out, const detail::Target &to)
{
    const int t_id = w.t_id;
    const std::string &outPath = to.path, &srcPath = from.path;
    const SharedBlock &block = blockForFiles();
    // The stream keeps the file system's code of a failure; the errno that the failing call left
    // tells which of the causes that code stands for it was (a full disk or a full quota).
    errno = 0;
    BigFileIO writer{fw::FolderItem{detail::fdPath(out)}, true, block};
    if (writer.LastError() != 0)
        return detail::writeFailed(outPath, StreamCode(writer.LastError(), errno), t_id);
    errno = 0;
    BigFileIO reader{fw::FolderItem{detail::fdPath(from.fd)}, false, block};
    if (reader.LastError() != 0) {
        const std::string code = StreamCode(reader.LastError(), errno);
        writer.Close();
        return detail::readFailed(srcPath, code, t_id);
    }

    w.host.SetCurrentFile(srcPath + "    last modified:" + DateTimeText(fw::Date::FromUnix(from.st.st_mtime)));
    w.host.SetFileProgress(0, 100);

    double total = 0;
    while (!reader.EOF()) {
        errno = 0;
        const int n = reader.ReadBlock();
        if (n <= 0 || reader.LastError() != 0)
            return detail::readFailed(srcPath,
                                      reader.LastError() != 0
                                          ? StreamCode(reader.LastError(), errno)
                                          : CodeWithWords(-1, "the file was shortened while it was read"),
                                      t_id);
        total += n;
        errno = 0;
        writer.WriteBlock(n);
        if (writer.LastError() != 0)
            return detail::writeFailed(outPath, StreamCode(writer.LastError(), errno), t_id);
        // The length the file had when it was opened: asking the stream costs a call into the
        // kernel per block, and a file that grows meanwhile is copied as far as it is read.
        const double length = static_cast<double>(from.st.st_size);
        w.host.SetFileProgress(length > 0 ? static_cast<int>(total * 100 / length) : 100, 100);
        if (!detail::pause(kBlockPauseMs, false))
            fw::YieldToNext();
    }
    // The copy was written into a file of its own made new, and every block checked: it ends
    // where the source ends, and an older, longer copy goes as a whole with the rename.
    reader.Close();
    errno = 0;
    writer.Close();
    if (writer.LastError() != 0)
        return detail::writeFailed(outPath, StreamCode(writer.LastError(), errno), t_id);
    return total;
}

// Gives the temporary file `temp` of the copy's folder (tempSt its status) the copy's name.
// Whoever may write to the destination folder can rename the temporary file away during the copy
// and put something else (a link) in its place: only the file written here takes the copy's name.
// Looked at again after the rename, which such a swap may have raced. False (logged) when not
// installed.
bool install(const detail::Target &to, TempEntry &temp, const struct stat &tempSt, int t_id)
{
    auto stillOurs = [&](const std::string &entry) {
        struct stat now
        {
        };
        return ::fstatat(to.folder, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && idOf(now) == idOf(tempSt);
    };
    const std::string swapped =
        "Output file[" + to.path + "] not copied: its temporary file was replaced by another entry during the copy";
    if (!stillOurs(temp.name())) {
        Log_Module::add_log(swapped, -1, t_id);
        return false;
    }
    if (::renameat(to.folder, temp.name().c_str(), to.folder, to.name.c_str()) != 0) {
        detail::writeFailed(to.path, -errno, t_id);
        return false;
    }
    temp.keep();
    if (!stillOurs(to.name)) {
        Log_Module::add_log(swapped, -1, t_id);
        return false;
    }
    return true;
}

// Writes a new copy of the open regular file `from` and gives it the name of `to`; replacing: an
// older copy has that name. database: the open database that `from` is, copied through SQLite
// (null for any other file).
double writeCopy(detail::Walk &w, const detail::Opened &from, const detail::Target &to, bool replacing,
                 const fw::OpenedDatabaseFile *database)
{
    const int t_id = w.t_id;
    // The new copy is written beside the old one under a name nobody can know beforehand, made
    // new here (never an entry that was there before, never through a link), and takes its real
    // name only when it is whole. It is made with the source's permission bits under the umask,
    // as cp makes a copy, so it is never more open than its source.
    const CopyModes modes{from.st.st_mode};
    std::string tempName;
    Fd temp{makeTemp(to.folder, tempName, [&](int dir, const char *n) {
        return ::openat(dir, n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modes.New());
    })};
    if (!temp)
        return detail::writeFailed(to.path, -errno, t_id);
    TempEntry guard{to.folder, tempName};
    struct stat tempSt
    {
    };
    if (::fstat(temp.get(), &tempSt) != 0)
        return detail::writeFailed(to.path, -errno, t_id);
    ::flock(temp.get(), LOCK_EX | LOCK_NB); // tells a sweep of another run that it is in use
    // The stream opens the file again (by its /proc entry), which asks for the owner's read and
    // write rights: the copy of a read-only source has them until it is whole.
    const mode_t finalMode = tempSt.st_mode & kPermissionBits;
    const mode_t during = CopyModes::WhileWritten(finalMode);
    const bool widened = during != finalMode && ::fchmod(temp.get(), during) == 0;

    const double total = database != nullptr ? detail::CopyOpenDatabase(w, *database, from, temp.get(), to)
                                             : copyData(w, from, temp.get(), to);
    if (total < 0)
        return total;
    if (widened && ::fchmod(temp.get(), finalMode) != 0)
        return detail::writeFailed(to.path, -errno, t_id);
    // A copy that replaces an older one is on disk before it takes its name: after a power loss
    // the name holds the old copy or the whole new one, never an empty file.
    if (replacing) {
        const auto [rc, err] = detail::callOffMainThread(temp.get(), [](int fd) { return ::fdatasync(fd); });
        if (rc != 0)
            return detail::writeFailed(to.path, -err, t_id);
    }
    // No journal file of an earlier copy is left to be applied to the new one.
    if (database != nullptr && !detail::RemoveJournalsBeside(to, t_id))
        return kCopyFailed;
    if (!install(to, guard, tempSt, t_id))
        return kCopyFailed;
    w.host.SetFileProgress(100, 100);
    if (database != nullptr)
        Log_Module::add_log("Source file[" + from.path +
                                "] is a database in use by this program: copied through SQLite as one consistent "
                                "whole, without journal files",
                            0, t_id);
    return total;
}

// Makes a new copy of the regular file `from` as `to`, in place of the entry found there (`out`,
// null when there is none). kNotAFile, with the entry's status, when the source is of another
// kind by now.
FileResult replaceCopy(detail::Walk &w, const detail::Source &from, const detail::Target &to, const struct stat *out)
{
    struct stat found
    {
    };
    if (out != nullptr && S_ISDIR(out->st_mode)) {
        // The source may have become a folder itself since its folder was listed.
        if (::fstatat(from.folder, from.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(found.st_mode))
            return {detail::kNotAFile, found};
        return {detail::inTheWay(to.path, out->st_mode, "file", w.t_id)};
    }
    if (!mayWrite(to, w.t_id))
        return {kCopyFailed};
    // The source is opened once, without following a link, and everything after reads that
    // very file.
    const Fd in{::openat(from.folder, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!in) {
        // A link (never followed) or a socket cannot be opened as a file.
        const int err = errno;
        if (err != ENOENT && ::fstatat(from.folder, from.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(found.st_mode))
            return {detail::kNotAFile, found};
        return {detail::sourceFailed(from.path, -err, w.t_id)};
    }
    if (::fstat(in.get(), &found) != 0)
        return {detail::readFailed(from.path, -errno, w.t_id)};
    if (!S_ISREG(found.st_mode))
        return {detail::kNotAFile, found};
    if (out != nullptr && idOf(*out) == idOf(found))
        return {detail::sourceItself(to.path, w.t_id)};
    return {writeCopy(w, detail::Opened{in.get(), found, from.path}, to, out != nullptr, w.openDatabase(found))};
}

// What a file's dates say against the walk's cut-off.
struct CutoffCheck
{
    enum class Kind {
        Changed,    // a date at or after the cut-off, or no cut-off (a full run): the file is copied
        Unchanged,  // both dates before it: its copy may be kept
        Unreadable, // its dates cannot be read: the step ends with `end`
    } kind;
    FileResult end{}; // Unreadable: a failure (logged), or kNotAFile with the entry's status
};

// Whether a file is unchanged since the walk's cut-off, by the two catalog dates of one fetch:
// its content and its status. Tools that put an older version in place (a move, a copy or an
// unpacked archive that keeps dates, a date set back) leave a modification date before the
// cut-off, but the system sets the status-change date whenever a file's content, name, links or
// permissions change, and nothing sets it back.
CutoffCheck unchangedSinceCutoff(const detail::Walk &w, const detail::Source &from)
{
    using Kind = CutoffCheck::Kind;
    if (!w.since)
        return {Kind::Changed};
    FolderItemInfo info{fw::FolderItem{detail::fdPath(from.folder) + "/" + from.name}, kAllDatesHint};
    const auto modified = info.ContentModificationDate();
    const auto statusChanged = modified ? info.AttributeModificationDate() : std::nullopt;
    if (!modified || !statusChanged) { // gone, or its dates cannot be read: not a file without change
        struct stat found
        {
        };
        if (::fstatat(from.folder, from.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
            return {Kind::Unreadable, {detail::sourceFailed(from.path, -errno, w.t_id)}};
        // A link that leads nowhere has no date either.
        if (S_ISREG(found.st_mode))
            return {Kind::Unreadable,
                    {detail::readFailed(from.path, CodeWithWords(-1, "its dates cannot be read"), w.t_id)}};
        return {Kind::Unreadable, {detail::kNotAFile, found}};
    }
    const bool unchanged = !w.since->Reached(*modified) && !w.since->Reached(*statusChanged);
    return {unchanged ? Kind::Unchanged : Kind::Changed};
}

} // namespace

namespace detail {

FileResult CopyFile(Walk &w, const Source &from, const Target &to)
{
    const CutoffCheck dates = unchangedSinceCutoff(w, from);
    if (dates.kind == CutoffCheck::Kind::Unreadable)
        return dates.end;
    struct stat outSt
    {
    };
    const bool outExists = ::fstatat(to.folder, to.name.c_str(), &outSt, AT_SYMLINK_NOFOLLOW) == 0;
    // Only a regular file is a copy of a regular file: a link or anything else under its name
    // (planted, or left by a source of another kind) is replaced by a real copy.
    int narrowError = 0;
    if (outExists && S_ISREG(outSt.st_mode) && dates.kind == CutoffCheck::Kind::Unchanged) {
        struct stat found
        {
        };
        if (::fstatat(from.folder, from.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0)
            return {sourceFailed(from.path, -errno, w.t_id)};
        if (!S_ISREG(found.st_mode)) // the date was that of a link's target
            return {kNotAFile, found};
        // An open database changed when its journal did.
        const bool database = w.openDatabase(found) != nullptr;
        // A copy of another length is not this file's copy (cut short, or changed where it is
        // kept), nor is an entry the destination lists under another name: it is made again.
        if (found.st_size == outSt.st_size && listedAsItself(to) &&
            !(database && DatabaseJournalChanged(w, from.folder, from.name))) {
            const CopyModes modes{found.st_mode};
            auto step = modes.ForUnchangedFile(outSt.st_mode, false);
            if (step == CopyModes::FileStep::Narrow && !narrowInPlace(w, to, outSt, modes)) {
                narrowError = errno;
                step = modes.ForUnchangedFile(outSt.st_mode, true);
            }
            if (step != CopyModes::FileStep::Replace) {
                bool removed = false;
                if (database && !RemoveJournalsBeside(to, w.t_id, &removed))
                    return {kCopyFailed};
                Log_Module::add_log("Source file[" + from.path + "] no change, skipped", 0, w.t_id);
                if (removed)
                    Log_Module::add_log("Output file[" + to.path +
                                            "] is the copy of a database in use by this program: the journal files "
                                            "beside it were removed",
                                        0, w.t_id);
                return {kCopySkipped};
            }
        }
    }
    const FileResult r = replaceCopy(w, from, to, outExists ? &outSt : nullptr);
    // The copy that could be neither narrowed nor replaced stays more open than its source.
    if (r.result == kCopyFailed && narrowError != 0)
        return {narrowFailed("file", to.path, -narrowError, w.t_id)};
    return r;
}

double CopyLink(const Walk &w, const Source &from, const Target &to)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(from.folder, from.name.c_str(), target.data(), target.size());
        if (n < 0)
            return sourceFailed(from.path, -errno, w.t_id);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 4);
    }
    struct stat outSt
    {
    };
    const bool outExists = ::fstatat(to.folder, to.name.c_str(), &outSt, AT_SYMLINK_NOFOLLOW) == 0;
    if (outExists && S_ISLNK(outSt.st_mode)) {
        std::string have(target.size() + 1, '\0');
        const ssize_t n = ::readlinkat(to.folder, to.name.c_str(), have.data(), have.size());
        if (n >= 0 && static_cast<std::size_t>(n) == target.size() && have.compare(0, target.size(), target) == 0)
            return 0;
    }
    if (outExists && S_ISDIR(outSt.st_mode))
        return inTheWay(to.path, outSt.st_mode, "link", w.t_id);
    if (!mayWrite(to, w.t_id))
        return kCopyFailed;
    std::string tempName;
    if (makeTemp(to.folder, tempName, [&](int dir, const char *n) { return ::symlinkat(target.c_str(), dir, n); }) !=
        0) {
        const int err = errno;
        // The destination's file system has no links (a USB drive's exFAT or FAT, a network
        // share without them): symlink(2) answers these, EPERM among them, which a folder that
        // may not be written (made immutable) answers too.
        if (err == ENOSYS || err == EOPNOTSUPP || (err == EPERM && ::faccessat(to.folder, ".", W_OK | X_OK, 0) == 0)) {
            Log_Module::add_log("Source file[" + from.path + "] is a link, which the destination cannot hold, skipped",
                                0, w.t_id);
            return kCopySkipped;
        }
        return writeFailed(to.path, -err, w.t_id);
    }
    TempEntry guard{to.folder, tempName};
    if (::renameat(to.folder, tempName.c_str(), to.folder, to.name.c_str()) != 0)
        return writeFailed(to.path, -errno, w.t_id);
    guard.keep();
    return 0;
}

} // namespace detail
} // namespace backup
