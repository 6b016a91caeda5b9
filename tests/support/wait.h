#pragma once
// The one bounded wait of the tests: wait for a condition, never for a fixed time.
#include <functional>

namespace testsupport {

// What runs while a wait waits: it is handed the condition to stop at and returns once that holds
// (or earlier). fw::WaitUntil fits: it runs the program's event loop and threads meanwhile.
using RunUntil = std::function<void(const std::function<bool()> &)>;

// Waits until cond() holds or boundMs have passed on the wall clock and returns cond(). `run`
// does the waiting (see RunUntil); without one the wait checks cond every millisecond. Once cond
// has said yes it is not asked again, so it may consume what it looks at (waitpid).
bool WaitFor(const std::function<bool()> &cond, int boundMs = 10000, const RunUntil &run = {});

} // namespace testsupport
