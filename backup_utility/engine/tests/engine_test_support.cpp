#include "engine_test_support.h"

#include "CopyCutoff.h"
#include "CopyDescriptors.h"
#include "CopyDurability.h"
#include "CopyEngine.h"
#include "CopyPauses.h"
#include "DestinationMark.h"
#include "Log_Module.h"
#include "PluginRoutines.h"
#include "RunRecord.h"
#include "TaskDatabase.h"
#include "Worker.h"
#include "process.h"

#include "fw/application.h"
#include "fw/core.h"
#include "fw/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace enginetest {

bool Exists(const std::string &path)
{
    struct stat st
    {
    };
    return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string &path)
{
    fs::create_directories(path);
}

void SetMTime(const std::string &path, const fw::Date &when)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.ToUnix());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

namespace {

// The cut-off whose first second counting as changed is `changedFrom` (Unix seconds), of a run
// that wrote to `destination`.
fw::Date cutoffFrom(int t_id, std::int64_t changedFrom, const std::string &destination)
{
    const std::int64_t stored = changedFrom + backup::kClockMarginSeconds;
    // Recorded with its zone, so that the local reading stands for this very instant even in the
    // hour that the change back from summer time repeats.
    RecordRunTo(destination, t_id, stored);
    fw::SetNowForTesting([stored] { return stored + 60; });
    return fw::Date::FromUnix(stored);
}

// The second of the system clock as the file system stamps a change of status now.
std::int64_t statusClockNow(const std::string &probe)
{
    WriteFile(probe, "probe");
    struct stat st
    {
    };
    EXPECT_EQ(::stat(probe.c_str(), &st), 0) << probe;
    return st.st_ctim.tv_sec;
}

} // namespace

std::string MarkOf(const std::string &destination)
{
    const backup::detail::Fd folder = backup::detail::openPathFolder(destination);
    EXPECT_TRUE(folder) << destination;
    if (!folder)
        return {};
    backup::detail::DestinationMark mark{folder.get(), "Destination folder", destination, {}};
    mark.Make(0);
    EXPECT_FALSE(mark.Id().empty()) << "no mark in " << destination;
    return mark.Id();
}

void RecordRun(int t_id, std::int64_t startedAt, const std::string &mark, const std::string &source)
{
    ::tzset();
    const std::int64_t offset = backup::detail::utcOffsetAt(startedAt);
    backup::RecordSucceededRun({t_id, startedAt + offset + backup::detail::kSeconds1904To1970, offset, mark, source});
}

void RecordRunTo(const std::string &destination, int t_id, std::int64_t startedAt)
{
    RecordRun(t_id, startedAt, destination.empty() ? std::string{} : MarkOf(destination));
}

fw::Date CutoffAfterEverything(int t_id, const std::string &destination)
{
    const TempDir probe;
    return cutoffFrom(t_id, statusClockNow(probe / "probe") + 3600, destination);
}

fw::Date CutoffBeforeWhatComesNext(int t_id, const std::string &destination)
{
    const TempDir probe;
    const std::int64_t last = statusClockNow(probe / "probe");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (statusClockNow(probe / "probe") == last && std::chrono::steady_clock::now() < until)
        ::usleep(2000);
    EXPECT_GT(statusClockNow(probe / "probe"), last) << "the system clock did not move on";
    return cutoffFrom(t_id, last + 1, destination);
}

std::vector<std::string> List(const std::string &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FolderState(const std::string &folder)
{
    std::vector<std::string> out;
    for (const std::string &name : List(folder)) {
        const std::string path = folder + "/" + name;
        struct stat st
        {
        };
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) {
            out.push_back(name);
        } else if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out.push_back(name + " modified " + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec) + " =" + ReadFile(path));
        } else {
            out.push_back(name + " (no file)");
        }
    }
    return out;
}

std::vector<std::string> Tree(const std::string &folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).string(); // links unresolved
        if (backup::MarkNameIndex(rel))
            continue; // the mark a run leaves in its destination folder: no copy
        if (it->is_symlink())
            out.push_back(rel + "@");
        else if (it->is_directory())
            out.push_back(rel + "/");
        else if (it->is_regular_file())
            out.push_back(rel + "=" + ReadFile(it->path().string()));
        else
            out.push_back(rel + "|"); // a FIFO would block a read
    }
    std::sort(out.begin(), out.end());
    return out;
}

Rows Query(const std::string &dbPath, const std::string &sql)
{
    // A connection of the test reads the file: the log's lines go in first, as before any
    // statement of the program's own connections.
    backup::Log_Module::Flush();
    Rows rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << dbPath;
        return rows;
    }
    // The program under test may hold the file open and be writing to it.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "bad query " << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            // The type first: reading the text may convert the value.
            const bool null = sqlite3_column_type(st, i) == SQLITE_NULL;
            const auto *text = null ? nullptr : sqlite3_column_text(st, i);
            row.push_back(text == nullptr ? std::string{"NULL"}
                                          : std::string(reinterpret_cast<const char *>(text),
                                                        static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

RowsRead::RowsRead(fw::Database &db) : h_{db.Handle()}
{
    sqlite3_trace_v2(
        h_, SQLITE_TRACE_ROW,
        [](unsigned, void *self, void *, void *) {
            ++static_cast<RowsRead *>(self)->rows;
            return 0;
        },
        this);
}

RowsRead::~RowsRead()
{
    sqlite3_trace_v2(h_, 0, nullptr, nullptr);
}

void Exec(const std::string &dbPath, const std::string &sql)
{
    backup::Log_Module::Flush();
    sqlite3 *db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_busy_timeout(db, 2000);
    char *err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << "statement failed: " << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    sqlite3_close(db);
}

std::string MakeDatabase(const std::string &folder)
{
    std::string path = folder + "/backup_utility.db";
    fw::Database db;
    db.DatabaseFile = fw::FolderItem{path};
    if (!db.CreateDatabaseFile())
        throw std::runtime_error("cannot create " + path + ": " + db.ErrorMessage());
    for (const char *statement : backup::CreateStatements())
        db.SQLExecute(statement);
    db.Close();
    return path;
}

void AddTask(const std::string &dbPath, int id, const std::string &name, const std::string &src, const std::string &dst,
             bool incr, const std::string &excluded, const std::string &lastBackup)
{
    fw::Database db;
    db.DatabaseFile = fw::FolderItem{dbPath};
    ASSERT_TRUE(db.Connect()) << db.ErrorMessage();
    std::vector<fw::SQLValue> params{static_cast<long long>(id),          name, src, dst, excluded,
                                     static_cast<long long>(incr ? 1 : 0)};
    params.push_back(lastBackup.empty() ? fw::SQLValue{} : fw::SQLValue{lastBackup});
    ASSERT_TRUE(db.SQLExecute("insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,"
                              "comments,excluded_extensions,incr,Last_backup_time) values(?,?,?,?,'2026-01-01 "
                              "00:00:00','2026-01-01 00:00:00','New','',?,?,?)",
                              params))
        << db.ErrorMessage();
}

void StartFramework(double clockScale)
{
    static bool started = false;
    if (!started) {
        // Also when the test runner did not pass the environment on: no display is needed.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        fw::InitFramework();
        // The plug-ins live in the build's program folder, beside the test programs.
        const auto report = backup::BindPluginRoutines();
        for (const auto &line : report)
            ADD_FAILURE() << line;
        started = true;
    }
    fw::SetClockScale(clockScale);
    backup::ForgetShownErrors(); // each test sees its own first error box
    fw::SetNowForTesting(nullptr);
    backup::SetDatabaseName(backup::kDatabaseName);
    backup::Log_Module::init();
    backup::Pauses() = {};
}

void UseProgramFolder(const std::string &folder)
{
    fw::SetProgramFolderForTesting(folder);
}

void EngineTest::SetUp()
{
    StartFramework(0.001);
    UseProgramFolder(dir.path());
    db = MakeDatabase(dir.path());
}

FakeHost::FakeHost()
{
    worker.RunEvent = [this] { backup::RunQueuedTasks(*this); };
    backup::Log_Module::SetHost(this);
}

FakeHost::~FakeHost()
{
    worker.Kill();
    backup::Log_Module::SetHost(nullptr);
}

std::map<std::string, int> FakeHost::MessageCounts() const
{
    std::map<std::string, int> counts;
    for (const Shown &s : shown)
        if (s.kind == Shown::Message)
            ++counts[s.text];
    return counts;
}

bool FakeHost::Confirm(const std::string &message, const std::string &explanation)
{
    shown.push_back({Shown::Question, message, explanation});
    if (onQuestion)
        onQuestion();
    if (answers.empty())
        return true;
    const bool ok = answers.front();
    answers.pop_front();
    return ok;
}

fw::Database *FakeHost::TargetDB()
{
    return db && db->IsConnected() ? db.get() : nullptr;
}

void FakeHost::SetSelection(int id, int row)
{
    taskId = id;
    selection = row;
}

std::string FakeHost::TaskListName(int row) const
{
    return row >= 0 && row < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(row)] : "";
}

void FakeHost::RemoveTaskRow(int row)
{
    if (row >= 0 && row < static_cast<int>(names.size()))
        names.erase(names.begin() + row);
}

void FakeHost::ShowRunningTask(int id, const std::string &name)
{
    panelVisible = true;
    taskText = "Task: " + name;
    tid = std::to_string(id);
}

void FakeHost::HideRunningTask()
{
    panelVisible = false;
    tid = "0";
}

void FakeHost::SetFileProgress(int value, int)
{
    if (progress.empty() || progress.back() != value) {
        progress.push_back(value);
        if (onProgress)
            onProgress(value);
    }
}

void FakeHost::OpenDatabase()
{
    db = std::make_unique<fw::Database>();
    if (!backup::ConnectTaskDatabase(*db, backup::DatabaseName()))
        ADD_FAILURE() << "cannot open the task database: " << db->ErrorMessage();
}

bool FakeHost::RunWorker(int ms)
{
    worker.Run();
    return WaitInLoop([this] { return worker.State() == fw::Thread::NotRunning; }, ms);
}

bool CopyOnAThread(backup::BackupHost &host, const std::string &from, const std::string &to, int t_id,
                   const std::optional<fw::Date> &since)
{
    fw::Thread t;
    t.RunEvent = [&] {
        backup::WrittenFileSystems written;
        backup::CopyFileorFolder(host, fw::FolderItem{from}, fw::FolderItem{to}, t_id, since, written);
    };
    t.Run();
    return WaitInLoop([&] { return t.State() == fw::Thread::NotRunning; }, 120000);
}

std::vector<std::string> LogRows(const std::string &dbPath)
{
    std::vector<std::string> out;
    for (const auto &r : Query(dbPath, "select t_id, err_code, mesg from t_log order by rowid"))
        out.push_back(r[0] + "|" + r[1] + "|" + r[2]);
    return out;
}

ScopedZone::ScopedZone(const char *tz)
{
    if (const char *old = std::getenv("TZ"))
        old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
}

ScopedZone::~ScopedZone()
{
    if (old_)
        ::setenv("TZ", old_->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::optional<int> RunWithoutPermissionOverride(const std::function<int()> &fn)
{
    backup::Log_Module::Flush(); // the child writes its own lines, not the parent's again
    return testsupport::RunWithoutPermissionOverride([&] {
        const int result = fn();
        backup::Log_Module::Flush(); // _exit runs no exit handlers
        return result;
    });
}

// The worker child program built beside this test.
std::string workerChild()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "backup_worker_child").string();
}

// Starts program with the arguments args (args[0] its name); 0 when it cannot be started.
pid_t spawn(const std::string &program, std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

// The clock library of Debian's faketime package: a process started with it in LD_PRELOAD reads a
// clock that is off by FAKETIME.
const std::string kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The settings of `env` that start a program with the clock library, which sets its clock as
// `settings` tell it ("FAKETIME=...", "FAKETIME_FMT=...").
std::vector<std::string> withFakeClock(const std::vector<std::string> &settings)
{
    // In a sanitizer build the preloaded clock comes before the sanitizer's runtime, which that
    // runtime refuses unless told to allow it.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string{"ASAN_OPTIONS="} + (asan != nullptr ? std::string{asan} + ":" : "") + "verify_asan_link_order=0";
    // The library also moves the times that stat(2) reports by the clock's offset, unless told
    // not to: the files keep the times the system stamped them with, as on any machine.
    std::vector<std::string> out{"LD_PRELOAD=" + kFaketime, "NO_FAKE_STAT=1", asanOptions};
    out.insert(out.end(), settings.begin(), settings.end());
    return out;
}

// The settings of `env` for a clock that starts at the Unix instant `start` and runs on from there.
std::vector<std::string> clockStartingAt(std::int64_t start)
{
    return withFakeClock({"FAKETIME_FMT=%s", "FAKETIME=@" + std::to_string(start)});
}

bool CanRunAsNobody()
{
    return ::geteuid() == 0 && ::access("/usr/sbin/runuser", X_OK) == 0;
}

void GiveTo(const std::string &folder, uid_t uid, gid_t gid)
{
    MakeDirs(folder + "/xdg");
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
    ::chmod((folder + "/xdg").c_str(), 0700);
}

// Gives the whole test folder to nobody: the program folder with its database, the sources and
// the destination. Modes are set after this (a change of owner clears set-id bits).
void GiveToNobody(const TempDir &dir)
{
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    GiveTo(dir.path(), 65534, 65534);
}

bool RunWorkerAs(const std::string &user, const std::string &folder, mode_t mask, std::optional<std::int64_t> clockAt)
{
    std::vector<std::string> args{"runuser", "-u", user, "--", "env", "XDG_RUNTIME_DIR=" + folder + "/xdg"};
    if (clockAt) {
        for (auto &setting : clockStartingAt(*clockAt))
            args.push_back(std::move(setting));
    }
    args.insert(args.end(), {workerChild(), folder, "0.001"});
    const mode_t before = ::umask(mask);
    const pid_t pid = spawn("/usr/sbin/runuser", args);
    ::umask(before);
    int status = 0;
    return pid != 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the queued tasks in a worker child as nobody, with the usual umask 022, and with a clock
// that starts at the Unix instant clockAt when given; True when it ended by itself with code 0.
bool RunWorkerAsNobody(const TempDir &dir, std::optional<std::int64_t> clockAt)
{
    return RunWorkerAs("nobody", dir.path(), 022, clockAt);
}

bool Immutable::change(bool on)
{
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

} // namespace enginetest
