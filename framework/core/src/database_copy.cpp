// Copies of the process's own databases through SQLite's backup interface.
#include "fw/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace fw {

// The two connections of a copy (the database it reads and the copy it writes) and the backup
// between them, closed however the copy ends, also when a kill unwinds the caller between two
// steps.
struct DatabaseCopy::Connections
{
    sqlite3 *source = nullptr;
    sqlite3 *copy = nullptr;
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
        sqlite3_close_v2(source); // its read transaction ends with it
    }
};

DatabaseCopy::DatabaseCopy(const OpenedDatabaseFile &file, int out) : c_{std::make_unique<Connections>()}
{
    // The file the process's connections opened, and none other: the path may name another file
    // by now (the database moved away and another put in its place).
    if (sqlite3_open_v2(file.path.c_str(), &c_->source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        fail(c_->source != nullptr ? sqlite3_errmsg(c_->source) : "out of memory");
        return;
    }
    sqlite3_busy_timeout(c_->source, 2000);
    // One read transaction for the whole copy: what other connections commit meanwhile stays out
    // of it, and the copy is the database as it stood when the transaction began.
    if (sqlite3_exec(c_->source, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(c_->source));
        return;
    }
    struct stat st
    {
    };
    if (::stat(file.path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != file.device ||
        static_cast<std::uint64_t>(st.st_ino) != file.inode) {
        fail("the database was moved while it was read");
        return;
    }

    // The copy is written with no journal of its own: it is whole only when the last step is done.
    const std::string outPath = "/proc/self/fd/" + std::to_string(out);
    if (sqlite3_open_v2(outPath.c_str(), &c_->copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(c_->copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        fail(c_->copy != nullptr ? sqlite3_errmsg(c_->copy) : "out of memory");
        return;
    }
    c_->backup = sqlite3_backup_init(c_->copy, "main", c_->source, "main");
    if (c_->backup == nullptr) {
        fail(sqlite3_errmsg(c_->copy));
        return;
    }
    if (sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(c_->source, "PRAGMA page_size", -1, &q, nullptr) == SQLITE_OK && q != nullptr) {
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
    if (sqlite3_close(std::exchange(c_->copy, nullptr)) != SQLITE_OK)
        return fail("the copy cannot be closed");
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
