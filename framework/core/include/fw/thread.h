#pragma once
#include "fw/core.h"
#include <memory>

namespace fw {

// A cooperative thread: a fiber (Boost.Context) that runs on the main (GUI) thread and
// gives way only in Sleep, Suspend, DoEvents/YieldToNext and blocking framework calls
// (message boxes, HTTP GET). Nothing needs locking.
class Thread
{
  public:
    enum State { Running = 0, Waiting = 1, Suspended = 2, Sleeping = 3, NotRunning = 4 };

    Thread();
    // Kills the thread when still running. A subclass whose Run event uses its own members
    // should Kill in its own destructor. A thread must not destroy its own Thread object.
    virtual ~Thread(); // NOLINT(bugprone-exception-escape): see thread.cpp

    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Starts the thread; its Run event runs on the fiber. Ignored when already running.
    void Run();
    // Called from the thread itself: sleep ms milliseconds (scaled clock). With wakeEarly
    // the sleep ends as soon as no event is pending and no other thread is ready. Called from
    // elsewhere on a thread that is ready to go on, it sleeps from its current suspension point.
    void Sleep(int ms, bool wakeEarly = false);
    // From the thread itself or from outside: the thread stops until Resume.
    void Suspend();
    // Only a suspended thread resumes.
    void Resume();
    // Ends the thread in any state, unwinding its stack so destructors run. No-op when
    // not running. Killing the current thread from itself ends it at once.
    void Kill();
    int State() const;

    int Priority = 5;
    std::size_t StackSize = 0; // 0 = default (1 MiB, guarded)

    std::function<void()> RunEvent; // the Run event handler

  protected:
    // Subclasses may override instead of setting RunEvent.
    virtual void OnRun();

  private:
    friend struct ThreadScheduler;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The thread currently running, or null on the main thread.
Thread *CurrentThread();

// Gives way: from a thread, lets other threads and pending events run, then returns.
// From the main thread it processes pending events.
void YieldToNext();

// Kills every running thread (used at quit). Called from a thread, it ends the caller last.
void KillAllThreads();

} // namespace fw
