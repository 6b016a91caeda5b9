#include "Log_Module.h"

#include "BackupHost.h"
#include "TaskDatabase.h"

#include <charconv>
#include <memory>
#include <sys/stat.h>

namespace backup::Log_Module {

double copy_size = 0.0;
std::uint64_t file_count = 0;
std::uint64_t failed_count = 0;
std::uint64_t skipped_count = 0;

namespace {

BackupHost *&host()
{
    static BackupHost *installed = nullptr;
    return installed;
}

// Two decimals, at least one integer digit, no thousands separator; always a "." whatever the
// locale, so the totals read the same on every machine.
std::string twoDecimals(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

// The log's own connection. Opening a connection for every line made 100,000 lines take about as
// long as the 30 s they may take, and an incremental run writes one line per unchanged file; so
// the connection stays open between lines, for as long as the file it was opened on is still
// there under the same name. A file removed or replaced is noticed at the next line.
struct LogConnection
{
    std::unique_ptr<fw::Database> db;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

LogConnection &cachedConnection()
{
    static LogConnection cached;
    return cached;
}

fw::Database *logConnection()
{
    LogConnection &cached = cachedConnection();
    const std::string path = DatabaseItem(DatabaseName()).ShellPath();
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        cached.db.reset();
        return nullptr;
    }
    if (cached.db && cached.db->IsConnected() && cached.path == path && cached.dev == st.st_dev &&
        cached.ino == st.st_ino)
        return cached.db.get();
    cached.db = std::make_unique<fw::Database>();
    if (!ConnectTaskDatabase(*cached.db, DatabaseName())) {
        cached.db.reset();
        return nullptr;
    }
    cached.path = path;
    cached.dev = st.st_dev;
    cached.ino = st.st_ino;
    return cached.db.get();
}

} // namespace

void CloseConnection()
{
    cachedConnection().db.reset();
}

void SetHost(BackupHost *h)
{
    host() = h;
}

void init()
{
    copy_size = 0.0;
    file_count = 0;
    failed_count = 0;
    skipped_count = 0;
}

void add_log(const std::string &mesg, int err_code, int t_id)
{
    const std::string now = DateTimeText(fw::Date::Now());
    fw::Database *db = logConnection();
    BackupHost *const h = host();
    if (db == nullptr) {
        // Every line of a run would show its own box; one is enough while the file is missing.
        if (h != nullptr)
            BeepAndShowErrorOnce(*h, "DB file [" + DatabaseName() + "] not found!");
        return;
    }
    // The message goes in as a bound value, so it is stored exactly as written.
    if (!WriteAndCommit(*db, "insert into t_log(t_id,log_time,mesg,err_code) values(?,?,?,?)",
                        {static_cast<long long>(t_id), now, mesg, static_cast<long long>(err_code)}) &&
        h != nullptr)
        ShowErrorOnce(*h, db->ErrorMessage()); // a file that cannot be written fails every line alike
    if (h != nullptr)
        h->AddLogLine(now + "[" + std::to_string(t_id) + "] " + mesg);
}

void add_count(bool success, double size, bool skipped)
{
    if (success) {
        ++file_count;
        copy_size += size;
    } else if (skipped) {
        ++skipped_count;
    } else {
        ++failed_count;
    }
}

std::string read_count()
{
    return "Total " + double_to_str(copy_size) + " transfered, " + std::to_string(file_count) + " files success, " +
           std::to_string(failed_count) + " files failed, " + std::to_string(skipped_count) + " files skipped";
}

std::string double_to_str(double x)
{
    if (x / 1073741824.0 >= 1)
        return twoDecimals(x / 1073741824.0) + " GB";
    if (x / 1048576.0 >= 1)
        return twoDecimals(x / 1048576.0) + " MB";
    if (x / 1024.0 >= 1)
        return twoDecimals(x / 1024.0) + " KB";
    return twoDecimals(x) + " Bytes";
}

} // namespace backup::Log_Module
