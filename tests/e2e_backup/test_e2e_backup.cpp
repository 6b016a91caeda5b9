// The real backup_utility binary, run offscreen from a temporary program folder of its own (the
// program keeps its database beside the executable and loads its plug-ins from there): a fresh
// start that creates the database, a scheduled run of the current hour, quitting on request, and
// the start-ups that end before any window shows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "files.h"
#include "wait.h"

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
#include <vector>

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
    // and "<tag>.log"; its pid, or -1.
    pid_t Launch(const std::string &script, const std::string &clockScale, const std::string &tag)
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
            ::execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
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

    // Due now: this weekday, this hour (not in the last seconds of the hour).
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
    ExecBound(p.db(),
              "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
              "excluded_extensions,incr) values(1,?,?,?,'2026-01-01 00:00:00','2026-01-01 00:00:00','New','',"
              "'*.tmp','False')",
              {"Bob's photos", src, p.dir / "backup"});
    ExecBound(p.db(), "insert into schedule(t_id,weekday,start_hour) values(1,?,?)",
              {std::to_string(lt.tm_wday), std::to_string(lt.tm_hour)});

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

} // namespace
