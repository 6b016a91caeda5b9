// The real backup_utility binary, run offscreen from a temporary program folder of its own (the
// program keeps its database beside the executable and loads its plug-ins from there): a fresh
// start that creates the database, a scheduled run of the current hour, quitting on request, and
// the start-ups that end before any window shows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "files.h"
#include "mounts.h"
#include "process.h"
#include "wait.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Rows of a select; empty when the file or the table is not (yet) there.
Rows Query(const std::string &dbPath, const std::string &sql)
{
    Rows rows;
    if (!fs::exists(dbPath))
        return rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto *t = sqlite3_column_text(st, i);
                row.emplace_back(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// A statement with its texts bound, as typed.
void ExecBound(const std::string &dbPath, const std::string &sql, const std::vector<std::string> &params)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// The program in a folder of its own, with its plug-ins, its scripted dialogs and its dialog log.
class Program
{
  public:
    Program()
    {
        const fs::path bin{NAS_BUILD_BIN_DIR};
        fs::copy_file(bin / "backup_utility", dir / "backup_utility");
        for (const auto &entry : fs::directory_iterator{bin})
            if (entry.path().extension() == ".so")
                fs::copy_file(entry.path(), dir / entry.path().filename().string());
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string db() const { return dir / "backup_utility.db"; }

    void Start(const std::string &script, const std::string &clockScale = "1")
    {
        pid_ = Launch(script, clockScale, "dialogs");
        ASSERT_GE(pid_, 0);
    }
    // One more process of the program from the same folder, with dialog files "<tag>.script"
    // and "<tag>.log"; its pid, or -1. With a start time ("2026-12-13 10:00:00") the program's
    // wall clock starts there (faketime) and runs on.
    pid_t Launch(const std::string &script, const std::string &clockScale, const std::string &tag,
                 const std::string &startTime = {})
    {
        WriteFile(dir / (tag + ".script"), script);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("FW_DIALOG_SCRIPT", (dir / (tag + ".script")).c_str(), 1);
            ::setenv("FW_DIALOG_LOG", (dir / (tag + ".log")).c_str(), 1);
            ::setenv("FW_CLOCK_SCALE", clockScale.c_str(), 1);
            // Started from elsewhere: the program must find everything in its own folder.
            if (::chdir("/") != 0)
                ::_exit(126);
            const std::string exe = dir / "backup_utility";
            if (!startTime.empty()) {
                // The library itself, not the faketime command, which would keep the program as
                // a child of its own and not pass signals on.
                ::setenv("LD_PRELOAD", kFaketimeLibrary, 1);
                ::setenv("FAKETIME", ("@" + startTime).c_str(), 1);
                ::setenv("NO_FAKE_STAT", "1", 1); // files keep the times the system stamped
            }
            ::execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    static constexpr const char *kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    // The exit status once the program has ended by itself within ms, or -1.
    int WaitExit(int ms)
    {
        const int status = WaitExitOf(pid_, ms);
        if (status != -1)
            pid_ = -1;
        return status;
    }
    static int WaitExitOf(pid_t pid, int ms)
    {
        int status = 0;
        const bool ended = testsupport::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!ended)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool Running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
    void Signal(int sig) { ::kill(pid_, sig); }
    std::string DialogLog() const { return ReadFile(dir / "dialogs.log"); }

    TempDir dir;

  private:
    pid_t pid_ = -1;
};

// Gives task `id` a weekly schedule that is due now: this weekday, this hour (not in the last
// seconds of the hour, so that the program's next check still finds it due).
void ScheduleNow(const std::string &dbPath, int id)
{
    testsupport::WaitFor(
        [] {
            const std::time_t t = std::time(nullptr);
            std::tm lt{};
            ::localtime_r(&t, &lt);
            return !(lt.tm_min == 59 && lt.tm_sec >= 50);
        },
        15000);
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    ::localtime_r(&t, &lt);
    ExecBound(dbPath, "insert into schedule(t_id,weekday,start_hour) values(?,?,?)",
              {std::to_string(id), std::to_string(lt.tm_wday), std::to_string(lt.tm_hour)});
}

TEST(BackupE2E, FreshStartCreatesTheDatabaseRunsTheScheduledTaskAndQuitsOnRequest)
{
    Program p;
    const std::string src = p.dir / "data/Bob's photos";
    WriteFile(src + "/a.jpg", "picture a");
    WriteFile(src + "/deep/b.txt", std::string(3 << 20, 'b')); // several blocks
    WriteFile(src + "/skip.tmp", "excluded");
    fs::create_directories(p.dir / "backup");

    // Checks every 0.6 s instead of every minute.
    p.Start("action\n", "0.01");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            return !Query(p.db(), "select 1 from t_log where mesg like "
                                  "'Backup utility startup at %'")
                        .empty();
        },
        20000))
        << "the program must create its database and log its start\n"
        << p.DialogLog();
    EXPECT_NE(p.DialogLog().find("msgbox\tDB file create successed!"), std::string::npos) << p.DialogLog();

    ExecBound(p.db(),
              "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
              "excluded_extensions,incr) values(1,?,?,?,'2026-01-01 00:00:00','2026-01-01 00:00:00','New','',"
              "'*.tmp','False')",
              {"Bob's photos", src, p.dir / "backup"});
    ScheduleNow(p.db(), 1);

    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return !Query(p.db(), "select 1 from t_log where mesg like 'Total %'").empty(); }, 60000))
        << "the scheduled run must finish with its totals line";
    EXPECT_EQ(ReadFile(p.dir / "backup/Bob's photos/a.jpg"), "picture a");
    EXPECT_EQ(ReadFile(p.dir / "backup/Bob's photos/deep/b.txt"), std::string(3 << 20, 'b'));
    EXPECT_FALSE(fs::exists(p.dir / "backup/Bob's photos/skip.tmp")) << "excluded extension copied";
    EXPECT_FALSE(Query(p.db(), "select 1 from t_log where t_id=1 and mesg like 'TID#1 queued at %'").empty())
        << "the check must log the queuing";
    EXPECT_EQ(Query(p.db(), "select count(*) from t_log where t_id=1 and mesg like 'Total %'"), (Rows{{"1"}}));
    EXPECT_NE(Query(p.db(), "select Last_backup_time from task where t_id=1"), (Rows{{"NULL"}}))
        << "the run records its time";

    ASSERT_TRUE(p.Running());
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(20000), 0) << "asked to quit, the program ends with code 0";
    EXPECT_EQ(Query(p.db(), "pragma integrity_check"), (Rows{{"ok"}}));
}

TEST(BackupE2E, StartUpsThatEndBeforeAnyWindow)
{
    struct Case
    {
        const char *what;
        const char *content; // nullptr: no database file
        const char *answer;
        const char *lastDialog;
    };
    for (const Case &c : {Case{"missing file, creation declined", nullptr, "cancel\n",
                               "msgbox\tDB file [backup_utility.db] not found!"},
                          Case{"not a database", "holiday plans\n", "action\n",
                               "msgbox\tDB file [backup_utility.db] is not a database: "}}) {
        Program p;
        if (c.content != nullptr)
            WriteFile(p.db(), c.content);
        p.Start(c.answer);
        EXPECT_EQ(p.WaitExit(20000), 0) << c.what << "\n" << p.DialogLog();
        const std::string log = p.DialogLog();
        // Only a missing file is offered for creation.
        EXPECT_EQ(log.find("dialog\tDB file [backup_utility.db] not found!\tDo you want to create an new one?") !=
                      std::string::npos,
                  c.content == nullptr)
            << c.what << "\n"
            << log;
        EXPECT_NE(log.find(c.lastDialog), std::string::npos) << c.what << "\n" << log;
        if (c.content != nullptr) {
            EXPECT_NE(log.find(p.db()), std::string::npos) << c.what << ": the message names the file\n" << log;
            EXPECT_EQ(ReadFile(p.db()), c.content) << c.what << ": the file must stay as it was";
        } else
            EXPECT_FALSE(fs::exists(p.db())) << c.what;
    }
}

// Runs the program of p's folder as nobody, who may read that folder but not write it, with a
// folder "io" of the user's own for the dialog files and the runtime files of Qt; its exit code
// and its dialog log.
std::pair<int, std::string> RunAsNobody(const Program &p, const std::string &script)
{
    const std::string io = p.dir / "io";
    fs::create_directories(io);
    EXPECT_EQ(::chown(io.c_str(), 65534, 65534), 0);
    ::chmod(io.c_str(), 0700);
    ::chmod(p.dir.path().c_str(), 0755);
    WriteFile(io + "/dialogs.script", script);
    EXPECT_EQ(::chown((io + "/dialogs.script").c_str(), 65534, 65534), 0);
    const auto run =
        testsupport::RunCommand({"/usr/sbin/runuser", "-u", "nobody", "--", "env", "QT_QPA_PLATFORM=offscreen",
                                 "XDG_RUNTIME_DIR=" + io, "FW_DIALOG_SCRIPT=" + io + "/dialogs.script",
                                 "FW_DIALOG_LOG=" + io + "/dialogs.log", p.dir / "backup_utility"},
                                30000);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return {run.exitCode, ReadFile(io + "/dialogs.log")};
}

// What p's folder holds apart from "io": each entry with its time, and the database's bytes.
std::pair<std::vector<std::string>, std::string> FolderState(const Program &p)
{
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator{p.dir.path()}) {
        const std::string name = entry.path().filename().string();
        if (name != "io")
            out.push_back(name + "=" + std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()));
    }
    std::sort(out.begin(), out.end());
    return std::make_pair(out, fs::exists(p.db()) ? ReadFile(p.db()) : std::string{});
}

// The program set up by root and then started by a user who may not write its folder: it says
// so once, naming the folder and what to do, and quits with code 0, writing nothing there.
TEST(BackupE2E, AFolderTheUserMayNotWriteIsToldOnceAndTheProgramQuits)
{
    ASSERT_EQ(::geteuid(), 0u) << "the test starts the program as nobody, which needs root";
    ASSERT_EQ(::access("/usr/sbin/runuser", X_OK), 0) << "runuser is missing";
    Program p;
    p.Start("action\n");
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return !Query(p.db(), "select 1 from t_log where mesg like 'Backup utility startup at %'").empty(); },
        20000))
        << p.DialogLog();
    p.Signal(SIGTERM);
    ASSERT_EQ(p.WaitExit(20000), 0);
    const auto before = FolderState(p);

    const auto [exitCode, log] = RunAsNobody(p, "action\naction\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(log.rfind("beep\t\t\nmsgbox\tThe task database [" + p.db() +
                            "] cannot be written: this user may not write in the folder [" + p.dir.path() +
                            "] (Permission denied).\\n",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("then start the program again. The program quits now.\t\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "one beep and one message:\n" << log;
    EXPECT_EQ(FolderState(p), before) << "nothing is written in the folder";
}

// Started with no database by a user who may not write the program's folder: the database
// cannot be made there, and the program says so at once, with the folder and the reason, rather
// than first asking whether to create it. It quits with code 0 and leaves the folder as it was.
TEST(BackupE2E, NoDatabaseInAFolderTheUserMayNotWriteIsToldWithoutAQuestion)
{
    ASSERT_EQ(::geteuid(), 0u) << "the test starts the program as nobody, which needs root";
    ASSERT_EQ(::access("/usr/sbin/runuser", X_OK), 0) << "runuser is missing";
    Program p;
    const auto before = FolderState(p);

    const auto [exitCode, log] = RunAsNobody(p, "action\naction\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(log, "beep\t\t\nmsgbox\tDB file [backup_utility.db] cannot be created!\\nError: this user may not "
                   "write in the folder [" +
                       p.dir.path() +
                       "] (Permission denied). Let this user write it, or put the program in a folder of this "
                       "user's, then start it again.\t\n");
    EXPECT_EQ(FolderState(p), before) << "nothing is made in the folder";
}

// A second program on the same folder would run the same tasks into the same destinations at
// once. It tells its user that the program already runs and quits with code 0, touching nothing;
// once the first has gone (even killed), the program starts again.
TEST(BackupE2E, ASecondProgramOnTheSameFolderQuitsAndSaysWhy)
{
    Program p;
    p.Start("action\n");
    auto startups = [&] {
        const Rows rows = Query(p.db(), "select count(*) from t_log where mesg like 'Backup utility startup at %'");
        return rows.empty() ? std::string{"0"} : rows[0][0];
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return startups() == "1"; }, 20000)) << p.DialogLog();

    const pid_t second = p.Launch("action\n", "1", "second");
    ASSERT_GT(second, 0);
    const int status = Program::WaitExitOf(second, 20000);
    if (status == -1) {
        ::kill(second, SIGKILL);
        ::waitpid(second, nullptr, 0);
    }
    EXPECT_EQ(status, 0) << "the second program quits with code 0";
    const std::string log = ReadFile(p.dir / "second.log");
    EXPECT_NE(log.find("msgbox\tBackup Utility is already running with the task database [" + p.db() + "]"),
              std::string::npos)
        << "the second program says why it quits:\n"
        << log;
    EXPECT_EQ(startups(), "1") << "the second program must not open the database";
    EXPECT_TRUE(p.Running()) << "the first program goes on";

    p.Signal(SIGKILL);
    p.WaitExit(20000);
    const pid_t third = p.Launch("action\n", "1", "third");
    ASSERT_GT(third, 0);
    EXPECT_TRUE(testsupport::WaitFor([&] { return startups() == "2"; }, 20000))
        << "the lock of a killed program is gone\n"
        << ReadFile(p.dir / "third.log");
    ::kill(third, SIGTERM);
    EXPECT_EQ(Program::WaitExitOf(third, 20000), 0);
}

// A scheduled run cut off by the end of the program (a termination signal, or a kill that leaves
// no chance to say so) did not happen: started again within the scheduled hour, the program runs
// the task at its first check, with the cut-off of the last run that ended. The run that then
// ends counts for the hour, and a later start in that hour says when it ran.
TEST(BackupE2E, AScheduledRunCutOffByTheEndOfTheProgramRunsAgainInItsHour)
{
    if (::access(Program::kFaketimeLibrary, R_OK) != 0)
        GTEST_SKIP() << "the test needs " << Program::kFaketimeLibrary << " (Debian package faketime)";
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        Program p;
        // Every program started here ends with the case, also when an assertion ends it early
        // (those that ended and were waited for are no longer listed).
        std::vector<pid_t> started;
        struct EndAll
        {
            std::vector<pid_t> &pids;
            ~EndAll()
            {
                for (const pid_t pid : pids)
                    if (::kill(pid, SIGKILL) == 0)
                        ::waitpid(pid, nullptr, 0);
            }
        } endAll{started};
        auto count = [&](const std::string &where) {
            const Rows rows = Query(p.db(), "select count(*) from t_log where " + where);
            return rows.empty() ? std::string{"0"} : rows[0][0];
        };
        // Each start of the program at a time of Sunday, 2054-12-13 (the clock runs on from there):
        // a year to come with this year's calendar, so that the files' status-change times, stamped
        // now by the system's clock, lie before the task's cut-off and their modification times
        // decide.
        auto startAt = [&](const std::string &time, const std::string &tag) {
            const pid_t pid = p.Launch("action\n", "1", tag, "2054-12-13 " + time);
            EXPECT_GT(pid, 0);
            started.push_back(pid);
            return pid;
        };
        auto waitExit = [&](pid_t pid) {
            const int status = Program::WaitExitOf(pid, 20000);
            if (status != -1)
                started.erase(std::find(started.begin(), started.end(), pid));
            return status;
        };
        auto quit = [&](pid_t pid, const std::string &tag) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(waitExit(pid), 0) << ReadFile(p.dir / (tag + ".log"));
        };

        const pid_t create = startAt("09:00:00", "create");
        ASSERT_TRUE(
            testsupport::WaitFor([&] { return count("mesg like 'Backup utility startup at %'") == "1"; }, 20000))
            << ReadFile(p.dir / "create.log");
        quit(create, "create");

        // An incremental task for Sundays at 10, last run a week ago; one large file to copy.
        const std::string src = p.dir / "data/Big";
        std::string big(64 * 1048576, '\0');
        for (std::size_t i = 0; i < big.size(); i += 4096)
            big[i] = static_cast<char>(i / 4096);
        WriteFile(src + "/big.bin", big);
        WriteFile(src + "/old.txt", "unchanged since the last run");
        auto setModified = [](const std::string &path, std::int64_t t) {
            struct timespec times[2]{{t, 0}, {t, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        };
        setModified(src + "/big.bin", 2680516800); // 2054-12-10 12:00 UTC, after the last run
        setModified(src + "/old.txt", 2648203200); // 2053-12-01 12:00 UTC
        // Of the length of its source: a copy of another length is made again.
        WriteFile(p.dir / "backup/Big/old.txt", "copy written by the last run");
        ExecBound(p.db(),
                  "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
                  "excluded_extensions,incr,Last_backup_time) values(1,'Big',?,?,'2026-01-01 00:00:00',"
                  "'2026-01-01 00:00:00','Success','','','True','2054-12-06 10:20:00')",
                  {src, p.dir / "backup"});
        ExecBound(p.db(), "insert into schedule(t_id,weekday,start_hour) values(1,0,10)", {});
        // What that run left besides: the mark of the folder it wrote to, and its start with that
        // mark in the record of runs beside the database ("t_id local-seconds-since-1904 utc-offset
        // mark"). A cut-off holds only where its run is known to have written.
        const std::string mark = "0123456789abcdef0123456789abcdef";
        WriteFile(p.dir / "backup/.backup_utility-destination", "backup_utility destination " + mark + "\n");
        std::tm lastRun{};
        lastRun.tm_year = 2054 - 1900;
        lastRun.tm_mon = 11;
        lastRun.tm_mday = 6;
        lastRun.tm_hour = 10;
        lastRun.tm_min = 20;
        lastRun.tm_isdst = -1;
        const std::time_t lastRunAt = std::mktime(&lastRun);
        WriteFile(fs::path{p.db()}.parent_path() / "backup_utility.runs",
                  "1 " + std::to_string(lastRunAt + lastRun.tm_gmtoff + 2082844800) + " " +
                      std::to_string(lastRun.tm_gmtoff) + " " + mark + "\n");

        // The first check queues the run; the program is ended while it copies big.bin.
        const pid_t first = startAt("10:01:00", "first");
        const bool copying = testsupport::WaitFor(
            [&] {
                std::error_code ec;
                for (const auto &e : fs::directory_iterator(p.dir / "backup/Big", ec))
                    if (e.path().filename().string().rfind(".~backup-", 0) == 0 &&
                        fs::file_size(e.path(), ec) >= 4 << 20)
                        return true;
                return false;
            },
            30000);
        ::kill(first, sig);
        const int status = waitExit(first);
        ASSERT_TRUE(copying) << "the program never got into the copy of big.bin\n" << ReadFile(p.dir / "first.log");
        ASSERT_EQ(status, sig == SIGTERM ? 0 : 128 + SIGKILL);
        EXPECT_EQ(count("t_id=1 and mesg like 'TID#1 queued at 2054-12-13 10:0%'"), "1");
        EXPECT_EQ(count("mesg like 'Total %'"), "0");
        // A kill leaves the mark of the run under way; a program ended by a signal logs the run
        // as interrupted and marks its row so. Either way the run never ended.
        EXPECT_EQ(Query(p.db(), "select Last_state from task where t_id=1"),
                  (Rows{{sig == SIGTERM ? "Interrupted" : "Running"}}));
        if (sig == SIGTERM) {
            EXPECT_EQ(Query(p.db(), "select err_code from t_log where t_id=1 and mesg like 'Task: Big interrupted, the "
                                    "program was ended at 2054-12-13 10:0%'"),
                      (Rows{{"-1"}}))
                << "the log tells that the program was ended during the run";
        }

        // Started again in the same hour: the task runs at the first check, and copies.
        const pid_t second = startAt("10:05:00", "second");
        ASSERT_TRUE(testsupport::WaitFor([&] { return count("mesg like 'Total %'") == "1"; }, 60000))
            << "the task must run again in its hour\n"
            << ReadFile(p.dir / "second.log");
        quit(second, "second");
        EXPECT_EQ(count("mesg like 'TID#1 already executed in this hour%'"), "0");
        EXPECT_EQ(count("t_id=1 and mesg like 'TID#1 queued at 2054-12-13 10:0%'"), "2");
        EXPECT_TRUE(ReadFile(p.dir / "backup/Big/big.bin") == big) << "the copy is whole";
        EXPECT_EQ(ReadFile(p.dir / "backup/Big/old.txt"), "copy written by the last run")
            << "the cut-off is that of the last run that ended";
        EXPECT_EQ(count("mesg like 'Last backup time[%'"), "0") << "no run set the cut-off aside";
        const Rows row = Query(p.db(), "select Last_state, Last_backup_time from task where t_id=1");
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0], "Success");
        EXPECT_EQ(row[0][1].rfind("2054-12-13 10:0", 0), 0u) << row[0][1];

        // That run counts for the hour: a later start in it skips the task and says when it ran.
        const pid_t third = startAt("10:30:00", "third");
        const std::string skip = "TID#1 already executed in this hour(last backup time=" + row[0][1] + "), skip";
        EXPECT_TRUE(testsupport::WaitFor([&] { return count("mesg='" + skip + "'") == "1"; }, 20000))
            << ReadFile(p.dir / "third.log");
        quit(third, "third");
        EXPECT_EQ(count("mesg like 'TID#1 queued at %'"), "2");
        EXPECT_EQ(Query(p.db(), "pragma integrity_check"), (Rows{{"ok"}}));
    }
}

// The night the clocks go forward in Berlin (2027-03-28, 02:00 CET becomes 03:00 CEST) the hour 2
// never comes: a nightly task set at 2 runs once, right after the change, as cron runs such jobs.
TEST(BackupE2E, ANightlyTaskAtTheHourTheClocksSkipRunsRightAfterTheChange)
{
    ASSERT_EQ(::access(Program::kFaketimeLibrary, R_OK), 0)
        << "the test needs " << Program::kFaketimeLibrary << " (Debian package faketime)";
    Program p;
    const std::string src = p.dir / "data/Nightly";
    WriteFile(src + "/a.txt", "nightly data");
    fs::create_directories(p.dir / "backup");
    // The program's zone is Berlin; its clock starts ten seconds before the change and runs on,
    // and it checks every 0.6 s.
    const char *oldZone = std::getenv("TZ");
    const std::string keptZone = oldZone != nullptr ? oldZone : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    const pid_t pid = p.Launch("action\n", "0.01", "night", "2027-03-28 01:59:50");
    if (oldZone != nullptr)
        ::setenv("TZ", keptZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ASSERT_GT(pid, 0);
    struct End
    {
        pid_t pid;
        ~End()
        {
            if (::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    } end{pid};
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return !Query(p.db(), "select 1 from t_log where mesg like 'Backup utility startup at %'").empty(); },
        20000))
        << ReadFile(p.dir / "night.log");
    // Sundays at 2.
    ExecBound(p.db(),
              "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
              "excluded_extensions,incr) values(1,'Nightly',?,?,'2027-01-01 00:00:00','2027-01-01 00:00:00','New','',"
              "'','False')",
              {src, p.dir / "backup"});
    ExecBound(p.db(), "insert into schedule(t_id,weekday,start_hour) values(1,0,2)", {});

    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return !Query(p.db(), "select 1 from t_log where t_id=1 and mesg like 'Total %'").empty(); }, 60000))
        << "the task must run right after the change\n"
        << ReadFile(p.dir / "night.log");
    EXPECT_EQ(ReadFile(p.dir / "backup/Nightly/a.txt"), "nightly data");
    const Rows queued = Query(p.db(), "select mesg from t_log where mesg like 'TID#1 queued at %'");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0][0].rfind("TID#1 queued at 2027-03-28 03:00:", 0), 0u) << queued[0][0];
    // The checks after it in that hour skip the task.
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return !Query(p.db(), "select 1 from t_log where mesg like 'TID#1 already executed in this hour%'").empty();
        },
        20000));
    EXPECT_EQ(Query(p.db(), "select count(*) from t_log where mesg like 'TID#1 queued at %'"), (Rows{{"1"}}));
}

// Alice backs up her Documents to a share that stops answering (a NAS switched off under a hard
// mount, which holds every look at it); Dave backs up his Documents to a local folder, and his
// scheduled run looks at where Alice's copy goes, as the copies have one name. The program quits
// on SIGTERM with code 0 whether that look is under way (the run's check waiting for it) or has
// outlived the run, which ended with its result: nothing waits for a look that does not return.
TEST(BackupE2E, TheProgramQuitsOnRequestWhileALookAtAnotherTasksShareDoesNotReturn)
{
    for (const bool afterTheRun : {false, true}) {
        SCOPED_TRACE(afterTheRun ? "the run ended, the look under way still" : "the run's check waiting");
        Program p;
        const std::string backing = p.dir / "nas-backing", share = p.dir / "nas";
        fs::create_directories(backing + "/alice");
        WriteFile(p.dir / "alice/Documents/x.txt", "alice x");
        WriteFile(p.dir / "dave/Documents/x.txt", "dave x");
        fs::create_directories(p.dir / "backup");
        enginetest::ModeFs nas{backing, share};
        NAS_REQUIRE_MOUNTED(nas);

        p.Start("action\n", "0.01"); // checks every 0.6 s instead of every minute
        ASSERT_TRUE(testsupport::WaitFor(
            [&] { return !Query(p.db(), "select 1 from t_log where mesg like 'Backup utility startup at %'").empty(); },
            20000))
            << p.DialogLog();
        for (const auto &[id, name, src, dst] : {std::tuple{"1", "Alice", p.dir / "alice/Documents", share + "/alice"},
                                                 std::tuple{"2", "Dave", p.dir / "dave/Documents", p.dir / "backup"}})
            ExecBound(p.db(),
                      "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
                      "excluded_extensions,incr) values(?,?,?,?,'2026-01-01 00:00:00','2026-01-01 00:00:00','New','',"
                      "'','False')",
                      {id, name, src, dst});
        const enginetest::PausedMount paused{nas, 60000};
        ASSERT_TRUE(paused.Paused());
        ScheduleNow(p.db(), 2);

        if (afterTheRun) {
            ASSERT_TRUE(testsupport::WaitFor(
                [&] { return !Query(p.db(), "select 1 from t_log where t_id=2 and mesg like 'Total %'").empty(); },
                30000))
                << "Dave's run must end with its result while Alice's share answers nothing";
            EXPECT_EQ(Query(p.db(), "select Last_state from task where t_id=2"), (Rows{{"Success"}}));
            EXPECT_EQ(ReadFile(p.dir / "backup/Documents/x.txt"), "dave x");
        } else {
            ASSERT_TRUE(testsupport::WaitFor(
                [&] { return Query(p.db(), "select Last_state from task where t_id=2") == Rows{{"Running"}}; }, 30000))
                << "Dave's run must start";
        }
        const auto asked = std::chrono::steady_clock::now();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.WaitExit(20000), 0) << "asked to quit, the program ends with code 0";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds{20});
        EXPECT_TRUE(paused.StillPaused()) << "the program ended only once the share answered again";
    }
}

} // namespace
