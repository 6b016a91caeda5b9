#include "database_files.h"

#include "fw/folderitem.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fw::detail {
namespace {

// ---- SQLite's locks ----------------------------------------------------------------------------

// How SQLite's unix VFS keeps its locks, and why this stays right for it: SQLite counts the locks
// of all its connections to one file in the process (its per-file lock record), and asks the
// system only when the process as a whole takes or gives up a lock; it may take a lock through
// one connection's descriptor and give it up through another's. It never closes a descriptor of
// a file while the process holds a lock on that file (it keeps such descriptors open until the
// last lock goes), except the -shm file, whose one descriptor it closes to give up its last lock
// there. That is the classic lock's rule: locks belong to the process, and a close lets all of
// them go. Here every lock request on a file goes to one description of our own for that file,
// whichever of SQLite's descriptors it came through, and SQLite's closing of any of its
// descriptors of the file closes that description. So SQLite sees exactly the rule it was
// written for, except that a descriptor opened elsewhere in the process no longer counts.

using SystemFcntl = int (*)(int, int, ...);
using SystemClose = int (*)(int);

SystemFcntl g_fcntl = nullptr; // the system's, as SQLite had it
SystemClose g_close = nullptr;

#if defined(F_OFD_SETLK) && defined(F_OFD_SETLKW) && defined(F_OFD_GETLK)
constexpr bool kHaveDescriptionLocks = true;
#else
constexpr bool kHaveDescriptionLocks = false;
#endif

// The descriptor that holds the process's SQLite locks on each file. It keeps its file open, so
// the identity of an entry cannot pass to another file while the entry is there.
struct Holders
{
    std::mutex mutex;
    std::map<FileKey, int> fds;
    int supported = 0; // 1: the system takes description locks, -1: it does not, 0: not asked yet
};

Holders &holders()
{
    static auto *h = new Holders; // kept: SQLite may still close files while the process ends
    return *h;
}

// Descriptors 0 to 2 are the standard streams: a stray write to one of them must never reach a
// database file, so SQLite keeps its files above them, and so do we.
int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = g_fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// A description of its own for the file open on fd. Opened again through /proc, read and write
// where it may be: one holder serves every connection of the process to the file, also one that
// writes when the first to lock it only reads. Where /proc is missing, a duplicate of fd.
int openHolder(int fd)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int h = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (h < 0)
        h = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (h < 0)
        return g_fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return aboveStandardStreams(h);
}

int descriptionCommand(int cmd)
{
#if defined(F_OFD_SETLK) && defined(F_OFD_SETLKW) && defined(F_OFD_GETLK)
    switch (cmd) {
    case F_SETLK:
        return F_OFD_SETLK;
    case F_SETLKW:
        return F_OFD_SETLKW;
    default:
        return F_OFD_GETLK;
    }
#else
    return cmd;
#endif
}

// Whether the system takes description locks, asked once with a harmless look at holder's locks
// before any lock is taken: a process never mixes the two kinds (they would collide).
bool supported(Holders &h, int holder)
{
    if (h.supported == 0) {
        struct flock probe
        {
        };
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        const int saved = errno;
        h.supported = kHaveDescriptionLocks && g_fcntl(holder, descriptionCommand(F_GETLK), &probe) == 0 ? 1 : -1;
        errno = saved;
    }
    return h.supported > 0;
}

int lockOnHolder(int fd, int cmd, struct flock *lock)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return -1;
    Holders &h = holders();
    std::unique_lock guard{h.mutex};
    if (h.supported < 0) {
        guard.unlock();
        return g_fcntl(fd, cmd, lock);
    }
    auto it = h.fds.find(KeyOf(st));
    if (it == h.fds.end()) {
        const int holder = openHolder(fd);
        if (holder < 0)
            return -1; // errno says why (no descriptor left); SQLite reports a lock error
        if (!supported(h, holder)) {
            ::close(holder);
            guard.unlock();
            return g_fcntl(fd, cmd, lock);
        }
        it = h.fds.emplace(KeyOf(st), holder).first;
    }
    struct flock onHolder = *lock;
    onHolder.l_pid = 0; // these locks take no process id
    int rc = 0;
    if (cmd == F_SETLKW) {
        // Waiting for another program must not hold up the locks of this one's other files. The
        // wait is on a duplicate, which shares the holder's description, so the holder may be
        // closed meanwhile without the wait touching a descriptor that has gone.
        const int waiting = g_fcntl(it->second, F_DUPFD_CLOEXEC, 3);
        guard.unlock();
        if (waiting < 0)
            return -1;
        rc = g_fcntl(waiting, descriptionCommand(cmd), &onHolder);
        const int saved = errno;
        ::close(waiting);
        errno = saved;
    } else {
        rc = g_fcntl(it->second, descriptionCommand(cmd), &onHolder);
    }
    if (rc == 0 && cmd == F_GETLK)
        *lock = onHolder; // the lock in the way, if any (its process id reads -1: none to tell)
    return rc;
}

int fcntlOnHolder(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    if (cmd == F_GETLK || cmd == F_SETLK || cmd == F_SETLKW) {
        auto *lock = va_arg(args, struct flock *);
        va_end(args);
        return lockOnHolder(fd, cmd, lock);
    }
    const int value = va_arg(args, int); // SQLite passes every other command one integer
    va_end(args);
    return g_fcntl(fd, cmd, value);
}

int closeLettingLocksGo(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0) {
        Holders &h = holders();
        const std::lock_guard guard{h.mutex};
        if (const auto it = h.fds.find(KeyOf(st)); it != h.fds.end()) {
            ::close(it->second);
            h.fds.erase(it);
        }
    }
    return g_close(fd);
}

// ---- The database files of the process's connections ---------------------------------------------

// A descriptor that only names a file or folder (O_PATH): it reads and writes nothing, takes no
// lock, and closing it lets no lock of the process go. It keeps its file's identity, so that the
// file is known as long as the process has it open, wherever it is moved and whether or not it
// can be looked up by its path. Above the standard streams, as every file of the databases.
int nameOnly(int folder, const char *name, int flags = 0)
{
    const int fd = ::openat(folder, name, O_PATH | O_CLOEXEC | flags);
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// One file of an open database (the database file, its -wal, its -shm): the name it has in the
// database's folder, and the file the connections opened by that name.
struct DatabaseFile
{
    std::string name;
    FileKey key;
    int fd = -1; // names the file (nameOnly)
};

// A database file that connections of this process have open, with the journal files they
// found beside it. SQLite shares one index of the -wal (the -shm) among all connections of the
// process to a file: while those files are not in place, no connection to the file, not even a
// new one, can write it without losing what it writes.
struct OpenDatabase
{
    std::string path;                // its full name, as the first connection opened it
    int folder = -1;                 // the folder it was opened in (nameOnly), wherever it moves
    std::vector<DatabaseFile> files; // the database file first, then the journal files found
    int connections = 0;

    OpenDatabase() = default;
    OpenDatabase(const OpenDatabase &) = delete;
    OpenDatabase &operator=(const OpenDatabase &) = delete;
    ~OpenDatabase()
    {
        for (const DatabaseFile &f : files) {
            if (f.fd >= 0)
                ::close(f.fd);
        }
        if (folder >= 0)
            ::close(folder);
    }
};

struct OpenDatabases
{
    std::mutex mutex;
    std::map<FileKey, OpenDatabase> files;
};

OpenDatabases &openDatabases()
{
    static auto *files = new OpenDatabases; // kept: connections may still close while the process ends
    return *files;
}

// Whether the file `f` of the database `db` was removed or replaced: it has no link left, its
// folder holds no file or another file by its name, or its path names another file. What cannot
// be looked at for the moment (its folder renamed away from the path, a network file system that
// answers ESTALE or EIO) says nothing either way: the files the process has open are still the
// database's, and writes go on into them.
bool removedOrReplaced(const OpenDatabase &db, const DatabaseFile &f)
{
    struct stat st
    {
    };
    if (::fstat(f.fd, &st) == 0 && (st.st_nlink == 0 || KeyOf(st) != f.key))
        return true;
    if (::fstatat(db.folder, f.name.c_str(), &st, 0) == 0) {
        if (KeyOf(st) != f.key)
            return true;
    } else if (errno == ENOENT) {
        return true; // its folder no longer has it: removed, or renamed
    }
    const std::string path = PathInFolder(FolderOfPath(db.path), f.name);
    return ::stat(path.c_str(), &st) == 0 && KeyOf(st) != f.key;
}

// Empty while the files of the database are those that the connections of this process opened,
// in place; else the message every refused commit gives.
std::string verdict(const OpenDatabase &db)
{
    for (const DatabaseFile &f : db.files) {
        if (removedOrReplaced(db, f))
            return "The database [" + db.path + "] cannot be written any more: [" +
                   PathInFolder(FolderOfPath(db.path), f.name) +
                   "] was removed or replaced while the database was open. So that nothing goes into files that "
                   "are gone, nothing more is written to it while they are not in place, and this change was not "
                   "saved. Quit the program and start it again.";
    }
    return {};
}

// The file `name` of the open folder as a file of a database; none when it is not there.
std::optional<DatabaseFile> databaseFile(int folder, const std::string &name)
{
    DatabaseFile f{name, {}, nameOnly(folder, name.c_str())};
    struct stat st
    {
    };
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        if (f.fd >= 0)
            ::close(f.fd);
        return std::nullopt;
    }
    f.key = KeyOf(st);
    return f;
}

} // namespace

std::string AddConnection(const FileKey &file, const std::string &path, bool wal)
{
    OpenDatabases &all = openDatabases();
    const std::lock_guard guard{all.mutex};
    OpenDatabase &db = all.files[file];
    if (db.connections++ > 0)
        return verdict(db);
    db.path = path;
    db.folder = nameOnly(AT_FDCWD, FolderOfPath(path).c_str(), O_DIRECTORY);
    // The file the connection opened, found by its name: another one there (put in place between
    // the two looks) is told as a replaced file.
    const std::string name = path.substr(path.rfind('/') + 1);
    db.files.push_back({name, file, db.folder >= 0 ? nameOnly(db.folder, name.c_str()) : -1});
    if (wal) {
        for (const char *journal : {"-wal", "-shm"}) {
            if (auto f = db.folder >= 0 ? databaseFile(db.folder, name + journal) : std::nullopt)
                db.files.push_back(std::move(*f));
        }
    }
    // Where the folder cannot be opened for the moment, the looks that need it say nothing.
    return verdict(db);
}

void RemoveConnection(const FileKey &file)
{
    OpenDatabases &all = openDatabases();
    const std::lock_guard guard{all.mutex};
    const auto it = all.files.find(file);
    if (it != all.files.end() && --it->second.connections <= 0)
        all.files.erase(it); // and the descriptors that named its files
}

std::string WhyNotWritable(const FileKey &file)
{
    OpenDatabases &all = openDatabases();
    const std::lock_guard guard{all.mutex};
    const auto it = all.files.find(file);
    if (it == all.files.end() || it->second.connections == 0)
        return {};
    return verdict(it->second);
}

std::vector<OpenedDatabaseFile> OpenedDatabaseFiles()
{
    OpenDatabases &all = openDatabases();
    const std::lock_guard guard{all.mutex};
    std::vector<OpenedDatabaseFile> out;
    out.reserve(all.files.size());
    for (const auto &[id, f] : all.files)
        out.push_back({id.device, id.inode, f.path});
    return out;
}

bool KeepSQLiteLocksOnOwnDescriptions()
{
    static const bool kept = [] {
        if (!kHaveDescriptionLocks || sqlite3_initialize() != SQLITE_OK)
            return false;
        sqlite3_vfs *vfs = sqlite3_vfs_find("unix");
        if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr || vfs->xGetSystemCall == nullptr)
            return false;
        const sqlite3_syscall_ptr fcntlWas = vfs->xGetSystemCall(vfs, "fcntl");
        const sqlite3_syscall_ptr closeWas = vfs->xGetSystemCall(vfs, "close");
        if (fcntlWas == nullptr || closeWas == nullptr)
            return false;
        g_fcntl = reinterpret_cast<SystemFcntl>(fcntlWas);
        g_close = reinterpret_cast<SystemClose>(closeWas);
        if (vfs->xSetSystemCall(vfs, "close", reinterpret_cast<sqlite3_syscall_ptr>(&closeLettingLocksGo)) != SQLITE_OK)
            return false;
        if (vfs->xSetSystemCall(vfs, "fcntl", reinterpret_cast<sqlite3_syscall_ptr>(&fcntlOnHolder)) != SQLITE_OK) {
            vfs->xSetSystemCall(vfs, "close", closeWas);
            return false;
        }
        return true;
    }();
    return kept;
}

} // namespace fw::detail
