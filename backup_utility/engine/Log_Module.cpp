#include "Log_Module.h"

#include "BackupHost.h"
#include "TaskDatabase.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

// Database errors of the log go to the program's window, once per text.
void showError(const std::string &text)
{
    if (BackupHost *h = host())
        ShowErrorOnce(*h, text);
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

    void reset() { db.reset(); }
};

// Rows not yet in t_log. A commit per line cost a lock round and a WAL write for every file of
// an incremental run, so lines wait here and go in together, in one short transaction, at most
// 100 ms after the first of them was logged. The transaction is opened and committed in one go,
// never across a yield: every connection of the program runs on the one GUI thread, and one of
// them waiting on a transaction held open by another could only wait for its busy time-out.
// Before any other connection of the program runs a statement, the rows go in first, so that
// whatever reads t_log sees every line logged before.
struct PendingRow
{
    long long t_id;
    std::string time;
    std::string mesg;
    long long err_code;
};

constexpr auto kMaxDelay = std::chrono::milliseconds(100);

struct Pending
{
    std::vector<PendingRow> rows;
    std::chrono::steady_clock::time_point lastWrite;
    bool flushing = false;
    QTimer *timer = nullptr;
};

Pending &pending()
{
    static Pending p;
    return p;
}

void flushPending();

LogConnection &cachedConnection()
{
    // The rows live longer than the connection and the exit handler below that writes them.
    static Pending &rows = pending();
    static LogConnection cached;
    static const bool hooked = [] {
        // Lines left on the way out (a return from main, exit()) still go in.
        std::atexit([] { flushPending(); });
        fw::Database::SetBeforeStatementHook([](const fw::Database &other) {
            if (&other != cachedConnection().db.get())
                flushPending();
        });
        return true;
    }();
    (void)hooked;
    (void)rows;
    return cached;
}

// The insert is the same text every time, so the connection keeps it prepared.
constexpr const char *kInsert = "insert into t_log(t_id,log_time,mesg,err_code) values(?,?,?,?)";

// Writes the rows (their texts are moved out on the way), as one transaction when there are several.
bool writeRows(fw::Database &db, std::vector<PendingRow> &rows)
{
    const bool batch = rows.size() > 1;
    if (batch && !db.BeginTransaction(true)) {
        showError(db.ErrorMessage());
        return false;
    }
    std::string error;
    std::vector<fw::SQLValue> values(4);
    for (auto &r : rows) {
        // The message goes in as a bound value, so it is stored exactly as written.
        values[0] = r.t_id;
        values[1] = std::move(r.time);
        values[2] = std::move(r.mesg);
        values[3] = r.err_code;
        if (!db.SQLExecute(kInsert, values)) {
            // A file that cannot be written fails every line alike: the batch ends at the first.
            error = db.ErrorMessage();
            break;
        }
    }
    if (batch) {
        if (error.empty() && !db.Commit())
            error = db.ErrorMessage();
        // Nothing of a batch goes in unless all of it does.
        if (db.InTransaction())
            db.Rollback();
    }
    if (!error.empty())
        showError(error);
    else
        NoteDatabaseWritten();
    return error.empty();
}

void flushPending()
{
    Pending &p = pending();
    if (p.rows.empty() || p.flushing)
        return;
    // However the write ends: a thread that shows an error box in it may be killed while the box
    // is up (the worker, by the Stop button), and unwinds through here.
    struct Flushing
    {
        Pending &p;
        explicit Flushing(Pending &pending) : p{pending} { p.flushing = true; }
        ~Flushing()
        {
            p.lastWrite = std::chrono::steady_clock::now();
            p.flushing = false;
        }
        Flushing(const Flushing &) = delete;
        Flushing &operator=(const Flushing &) = delete;
    } flushing{p};
    if (p.timer != nullptr)
        p.timer->stop();
    std::vector<PendingRow> rows;
    rows.swap(p.rows);
    LogConnection &c = cachedConnection();
    if (c.db && c.db->IsConnected())
        writeRows(*c.db, rows);
}

void armTimer(std::chrono::milliseconds wait)
{
    Pending &p = pending();
    if (p.timer == nullptr) {
        if (QCoreApplication::instance() == nullptr) {
            flushPending(); // no event loop to come back to: written at once
            return;
        }
        p.timer = new QTimer(QCoreApplication::instance());
        p.timer->setSingleShot(true);
        QObject::connect(p.timer, &QTimer::timeout, [] { flushPending(); });
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { pending().timer = nullptr; });
    }
    if (!p.timer->isActive())
        p.timer->start(std::max(wait, std::chrono::milliseconds(1)));
}

fw::Database *logConnection()
{
    LogConnection &cached = cachedConnection();
    const std::string path = DatabaseItem(DatabaseName()).ShellPath();
    struct stat st
    {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        flushPending();
        cached.reset();
        return nullptr;
    }
    if (cached.db && cached.db->IsConnected() && cached.path == path && cached.dev == st.st_dev &&
        cached.ino == st.st_ino)
        return cached.db.get();
    // The lines so far belong to the file they were logged into.
    flushPending();
    cached.reset();
    cached.db = std::make_unique<fw::Database>();
    if (!ConnectTaskDatabase(*cached.db, DatabaseName())) {
        cached.reset();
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
    flushPending();
    cachedConnection().reset();
}

void Flush()
{
    flushPending();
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
    std::string now = DateTimeText(fw::Date::Now());
    // A line after a quiet spell goes in at once; the lines that follow it within 100 ms wait
    // for the next write, which comes at most 100 ms after the last one. The file is looked for
    // again with the first line of every write: the lines held back go into the file that was
    // there when the first of them was logged.
    Pending &p = pending();
    BackupHost *const h = host();
    const auto since = std::chrono::steady_clock::now() - p.lastWrite;
    if ((since >= kMaxDelay || p.rows.empty()) && logConnection() == nullptr) {
        // Every line of a run would show its own box; one is enough while the file is missing.
        if (h != nullptr)
            BeepAndShowErrorOnce(*h, "DB file [" + DatabaseName() + "] not found!");
        return;
    }
    p.rows.push_back({static_cast<long long>(t_id), now, mesg, static_cast<long long>(err_code)});
    if (since >= kMaxDelay)
        flushPending();
    else
        armTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kMaxDelay - since));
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
