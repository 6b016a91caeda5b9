// Framework clock, DoEvents, WaitUntil and the hand-over of work to the main stack.
#include "fw/core.h"
#include "fw/application.h"
#include "fw/thread.h"
#include "runtime_internal.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

namespace fw {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point StartTime()
{
    static const Clock::time_point start = Clock::now();
    return start;
}
// Taken at load time so that Milliseconds counts from the start of the process.
[[maybe_unused]] const Clock::time_point g_startAnchor = StartTime();

struct ClockState
{
    double scale = 1.0;
    double baseReal = 0;   // real ms at the last change of scale
    double baseScaled = 0; // framework ms at that moment
};

ClockState &TheClock()
{
    static ClockState c;
    return c;
}

// How often a WaitUntil on the main stack looks at its condition when no event wakes it.
constexpr int kMainPollMs = 10;

bool AppQuitting()
{
    Application *app = App();
    return app && app->Quitting();
}

} // namespace

namespace detail {

double RealMilliseconds()
{
    return std::chrono::duration<double, std::milli>(Clock::now() - StartTime()).count();
}

void InitClockScaleFromEnvironment()
{
    const char *env = std::getenv("FW_CLOCK_SCALE");
    if (!env || !*env)
        return;
    char *end = nullptr;
    const double v = std::strtod(env, &end);
    if (end == env || *end != '\0' || !(v > 0) || !std::isfinite(v)) {
        qWarning("fw: ignoring FW_CLOCK_SCALE=\"%s\": not a positive number", env);
        return;
    }
    SetClockScale(v);
}

} // namespace detail

double Milliseconds()
{
    const ClockState &c = TheClock();
    return c.baseScaled + (detail::RealMilliseconds() - c.baseReal) / c.scale;
}

void SetClockScale(double scale)
{
    if (!(scale > 0) || !std::isfinite(scale)) {
        qWarning("fw: ignoring clock scale %g: not a positive number", scale);
        return;
    }
    ClockState &c = TheClock();
    const double real = detail::RealMilliseconds();
    c.baseScaled = Milliseconds();
    c.baseReal = real;
    c.scale = scale;
}

double ClockScale()
{
    return TheClock().scale;
}

namespace {
bool g_sleepsAsBareYields = false;
} // namespace

void SetSleepsAsBareYields(bool on)
{
    g_sleepsAsBareYields = on;
}

bool SleepsAsBareYields()
{
    return g_sleepsAsBareYields;
}

void DoEvents()
{
    YieldToNext();
}

void WaitUntil(const std::function<bool()> &done)
{
    if (!done || done())
        return;
    if (detail::OnThreadStack()) {
        detail::WaitOnThreadStack(done);
        return;
    }
    if (!QCoreApplication::instance())
        InitFramework();

    QEventLoop loop;
    bool weQuit = false;
    auto check = [&] {
        if (!weQuit && (AppQuitting() || done())) {
            weQuit = true;
            loop.quit();
        }
    };
    // Look after every batch of events (just before the loop would block) and, for conditions
    // that change without an event, on a short timer.
    QTimer poll;
    poll.setInterval(kMainPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start();
    QMetaObject::Connection blockConn;
    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        blockConn = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    while (!AppQuitting() && !done()) {
        weQuit = false;
        loop.exec();
        // The loop also ends when the application exits; running it again would only spin.
        if (!weQuit)
            break;
    }
    QObject::disconnect(blockConn);
}

void RunOnMainThread(const std::function<void()> &fn)
{
    if (!fn)
        return;
    if (!detail::OnThreadStack()) {
        fn();
        return;
    }
    struct Call
    {
        std::function<void()> fn;
        bool started = false;
        bool done = false;
        bool cancelled = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    call->fn = fn;
    // When the thread is killed while the call still waits in the queue, the call is dropped:
    // what it refers to on the thread's stack is gone.
    struct CancelOnUnwind
    {
        std::shared_ptr<Call> c;
        ~CancelOnUnwind()
        {
            if (!c->done)
                c->cancelled = true;
        }
    } guard{call};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call] {
            if (call->cancelled)
                return;
            call->started = true;
            try {
                call->fn();
            } catch (...) {
                call->error = std::current_exception();
            }
            call->done = true;
            detail::WakeScheduler();
        },
        Qt::QueuedConnection);
    WaitUntil([call] { return call->done; });
    if (call->error)
        std::rethrow_exception(call->error);
}

} // namespace fw
