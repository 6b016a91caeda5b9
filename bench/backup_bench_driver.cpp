// Benchmark driver (not a test): runs one backup task through the real main window, offscreen,
// and prints its wall time and the time its pauses took; writes N log lines through the log
// module; or opens the dialog "Logs" on N lines of one task. Used by bench/backup_bench.sh.
//
//   backup_bench_driver run FOLDER SOURCE DESTINATION INCREMENTAL(0|1)
//   backup_bench_driver log FOLDER COUNT
//   backup_bench_driver logdialog FOLDER COUNT
//   backup_bench_driver floor FOLDER COUNT
//   backup_bench_driver logdb FOLDER LINES TASKS
//   backup_bench_driver logwindows FOLDER TASK1_LINES
//
// "logdb" makes FOLDER/backup_utility.db as the program makes it, with TASKS tasks and LINES log
// lines dealt out in turn (task 1 first), one second apart, in one transaction; nothing else (no
// index: the file of an earlier version). "logwindows" then opens the main window on it and
// prints, in milliseconds, its start-up (from the window's creation to its first paint), a
// return to the "Tasks" tab from the "Log" tab, the dialog "Logs" of task 1 opening and
// painted, until its list has all TASK1_LINES lines, and the reading of the last line; with the
// process's peak resident memory (VmHWM) after each step and its resident memory once the dialog
// was closed.
//
// FW_CLOCK_SCALE works as in the programs, and here only it may also be 0: the engine's pauses
// then become bare yields (each gives way once, as the program's other threads and events need,
// and goes on at once), so that the wall time is the engine's own work.
//
// "floor" measures, on a worker thread as the engine's, what every file of an incremental run with
// nothing changed costs whatever the engine does with the file: COUNT pauses after a file alone
// (pause_ms), then COUNT times the pause with the file's "no change, skipped" line through the log
// module into t_log and the main window's log list (pause_log_ms).
//
// BENCH_CLOCK_AHEAD (seconds) sets the program's clock that far ahead of the system's: the runs
// then happen as they would that long after the source trees were made. The file system stamps
// each file's status change with the system's clock, which no program can set back, so a tree
// made moments before would count as changed within the engine's safety margin.
//
// After a run the driver syncs the destination's file system (syncfs) outside the timed run and
// prints how long that took (post_sync_ms): the write-back the run left behind. On a tmpfs it is
// nothing; on a disk it is what durability costs when the engine does not flush by itself.
#include "App.h"
#include "CopyPauses.h"
#include "Log_Module.h"
#include "Log_window.h"
#include "Main.h"
#include "TaskDatabase.h"

#include "fw/core.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <QWidget>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: backup_bench_driver run FOLDER SRC DST INCR | log FOLDER COUNT | logdialog FOLDER COUNT | "
                 "floor FOLDER COUNT | logdb FOLDER LINES TASKS | logwindows FOLDER TASK1_LINES\n");
    return 2;
}

// True when FW_CLOCK_SCALE asks for a scale of 0; the variable is then removed before the
// framework reads it (the framework refuses 0, as the programs must).
bool takeZeroClockScale()
{
    const char *env = std::getenv("FW_CLOCK_SCALE");
    if (env == nullptr || *env == '\0')
        return false;
    char *end = nullptr;
    const double v = std::strtod(env, &end);
    if (end == env || *end != '\0' || v != 0)
        return false;
    ::unsetenv("FW_CLOCK_SCALE");
    return true;
}

// Time to flush the file system that holds path; -1 if it cannot be opened.
double syncFileSystemMs(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const double t0 = nowMs();
    ::syncfs(fd);
    const double ms = nowMs() - t0;
    ::close(fd);
    return ms;
}

// A value of /proc/self/status in KiB (VmHWM: peak resident memory, VmRSS: resident now).
long statusKib(const char *key)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, key, n) == 0 && line[n] == ':')
            kib = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return kib;
}

// The task database of "logdb": the program's four tables, TASKS tasks, LINES lines.
int makeLogDatabase(const std::string &folder, long lines, long tasks)
{
    const std::string path = folder + "/backup_utility.db";
    std::remove(path.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return 1;
    const double t0 = nowMs();
    std::string sql = "pragma journal_mode=wal; begin;";
    for (const char *statement : backup::CreateStatements())
        sql += std::string{statement} + ";";
    sql += "with recursive n(i) as (select 1 union all select i+1 from n where i<" + std::to_string(tasks) +
           ") insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
           "excluded_extensions,incr) select i,printf('Task %04d',i),'/home/alice/Documents','/mnt/nas/backups',"
           "'2026-01-01 00:00:00','2026-01-01 00:00:00','Success','','*.tmp','True' from n;";
    if (lines > 0)
        sql += "with recursive n(i) as (select 0 union all select i+1 from n where i<" + std::to_string(lines - 1) +
               ") insert into t_log(t_id,log_time,mesg,err_code) select i%" + std::to_string(tasks) +
               "+1,datetime(1767225600+i,'unixepoch'),'Source file[/home/alice/Documents/Projects/folder '||"
               "(i/1000)||'/notes '||(i%1000)||'.txt] no change, skipped',0 from n;";
    sql += "commit;";
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "logdb: %s\n", error != nullptr ? error : "failed");
        sqlite3_free(error);
        return 1;
    }
    std::printf("lines=%ld tasks=%ld gen_ms=%.1f\n", lines, tasks, nowMs() - t0);
    return 0;
}

// Paints a window now, as the screen would.
void paintNow(fw::Window &w)
{
    fw::DoEvents();
    if (QWidget *widget = w.Widget())
        widget->repaint();
}

// "logwindows": the main window and the dialog "Logs" over a long log (see the top of the file).
int logWindows(long task1Lines)
{
    const double t0 = nowMs();
    backup::Main &w = backup::Main::Get(); // its Open event: the database, the task list, the check
    if (w.Closed())
        return 1;
    paintNow(w);
    const double startupMs = nowMs() - t0;
    const long startupPeak = statusKib("VmHWM");
    w.check_timer.SetMode(fw::Timer::ModeOff);

    w.MainTab.SetValue(1);
    paintNow(w);
    const double t1 = nowMs();
    w.MainTab.SetValue(0); // the task list is filled again
    paintNow(w);
    const double tabMs = nowMs() - t1;
    const long tabPeak = statusKib("VmHWM");

    backup::Log_window::t_id = 1;
    const double t2 = nowMs();
    backup::Log_window &dialog = backup::Log_window::Get(); // its Open event
    dialog.Show();
    paintNow(dialog);
    const double dialogMs = nowMs() - t2;
    const int shownRows = dialog.Log_list.ListCount();
    // Until the list has every line (a list that counts its lines after it is shown).
    const double deadline = nowMs() + 120000;
    fw::WaitUntil([&] { return dialog.Log_list.ListCount() >= task1Lines || nowMs() > deadline; });
    const double countedMs = nowMs() - t2;
    const int rows = dialog.Log_list.ListCount();
    const double t3 = nowMs();
    const std::string last = rows > 0 ? dialog.Log_list.Cell(rows - 1, 1) : std::string{};
    const double lastMs = nowMs() - t3;
    const long dialogPeak = statusKib("VmHWM");
    dialog.Close();
    fw::WaitUntil([] { return backup::Log_window::Peek() == nullptr; });
    const long closedRss = statusKib("VmRSS");
    std::printf("startup_ms=%.1f tab_ms=%.1f dialog_ms=%.1f counted_ms=%.1f last_ms=%.1f shown_rows=%d rows=%d "
                "peak_startup_kib=%ld peak_tab_kib=%ld peak_dialog_kib=%ld rss_closed_kib=%ld last_ok=%d\n",
                startupMs, tabMs, dialogMs, countedMs, lastMs, shownRows, rows, startupPeak, tabPeak, dialogPeak,
                closedRss, last.empty() && task1Lines > 0 ? 0 : 1);
    return rows == task1Lines ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    if (mode == "logdb")
        return argc < 5 ? usage() : makeLogDatabase(argv[2], std::atol(argv[3]), std::max(1L, std::atol(argv[4])));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const bool bareYields = takeZeroClockScale();
    fw::InitFramework(argc, argv);
    fw::SetSleepsAsBareYields(bareYields);
    if (const char *ahead = std::getenv("BENCH_CLOCK_AHEAD"); ahead != nullptr && *ahead != '\0') {
        const std::int64_t seconds = std::atoll(ahead);
        fw::SetNowForTesting([seconds] { return static_cast<std::int64_t>(std::time(nullptr)) + seconds; });
    }
    backup::PrepareProgram();
    backup::App app;
    fw::SetProgramFolderForTesting(argv[2]);
    fw::DialogTestHook::Install();
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed); // create the database if missing
    if (mode == "logwindows")
        return logWindows(std::atol(argv[3]));
    backup::Main &w = backup::Main::Get();
    if (w.Closed())
        return 1;
    w.check_timer.SetMode(fw::Timer::ModeOff); // the bench runs one task and nothing else

    if (mode == "log") {
        const long count = std::atol(argv[3]);
        const double t0 = nowMs();
        for (long i = 0; i < count; ++i)
            backup::Log_Module::add_log("bench line " + std::to_string(i) + " of task 'x'", 0, 1);
        std::printf("log_lines=%ld wall_ms=%.1f\n", count, nowMs() - t0);
        return 0;
    }
    if (mode == "logdialog") {
        // The lines go in directly, in one transaction: only the dialog's opening is timed.
        const long count = std::atol(argv[3]);
        fw::Database &db = *w.target_db;
        db.SQLExecute("delete from task where t_id=1");
        db.SQLExecute("insert into task(t_id,t_name,t_src,t_dst,Last_state,excluded_extensions,incr) "
                      "values(1,'bench','/nonexistent','/nonexistent','New','',0)");
        db.SQLExecute("begin");
        for (long i = 0; i < count; ++i)
            db.SQLExecute("insert into t_log(t_id,log_time,mesg,err_code) values(1,?,?,0)",
                          {std::string{"2024-01-01 00:00:00"}, "Copy file[/bench/folder " + std::to_string(i / 100) +
                                                                   "/file " + std::to_string(i % 100) +
                                                                   ".dat] to [/bench copy] success"});
        db.SQLExecute("commit");
        backup::Log_window::t_id = 1;
        const double t0 = nowMs();
        backup::Log_window &dialog = backup::Log_window::Get(); // runs its Open event: all lines
        dialog.Show();
        fw::DoEvents();
        const double wall = nowMs() - t0;
        std::printf("log_lines=%ld rows=%d wall_ms=%.1f\n", count, dialog.Log_list.ListCount(), wall);
        return 0;
    }
    if (mode == "floor") {
        const long count = std::atol(argv[3]);
        double pauseMs = 0;
        double pauseLogMs = 0;
        fw::Thread worker;
        worker.RunEvent = [&] {
            double t0 = nowMs();
            for (long i = 0; i < count; ++i)
                fw::CurrentThread()->Sleep(backup::kFilePauseMs, true);
            pauseMs = nowMs() - t0;
            t0 = nowMs();
            for (long i = 0; i < count; ++i) {
                backup::Log_Module::add_log("Source file[/bench/src/folder " + std::to_string(i / 100) + "/file " +
                                                std::to_string(i % 100) + ".dat] no change, skipped",
                                            0, 1);
                backup::Log_Module::add_count(false, 0, true);
                fw::CurrentThread()->Sleep(backup::kFilePauseMs, true);
            }
            backup::Log_Module::Flush();
            pauseLogMs = nowMs() - t0;
        };
        worker.Run();
        fw::WaitUntil([&] { return worker.State() == fw::Thread::NotRunning; });
        std::printf("floor_files=%ld pause_ms=%.1f pause_log_ms=%.1f bare_yields=%d\n", count, pauseMs, pauseLogMs,
                    bareYields ? 1 : 0);
        return 0;
    }
    if (mode != "run" || argc < 6)
        return usage();

    fw::Database &db = *w.target_db;
    db.SQLExecute("delete from task where t_id=1");
    db.SQLExecute("insert into task(t_id,t_name,t_src,t_dst,Last_state,excluded_extensions,incr,Last_backup_time) "
                  "values(1,'bench',?,?,'New','',?,(select max(log_time) from t_log where mesg like 'bench cut-off'))",
                  {std::string{argv[3]}, std::string{argv[4]}, static_cast<long long>(std::atoi(argv[5]))});
    // As the Run button queues it.
    db.SQLExecute("insert into task_queue(t_id,queue_time,mode) values(1,'2000-01-01 00:00:00','RUN')");
    // As the Run button does: the "Log" page is shown, so the running-task panel is on screen and
    // painted as a person watching the run sees it (BENCH_TASKS_PAGE=1 keeps the "Tasks" page, the
    // panel then drawn nowhere, as earlier versions of this driver ran).
    const char *tasksPage = std::getenv("BENCH_TASKS_PAGE");
    if (tasksPage == nullptr || std::strcmp(tasksPage, "1") != 0)
        w.MainTab.SetValue(1);
    backup::Pauses() = {};
    const double t0 = nowMs();
    w.Exec_thread.Run();
    fw::WaitUntil([&] { return w.Exec_thread.State() == fw::Thread::NotRunning; });
    const double wall = nowMs() - t0;
    // The engine's own durability steps (syncfs before the cut-off advances, fdatasync of each
    // copy that replaces an older one), inside the timed run; the script shows them on their own.
    const double flushMs = backup::Pauses().flushMs;
    const double postSyncMs = syncFileSystemMs(argv[4]);
    // The next (incremental) run starts from this run's cut-off.
    auto rs = db.SQLSelect("select last_backup_time, last_state from task where t_id=1");
    db.SQLExecute("insert into t_log(t_id,log_time,mesg,err_code) values(0,?,'bench cut-off',0)",
                  {rs->IdxField(1).StringValue()});
    const auto &p = backup::Pauses();
    std::printf("state=%s wall_ms=%.1f pause_requested_ms=%.1f pause_slept_ms=%.1f block_pauses=%lld "
                "file_pauses=%lld files=%llu skipped=%llu failed=%llu bytes=%.0f bare_yields=%d post_sync_ms=%.1f",
                rs->IdxField(2).StringValue().c_str(), wall, p.requestedMs, p.sleptMs, p.blockPauses, p.filePauses,
                static_cast<unsigned long long>(backup::Log_Module::file_count),
                static_cast<unsigned long long>(backup::Log_Module::skipped_count),
                static_cast<unsigned long long>(backup::Log_Module::failed_count), backup::Log_Module::copy_size,
                bareYields ? 1 : 0, postSyncMs);
    if (flushMs >= 0)
        std::printf(" flush_ms=%.1f", flushMs);
    std::printf("\n");
    return 0;
}
