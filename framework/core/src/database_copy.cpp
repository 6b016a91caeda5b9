// Copies of the process's own databases through SQLite's backup interface, written into a file that
// the caller has open.
#include "fw/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fw {
namespace {

// SQLite opens a database by its name. The copy is written into a file that the caller made and
// holds open (under a name of its own making, never through a link, taken into place by a rename),
// so SQLite is given that descriptor through a file system of its own: a name there stands for
// one descriptor and for nothing else. SQLite never looks for a file in a folder that way, whatever
// the length of the copy's path, and it makes no journal, no temporary file and no lock beside
// the copy: the copy is written with no journal of its own, by one connection.
constexpr const char *kVfsName = "fw-descriptor";

struct Descriptors
{
    std::mutex mutex;
    std::map<std::string, int> byName;
    unsigned long long named = 0;
};

Descriptors &descriptors()
{
    static auto *d = new Descriptors; // kept: a copy may still be closed while the process ends
    return *d;
}

// A name for the descriptor fd, until forget() is called with it.
std::string nameFor(int fd)
{
    Descriptors &d = descriptors();
    const std::lock_guard guard{d.mutex};
    std::string name = "copy-" + std::to_string(++d.named);
    d.byName.emplace(name, fd);
    return name;
}

void forget(const std::string &name)
{
    Descriptors &d = descriptors();
    const std::lock_guard guard{d.mutex};
    d.byName.erase(name);
}

struct DescriptorFile
{
    sqlite3_file base;
    int fd;
};

int descriptorOf(sqlite3_file *file)
{
    return reinterpret_cast<DescriptorFile *>(file)->fd;
}

int fileClose(sqlite3_file *)
{
    return SQLITE_OK; // the descriptor is the caller's
}

int fileRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    auto *at = static_cast<char *>(buffer);
    std::size_t got = 0;
    const auto wanted = static_cast<std::size_t>(amount);
    while (got < wanted) {
        const ssize_t n = ::pread(descriptorOf(file), at + got, wanted - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return SQLITE_IOERR_READ;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < wanted) {
        std::memset(at + got, 0, wanted - got); // as SQLite requires of a short read
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int fileWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    const auto *at = static_cast<const char *>(buffer);
    std::size_t put = 0;
    const auto wanted = static_cast<std::size_t>(amount);
    while (put < wanted) {
        const ssize_t n = ::pwrite(descriptorOf(file), at + put, wanted - put, offset + static_cast<off_t>(put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && (errno == ENOSPC || errno == EDQUOT) ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        put += static_cast<std::size_t>(n);
    }
    return SQLITE_OK;
}

int fileTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return ::ftruncate(descriptorOf(file), size) == 0 ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

int fileSync(sqlite3_file *file, int)
{
    return ::fdatasync(descriptorOf(file)) == 0 ? SQLITE_OK : SQLITE_IOERR_FSYNC;
}

int fileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    struct stat st
    {
    };
    if (::fstat(descriptorOf(file), &st) != 0)
        return SQLITE_IOERR_FSTAT;
    *size = st.st_size;
    return SQLITE_OK;
}

// The file is the copy's alone: no lock is needed, and none is taken.
int fileLock(sqlite3_file *, int)
{
    return SQLITE_OK;
}

int fileCheckReservedLock(sqlite3_file *, int *reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int fileControl(sqlite3_file *, int, void *)
{
    return SQLITE_NOTFOUND;
}

int fileSectorSize(sqlite3_file *)
{
    return 4096;
}

int fileCharacteristics(sqlite3_file *)
{
    return 0;
}

// Version 1: no shared memory (the copy is never in WAL mode) and no mapping of the file.
const sqlite3_io_methods kDescriptorMethods = [] {
    sqlite3_io_methods m{};
    m.iVersion = 1;
    m.xClose = fileClose;
    m.xRead = fileRead;
    m.xWrite = fileWrite;
    m.xTruncate = fileTruncate;
    m.xSync = fileSync;
    m.xFileSize = fileSize;
    m.xLock = fileLock;
    m.xUnlock = fileLock;
    m.xCheckReservedLock = fileCheckReservedLock;
    m.xFileControl = fileControl;
    m.xSectorSize = fileSectorSize;
    m.xDeviceCharacteristics = fileCharacteristics;
    return m;
}();

sqlite3_vfs *systemVfs()
{
    return sqlite3_vfs_find(nullptr);
}

int vfsOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    file->pMethods = nullptr;
    // The database itself, and nothing beside it: no journal, no temporary file.
    if (name == nullptr || (flags & SQLITE_OPEN_MAIN_DB) == 0)
        return SQLITE_CANTOPEN;
    Descriptors &d = descriptors();
    const std::lock_guard guard{d.mutex};
    const auto it = d.byName.find(name);
    if (it == d.byName.end())
        return SQLITE_CANTOPEN;
    auto *opened = reinterpret_cast<DescriptorFile *>(file);
    opened->fd = it->second;
    opened->base.pMethods = &kDescriptorMethods;
    if (outFlags != nullptr)
        *outFlags = flags;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs *, const char *, int)
{
    return SQLITE_OK; // there is nothing beside the copy to delete
}

int vfsAccess(sqlite3_vfs *, const char *, int, int *found)
{
    *found = 0; // no journal of the copy is ever there
    return SQLITE_OK;
}

int vfsFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return std::snprintf(out, static_cast<std::size_t>(size), "%s", name) < size ? SQLITE_OK : SQLITE_CANTOPEN;
}

void *vfsDlOpen(sqlite3_vfs *, const char *)
{
    return nullptr; // no extension is loaded into a copy
}

void vfsDlError(sqlite3_vfs *, int size, char *out)
{
    std::snprintf(out, static_cast<std::size_t>(size), "no extensions");
}

void (*vfsDlSym(sqlite3_vfs *, void *, const char *))(void)
{
    return nullptr;
}

void vfsDlClose(sqlite3_vfs *, void *) {}

int vfsRandomness(sqlite3_vfs *, int size, char *out)
{
    return systemVfs()->xRandomness(systemVfs(), size, out);
}

int vfsSleep(sqlite3_vfs *, int microseconds)
{
    return systemVfs()->xSleep(systemVfs(), microseconds);
}

int vfsCurrentTime(sqlite3_vfs *, double *now)
{
    return systemVfs()->xCurrentTime(systemVfs(), now);
}

int vfsLastError(sqlite3_vfs *, int size, char *out)
{
    return systemVfs()->xGetLastError != nullptr ? systemVfs()->xGetLastError(systemVfs(), size, out) : 0;
}

// Registered once, not as the default.
bool descriptorVfsRegistered()
{
    static const bool registered = [] {
        if (sqlite3_initialize() != SQLITE_OK || systemVfs() == nullptr)
            return false;
        static sqlite3_vfs vfs{};
        vfs.iVersion = 1;
        vfs.szOsFile = sizeof(DescriptorFile);
        vfs.mxPathname = 64;
        vfs.zName = kVfsName;
        vfs.xOpen = vfsOpen;
        vfs.xDelete = vfsDelete;
        vfs.xAccess = vfsAccess;
        vfs.xFullPathname = vfsFullPathname;
        vfs.xDlOpen = vfsDlOpen;
        vfs.xDlError = vfsDlError;
        vfs.xDlSym = vfsDlSym;
        vfs.xDlClose = vfsDlClose;
        vfs.xRandomness = vfsRandomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = vfsCurrentTime;
        vfs.xGetLastError = vfsLastError;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered;
}

} // namespace

// The two connections of a copy (the database it reads and the copy it writes) and the backup
// between them, closed however the copy ends, also when a kill unwinds the caller between two
// steps.
struct DatabaseCopy::Connections
{
    Database source;
    sqlite3 *copy = nullptr;
    std::string copyName; // the name the copy's descriptor has for SQLite
    sqlite3_backup *backup = nullptr;
    int pageSize = 4096;
    bool done = false;

    Connections() = default;
    Connections(const Connections &) = delete;
    Connections &operator=(const Connections &) = delete;
    ~Connections()
    {
        if (backup != nullptr)
            sqlite3_backup_finish(backup);
        sqlite3_close_v2(copy);
        if (!copyName.empty())
            forget(copyName);
        // The source's read transaction ends with it.
    }
};

DatabaseCopy::DatabaseCopy(const OpenedDatabaseFile &file, int out) : c_{std::make_unique<Connections>()}
{
    // The file the process's connections opened, and none other: the path may name another file
    // by now (the database moved away and another put in its place).
    Database &source = c_->source;
    if (!source.connectForCopy(file.path)) {
        fail(source.ErrorMessage());
        return;
    }
    // One read transaction for the whole copy: what other connections commit meanwhile stays out
    // of it, and the copy is the database as it stood when the transaction began.
    if (sqlite3_exec(source.db_, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(source.db_));
        return;
    }
    if (source.fileDevice_ != file.device || source.fileInode_ != file.inode) {
        fail("the database was moved while it was read");
        return;
    }

    // The copy is written with no journal of its own: it is whole only when the last step is done.
    if (!descriptorVfsRegistered()) {
        fail("the copy cannot be written through SQLite here");
        return;
    }
    c_->copyName = nameFor(out);
    if (sqlite3_open_v2(c_->copyName.c_str(), &c_->copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kVfsName) !=
            SQLITE_OK ||
        sqlite3_exec(c_->copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        fail(c_->copy != nullptr ? sqlite3_errmsg(c_->copy) : "out of memory");
        return;
    }
    c_->backup = sqlite3_backup_init(c_->copy, "main", source.db_, "main");
    if (c_->backup == nullptr) {
        fail(sqlite3_errmsg(c_->copy));
        return;
    }
    if (sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(source.db_, "PRAGMA page_size", -1, &q, nullptr) == SQLITE_OK && q != nullptr) {
        if (sqlite3_step(q) == SQLITE_ROW)
            c_->pageSize = std::max(512, sqlite3_column_int(q, 0));
        sqlite3_finalize(q);
    }
}

DatabaseCopy::~DatabaseCopy() = default;

bool DatabaseCopy::fail(const std::string &why)
{
    if (errorMessage_.empty())
        errorMessage_ = why.empty() ? std::string{"unknown error"} : why;
    return false;
}

bool DatabaseCopy::Step(std::size_t bytes)
{
    if (Error() || c_->done)
        return false;
    const int pages = static_cast<int>(std::max<std::size_t>(1, bytes / static_cast<std::size_t>(c_->pageSize)));
    const int rc = sqlite3_backup_step(c_->backup, pages);
    if (rc == SQLITE_OK)
        return true;
    if (rc != SQLITE_DONE)
        return fail(sqlite3_errstr(rc));
    if (sqlite3_backup_finish(std::exchange(c_->backup, nullptr)) != SQLITE_OK)
        return fail(sqlite3_errmsg(c_->copy));
    if (sqlite3_close(c_->copy) != SQLITE_OK)
        return fail("the copy cannot be closed");
    c_->copy = nullptr;
    c_->done = true;
    return false;
}

int DatabaseCopy::Percent() const
{
    if (c_->done)
        return 100;
    if (c_->backup == nullptr)
        return 0;
    const int total = sqlite3_backup_pagecount(c_->backup);
    const int left = sqlite3_backup_remaining(c_->backup);
    return total > 0 ? static_cast<int>(100LL * (total - left) / total) : 0;
}

} // namespace fw
