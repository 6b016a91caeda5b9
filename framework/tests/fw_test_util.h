#pragma once
// Waiting helpers shared by the framework's tests: run the event loop with a bound instead of
// sleeping, and bring the framework up on the offscreen platform.
#include "fw/application.h"
#include "fw/core.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <functional>

namespace fwtest {

// Starts the framework; without a display (CI) on the offscreen platform.
inline void InitOffscreenFramework()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no display in CI
    fw::InitFramework();
}

// Runs the event loop until cond() holds or the bound passes; returns cond().
inline bool WaitFor(const std::function<bool()> &cond,
                    std::chrono::milliseconds bound = std::chrono::milliseconds{10000})
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    fw::WaitUntil([&] { return cond() || std::chrono::steady_clock::now() >= deadline; });
    return cond();
}

// Lets the loop run for a while, for checks that something does NOT happen.
inline void RunLoopFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    fw::WaitUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

} // namespace fwtest
