// A separate worker process for the tests that kill a run: runs the task queue of the database
// in the folder given as first argument, with the framework clock scaled by the second. With
// "log PROGRESS" after them it logs numbered lines instead, without end, giving the event loop
// its turn between lines, and appends "number monotonic-ms" of every line logged to PROGRESS.
#include "engine_test_support.h"

#include "Log_Module.h"

#include "fw/core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int logWithoutEnd(const char *progressPath)
{
    const int progress = ::open(progressPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (progress < 0)
        return 1;
    for (long i = 0;; ++i) {
        backup::Log_Module::add_log("line " + std::to_string(i), 0, 1);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        const std::string note = std::to_string(i) + " " + std::to_string(ms) + "\n";
        if (::write(progress, note.data(), note.size()) != static_cast<ssize_t>(note.size()))
            return 1;
        fw::DoEvents();
        ::usleep(200);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER CLOCK_SCALE [log PROGRESS]\n", argv[0]);
        return 2;
    }
    enginetest::StartFramework(std::atof(argv[2]));
    enginetest::UseProgramFolder(argv[1]);
    if (argc >= 5 && std::strcmp(argv[3], "log") == 0)
        return logWithoutEnd(argv[4]);
    enginetest::FakeHost host;
    host.OpenDatabase();
    return host.RunWorker(600000) ? 0 : 1;
}
