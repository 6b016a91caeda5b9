#include "DatabaseWriteCheck.h"

#include "TaskDatabaseName.h"

#include "fw/database.h"
#include "fw/errorwords.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

namespace backup {
namespace {

// The file SQLite works on: a link to the database is followed, and the journal files lie beside
// the file it leads to.
std::string realFile(const std::string &file)
{
    char buf[PATH_MAX];
    return ::realpath(file.c_str(), buf) != nullptr ? std::string{buf} : file;
}

// A mount point as the kernel lists it, its blank, tab, line feed and backslash written as
// octal escapes ("\040").
std::string unescapedMountPoint(const std::string &field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int code = 0;
            for (std::size_t k = 1; k <= 3; ++k)
                code = code * 8 + (field[i + k] - '0');
            out += static_cast<char>(code);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether a comma-separated list of mount options holds one of the options given.
bool hasOption(const std::string &options, std::initializer_list<const char *> wanted)
{
    std::istringstream list{options};
    for (std::string option; std::getline(list, option, ',');) {
        for (const char *w : wanted) {
            if (option == w)
                return true;
        }
    }
    return false;
}

// The mount that holds a folder, as the kernel lists it.
struct Mount
{
    std::string point; // empty when the system does not list its mounts
    bool readOnly = false;
};

// The mount of the folder (a real path): the longest mount point above it, the last one mounted
// where several lie on one place. Read-only when the mount or its file system is: also one that
// the kernel made read-only after an error of the file system ("emergency_ro"), which statvfs
// does not report.
Mount mountOf(const std::string &folder)
{
    std::ifstream mounts{"/proc/self/mountinfo"};
    Mount best;
    bool found = false;
    for (std::string line; std::getline(mounts, line);) {
        // "<id> <parent> <major:minor> <root> <mount point> <mount options> [<optional>...] - <type>
        // <source> <file system options>"
        std::istringstream fields{line};
        std::string id, parent, device, root, field, options;
        if (!(fields >> id >> parent >> device >> root >> field >> options))
            continue;
        std::string word, type, source, superOptions;
        while (fields >> word && word != "-") {
        }
        fields >> type >> source >> superOptions;
        const std::string point = unescapedMountPoint(field);
        const bool above = point == "/" || folder == point || folder.rfind(point + "/", 0) == 0;
        if (above && (!found || point.size() >= best.point.size())) {
            best = {point, hasOption(options, {"ro"}) || hasOption(superOptions, {"ro", "emergency_ro"})};
            found = true;
        }
    }
    return best;
}

// Why this process cannot make files in folder; nothing when it can.
WriteRefusal whyFolderCannotBeWritten(const std::string &folder)
{
    struct statvfs fs
    {
    };
    const bool readOnly = ::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
    if (const Mount mount = mountOf(folder); readOnly || mount.readOnly) {
        return {"the folder [" + folder + "] is on the file system mounted read-only" +
                    (mount.point.empty() ? std::string{} : " at [" + mount.point + "]"),
                true};
    }
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return {"this user may not write in the folder [" + folder + "] (" + fw::SystemWords(errno) + ")"};
    return {};
}

// What lets the database be written where it is, and where else it can be kept.
std::string remedy(const WriteRefusal &refusal)
{
    // No permission makes a file system mounted read-only writable.
    return refusal.readOnlyMount ? "Mount that file system read-write"
                                 : "Let this user write that folder and the files in it";
}

std::string elsewhere(const WriteRefusal &refusal)
{
    return refusal.readOnlyMount ? "put the program and its database on a file system mounted read-write"
                                 : "put the program and its database in a folder of this user's";
}

} // namespace

WriteRefusal WhyDatabaseCannotBeWritten(const std::string &name)
{
    const std::string given = DatabaseItem(name).AbsolutePath();
    struct stat st
    {
    };
    if (given.empty() || ::stat(given.c_str(), &st) != 0)
        return {}; // not there: another matter
    const std::string file = realFile(given);
    // SQLite makes its journal files beside the database, and the program its lock and its record
    // of runs.
    if (WriteRefusal refusal = whyFolderCannotBeWritten(fw::FolderOfPath(file)))
        return refusal;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = file + suffix;
        if (*suffix != '\0' && ::lstat(path.c_str(), &st) != 0)
            continue;
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            return {"this user may not write the file [" + path + "] (" + fw::SystemWords(errno) + ")"};
    }
    return {};
}

WriteRefusal WhyDatabaseCannotBeMade(const std::string &name)
{
    return whyFolderCannotBeWritten(fw::FolderOfPath(realFile(DatabaseItem(name).AbsolutePath())));
}

WriteRefusal WhyNotWritten(const std::string &errorText)
{
    WriteRefusal refusal = WhyDatabaseCannotBeWritten(DatabaseName());
    if (const std::string readOnly = fw::Database::ErrorKindMessage(fw::DatabaseError::ReadOnly);
        !refusal && errorText.find(readOnly) != std::string::npos)
        refusal.why = "SQLite refuses to write it (" + readOnly + ")";
    return refusal;
}

std::string CannotBeWrittenText(const std::string &name, const WriteRefusal &refusal, bool atStartUp)
{
    std::string text = "The task database [" + DatabaseItem(name).AbsolutePath() +
                       "] cannot be written: " + refusal.why +
                       ".\nBackup Utility keeps its tasks, schedules, run queue and log in this file and writes to "
                       "it as it works, with its journal files beside it in the same folder.\n" +
                       remedy(refusal) + ", or " + elsewhere(refusal);
    if (atStartUp)
        return text + ", then start the program again. The program quits now.";
    return text + ". Until the database can be written again nothing the program does is saved and no task is "
                  "started; the log shows only in this window. This message is not shown again while it stays "
                  "so.";
}

std::string CannotBeCreatedText(const std::string &name, const WriteRefusal &refusal)
{
    return "DB file [" + name + "] cannot be created!\nError: " + refusal.why + ". " +
           (refusal.readOnlyMount
                ? "Mount that file system read-write, or put the program on a file system mounted read-write"
                : "Let this user write it, or put the program in a folder of this user's") +
           ", then start it again.";
}

std::string NotSavedText(const fw::Database &db, const std::string &notDone, const std::string &again)
{
    // The user pressed a button and waits for its outcome: this is told each time, also after the
    // notice, which told what the program does by itself.
    const WriteRefusal refusal = WhyNotWritten(db.ErrorMessage());
    if (!refusal)
        return db.ErrorMessage();
    return notDone + ": the task database [" + DatabaseItem(DatabaseName()).AbsolutePath() +
           "] cannot be written: " + refusal.why + ".\n" + remedy(refusal) + ", " + again + ".";
}

InstanceLock LockDatabaseFolder(const std::string &name)
{
    // Locks already taken by this process, by path: a lock belongs to an open file, so opening
    // the file again here and locking it would collide with our own lock.
    static std::map<std::string, int> held;
    const std::string file = DatabaseItem(name).AbsolutePath();
    if (file.empty())
        return InstanceLock::Unavailable;
    const std::string lockPath = file + ".lock";
    if (held.count(lockPath) != 0)
        return InstanceLock::Held;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A folder that cannot be written (the database read-only) still serves as the lock.
        fd = ::open(fw::FolderOfPath(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0)
        return InstanceLock::Unavailable;
    int rc = 0;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? InstanceLock::HeldByAnother : InstanceLock::Unavailable;
    }
    held.emplace(lockPath, fd); // kept open for the life of the process
    return InstanceLock::Held;
}

std::string AlreadyRunningText(const std::string &name)
{
    return "Backup Utility is already running with the task database [" + DatabaseItem(name).AbsolutePath() +
           "].\nThis copy of the program quits; use the one that is running.";
}

} // namespace backup
