#pragma once
// Child processes for tests: commands run to their end, servers started in the background,
// and forked copies of the test itself that run a function (optionally inside a network
// namespace). Every wait is bounded; a child still running when its handle goes away is killed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult
{
    int exitCode{-1}; // -1 when it could not start, was killed or timed out
    bool timedOut{false};
    std::string output; // stdout and stderr together
};

// Runs fn in a forked child that keeps this process's user id but may no longer pass over file
// permissions, as an ordinary user cannot; the child's exit status (fn's result). Empty when
// the rights cannot be dropped here or the child did not exit by itself.
std::optional<int> RunWithoutPermissionOverride(const std::function<int()> &fn);

// Runs argv (no shell) to its end, killing it after timeoutMs.
RunResult RunCommand(const std::vector<std::string> &argv, int timeoutMs = 30000);

class Process
{
  public:
    // Starts argv in the background with stdout and stderr captured. Null (and *why) on failure.
    static std::unique_ptr<Process> Spawn(const std::vector<std::string> &argv, std::string *why = nullptr);
    // Forks this process; the child enters the network namespace `netns` when it is not empty,
    // runs fn and exits with its result (an exception gives 99). Use it before this process has
    // started any threads of its own (Qt, sockets): the child starts everything afresh.
    static std::unique_ptr<Process> Fork(const std::function<int()> &fn, const std::string &netns = {},
                                         std::string *why = nullptr);

    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    int Pid() const { return pid_; }
    // Waits up to timeoutMs for an output line that starts with prefix; returns it, or "" when
    // none came (the process ended or the time ran out).
    std::string WaitForLine(const std::string &prefix, int timeoutMs);
    // Waits up to timeoutMs for the end and returns the exit code; -1 when it had to be killed
    // (time-out) or died of a signal.
    int Wait(int timeoutMs);
    bool Running();
    // True when Wait ran out of time.
    bool TimedOut() const { return timedOut_; }
    // Everything it printed so far.
    const std::string &Output();
    // SIGTERM, a bounded wait, then SIGKILL.
    void Stop();

  private:
    Process() = default;
    // Reads what is there, waiting at most waitMs for something to come. False at end of output.
    bool Pump(int waitMs);
    bool Reap(bool block);

    int pid_{-1};
    int fd_{-1};
    bool reaped_{false};
    bool timedOut_{false};
    int status_{0};
    std::size_t scanned_{0};
    std::string output_;
};

// Path of a file in the source tree (NAS_SOURCE_DIR, else the tree this was built from).
std::string RepoPath(const std::string &relative);

} // namespace testsupport
