#include "wait.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool WaitFor(const std::function<bool()> &cond, int boundMs, const RunUntil &run)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{boundMs};
    const auto over = [&] { return std::chrono::steady_clock::now() >= deadline; };
    // cond is asked once more only when it said no: a condition that consumes what it looks at
    // (waitpid, a read) is not asked again after it said yes.
    bool met = false;
    const auto check = [&] { return met = cond(); };
    while (!check()) {
        if (over())
            return check();
        if (run) {
            run([&] { return check() || over(); });
            if (met)
                return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }
    return true;
}

} // namespace testsupport
