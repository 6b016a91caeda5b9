// Application object, quitting, WaitUntil, the framework clock and the program's folder.
#include "fw/application.h"
#include "fw/core.h"
#include "fw/thread.h"
#include "fw/timer.h"

#include "fw_test_util.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// When started by the test below with FW_RUNTIME_CHILD set, the program only reports the clock
// scale that InitFramework took from the environment, before any test runs.
const bool g_childRan = [] {
    // Runs during static initialization, before any test; only a child started with
    // FW_RUNTIME_CHILD=clock goes on, and every other process gets false and runs its tests as
    // usual.
    const char *mode = std::getenv("FW_RUNTIME_CHILD");
    if (!mode || std::string{mode} != "clock")
        return false;
    fw::InitFramework();
    // The child prints the scale InitFramework read, then calls _exit(0) so that it runs no tests
    // and no exit handlers; the return after it is never reached.
    std::printf("%g\n", fw::ClockScale());
    std::fflush(stdout);
    ::_exit(0);
    return true;
}();

using testsupport::RunLoopFor;
using testsupport::WaitInLoop;

// CPU time used by the whole process, in milliseconds, compared with wall time to show that
// waiting does not spin.
double CpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sets its flag when destroyed, so a test sees whether a killed thread's stack was unwound.
struct Flag
{
    bool *set;
    ~Flag() { *set = true; }
};

// The framework is started once per suite; the clock scale is global, so it goes back to 1 before
// and after each test.
class RuntimeTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { fwtest::InitOffscreenFramework(); }
    void SetUp() override { fw::SetClockScale(1.0); }
    void TearDown() override { fw::SetClockScale(1.0); }
};

TEST_F(RuntimeTest, QuitEndsRunWithItsCodeAfterStoppingThreadsAndTimers)
{
    auto app = std::make_unique<fw::Application>();
    bool opened = false;
    bool threadUnwound = false;
    bool threadWentOn = false;
    int ticks = 0;
    fw::Timer ticker;
    ticker.Action = [&] { ++ticks; };
    // Ticks every 5 ms once Open starts it; after Quit the count must freeze.
    ticker.SetPeriod(5);
    fw::Thread worker;
    worker.RunEvent = [&] {
        Flag f{&threadUnwound};
        worker.Sleep(600000);
        threadWentOn = true;
    };
    fw::Timer quitter;
    quitter.Action = [&] { app->Quit(7); };
    // Armed only by watch, so Quit comes once the thread is asleep and the ticker has ticked
    // twice, not before.
    quitter.SetPeriod(1);
    app->Open = [&] {
        opened = true;
        ticker.SetMode(fw::Timer::ModeMultiple);
        worker.Run();
    };
    // Quit once the thread is asleep and the ticker has ticked.
    fw::Timer watch;
    watch.Action = [&] {
        if (worker.State() == fw::Thread::Sleeping && ticks >= 2)
            quitter.SetMode(fw::Timer::ModeSingle);
    };
    watch.SetPeriod(5);
    watch.SetMode(fw::Timer::ModeMultiple);

    EXPECT_EQ(app->Run(), 7) << "Run must return the code given to Quit";
    EXPECT_TRUE(opened) << "the Open event must run once the loop has started";
    EXPECT_TRUE(app->Quitting());
    EXPECT_TRUE(threadUnwound) << "Quit must kill the threads";
    EXPECT_FALSE(threadWentOn);
    EXPECT_EQ(worker.State(), fw::Thread::NotRunning);
    const int atQuit = ticks;
    app.reset(); // a quitting application ends every wait at once; this one must really run
    // 40 ms would be about 8 ticks of a 5 ms timer still running.
    RunLoopFor(40);
    EXPECT_EQ(ticks, atQuit) << "Quit must stop the timers";
}

TEST_F(RuntimeTest, QuitFromAThreadEndsTheLoop)
{
    fw::Application app;
    bool wentOn = false;
    fw::Thread t;
    t.RunEvent = [&] {
        t.Sleep(5);
        // Quit is called from inside the thread; the thread's next sleep must not return, so
        // wentOn stays false.
        fw::App()->Quit(3);
        t.Sleep(600000);
        wentOn = true;
    };
    app.Open = [&] { t.Run(); };
    EXPECT_EQ(app.Run(), 3);
    EXPECT_FALSE(wentOn);
    EXPECT_EQ(t.State(), fw::Thread::NotRunning) << "the quitting thread must have been killed";
}

TEST_F(RuntimeTest, QuitBeforeRunReturnsAtOnce)
{
    fw::Application app;
    bool opened = false;
    app.Open = [&] { opened = true; };
    // A Quit before Run makes Run return the code at once, without running Open.
    app.Quit(5);
    EXPECT_EQ(app.Run(), 5);
    EXPECT_FALSE(opened) << "a program that quit before its loop started must not get Open";
}

TEST_F(RuntimeTest, ShortVersion)
{
    fw::Application app;
    EXPECT_EQ(fw::App(), &app) << "the application object must register itself";
    app.SetShortVersion("2.3");
    EXPECT_EQ(app.ShortVersion(), "2.3");
}

TEST_F(RuntimeTest, ProgramFolderIsTheExecutablesFolderNotTheWorkingDirectory)
{
    namespace fs = std::filesystem;
    // The real folder of the running executable, with symlinks resolved.
    const fs::path exeDir = fs::canonical("/proc/self/exe").parent_path();
    if (const char *bin = std::getenv("NAS_BIN_DIR")) {
        ASSERT_TRUE(fs::equivalent(exeDir, bin)) << "test programs are expected in " << bin;
    }
    const fs::path before = fs::current_path();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // Moves the working directory somewhere else so that the two candidate folders differ; it is
    // restored before any check, so a failure cannot leave it changed.
    fs::current_path(elsewhere.path().toStdString());
    const std::string folder = fw::ProgramFolder();
    fs::current_path(before);
    EXPECT_TRUE(fs::equivalent(folder, exeDir)) << "ProgramFolder " << folder << " is not " << exeDir;
    EXPECT_FALSE(fs::equivalent(folder, elsewhere.path().toStdString()));

    fw::SetProgramFolderForTesting(elsewhere.path().toStdString());
    EXPECT_EQ(fw::ProgramFolder(), elsewhere.path().toStdString()) << "the test override must win";
    // An empty override turns the override off.
    fw::SetProgramFolderForTesting("");
    EXPECT_TRUE(fs::equivalent(fw::ProgramFolder(), exeDir)) << "an empty override must restore the real folder";
}

TEST_F(RuntimeTest, MainThreadWaitKeepsThreadsAndTimersGoingWithoutSpinning)
{
    int threadTicks = 0;
    int timerTicks = 0;
    bool stop = false;
    fw::Thread t;
    t.RunEvent = [&] {
        while (!stop) {
            ++threadTicks;
            t.Sleep(10);
        }
    };
    fw::Timer timer;
    timer.Action = [&] { ++timerTicks; };
    timer.SetPeriod(10);
    timer.SetMode(fw::Timer::ModeMultiple);
    t.Run();
    const double cpuBefore = CpuMs();
    const auto wallBefore = SteadyClock::now();
    // Waits for 20 ticks of each (about 200 ms at 10 ms periods), while CPU and wall time are
    // measured.
    ASSERT_TRUE(WaitInLoop([&] { return threadTicks >= 20 && timerTicks >= 20; }))
        << "thread ticks " << threadTicks << ", timer ticks " << timerTicks;
    const double wall = std::chrono::duration<double, std::milli>(SteadyClock::now() - wallBefore).count();
    const double cpu = CpuMs() - cpuBefore;
    // A waiting loop that spun would use about as much CPU time as wall time.
    EXPECT_LT(cpu, wall * 0.5) << "waiting must not spin the CPU: " << cpu << " ms CPU in " << wall << " ms";

    // A wait inside a handler that itself runs in a wait: both loops see the others go on.
    bool innerDone = false;
    fw::Timer nested;
    // This handler runs inside the outer wait and starts a wait of its own, which must still see
    // the thread tick 3 more times.
    nested.Action = [&] {
        const int at = threadTicks;
        innerDone = WaitInLoop([&] { return threadTicks >= at + 3; });
    };
    nested.SetPeriod(1);
    nested.SetMode(fw::Timer::ModeSingle);
    EXPECT_TRUE(WaitInLoop([&] { return innerDone; })) << "threads must run inside a nested wait";
    stop = true;
    // Waits until the thread has left its loop, so t is not destroyed while it is still running.
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::NotRunning; }));
}

TEST_F(RuntimeTest, WaitUntilFromAThreadWaitsWhileOthersRun)
{
    bool flag = false;
    bool passed = false;
    fw::Thread waiter, setter;
    waiter.RunEvent = [&] {
        fw::WaitUntil([&] { return flag; });
        passed = true;
    };
    setter.RunEvent = [&] {
        setter.Sleep(20);
        flag = true;
    };
    waiter.Run();
    setter.Run();
    // The waiter must be parked in WaitUntil while the setter sleeps its 20 ms, and must not have
    // passed yet.
    ASSERT_TRUE(WaitInLoop([&] { return waiter.State() == fw::Thread::Waiting; }));
    EXPECT_FALSE(passed);
    EXPECT_TRUE(WaitInLoop([&] { return passed; })) << "the waiting thread must go on once its condition holds";
}

TEST_F(RuntimeTest, MillisecondsFollowTheClockScale)
{
    const double real0 = std::chrono::duration<double, std::milli>(SteadyClock::now().time_since_epoch()).count();
    const double fw0 = fw::Milliseconds();
    // At scale 0.01 the framework clock runs 100 times faster than real time.
    fw::SetClockScale(0.01);
    EXPECT_GE(fw::Milliseconds(), fw0) << "changing the scale must not turn the clock back";
    RunLoopFor(20);
    const double scaled = fw::Milliseconds() - fw0; // read before the real clock: an upper bound
    const double real =
        std::chrono::duration<double, std::milli>(SteadyClock::now().time_since_epoch()).count() - real0;
    // 20 real milliseconds should give at least 19 × 100 = 1900 framework milliseconds, allowing
    // for timer slack.
    EXPECT_GE(scaled, 19 * 100.0) << "at scale 0.01 the framework clock runs 100 times faster";
    EXPECT_LE(scaled, real * 100.0 + 1);
    // A scale of 0 is refused and the previous 0.01 stays in force.
    fw::SetClockScale(0);
    EXPECT_EQ(fw::ClockScale(), 0.01) << "a scale of 0 must be refused";
}

TEST_F(RuntimeTest, ClockScaleIsTakenFromTheEnvironmentAtStartUp)
{
    struct Case
    {
        const char *value;
        double expected;
    };
    // Text that is not a number, a negative value, zero and an empty value all leave the default
    // scale of 1.0.
    const Case cases[] = {{"0.25", 0.25}, {"0.001", 0.001}, {"fast", 1.0}, {"-2", 1.0}, {"0", 1.0}, {"", 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("FW_RUNTIME_CHILD", "clock");
        env.insert("FW_CLOCK_SCALE", c.value);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        // Starts this same test program again; g_childRan makes it report the scale and exit
        // before any test runs.
        child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()), {});
        ASSERT_TRUE(child.waitForFinished(30000)) << "child did not finish";
        EXPECT_EQ(child.exitCode(), 0);
        const double got = child.readAllStandardOutput().trimmed().toDouble();
        EXPECT_DOUBLE_EQ(got, c.expected) << "FW_CLOCK_SCALE=" << c.value;
    }
}

} // namespace
