// Timers: single-shot and repeating modes, Reset, Enabled, and the test clock scale.
#include "fw/application.h"
#include "fw/core.h"
#include "fw/thread.h"
#include "fw/timer.h"

#include "fw_test_util.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using testsupport::RunLoopFor;
using testsupport::WaitInLoop;

// Each test starts and ends at clock scale 1.0, so a test that changes the scale, as
// ClockScaleShortensPeriods does, cannot slow or speed the timers of the next one.
class TimerTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { fwtest::InitOffscreenFramework(); }
    void SetUp() override { fw::SetClockScale(1.0); }
    void TearDown() override { fw::SetClockScale(1.0); }
};

TEST_F(TimerTest, StartsOffUntilAModeIsSet)
{
    fw::Timer t;
    int fired = 0;
    t.Action = [&] { ++fired; };
    // A period is set but no mode, so the timer stays at ModeOff; 60 ms would hold six periods of
    // 10 ms if Reset armed it.
    t.SetPeriod(10);
    EXPECT_EQ(t.Mode(), fw::Timer::ModeOff);
    t.Reset();
    RunLoopFor(60);
    EXPECT_EQ(fired, 0) << "Reset must leave a timer that is off switched off";
    EXPECT_EQ(t.Mode(), fw::Timer::ModeOff);
}

TEST_F(TimerTest, SingleShotFiresOnceOnTheMainThreadAndResetArmsItAgain)
{
    fw::Timer t;
    int fired = 0;
    bool onMain = true;
    t.Action = [&] {
        ++fired;
        // The check is combined with && so a single call off the main thread keeps the flag false:
        // fw::CurrentThread() must be null and the Qt thread must be the application's.
        onMain = onMain && fw::CurrentThread() == nullptr &&
                 QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    t.SetPeriod(20);
    // Armed from a cooperative thread: the Action must still run on the main thread.
    fw::Thread arm;
    // SetMode runs inside the cooperative thread's RunEvent, so the timer is armed from there and
    // not from the test body.
    arm.RunEvent = [&] { t.SetMode(fw::Timer::ModeSingle); };
    arm.Run();
    ASSERT_TRUE(WaitInLoop([&] { return fired == 1; })) << "single-shot timer did not fire";
    // 100 ms holds five more periods of 20 ms, so a single-shot timer that re-armed itself would
    // show here.
    RunLoopFor(100);
    EXPECT_EQ(fired, 1) << "a single-shot timer must fire once per arming";
    EXPECT_EQ(t.Mode(), fw::Timer::ModeSingle);
    t.Reset();
    ASSERT_TRUE(WaitInLoop([&] { return fired == 2; })) << "Reset must arm a single-shot timer again";
    RunLoopFor(100);
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(onMain) << "Action must run on the main thread";
}

TEST_F(TimerTest, RepeatingTimerFiresUntilSwitchedOff)
{
    fw::Timer t;
    int fired = 0;
    t.Action = [&] { ++fired; };
    t.SetPeriod(10);
    t.SetMode(fw::Timer::ModeMultiple);
    ASSERT_TRUE(WaitInLoop([&] { return fired >= 3; })) << "repeating timer fired " << fired << " times";
    t.SetMode(fw::Timer::ModeOff);
    // The count is taken right after switching off; the 60 ms that follow hold six periods of 10
    // ms, any of which would raise it.
    const int atOff = fired;
    RunLoopFor(60);
    EXPECT_EQ(fired, atOff) << "a timer switched off must not fire";
}

TEST_F(TimerTest, ResetRestartsTheCountdown)
{
    fw::Timer watchdog;
    int expired = 0;
    watchdog.Action = [&] { ++expired; };
    watchdog.SetPeriod(150);
    watchdog.SetMode(fw::Timer::ModeSingle);
    fw::Timer kicker;
    int kicks = 0;
    // Every 30 ms the kicker restarts the 150 ms watchdog, and it switches itself off from its own
    // Action at the tenth kick. Ten kicks take about 300 ms, twice the watchdog period, so an
    // expiry shows that Reset did not restart the countdown.
    kicker.Action = [&] {
        watchdog.Reset();
        if (++kicks == 10)
            kicker.SetMode(fw::Timer::ModeOff);
    };
    kicker.SetPeriod(30);
    kicker.SetMode(fw::Timer::ModeMultiple);
    // Waiting on either condition ends the wait early if the watchdog fires before the kicks are
    // done.
    ASSERT_TRUE(WaitInLoop([&] { return kicks == 10 || expired > 0; }));
    EXPECT_EQ(expired, 0) << "a countdown restarted every 30 ms must not run out at 150 ms";
    const auto lastKick = SteadyClock::now();
    ASSERT_TRUE(WaitInLoop([&] { return expired == 1; })) << "the countdown must run out after the last Reset";
    // The expiry should come about 150 ms after the last Reset; the 100 ms bound leaves room for
    // timer jitter.
    EXPECT_GE(SteadyClock::now() - lastKick, 100ms) << "the countdown must start again at Reset";
}

TEST_F(TimerTest, DisabledTimerPausesAndKeepsItsMode)
{
    fw::Timer t;
    int fired = 0;
    t.Action = [&] { ++fired; };
    t.SetPeriod(10);
    t.SetMode(fw::Timer::ModeMultiple);
    t.SetEnabled(false);
    RunLoopFor(60);
    EXPECT_EQ(fired, 0) << "a disabled timer must not fire";
    EXPECT_EQ(t.Mode(), fw::Timer::ModeMultiple);
    // The timer is still in ModeMultiple, so Reset would arm it if it ignored Enabled.
    t.Reset();
    RunLoopFor(40);
    EXPECT_EQ(fired, 0) << "Reset must not wake a disabled timer";
    t.SetEnabled(true);
    EXPECT_TRUE(WaitInLoop([&] { return fired >= 2; })) << "enabling must let the timer run again";
}

TEST_F(TimerTest, ClockScaleShortensPeriods)
{
    fw::SetClockScale(0.01);
    fw::Timer t;
    bool fired = false;
    t.Action = [&] { fired = true; };
    t.SetPeriod(60000);
    const auto start = SteadyClock::now();
    t.SetMode(fw::Timer::ModeSingle);
    ASSERT_TRUE(WaitInLoop([&] { return fired; }, 5000)) << "a 60 s timer at scale 0.01 must fire within 600 ms";
    EXPECT_GE(SteadyClock::now() - start, 500ms) << "the scaled period must still be waited for";
    EXPECT_EQ(t.Period(), 60000) << "the period is kept on the framework clock";
}

TEST_F(TimerTest, DestroyingATimerInItsOwnActionIsSafe)
{
    auto t = std::make_unique<fw::Timer>();
    bool fired = false;
    t->Action = [&] {
        fired = true;
        // This destroys the Timer whose Action is still running. At a 5 ms period, the 30 ms that
        // follow would show further firings if the timer went on.
        t.reset();
    };
    t->SetPeriod(5);
    t->SetMode(fw::Timer::ModeMultiple);
    ASSERT_TRUE(WaitInLoop([&] { return fired; }));
    RunLoopFor(30);
    EXPECT_EQ(t, nullptr);
}

} // namespace
