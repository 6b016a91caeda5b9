#include "wait.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool WaitFor(const std::function<bool()> &cond, int boundMs, const RunUntil &run)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{boundMs};
    const auto over = [&] { return std::chrono::steady_clock::now() >= deadline; };
    while (!cond() && !over()) {
        if (run)
            run([&] { return cond() || over(); });
        else
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return cond();
}

} // namespace testsupport
