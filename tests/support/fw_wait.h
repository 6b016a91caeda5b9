#pragma once
// The bounded wait (wait.h) with the framework's event loop, timers and cooperative threads
// running meanwhile. Header only: for tests that link the framework.
#include "wait.h"

#include "fw/core.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <thread>

namespace testsupport {

// Runs the framework's loop until cond() holds or boundMs pass; returns cond(). Once the
// application is quitting, fw::WaitUntil returns at once: the wait then goes on turning the loop
// with fw::DoEvents, so that threads and events still come to their end.
inline bool WaitInLoop(const std::function<bool()> &cond, int boundMs = 10000)
{
    return WaitFor(cond, boundMs, [](const std::function<bool()> &done) {
        fw::WaitUntil(done);
        if (!done()) {
            fw::DoEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    });
}

// Runs the framework's loop until everything posted to it before this call has been handled
// (deferred deletions among it).
inline void HandlePostedEvents()
{
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    WaitInLoop([&reached] { return reached; });
}

// Runs the framework's loop for ms, for checks that something does not happen meanwhile.
inline void RunLoopFor(int ms)
{
    WaitInLoop([] { return false; }, ms);
}

} // namespace testsupport
