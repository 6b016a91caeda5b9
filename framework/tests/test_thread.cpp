// Cooperative threads: ordering of sleeps, kill semantics, suspend/resume, the state numbers, and
// blocking calls run off the main thread.
#include "fw/application.h"
#include "fw/core.h"
#include "fw/thread.h"
#include "fw/timer.h"

#include "fw_test_util.h"

#include <gtest/gtest.h>

#include <QtGlobal>

#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using testsupport::RunLoopFor;
using testsupport::WaitInLoop;

// Closes its descriptor and notes it, so a test can see that a killed thread unwound.
struct FileGuard
{
    int fd;
    bool *released;
    // Runs only when the stack holding the guard unwinds, whether the RunEvent returns, throws or
    // is killed; if the frame is abandoned without unwinding, released stays false.
    ~FileGuard()
    {
        ::close(fd);
        *released = true;
    }
};

// fcntl with F_GETFD fails with EBADF only for a descriptor that is not open; any other result,
// even another error, counts as open here.
bool FdIsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

class ThreadTest : public ::testing::Test
{
  protected:
    // The framework is set up once, offscreen, before any test of the suite creates a Thread.
    static void SetUpTestSuite() { fwtest::InitOffscreenFramework(); }
    // Every test starts and ends with the clock at normal speed, so a test that scales it cannot
    // change the sleeps of another.
    void SetUp() override { fw::SetClockScale(1.0); }
    void TearDown() override { fw::SetClockScale(1.0); }
};

TEST_F(ThreadTest, SleepersWakeInTheOrderOfTheirSleepTimes)
{
    std::vector<int> woke;
    // The threads are started in the order 30, 10, 20, so waking them in start order would record
    // 30 first.
    const int sleeps[] = {30, 10, 20};
    std::vector<std::unique_ptr<fw::Thread>> threads;
    for (int ms : sleeps) {
        auto t = std::make_unique<fw::Thread>();
        // Captures the raw pointer because t is moved into the vector right after; moving a
        // unique_ptr leaves the Thread where it is, so the pointer stays valid.
        t->RunEvent = [&woke, ms, self = t.get()] {
            self->Sleep(ms);
            woke.push_back(ms);
        };
        threads.push_back(std::move(t));
    }
    for (auto &t : threads)
        t->Run();
    ASSERT_TRUE(WaitInLoop([&] { return woke.size() == 3; })) << "not every sleeper woke; woke " << woke.size();
    EXPECT_EQ(woke, (std::vector<int>{10, 20, 30})) << "sleeps of 30, 10 and 20 ms must end shortest first";
    for (auto &t : threads)
        EXPECT_EQ(t->State(), fw::Thread::NotRunning) << "a thread whose Run event returned must be state 4";
}

// Kill must end a thread in every state it can be in and unwind its stack from there.
TEST_F(ThreadTest, KillInAnyStateUnwindsTheStackAndClosesFiles)
{
    struct Case
    {
        const char *name;
        int expectedState;
        std::function<void(fw::Thread &)> park; // what the thread does after opening its file
    };
    // Each case parks the thread in a different state; the yielding one never blocks, so it is
    // reported as Running while it keeps giving way.
    const Case cases[] = {
        {"sleeping", fw::Thread::Sleeping, [](fw::Thread &t) { t.Sleep(600000); }},
        {"suspended", fw::Thread::Suspended, [](fw::Thread &t) { t.Suspend(); }},
        {"waiting", fw::Thread::Waiting, [](fw::Thread &) { fw::WaitUntil([] { return false; }); }},
        {"yielding", fw::Thread::Running,
         [](fw::Thread &) {
             for (;;)
                 fw::YieldToNext();
         }},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool released = false;
        bool passedParkingPoint = false;
        int fd = -1;
        // A new Thread for each case, destroyed at the end of the pass after it has been killed.
        fw::Thread t;
        t.RunEvent = [&] {
            // fd is shared by reference with the main stack; in the yielding case the state is
            // already Running before open has run, so the wait below checks fd as well.
            fd = ::open((dir.path() + "/held.bin").toLocal8Bit().constData(), O_CREAT | O_RDWR, 0600);
            FileGuard guard{fd, &released};
            c.park(t);
            passedParkingPoint = true;
        };
        t.Run();
        ASSERT_TRUE(WaitInLoop([&] { return fd >= 0 && t.State() == c.expectedState; }))
            << "thread did not reach state " << c.expectedState << "; state " << t.State();
        EXPECT_TRUE(FdIsOpen(fd)) << "the file must be open while the thread holds it";
        t.Kill();
        EXPECT_EQ(t.State(), fw::Thread::NotRunning) << "a killed thread must be state 4 at once";
        EXPECT_TRUE(released) << "Kill must run the destructors on the thread's stack";
        EXPECT_FALSE(FdIsOpen(fd)) << "the descriptor held by the killed thread must be closed";
        EXPECT_FALSE(passedParkingPoint) << "nothing after the point where the thread was killed may run";
        t.Kill(); // no-op on a thread that is not running
        EXPECT_EQ(t.State(), fw::Thread::NotRunning);
    }
}

TEST_F(ThreadTest, ThreadCanKillAnotherAndItself)
{
    bool victimReleased = false;
    bool killerReachedEnd = false;
    bool selfReleased = false;
    // /dev/null gives the victim's guard a real descriptor without creating a file.
    int fd = ::open("/dev/null", O_RDONLY);
    fw::Thread victim;
    victim.RunEvent = [&] {
        FileGuard guard{fd, &victimReleased};
        victim.Sleep(600000);
    };
    fw::Thread killer;
    killer.RunEvent = [&] {
        FileGuard guard{::open("/dev/null", O_RDONLY), &selfReleased};
        // Kill is called from inside a cooperative thread here, and the check on the next line
        // runs on the killer's own stack.
        victim.Kill();
        EXPECT_TRUE(victimReleased) << "a thread's Kill of another must unwind it before returning";
        killer.Kill();
        killerReachedEnd = true;
    };
    victim.Run();
    ASSERT_TRUE(WaitInLoop([&] { return victim.State() == fw::Thread::Sleeping; }));
    killer.Run();
    ASSERT_TRUE(WaitInLoop([&] { return killer.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(victim.State(), fw::Thread::NotRunning);
    EXPECT_TRUE(selfReleased) << "a thread killing itself must unwind";
    EXPECT_FALSE(killerReachedEnd) << "killing the current thread must end it at once";
}

// Walks one thread through the states and checks the number the framework reports in each.
TEST_F(ThreadTest, SuspendResumeAndStateNumbers)
{
    int passes = 0;
    int runs = 0;
    bool stop = false;
    bool wakeFlag = false;
    // step tells the thread's loop what to do on its next pass; the main stack sets it and then
    // waits for the matching state.
    enum Step { Loop, SleepLong, WaitFlag, SuspendSelf } step = Loop;
    fw::Thread t;
    t.RunEvent = [&] {
        ++runs;
        while (!stop) {
            ++passes;
            switch (step) {
            case Loop:
                fw::YieldToNext();
                break;
            case SleepLong:
                t.Sleep(600000);
                break;
            case WaitFlag:
                fw::WaitUntil([&] { return wakeFlag; });
                // Back to Loop once the wait has ended, so the following passes yield instead of
                // waiting again.
                step = Loop;
                break;
            case SuspendSelf:
                // Set before Suspend, so that after Resume the thread goes on looping rather than
                // suspending itself again.
                step = Loop;
                t.Suspend();
                break;
            }
        }
    };
    EXPECT_EQ(t.State(), fw::Thread::NotRunning) << "a thread never run is state 4";
    t.Resume();
    EXPECT_EQ(t.State(), fw::Thread::NotRunning) << "Resume must not start a thread that is not running";

    t.Run();
    EXPECT_EQ(t.State(), fw::Thread::Running) << "a started thread is state 0";
    // passes grows only while the thread gets turns, so it is the test's sign that the thread
    // runs.
    ASSERT_TRUE(WaitInLoop([&] { return passes > 3; })) << "the thread does not run";
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return passes > 6; }));
    EXPECT_EQ(runs, 1) << "Run on a running thread must be ignored";

    t.Suspend();
    EXPECT_EQ(t.State(), fw::Thread::Suspended);
    const int atSuspend = passes;
    RunLoopFor(50);
    EXPECT_EQ(passes, atSuspend) << "a suspended thread must not run";
    t.Resume();
    EXPECT_EQ(t.State(), fw::Thread::Running);
    ASSERT_TRUE(WaitInLoop([&] { return passes > atSuspend + 3; })) << "a resumed thread must run again";

    step = SleepLong;
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::Sleeping; }));
    t.Resume();
    EXPECT_EQ(t.State(), fw::Thread::Sleeping) << "Resume must leave a sleeping thread asleep";
    t.Suspend();
    EXPECT_EQ(t.State(), fw::Thread::Suspended) << "a sleeping thread can be suspended";
    step = WaitFlag;
    // Resuming the thread that was suspended inside its ten-minute sleep must end that sleep;
    // otherwise it could not reach the Waiting state of the next pass within the wait.
    t.Resume();
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::Waiting; })) << "state " << t.State();
    const int atWait = passes;
    RunLoopFor(30);
    EXPECT_EQ(t.State(), fw::Thread::Waiting);
    wakeFlag = true;
    ASSERT_TRUE(WaitInLoop([&] { return passes > atWait + 3; })) << "WaitUntil must end once its condition holds";

    step = SuspendSelf;
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::Suspended; })) << "a thread can suspend itself";
    const int atSelfSuspend = passes;
    RunLoopFor(30);
    EXPECT_EQ(passes, atSelfSuspend);
    t.Resume();
    ASSERT_TRUE(WaitInLoop([&] { return passes > atSelfSuspend + 3; }));

    stop = true;
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(runs, 1);
    // stop is still true, so the second run counts in runs, skips the loop and ends at once.
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return runs == 2; })) << "a thread that ended can be run again";
}

TEST_F(ThreadTest, ThrowingRunEventEndsOnlyThatThread)
{
    bool threwStd = false;
    fw::Thread a;
    a.RunEvent = [&] {
        threwStd = true;
        throw std::runtime_error("boom");
    };
    fw::Thread b;
    // An int, not a std::exception, so any type of exception must end the thread and not the
    // program.
    b.RunEvent = [] { throw 42; };
    a.Run();
    b.Run();
    // Waits on threwStd as well, so the states are not read before a has run; 4 is the number of
    // NotRunning.
    ASSERT_TRUE(WaitInLoop([&] { return threwStd && a.State() == 4 && b.State() == 4; }))
        << "threads whose Run event throws must end as not running";
    int after = 0;
    // A new RunEvent on the thread that ended by throwing.
    a.RunEvent = [&] { ++after; };
    a.Run();
    EXPECT_TRUE(WaitInLoop([&] { return after == 1; })) << "the program and the scheduler must go on";
}

TEST_F(ThreadTest, DestroyingARunningThreadKillsIt)
{
    bool released = false;
    auto t = std::make_unique<fw::Thread>();
    t->RunEvent = [&, self = t.get()] {
        FileGuard guard{::open("/dev/null", O_RDONLY), &released};
        self->Sleep(600000);
    };
    t->Run();
    ASSERT_TRUE(WaitInLoop([&] { return t->State() == fw::Thread::Sleeping; }));
    // Destroys the Thread while it sleeps; its stack must be unwound before reset returns, since
    // released is checked right after.
    t.reset();
    EXPECT_TRUE(released) << "destroying a Thread object must kill and unwind it";
    RunLoopFor(20); // the scheduler must cope with the vanished thread
}

TEST_F(ThreadTest, ClockScaleShortensSleeps)
{
    // At this scale the 10000 ms sleep lasts about 10000 × 0.001 = 10 ms of real time.
    fw::SetClockScale(0.001);
    bool done = false;
    double framework = 0;
    fw::Thread t;
    t.RunEvent = [&] {
        const double start = fw::Milliseconds();
        t.Sleep(10000);
        framework = fw::Milliseconds() - start;
        done = true;
    };
    const auto start = SteadyClock::now();
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return done; }, 5000)) << "a 10 s sleep at scale 0.001 must end within seconds";
    EXPECT_LT(SteadyClock::now() - start, 5s);
    // 9999 allows one millisecond below the 10000 asked for.
    EXPECT_GE(framework, 9999.0) << "on the framework clock the sleep still lasts 10 s";
}

TEST_F(ThreadTest, SleepsAsBareYieldsGiveWayOnceAndGoOn)
{
    // What a benchmark driver uses: a pause of ten minutes, or an early-waking one, only lets the
    // other threads have their turn.
    struct Reset
    {
        // Turns the setting off even when an ASSERT below returns early, so later tests sleep
        // normally.
        ~Reset() { fw::SetSleepsAsBareYields(false); }
    } reset;
    EXPECT_FALSE(fw::SleepsAsBareYields()) << "off unless a benchmark turns it on";
    fw::SetSleepsAsBareYields(true);
    std::vector<std::string> order;
    fw::Thread a;
    fw::Thread b;
    a.RunEvent = [&] {
        for (int i = 0; i < 3; ++i) {
            order.push_back("a" + std::to_string(i));
            // Odd passes also ask to wake early, so both kinds of sleep are covered by the
            // bare-yield mode.
            a.Sleep(600000, i % 2 == 1);
        }
    };
    b.RunEvent = [&] {
        for (int i = 0; i < 3; ++i) {
            order.push_back("b" + std::to_string(i));
            b.Sleep(600000);
        }
    };
    a.Run();
    b.Run();
    ASSERT_TRUE(
        WaitInLoop([&] { return a.State() == fw::Thread::NotRunning && b.State() == fw::Thread::NotRunning; }, 30000))
        << "ten-minute sleeps must end at once";
    // With each sleep giving exactly one turn away, the two threads alternate entry by entry.
    EXPECT_EQ(order, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2"}))
        << "each sleep must still give way to the other thread";
    EXPECT_EQ(fw::ClockScale(), 1.0) << "the clock scale is left alone";
}

TEST_F(ThreadTest, EarlyWakingSleepEndsWhenNothingElseIsGoing)
{
    bool early = false;
    bool full = false;
    fw::Thread a;
    a.RunEvent = [&] {
        // A ten-minute sleep allowed to wake early: with nothing else pending it must end within
        // the 5000 wait below.
        a.Sleep(600000, true);
        early = true;
    };
    const auto start = SteadyClock::now();
    a.Run();
    ASSERT_TRUE(WaitInLoop([&] { return early; }, 5000)) << "Sleep with wakeEarly must end when the loop is idle";

    fw::Thread b;
    double slept = 0;
    b.RunEvent = [&] {
        const auto s = SteadyClock::now();
        b.Sleep(60, false);
        slept = std::chrono::duration<double, std::milli>(SteadyClock::now() - s).count();
        full = true;
    };
    b.Run();
    ASSERT_TRUE(WaitInLoop([&] { return full; }));
    // 59 rather than 60 leaves a millisecond for the granularity of the clocks.
    EXPECT_GE(slept, 59.0) << "a sleep without wakeEarly must last its full time";
    (void)start;
}

TEST_F(ThreadTest, ThreadsGiveWayToEachOtherAndToTheMainLoop)
{
    int a = 0, b = 0;
    bool stop = false;
    int maxGap = 0;
    fw::Thread ta, tb;
    // ta gives way with DoEvents and tb with YieldToNext, so both calls are checked as points
    // where threads change.
    ta.RunEvent = [&] {
        while (!stop) {
            ++a;
            // While the two take turns, a stays one or two counts away from b; a thread that ran
            // several passes without giving way would widen the gap.
            maxGap = std::max(maxGap, std::abs(a - b));
            fw::DoEvents();
        }
    };
    tb.RunEvent = [&] {
        while (!stop) {
            ++b;
            fw::YieldToNext();
        }
    };
    ta.Run();
    tb.Run();
    for (int i = 0; i < 20; ++i)
        fw::DoEvents(); // from the main thread it also lets the ready threads take a turn
    EXPECT_GT(a, 0) << "DoEvents on the main thread must let ready threads run";
    ASSERT_TRUE(WaitInLoop([&] { return a > 200 && b > 200; }));
    EXPECT_LE(maxGap, 2) << "yielding threads must take turns";
    stop = true;
    ASSERT_TRUE(WaitInLoop([&] { return ta.State() == 4 && tb.State() == 4; }));
}

TEST_F(ThreadTest, DeepStackOnDefaultStackSize)
{
    // Each level holds a 16 KiB volatile array that the compiler cannot remove; dig(40) runs 41
    // levels and returns 0 + 1 + ... + 40 = 820.
    std::function<int(int)> dig = [&](int n) -> int {
        volatile char frame[16 * 1024];
        frame[0] = char(n);
        return n == 0 ? frame[0] : dig(n - 1) + frame[0];
    };
    // -1 until the recursion has finished, so the wait below needs result >= 0.
    int result = -1;
    fw::Thread t;
    t.RunEvent = [&] { result = dig(40); }; // about 640 KiB of frames
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == 4 && result >= 0; }));
}

// Each thread has its own "exception being handled": giving way inside a catch block must not
// let another thread's exception take its place.
TEST_F(ThreadTest, ExceptionsBeingHandledStayWithTheirThread)
{
    bool aInCatch = false, bInCatch = false, releaseA = false, releaseB = false;
    std::string aRethrown, bRethrown;
    fw::Thread a, b;
    a.RunEvent = [&] {
        try {
            throw std::runtime_error("from a");
        } catch (const std::exception &) {
            aInCatch = true;
            while (!releaseA)
                fw::YieldToNext();
            try {
                // A bare throw rethrows the exception being handled; by now b has thrown and
                // caught its own, so a must still see its own.
                throw;
            } catch (const std::runtime_error &e) {
                aRethrown = e.what();
            }
        }
    };
    b.RunEvent = [&] {
        try {
            throw std::logic_error("from b");
        } catch (...) {
            bInCatch = true;
            while (!releaseB)
                fw::YieldToNext();
            try {
                throw;
            } catch (const std::logic_error &e) {
                bRethrown = e.what();
            }
        }
    };
    a.Run();
    ASSERT_TRUE(WaitInLoop([&] { return aInCatch; }));
    b.Run();
    ASSERT_TRUE(WaitInLoop([&] { return bInCatch; }));
    releaseA = true; // a leaves its handler while b is still inside its own
    ASSERT_TRUE(WaitInLoop([&] { return a.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(aRethrown, "from a") << "a's rethrow must see a's own exception";
    releaseB = true;
    ASSERT_TRUE(WaitInLoop([&] { return b.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(bRethrown, "from b");
    // Both handlers have ended, so no exception may be left in flight on the main stack.
    EXPECT_EQ(std::uncaught_exceptions(), 0);
}

// A destructor that gives way while a killed thread unwinds must neither end the program nor hang.
TEST_F(ThreadTest, DestructorsThatGiveWayDuringAKillRunToTheEnd)
{
    bool finished = false;
    // Its destructor calls DoEvents, a ten-minute Sleep and a WaitUntil that never holds; the test
    // expects each to return while the thread is being killed, so the destructor reaches its last
    // line before Kill returns.
    struct Polite
    {
        fw::Thread *t;
        bool *finished;
        ~Polite()
        {
            fw::DoEvents();
            t->Sleep(600000);
            fw::WaitUntil([] { return false; });
            *finished = true;
        }
    };
    fw::Thread t;
    t.RunEvent = [&] {
        Polite p{&t, &finished};
        t.Sleep(600000);
    };
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::Sleeping; }));
    t.Kill();
    EXPECT_TRUE(finished) << "the destructor must run to its end";
    EXPECT_EQ(t.State(), fw::Thread::NotRunning);
}

TEST_F(ThreadTest, KillAllThreadsEndsEveryThread)
{
    int released = 0;
    std::vector<std::unique_ptr<fw::Thread>> threads;
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_unique<fw::Thread>();
        // i chooses how the thread parks: the first suspends itself, the others sleep, giving the
        // states 2, 3 and 3 waited for below.
        t->RunEvent = [&released, self = t.get(), i] {
            struct Count
            {
                int *n;
                // Counts each stack that KillAllThreads unwinds; all three must have run before it
                // returns.
                ~Count() { ++*n; }
            } c{&released};
            if (i == 0)
                self->Suspend();
            else
                self->Sleep(600000);
        };
        t->Run();
        threads.push_back(std::move(t));
    }
    ASSERT_TRUE(
        WaitInLoop([&] { return threads[0]->State() == 2 && threads[1]->State() == 3 && threads[2]->State() == 3; }));
    fw::KillAllThreads();
    EXPECT_EQ(released, 3);
    for (auto &t : threads)
        EXPECT_EQ(t->State(), fw::Thread::NotRunning);
}

// A blocking call for RunOffMainThread: it says when it has started and then blocks until the
// test lets it go (or a bound passes, so that a faulty build fails instead of hanging). Shared
// between the test and the operating-system thread.
struct Gate
{
    std::mutex m;
    std::condition_variable cv;
    // Read and written only under m.
    bool released = false;
    // entered and returned are atomic because the main stack polls them without the mutex.
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    // Written before entered is set, so the test reads it only after seeing entered.
    std::thread::id ranOn;

    void Block()
    {
        ranOn = std::this_thread::get_id();
        entered = true;
        std::unique_lock lock{m};
        // The predicate makes spurious wakeups harmless, and also a Release that came before the
        // wait began.
        cv.wait_for(lock, 20s, [this] { return released; });
        lock.unlock();
        returned = true;
    }
    void Release()
    {
        {
            std::lock_guard lock{m};
            // Set under the mutex, so it cannot slip in between Block's check of the predicate and
            // its wait.
            released = true;
        }
        cv.notify_all();
    }
};

// A cooperative thread that counts while it runs, a millisecond's sleep between counts: whether
// other threads go on while one of them waits.
struct Ticker
{
    // A plain int read by the main stack; it grows only while the Ticker's thread gets turns.
    int ticks = 0;
    fw::Thread thread;
    Ticker()
    {
        // The loop never ends by itself: each test ends it with Kill or by destroying the Ticker.
        thread.RunEvent = [this] {
            for (;;) {
                ++ticks;
                thread.Sleep(1);
            }
        };
    }
};

TEST_F(ThreadTest, BlockingCallOffTheMainThreadLeavesEventsAndThreadsRunning)
{
    // Held by shared_ptr and copied into the job, so the Gate lives as long as the job does, even
    // past the test's locals.
    auto gate = std::make_shared<Gate>();
    int result = 0;
    bool after = false;
    fw::Thread t;
    t.RunEvent = [&] {
        // The result goes into shared storage, so the job writes into memory that stays valid even
        // if this frame is gone.
        auto value = std::make_shared<int>(0);
        fw::RunOffMainThread([gate, value] {
            gate->Block();
            *value = 42;
        });
        result = *value;
        after = true;
    };
    Ticker ticker;
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return gate->entered.load(); }))
        << "the call did not start, or the main thread was blocked in it";
    EXPECT_NE(gate->ranOn, std::this_thread::get_id()) << "the call must run on a thread of its own";
    EXPECT_EQ(t.State(), fw::Thread::Waiting) << "the calling thread waits meanwhile";

    bool timerFired = false;
    // A zero-delay timer fires only if the main event loop runs while the call blocks.
    QTimer::singleShot(0, [&] { timerFired = true; });
    ticker.thread.Run();
    EXPECT_TRUE(WaitInLoop([&] { return timerFired && ticker.ticks > 3; })) << "events and other threads must go on";
    EXPECT_FALSE(gate->returned) << "all of that happened while the call still blocked";
    EXPECT_FALSE(after);

    gate->Release();
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::NotRunning; }));
    EXPECT_TRUE(after);
    EXPECT_EQ(result, 42) << "the call's result is there when the wait ends";
    // The ticker loops forever, so it is killed before the test ends.
    ticker.thread.Kill();
}

TEST_F(ThreadTest, BlockingCallOffTheMainThreadFromTheMainStackRunsTheEventLoop)
{
    // The call blocks until a timer of the main thread has fired: it can only return when the
    // main thread runs its events meanwhile.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(0, [fired] { *fired = true; });
    auto sawTimer = std::make_shared<bool>(false);
    fw::RunOffMainThread([fired, sawTimer] {
        // Polls for at most 20000 × 1 ms = 20 s; fired can only turn true if the main stack runs
        // its events while RunOffMainThread waits.
        for (int i = 0; i < 20000 && !*fired; ++i)
            std::this_thread::sleep_for(1ms);
        *sawTimer = *fired;
    });
    EXPECT_TRUE(*sawTimer) << "the main thread's timer did not fire while the call blocked";
}

TEST_F(ThreadTest, BlockingCallOffTheMainThreadHandsBackItsException)
{
    std::string caught;
    fw::Thread t;
    t.RunEvent = [&] {
        try {
            // The job's exception is rethrown on the calling thread, where this try catches it.
            fw::RunOffMainThread([] { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error &e) {
            caught = e.what();
        }
    };
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::NotRunning; }));
    EXPECT_EQ(caught, "disk gone");
}

// A thread killed while it waits ends at once; the call goes on without it and ends by itself.
TEST_F(ThreadTest, ThreadKilledWhileABlockingCallRunsEndsAndTheCallFinishesAlone)
{
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    bool released = false;
    bool after = false;
    fw::Thread t;
    t.RunEvent = [&] {
        FileGuard guard{::open("/dev/null", O_RDONLY), &released};
        fw::RunOffMainThread([gate, finished] {
            gate->Block();
            *finished = true;
        });
        after = true;
    };
    t.Run();
    ASSERT_TRUE(WaitInLoop([&] { return gate->entered && t.State() == fw::Thread::Waiting; }));
    t.Kill();
    EXPECT_EQ(t.State(), fw::Thread::NotRunning) << "the kill must not wait for the call";
    EXPECT_TRUE(released) << "the killed thread's stack must unwind";
    EXPECT_FALSE(*finished);

    gate->Release();
    EXPECT_TRUE(WaitInLoop([&] { return finished->load(); })) << "the call must run to its end on its own";
    EXPECT_FALSE(after) << "nothing after the kill point may run";
    // The gate is still released, so the second run's Block returns at once and the thread ends by
    // itself.
    t.Run(); // the thread object is usable again
    ASSERT_TRUE(WaitInLoop([&] { return t.State() == fw::Thread::NotRunning; }));
}

// A bounded call off the main thread: the jobs return, or the wait ends at its limit while the
// event loop and the other threads go on. A job that blocks is left to itself, and a job that no
// thread had taken by then never starts, also once the blocking one has returned. A job that
// throws counts as not returned. From a cooperative thread as from the main stack.
TEST_F(ThreadTest, BoundedCallsOffTheMainThreadEndAtTheirLimitWhileEverythingElseGoesOn)
{
    for (const bool fromAThread : {true, false}) {
        SCOPED_TRACE(fromAThread ? "from a thread" : "from the main stack");
        auto gate = std::make_shared<Gate>();
        auto quick = std::make_shared<std::atomic<bool>>(false);
        auto late = std::make_shared<std::atomic<bool>>(false);
        // With one job at a time they run in order: the first returns, the second throws, the
        // third blocks past the limit and the fourth is never taken, giving true, false, false,
        // false.
        std::vector<std::function<void()>> jobs{[quick] { *quick = true; }, [] { throw std::runtime_error("gone"); },
                                                [gate] { gate->Block(); }, [late] { *late = true; }};
        Ticker ticker;
        ticker.thread.Run();
        constexpr int kLimitMs = 300;
        std::vector<bool> returned;
        int ticksWhileWaiting = -1;
        SteadyClock::duration took{};
        auto call = [&] {
            const int before = ticker.ticks;
            const auto start = SteadyClock::now();
            // jobs is moved in; call runs once per pass, and each pass builds a fresh list.
            returned = fw::RunOffMainThreadFor(std::move(jobs), kLimitMs, 1);
            took = SteadyClock::now() - start;
            ticksWhileWaiting = ticker.ticks - before;
        };
        fw::Thread caller;
        // From a cooperative thread, or directly on the main stack when fromAThread is false.
        if (fromAThread) {
            caller.RunEvent = call;
            caller.Run();
            ASSERT_TRUE(WaitInLoop([&] { return caller.State() == fw::Thread::NotRunning; }, 20000));
        } else {
            call();
        }
        EXPECT_EQ(returned, (std::vector<bool>{true, false, false, false}));
        EXPECT_TRUE(*quick);
        EXPECT_TRUE(gate->entered) << "the blocking job ran";
        EXPECT_FALSE(gate->returned) << "the wait ended at its limit, with the job still blocking";
        EXPECT_GE(took, std::chrono::milliseconds{kLimitMs}) << "the wait ended before its limit";
        EXPECT_GT(ticksWhileWaiting, 0) << "the other threads must go on meanwhile";
        gate->Release();
        EXPECT_TRUE(WaitInLoop([&] { return gate->returned.load(); }, 20000));
        // Gives a job still queued the time to start, should it wrongly do so, before late is
        // checked.
        RunLoopFor(20);
        EXPECT_FALSE(*late) << "a job not started by the end of the wait must never start";
        ticker.thread.Kill();
    }
}

// Several jobs run at once, each on a thread of its own up to the number asked for: jobs that
// each wait for all the others return only so. The wait ends as soon as the last has returned.
TEST_F(ThreadTest, BoundedCallsRunTheirJobsSideBySide)
{
    struct Meeting
    {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    std::vector<std::function<void()>> jobs;
    for (int i = 0; i < 3; ++i)
        jobs.emplace_back([meeting] {
            std::unique_lock lock{meeting->m};
            ++meeting->arrived;
            meeting->cv.notify_all();
            // Each job waits up to 20 s for all three to arrive; one that times out throws and
            // counts as not returned.
            if (!meeting->cv.wait_for(lock, 20s, [&] { return meeting->arrived == 3; }))
                throw std::runtime_error("alone");
        });
    const auto start = SteadyClock::now();
    // The third argument lets three jobs run at once; with fewer, the first would wait for jobs
    // not yet started and time out.
    EXPECT_EQ(fw::RunOffMainThreadFor(std::move(jobs), 60000, 3), (std::vector<bool>{true, true, true}));
    // Below the 20 s each job waits alone, so the wait ended because all three returned, not at a
    // timeout.
    EXPECT_LT(SteadyClock::now() - start, 20s) << "the wait must end when the jobs have returned";
}

// The wait ends early when the caller gives up (a dialog closed meanwhile), and at once when the
// waiting thread is killed; the job goes on alone and its end touches nothing of the caller's.
TEST_F(ThreadTest, BoundedCallsEndWhenTheCallerGivesUpOrIsKilled)
{
    {
        SCOPED_TRACE("given up");
        auto gate = std::make_shared<Gate>();
        bool closed = false;
        // Runs inside the bounded call's wait: it waits there until the job has started, then sets
        // closed, which the fourth argument reports as the caller giving up.
        QTimer::singleShot(0, [&] {
            if (WaitInLoop([&] { return gate->entered.load(); }, 20000))
                closed = true;
        });
        const auto start = SteadyClock::now();
        const std::vector<bool> returned =
            fw::RunOffMainThreadFor({[gate] { gate->Block(); }}, 60000, 1, [&] { return closed; });
        EXPECT_EQ(returned, std::vector<bool>{false});
        EXPECT_TRUE(closed);
        EXPECT_LT(SteadyClock::now() - start, 20s) << "giving up must end the wait";
        gate->Release();
        EXPECT_TRUE(WaitInLoop([&] { return gate->returned.load(); }, 20000));
    }
    {
        SCOPED_TRACE("killed");
        auto gate = std::make_shared<Gate>();
        bool released = false, after = false;
        fw::Thread t;
        t.RunEvent = [&] {
            FileGuard guard{::open("/dev/null", O_RDONLY), &released};
            // Only the jobs and the limit; the other arguments keep their defaults.
            fw::RunOffMainThreadFor({[gate] { gate->Block(); }}, 60000);
            after = true;
        };
        t.Run();
        ASSERT_TRUE(WaitInLoop([&] { return gate->entered && t.State() == fw::Thread::Waiting; }, 20000));
        t.Kill();
        EXPECT_EQ(t.State(), fw::Thread::NotRunning) << "the kill must not wait for the job";
        EXPECT_TRUE(released) << "the killed thread's stack must unwind";
        EXPECT_FALSE(after);
        gate->Release();
        EXPECT_TRUE(WaitInLoop([&] { return gate->returned.load(); }, 20000)) << "the job must end on its own";
    }
}

// Quitting is never held up by a job that does not return: the wait ends, from a thread (killed
// by the quit) as on the main stack, and the event loop ends with the quit's code.
TEST_F(ThreadTest, QuittingEndsABoundedCallWhoseJobDoesNotReturn)
{
    for (const bool fromAThread : {true, false}) {
        SCOPED_TRACE(fromAThread ? "from a thread" : "from the main stack");
        auto gate = std::make_shared<Gate>();
        bool waitEnded = false;
        {
            // The Application, the thread and the timer live in this block, so they are gone
            // before the gate is released.
            fw::Application app;
            fw::Thread t;
            auto call = [&] {
                fw::RunOffMainThreadFor({[gate] { gate->Block(); }}, 60000);
                waitEnded = true;
            };
            fw::Timer quitter;
            // Quits with code 4 only once the job has started, so the quit comes while the bounded
            // call waits.
            quitter.Action = [&] {
                if (gate->entered)
                    app.Quit(4);
            };
            // Every 5 ms and repeating, so the quit is tried again until the job has entered.
            quitter.SetPeriod(5);
            quitter.SetMode(fw::Timer::ModeMultiple);
            app.Open = [&] {
                if (fromAThread) {
                    t.RunEvent = call;
                    t.Run();
                } else {
                    call();
                }
            };
            const auto start = SteadyClock::now();
            // Run returns the code passed to Quit.
            EXPECT_EQ(app.Run(), 4);
            EXPECT_LT(SteadyClock::now() - start, 15s) << "the quit waited for the job";
            EXPECT_FALSE(gate->returned) << "the program ended while the job still blocked";
            EXPECT_EQ(waitEnded, !fromAThread) << "a waiting thread is killed; the main stack goes on";
        }
        // Lets the job's operating-system thread end before the next pass and before the test
        // ends.
        gate->Release();
        EXPECT_TRUE(WaitInLoop([&] { return gate->returned.load(); }, 20000));
    }
}

} // namespace
