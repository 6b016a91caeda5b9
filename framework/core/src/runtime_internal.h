#pragma once
// Private glue between the runtime pieces (clock, scheduler, timers, application, dialogs).
#include <functional>
#include <string>

class QCoreApplication;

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

// Reads FW_CLOCK_SCALE (called once by InitFramework).
void InitClockScaleFromEnvironment();

// What the window layer (fw_gui) adds to the core: installed by InitFramework in every program
// that links a window or a dialog; without it the core makes a QCoreApplication and writes
// messages to stderr only. Plain function pointers: constant-initialised.
struct GuiHooks
{
    // Makes the application object (a QApplication); argc/argv live as long as the process.
    QCoreApplication *(*createApplication)(int &argc, char **argv) = nullptr;
    // Runs once at the end of InitFramework (the dialog test hook from the environment).
    void (*afterInit)() = nullptr;
    // Shows a message box (MsgBox), from the main stack or a thread.
    void (*showMessage)(const std::string &text) = nullptr;
};
inline GuiHooks g_guiHooks;

} // namespace fw::detail
