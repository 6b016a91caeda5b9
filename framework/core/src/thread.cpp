// Cooperative threads: each fw::Thread runs on a fiber of its own (Boost.Context) on the GUI
// thread. A single-shot QTimer drives the scheduler, so it keeps going inside every event loop
// that runs on the main stack (modal dialogs, message boxes, WaitUntil). A thread gives way only
// in Sleep, Suspend, YieldToNext/DoEvents and the blocking framework calls built on WaitUntil.
#include "fw/thread.h"
#include "fw/application.h"
#include "runtime_internal.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace ctx = boost::context;

#if defined(BOOST_USE_UCONTEXT)
// The system's Boost.Context library is built for the assembler back end only. The ucontext back
// end, which sanitizer builds use so that AddressSanitizer hears of every stack switch, needs the
// per-OS-thread "current record" that the library would otherwise provide.
namespace boost::context::detail {
fiber_activation_record *&fiber_activation_record::current() noexcept
{
    thread_local fiber_activation_record *current = nullptr;
    if (!current) {
        thread_local fiber_activation_record mainRecord; // the OS thread's own stack
        current = &mainRecord;
    }
    return current;
}
} // namespace boost::context::detail
#endif

namespace fw {

namespace {

// Thrown at a killed thread's suspension point. Not derived from std::exception, so handlers
// for std::exception in a Run event leave it alone and the stack unwinds to the top.
struct ThreadKilled
{
};

// The C++ runtime keeps the exceptions being handled and the count of those in flight per OS
// thread. Each cooperative thread gets its own copy, swapped in and out with its stack, so that a
// thread giving way inside a catch block does not mix its exceptions with another's.
struct EhGlobals
{
    void *caughtExceptions = nullptr;
    unsigned int uncaughtExceptions = 0;
};

EhGlobals *RuntimeEhGlobals()
{
    return reinterpret_cast<EhGlobals *>(abi::__cxa_get_globals());
}

constexpr std::size_t kDefaultStackSize = 1024 * 1024;
// How often the conditions of waiting threads are looked at when nothing else wakes the scheduler.
constexpr int kWaitPollMs = 10;

} // namespace

struct Thread::Impl
{
    Thread *owner = nullptr;
    int state = Thread::NotRunning;
    ctx::fiber fiber;    // the thread's own continuation while it is not executing
    ctx::fiber caller;   // whoever resumed the thread, while it executes
    bool active = false; // executing, or has switched to another thread from its stack
    bool killRequested = false;
    double wakeAt = 0; // real ms
    bool wakeEarly = false;
    std::uint64_t sleptInTick = 0;
    double readySince = 0;
    std::function<bool()> waitFor;
    EhGlobals eh; // the thread's exception state while it is not executing
};

struct ThreadScheduler
{
    std::vector<Thread::Impl *> threads;
    Thread::Impl *current = nullptr;
    bool inTick = false;
    std::uint64_t tick = 0;
    QPointer<QTimer> timer;

    static ThreadScheduler &Get()
    {
        // Never destroyed: Thread objects with static storage may outlive any local static.
        static auto *s = new ThreadScheduler;
        return *s;
    }

    bool Known(Thread::Impl *t) const { return std::find(threads.begin(), threads.end(), t) != threads.end(); }

    static void RunHandler(Thread *owner) { owner->OnRun(); }

    static ctx::fiber Body(Thread::Impl *t, ctx::fiber &&c)
    {
        t->caller = std::move(c);
        if (!t->killRequested) {
            try {
                Dispatch("Thread Run", [t] { RunHandler(t->owner); });
            } catch (const ThreadKilled &) {
            } catch (const ctx::detail::forced_unwind &) {
                throw;
            }
        }
        t->state = Thread::NotRunning;
        t->waitFor = nullptr;
        return std::move(t->caller);
    }

    // Runs t until it gives way or ends. Works from the main stack and from another thread.
    void Switch(Thread::Impl *t)
    {
        Thread::Impl *prev = current;
        current = t;
        t->active = true;
        if (!t->killRequested)
            t->state = Thread::Running;
        EhGlobals *eh = RuntimeEhGlobals();
        const EhGlobals resumer = *eh;
        *eh = t->eh;
        t->fiber = std::move(t->fiber).resume();
        t->eh = *eh;
        *eh = resumer;
        t->active = false;
        current = prev;
        if (!t->fiber) {
            t->state = Thread::NotRunning;
            t->killRequested = false;
        }
    }

    // Gives way from the current thread; returns when the scheduler picks it again.
    void Yield()
    {
        Thread::Impl *self = current;
        if (self->killRequested) {
            // A killed thread's destructors run to the end without giving way: a second
            // exception during unwinding would end the program.
            if (std::uncaught_exceptions() > 0) {
                self->state = Thread::Running;
                return;
            }
            throw ThreadKilled{};
        }
        self->caller = std::move(self->caller).resume();
        if (self->killRequested)
            throw ThreadKilled{};
    }

    void EnsureTimer()
    {
        if (timer)
            return;
        if (!QCoreApplication::instance())
            InitFramework();
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, [] { Get().Tick(); });
    }

    // Arms the drive timer for the next moment a thread can become ready.
    void Arm()
    {
        if (inTick)
            return; // the tick re-arms when it ends
        double next = std::numeric_limits<double>::infinity();
        const double now = detail::RealMilliseconds();
        for (Thread::Impl *t : threads) {
            switch (t->state) {
            case Thread::Running:
                next = 0;
                break;
            case Thread::Sleeping:
                next = std::min(next, t->wakeEarly ? 0.0 : std::max(0.0, t->wakeAt - now));
                break;
            case Thread::Waiting:
                next = std::min(next, double(kWaitPollMs));
                break;
            default:
                break;
            }
        }
        if (std::isinf(next)) {
            if (timer)
                timer->stop();
            return;
        }
        EnsureTimer();
        const int ms = int(std::ceil(next));
        if (!timer->isActive() || timer->remainingTime() > ms)
            timer->start(ms);
    }

    void Tick()
    {
        if (inTick || current)
            return;
        inTick = true;
        ++tick;
        const double now = detail::RealMilliseconds();
        std::vector<std::pair<double, Thread::Impl *>> ready;
        for (Thread::Impl *t : threads) {
            switch (t->state) {
            case Thread::Running:
                ready.emplace_back(t->readySince, t);
                break;
            case Thread::Sleeping:
                if (now >= t->wakeAt)
                    ready.emplace_back(t->wakeAt, t);
                break;
            case Thread::Waiting: {
                bool go = true;
                try {
                    go = !t->waitFor || t->waitFor();
                } catch (...) {
                }
                if (go)
                    ready.emplace_back(now, t);
                break;
            }
            default:
                break;
            }
        }
        // An early-waking sleep ends once events have had a turn and nobody else wants to run.
        if (ready.empty()) {
            for (Thread::Impl *t : threads)
                if (t->state == Thread::Sleeping && t->wakeEarly && t->sleptInTick < tick)
                    ready.emplace_back(t->wakeAt, t);
        }
        std::stable_sort(ready.begin(), ready.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &r : ready)
            r.second->state = Thread::Running;
        for (auto &r : ready) {
            Thread::Impl *t = r.second;
            // An earlier thread of this pass may have killed, suspended or destroyed it.
            if (!Known(t) || t->state != Thread::Running || !t->fiber)
                continue;
            Switch(t);
        }
        inTick = false;
        Arm();
    }
};

Thread::Thread() : d{std::make_unique<Impl>()}
{
    d->owner = this;
    ThreadScheduler::Get().threads.push_back(d.get());
}

// Kill() throws only when a thread kills itself, which is refused (qFatal) before it is reached.
Thread::~Thread() // NOLINT(bugprone-exception-escape)
{
    auto &s = ThreadScheduler::Get();
    if (s.current == d.get())
        qFatal("fw::Thread: a thread cannot destroy its own Thread object");
    Kill();
    std::erase(s.threads, d.get());
}

void Thread::OnRun()
{
    if (RunEvent)
        RunEvent();
}

void Thread::Run()
{
    if (d->state != NotRunning || d->fiber)
        return;
    const std::size_t size = std::max(StackSize, kDefaultStackSize);
    Impl *t = d.get();
    d->killRequested = false;
    d->waitFor = nullptr;
    d->fiber = ctx::fiber{std::allocator_arg, ctx::protected_fixedsize_stack{size},
                          [t](ctx::fiber &&c) { return ThreadScheduler::Body(t, std::move(c)); }};
    d->state = Running;
    d->readySince = detail::RealMilliseconds();
    ThreadScheduler::Get().Arm();
}

void Thread::Sleep(int ms, bool wakeEarly)
{
    auto &s = ThreadScheduler::Get();
    const bool self = s.current == d.get();
    // From outside, only a thread that is ready to go on can be put to sleep; it then sleeps
    // from its current suspension point.
    if (!self && d->state != Running)
        return;
    d->state = Sleeping;
    // With sleeps as bare yields (benchmarks) the thread is ready again at the next turn.
    d->wakeAt = detail::RealMilliseconds() + (SleepsAsBareYields() ? 0.0 : std::max(0, ms) * ClockScale());
    d->wakeEarly = wakeEarly;
    d->sleptInTick = s.tick;
    if (self)
        s.Yield();
    else
        s.Arm();
}

void Thread::Suspend()
{
    if (d->state == NotRunning || d->state == Suspended)
        return;
    d->state = Suspended;
    auto &s = ThreadScheduler::Get();
    if (s.current == d.get())
        s.Yield();
}

void Thread::Resume()
{
    if (d->state != Suspended)
        return;
    d->state = Running;
    d->readySince = detail::RealMilliseconds();
    ThreadScheduler::Get().Arm();
}

void Thread::Kill()
{
    if (!d->fiber && d->state == NotRunning)
        return;
    auto &s = ThreadScheduler::Get();
    d->killRequested = true;
    if (s.current == d.get())
        throw ThreadKilled{};
    // A thread further up the chain of switches ends when control gets back to it.
    if (d->active)
        return;
    // Resume it so that it unwinds from its suspension point (destructors close what it holds).
    for (int i = 0; i < 100 && d->fiber; ++i)
        s.Switch(d.get());
    if (d->fiber)
        qWarning("fw::Thread: a killed thread keeps catching its end and was left suspended");
}

int Thread::State() const
{
    return d->state;
}

Thread *CurrentThread()
{
    auto *t = ThreadScheduler::Get().current;
    return t ? t->owner : nullptr;
}

void YieldToNext()
{
    auto &s = ThreadScheduler::Get();
    if (auto *self = s.current) {
        self->state = Thread::Running;
        self->readySince = detail::RealMilliseconds();
        s.Yield();
        return;
    }
    if (!QCoreApplication::instance())
        InitFramework();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    s.Tick();
}

void KillAllThreads()
{
    auto &s = ThreadScheduler::Get();
    const auto all = s.threads;
    for (auto *t : all)
        if (t != s.current && s.Known(t))
            t->owner->Kill();
    if (s.current)
        s.current->owner->Kill(); // ends the caller itself, last
}

namespace detail {

bool OnThreadStack()
{
    return ThreadScheduler::Get().current != nullptr;
}

void RunReadyThreads()
{
    ThreadScheduler::Get().Tick();
}

void WakeScheduler()
{
    auto &s = ThreadScheduler::Get();
    if (s.inTick)
        return;
    s.EnsureTimer();
    s.timer->start(0);
}

void WaitOnThreadStack(const std::function<bool()> &done)
{
    auto &s = ThreadScheduler::Get();
    auto *self = s.current;
    struct Clear
    {
        decltype(self) t;
        ~Clear() { t->waitFor = nullptr; }
    } clear{self};
    while (!done()) {
        if (self->killRequested && std::uncaught_exceptions() > 0)
            return; // unwinding a killed thread: nothing waits any more
        self->state = Thread::Waiting;
        self->waitFor = done;
        s.Yield();
    }
}

} // namespace detail

void Dispatch(const char *what, const std::function<void()> &handler)
{
    std::exception_ptr error;
    try {
        handler();
    } catch (const ThreadKilled &) {
        throw; // a killed thread unwinds to its top
    } catch (const ctx::detail::forced_unwind &) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    // Reported outside the catch block: from a thread the report waits on the main loop.
    if (error) {
        qWarning("fw: the %s event ended by an exception", what);
        ReportUnhandledException(error);
    }
}

} // namespace fw
