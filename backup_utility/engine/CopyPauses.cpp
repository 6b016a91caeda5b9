#include "CopyPauses.h"

#include "CopyDescriptors.h"
#include "CopySteps.h"
#include "Log_Module.h"

#include "fw/core.h"
#include "fw/thread.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>

namespace backup {

PauseTotals &Pauses()
{
    static PauseTotals totals;
    return totals;
}

} // namespace backup

namespace backup::detail {

bool pause(int ms, bool wakeEarly)
{
    PauseTotals &totals = Pauses();
    totals.requestedMs += ms * fw::ClockScale();
    (wakeEarly ? totals.filePauses : totals.blockPauses) += 1;
    fw::Thread *worker = fw::CurrentThread();
    if (worker == nullptr)
        return false; // called outside a thread (tools and tests): nothing to give way to
    const auto start = std::chrono::steady_clock::now();
    worker->Sleep(ms, wakeEarly);
    totals.sleptMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

std::pair<int, int> callOffMainThread(int fd, std::function<int(int)> call)
{
    // The call works on a descriptor of its own: when the worker is killed meanwhile, the call
    // ends by itself and nothing of the worker is touched.
    auto own = std::make_shared<Fd>(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!*own)
        return {-1, errno};
    auto result = std::make_shared<std::pair<int, int>>(-1, 0);
    const auto start = std::chrono::steady_clock::now();
    fw::RunOffMainThread([own, call = std::move(call), result] {
        const int rc = call(own->get());
        *result = {rc, rc == 0 ? 0 : errno};
    });
    Pauses().flushMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return *result;
}

void count(double result)
{
    if (result >= 0)
        Log_Module::add_count(true, result, false);
    else if (result == kCopyFailed)
        Log_Module::add_count(false, 0, false);
    else
        Log_Module::add_count(false, 0, true);
}

} // namespace backup::detail
