#pragma once
// Private glue between the runtime pieces (clock, scheduler, timers, application, dialogs).
#include <functional>

namespace fw::detail {

// Real (unscaled) milliseconds since start-up; the scheduler and timers count on this clock.
double RealMilliseconds();

// True while code runs on a cooperative thread's own stack.
bool OnThreadStack();

// WaitUntil on a cooperative thread: the thread waits (state 1) until done() is True.
void WaitOnThreadStack(const std::function<bool()> &done);

// Gives the scheduler a chance to run ready threads now (main stack only; no-op elsewhere).
void RunReadyThreads();

// Tells the scheduler that something a waiting thread may be polling has changed.
void WakeScheduler();

// Stops every fw::Timer (used when the application quits).
void StopAllTimers();

// Reads FW_DIALOG_SCRIPT / FW_DIALOG_LOG (called once by InitFramework).
void InitDialogHookFromEnvironment();

// Reads FW_CLOCK_SCALE (called once by InitFramework).
void InitClockScaleFromEnvironment();

} // namespace fw::detail
