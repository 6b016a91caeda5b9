#pragma once
// The copy's waits and counts: the pauses that give way to the window after every block and every
// file, the blocking calls the worker waits for off the main thread (flushes to disk), what both
// added up to, and the count of each step's result in the log module.
#include <cstddef>
#include <functional>
#include <utility>

namespace backup {

// A file is copied in blocks of this many bytes.
inline constexpr std::size_t kBlockSize = 1048576;
// Pauses after each block and after each file, in milliseconds (framework clock).
inline constexpr int kBlockPauseMs = 50;
inline constexpr int kFilePauseMs = 100;

// What the copy engine's pauses added up to since the last reset: the time asked for (on the
// framework clock, scaled) and the time actually spent asleep.
struct PauseTotals
{
    double requestedMs = 0;
    double sleptMs = 0;
    long long blockPauses = 0;
    long long filePauses = 0;
    // Not a pause: the time the durability steps took (the flush of the destination at the end
    // of a run and the flush of each copy that replaces an older one).
    double flushMs = 0;
};
PauseTotals &Pauses();

} // namespace backup

namespace backup::detail {

// The pause after a block (wakeEarly False) or after a file (True). True when it gave way to the
// program's other work (the worker's sleep does); the caller then need not give way once more.
bool pause(int ms, bool wakeEarly);

// Runs a blocking call on the descriptor fd (a flush to disk, which can take seconds on a slow
// disk or a network share) off the program's main thread, so that the window and its Stop button
// stay live meanwhile; the worker waits. The result, with the errno of a failure.
std::pair<int, int> callOffMainThread(int fd, std::function<int(int)> call);

// Counts a step's result in the log module: copied (a byte count), failed (kCopyFailed) or skipped
// (kCopySkipped). Every item of a run is counted here, once, by the step that ends with it.
void count(double result);

} // namespace backup::detail
