#pragma once
// Basic types shared by the whole framework layer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fw {

// Colours are 24-bit RGB values (0x004F00 is dark green).
using Color = std::uint32_t;

// Runs pending events and lets every ready cooperative thread take a turn.
// Called from a thread it gives way; called from the main loop it processes events.
void DoEvents();

// Waits until done() returns True, letting everything else go on: from a cooperative thread it
// gives way until then; from the main thread it runs a local event loop (timers, sockets and
// the other threads keep running). Used by modal windows, message boxes and blocking calls.
void WaitUntil(const std::function<bool()> &done);

// Milliseconds since the process started, on the (possibly scaled) framework clock.
double Milliseconds();

// Test-only clock scale: every timer period and thread sleep is multiplied by it
// (0.01 makes a 15 s wait take 150 ms). 1.0 by default. Also read once from the
// environment variable FW_CLOCK_SCALE at start-up so a test can speed up a whole program.
void SetClockScale(double scale);
double ClockScale();

// Benchmarks only: with on, every Thread::Sleep gives way once, as YieldToNext does, and goes on
// at the scheduler's next turn, whatever time it asked for, so that a benchmark times a program's
// own work and not its pauses. Timers and the clock keep their (scaled) times. Programs never
// turn it on: FW_CLOCK_SCALE accepts only positive scales, and a benchmark driver that is asked
// for FW_CLOCK_SCALE=0 removes the variable and calls this instead.
void SetSleepsAsBareYields(bool on);
bool SleepsAsBareYields();

// Runs fn on the main stack and returns when it has returned: called on the main thread it
// simply calls fn; called from a cooperative thread it posts fn to the main loop and the thread
// waits (the others go on). Anything that runs a nested event loop (a modal dialog) goes
// through here, since no event loop may run on a thread's own stack.
void RunOnMainThread(const std::function<void()> &fn);

// Runs fn on an operating-system thread of its own and returns when it has returned, without
// stopping the event loop meanwhile: called from a cooperative thread, that thread waits (state
// 1) while windows, timers and the other threads go on; called on the main stack, a local event
// loop runs. For blocking system calls (flushing a disk) that would otherwise freeze every window.
// An exception from fn is thrown again here. fn must own everything it uses and touch no window
// or other framework object: a waiting thread can be killed, and then its wait ends at once while
// fn runs to its end on its own and its result is dropped.
void RunOffMainThread(std::function<void()> fn);

// Runs `jobs` on operating-system threads, at most `threads` of them at once, and waits for them
// at most ms milliseconds of real time, letting everything else go on as RunOffMainThread does.
// Returns, for each job, whether it returned within that time. The wait also ends when giveUp()
// turns True (looked at as often as a wait's condition), when the application quits and when the
// waiting cooperative thread is killed. A job that has not returned by then runs on to its end by
// itself and nothing waits for it, neither this call nor the end of the process (a look at a share
// that never answers never returns); a job not started by then never starts. A job that ends by an
// exception counts as not returned. Each job must own everything it uses (shared state) and touch
// no window or other framework object. For looks at places that may not answer.
std::vector<bool> RunOffMainThreadFor(std::vector<std::function<void()>> jobs, int ms, int threads = 1,
                                      const std::function<bool()> &giveUp = {});

} // namespace fw
