// Framework clock, DoEvents, WaitUntil and the hand-over of work to the main stack and away from
// the main thread.
#include "fw/core.h"
#include "fw/application.h"
#include "fw/thread.h"
#include "runtime_internal.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Lets an operating-system thread wake the main loop at once: it writes to an eventfd that a
// socket notifier on the main thread reads. The write needs nothing of Qt, so it is safe from any
// thread at any time, also once the application object is gone. Without the descriptor the
// waiters still see the end at their next look (every 10 ms).
int WakeFd()
{
    static const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

// Made on the main thread, before the first call that leaves it.
void EnsureWakeNotifier()
{
    static QPointer<QSocketNotifier> notifier;
    if (notifier || WakeFd() < 0)
        return;
    notifier = new QSocketNotifier(WakeFd(), QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        std::uint64_t count = 0;
        while (::read(WakeFd(), &count, sizeof count) > 0) {
        }
        detail::RunReadyThreads();
    });
}

void WakeMainLoopFromAnyThread()
{
    const std::uint64_t one = 1;
    if (WakeFd() >= 0 && ::write(WakeFd(), &one, sizeof one) < 0) {
        // full or gone: the waiters' own look finds the end
    }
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

void RunOffMainThread(std::function<void()> fn)
{
    if (!fn)
        return;
    if (!QCoreApplication::instance())
        InitFramework();
    EnsureWakeNotifier();
    struct Call
    {
        std::function<void()> fn;
        std::exception_ptr error;
        std::atomic<bool> done{false};
    };
    // Shared with the operating-system thread, which may outlive the wait (a killed thread).
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    auto body = [call] {
        try {
            call->fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        call->fn = nullptr; // what fn holds is let go here, whoever waits or not
        call->done.store(true, std::memory_order_release);
        call->done.notify_all();
        WakeMainLoopFromAnyThread();
    };
    try {
        std::thread{body}.detach();
    } catch (const std::system_error &) {
        body(); // no thread to be had: the call blocks here, as it would without this
    }
    auto finished = [call] { return call->done.load(std::memory_order_acquire); };
    WaitUntil(finished);
    if (!finished()) {
        if (detail::OnThreadStack())
            return; // a killed thread unwinding: nothing waits any more, fn ends on its own
        call->done.wait(false, std::memory_order_acquire); // the application is quitting
    }
    if (call->error)
        std::rethrow_exception(call->error);
}

std::vector<bool> RunOffMainThreadFor(std::vector<std::function<void()>> jobs, int ms, int threads,
                                      const std::function<bool()> &giveUp)
{
    const std::size_t count = jobs.size();
    if (count == 0 || ms <= 0 || threads <= 0 || (giveUp && giveUp()))
        return std::vector<bool>(count, false);
    if (!QCoreApplication::instance())
        InitFramework();
    EnsureWakeNotifier();
    // Shared with the operating-system threads, which may outlive the wait by far.
    struct Pool
    {
        std::mutex m;
        std::vector<std::function<void()>> jobs;
        std::vector<bool> returned;
        std::size_t next = 0, ended = 0;
        bool abandoned = false;
    };
    auto pool = std::make_shared<Pool>();
    pool->jobs = std::move(jobs);
    pool->returned.assign(count, false);
    auto work = [pool] {
        for (;;) {
            std::function<void()> job;
            std::size_t i = 0;
            {
                const std::lock_guard lock{pool->m};
                if (pool->abandoned || pool->next == pool->jobs.size())
                    return;
                i = pool->next++;
                job = std::move(pool->jobs[i]);
            }
            bool ok = false;
            try {
                job();
                ok = true;
            } catch (...) {
            }
            job = nullptr; // what the job holds is let go here, whoever waits or not
            bool all = false;
            {
                const std::lock_guard lock{pool->m};
                pool->returned[i] = ok;
                all = ++pool->ended == pool->jobs.size();
            }
            if (all)
                WakeMainLoopFromAnyThread();
        }
    };
    std::size_t started = 0;
    for (; started < std::min<std::size_t>(static_cast<std::size_t>(threads), count); ++started) {
        try {
            std::thread{work}.detach();
        } catch (const std::system_error &) {
            break; // the threads already there take the jobs in turn
        }
    }
    // However the wait ends (also by the kill of the waiting thread), no job starts after it.
    struct Abandon
    {
        std::shared_ptr<Pool> pool;
        ~Abandon()
        {
            const std::lock_guard lock{pool->m};
            pool->abandoned = true;
        }
    };
    std::vector<bool> returned;
    {
        const Abandon abandon{pool};
        if (started > 0) {
            const double deadline = detail::RealMilliseconds() + ms;
            WaitUntil([&pool, deadline, &giveUp] {
                {
                    const std::lock_guard lock{pool->m};
                    if (pool->ended == pool->jobs.size())
                        return true;
                }
                return detail::RealMilliseconds() >= deadline || (giveUp && giveUp());
            });
        }
    }
    const std::lock_guard lock{pool->m};
    return pool->returned;
}

} // namespace fw
