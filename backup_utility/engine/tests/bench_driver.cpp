// Benchmark driver (not a test): runs one backup task through the real main window, offscreen,
// on the real clock, and prints its wall time and the time its pauses took; or writes N log
// lines through the log module. Used by bench/backup_bench.sh.
//
//   backup_bench_driver run FOLDER SOURCE DESTINATION INCREMENTAL(0|1)
//   backup_bench_driver log FOLDER COUNT
#include "App.h"
#include "CopyEngine.h"
#include "Log_Module.h"
#include "Main.h"

#include "fw/core.h"
#include "fw/dialogs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int usage()
{
    std::fprintf(stderr, "usage: backup_bench_driver run FOLDER SRC DST INCR | log FOLDER COUNT\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fw::InitFramework(argc, argv);
    backup::PrepareProgram();
    backup::App app;
    fw::SetProgramFolderForTesting(argv[2]);
    fw::DialogTestHook::Install();
    fw::DialogTestHook::AnswerButton(fw::MessageDialog::ActionPressed); // create the database if missing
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
    if (mode != "run" || argc < 6)
        return usage();

    fw::Database &db = *w.target_db;
    db.SQLExecute("delete from task where t_id=1");
    db.SQLExecute("insert into task(t_id,t_name,t_src,t_dst,Last_state,excluded_extensions,incr,Last_backup_time) "
                  "values(1,'bench',?,?,'New','',?,(select max(log_time) from t_log where mesg like 'bench cut-off'))",
                  {std::string{argv[3]}, std::string{argv[4]}, static_cast<long long>(std::atoi(argv[5]))});
    // As the Run button queues it.
    db.SQLExecute("insert into task_queue(t_id,queue_time,mode) values(1,'2000-01-01 00:00:00','RUN')");
    backup::Pauses() = {};
    const double t0 = nowMs();
    w.Exec_thread.Run();
    fw::WaitUntil([&] { return w.Exec_thread.State() == fw::Thread::NotRunning; });
    const double wall = nowMs() - t0;
    // The next (incremental) run starts from this run's cut-off.
    auto rs = db.SQLSelect("select last_backup_time, last_state from task where t_id=1");
    db.SQLExecute("insert into t_log(t_id,log_time,mesg,err_code) values(0,?,'bench cut-off',0)",
                  {rs->IdxField(1).StringValue()});
    const auto &p = backup::Pauses();
    std::printf("state=%s wall_ms=%.1f pause_requested_ms=%.1f pause_slept_ms=%.1f block_pauses=%lld "
                "file_pauses=%lld files=%llu skipped=%llu failed=%llu bytes=%.0f\n",
                rs->IdxField(2).StringValue().c_str(), wall, p.requestedMs, p.sleptMs, p.blockPauses, p.filePauses,
                static_cast<unsigned long long>(backup::Log_Module::file_count),
                static_cast<unsigned long long>(backup::Log_Module::skipped_count),
                static_cast<unsigned long long>(backup::Log_Module::failed_count), backup::Log_Module::copy_size);
    return 0;
}
