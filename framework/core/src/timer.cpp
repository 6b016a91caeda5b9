// Timers on QTimer. Periods are on the framework clock, so the test clock scale shortens them.
#include "fw/timer.h"
#include "fw/application.h"
#include "runtime_internal.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <set>

namespace fw {

// Every live timer, so that quitting can stop them all.
struct TimerRegistry
{
    static std::set<Timer *> &All()
    {
        static auto *all = new std::set<Timer *>;
        return *all;
    }
    static void StopAll();
};

struct Timer::Impl
{
    Timer *owner = nullptr;
    std::unique_ptr<QTimer> qt; // created on first start, once the application exists
    int mode = ModeOff;
    int period = 1000;
    bool enabled = true;

    void Stop()
    {
        if (qt)
            qt->stop();
    }

    // (Re)starts the countdown when the timer is on; otherwise makes sure it is stopped.
    void Restart()
    {
        if (mode == ModeOff || !enabled) {
            Stop();
            return;
        }
        if (!qt) {
            if (!QCoreApplication::instance())
                InitFramework();
            qt = std::make_unique<QTimer>();
            qt->setTimerType(Qt::PreciseTimer);
            QObject::connect(qt.get(), &QTimer::timeout, [this] { Fire(); });
        }
        qt->setSingleShot(mode == ModeSingle);
        const double ms = std::max(0, period) * ClockScale();
        qt->start(int(std::clamp(std::lround(ms), 0L, long(INT_MAX))));
    }

    void Fire()
    {
        if (!owner->Action)
            return;
        // A copy: the Action may destroy its own timer.
        const auto action = owner->Action;
        Dispatch("Timer Action", action);
    }
};

Timer::Timer() : d{std::make_unique<Impl>()}
{
    d->owner = this;
    TimerRegistry::All().insert(this);
}

Timer::~Timer()
{
    TimerRegistry::All().erase(this);
}

int Timer::Mode() const
{
    return d->mode;
}

void Timer::SetMode(int mode)
{
    d->mode = std::clamp(mode, int(ModeOff), int(ModeMultiple));
    d->Restart();
}

int Timer::Period() const
{
    return d->period;
}

void Timer::SetPeriod(int ms)
{
    d->period = std::max(0, ms);
    if (d->qt && d->qt->isActive())
        d->Restart();
}

bool Timer::Enabled() const
{
    return d->enabled;
}

void Timer::SetEnabled(bool on)
{
    if (d->enabled == on)
        return;
    d->enabled = on;
    d->Restart();
}

void Timer::Reset()
{
    d->Restart();
}

void TimerRegistry::StopAll()
{
    for (Timer *t : All())
        t->d->Stop();
}

namespace detail {

void StopAllTimers()
{
    TimerRegistry::StopAll();
}

} // namespace detail

} // namespace fw
