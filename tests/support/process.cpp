/*
 * Starts child processes whose stdout and stderr go into one pipe, and bounds every wait on them.
 * Spawn and Fork hand the parent the pipe's read end. Pump appends what arrives to output_, and
 * Reap records the exit status once. WaitForLine, Wait, Output and Stop are built from those two.
 * The destructor calls Stop, so a handle never outlives its child unkilled.
 */
#include "process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The result is clamped at 0 because poll treats a negative timeout as "wait forever".
int MsLeft(Clock::time_point deadline)
{
    const auto left{std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()};
    return left > 0 ? static_cast<int>(left) : 0;
}

// In the child: output to the pipe, input from /dev/null, and die with the test process.
void SetUpChild(int writeFd)
{
    // If /dev/null cannot be opened, the child keeps the parent's stdin.
    const int devnull{::open("/dev/null", O_RDONLY)};
    if (devnull >= 0)
        ::dup2(devnull, 0);
    ::dup2(writeFd, 1);
    ::dup2(writeFd, 2);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool EnterNetns(const std::string &name)
{
    // This is where iproute2 keeps the bind mounts of named namespaces.
    const std::string path{"/run/netns/" + name};
    const int fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd < 0)
        return false;
    const bool ok{::setns(fd, CLONE_NEWNET) == 0};
    ::close(fd);
    return ok;
}

} // namespace

std::string RepoPath(const std::string &relative)
{
    std::string root;
    // A non-empty NAS_SOURCE_DIR wins; with "/src" and "data/x" the result is "/src/data/x".
    if (const char *s{std::getenv("NAS_SOURCE_DIR")}; s && *s)
        root = s;
    else
        root = NAS_TESTSUPPORT_SOURCE_DIR;
    return root + "/" + relative;
}

std::unique_ptr<Process> Process::Spawn(const std::vector<std::string> &argv, std::string *why)
{
    if (argv.empty()) {
        if (why)
            *why = "empty command";
        return nullptr;
    }
    int fds[2];
    // Close-on-exec keeps this pipe out of any other program this process or the child later runs.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (why)
            *why = "pipe failed";
        return nullptr;
    }
    // Built before fork: the child must not allocate.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // execvp needs the argument array to end with a null pointer.
    args.push_back(nullptr);
    const pid_t pid{::fork()};
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (why)
            *why = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        SetUpChild(fds[1]);
        ::execvp(args[0], args.data());
        // stderr is already the pipe, so this message lands in the captured output; 127 is the
        // shell's code for a command that cannot be run.
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so Pump sees end of output once every holder of the
    // child's end has closed it.
    std::unique_ptr<Process> p{new Process{}};
    p->pid_ = pid;
    p->fd_ = fds[0];
    return p;
}

std::unique_ptr<Process> Process::Fork(const std::function<int()> &fn, const std::string &netns, std::string *why)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        if (why)
            *why = "pipe failed";
        return nullptr;
    }
    // Buffers are flushed before fork so that text not yet written is not printed twice, once by
    // each copy.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid{::fork()};
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (why)
            *why = "fork failed";
        return nullptr;
    }
    if (pid == 0) {
        ::close(fds[0]);
        SetUpChild(fds[1]);
        // 98 means the namespace could not be entered; fn never ran.
        int code{98};
        if (!netns.empty() && !EnterNetns(netns)) {
            std::fprintf(stderr, "cannot enter network namespace %s\n", netns.c_str());
        } else {
            try {
                code = fn();
            } catch (const std::exception &e) {
                std::fprintf(stderr, "exception: %s\n", e.what());
                code = 99;
            } catch (...) {
                code = 99;
            }
        }
        // _exit skips stdio's flushing at exit, so the child's buffered output is written here.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // Never return into the test runner of the parent's copy.
        ::_exit(code);
    }
    ::close(fds[1]);
    std::unique_ptr<Process> p{new Process{}};
    p->pid_ = pid;
    p->fd_ = fds[0];
    return p;
}

Process::~Process()
{
    Stop();
}

bool Process::Pump(int waitMs)
{
    if (fd_ < 0)
        return false;
    pollfd pfd{fd_, POLLIN, 0};
    // A timeout or poll error counts as "still open, nothing yet".
    if (::poll(&pfd, 1, waitMs) <= 0)
        return true;
    char buf[8192];
    const ssize_t n{::read(fd_, buf, sizeof buf)};
    if (n > 0) {
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    ::close(fd_);
    fd_ = -1;
    return false;
}

bool Process::Reap(bool block)
{
    if (reaped_)
        return true;
    if (pid_ < 0)
        return true;
    const pid_t r{::waitpid(pid_, &status_, block ? 0 : WNOHANG)};
    // r < 0 (for example, a pid already collected) also counts as reaped, so no waiting loop spins
    // forever; WNOHANG returns 0 while the child runs.
    if (r == pid_ || r < 0)
        reaped_ = true;
    return reaped_;
}

std::string Process::WaitForLine(const std::string &prefix, int timeoutMs)
{
    const auto deadline{Clock::now() + std::chrono::milliseconds{timeoutMs}};
    for (;;) {
        // scanned_ survives between calls, so each line is returned at most once. With output
        // "a\nready 1\nre" and prefix "ready", the call returns "ready 1" and leaves the
        // unfinished "re" for later.
        for (std::size_t nl{output_.find('\n', scanned_)}; nl != std::string::npos; nl = output_.find('\n', scanned_)) {
            std::string line{output_.substr(scanned_, nl - scanned_)};
            scanned_ = nl + 1;
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        if (fd_ < 0 || MsLeft(deadline) == 0)
            return {};
        Pump(std::min(MsLeft(deadline), 100));
    }
}

int Process::Wait(int timeoutMs)
{
    const auto deadline{Clock::now() + std::chrono::milliseconds{timeoutMs}};
    while (!Reap(false)) {
        if (MsLeft(deadline) == 0) {
            timedOut_ = true;
            Stop();
            return -1;
        }
        if (fd_ >= 0)
            Pump(std::min(MsLeft(deadline), 50));
        else
            ::usleep(10000); // output closed, process not gone yet: poll its state
    }
    // Once the child is reaped, the rest of its output is read up to end of file.
    while (fd_ >= 0 && Pump(100)) {
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool Process::Running()
{
    return !Reap(false);
}

const std::string &Process::Output()
{
    // Only output that is already waiting is read; poll with 0 never blocks.
    while (fd_ >= 0) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 0) <= 0)
            break;
        if (!Pump(0))
            break;
    }
    return output_;
}

void Process::Stop()
{
    // SIGTERM first, then up to 3 s of checks every 5 ms, then SIGKILL and a blocking reap.
    if (pid_ > 0 && !Reap(false)) {
        ::kill(pid_, SIGTERM);
        const auto deadline{Clock::now() + std::chrono::milliseconds{3000}};
        while (!Reap(false) && MsLeft(deadline) > 0)
            ::usleep(5000);
        if (!Reap(false)) {
            ::kill(pid_, SIGKILL);
            Reap(true);
        }
    }
    if (fd_ >= 0) {
        // What is still in the pipe is kept in output_, so Output() after Stop returns it.
        Output();
        ::close(fd_);
        fd_ = -1;
    }
}

RunResult RunCommand(const std::vector<std::string> &argv, int timeoutMs)
{
    RunResult r;
    std::string why;
    auto p{Process::Spawn(argv, &why)};
    if (!p) {
        // When the start fails, output carries the reason and exitCode stays -1.
        r.output = why;
        return r;
    }
    r.exitCode = p->Wait(timeoutMs);
    r.timedOut = p->TimedOut();
    r.output = p->Output();
    return r;
}

std::optional<int> RunWithoutPermissionOverride(const std::function<int()> &fn)
{
    // A child that cannot drop its rights exits with 125, so an fn that itself returns 125 also
    // gives an empty result.
    constexpr int kCannotDrop = 125;
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        // Version 3 uses two 32-bit words, so capability n is bit n%32 of word n/32;
        // CAP_DAC_OVERRIDE (1) is bit 1 of word 0. Pid 0 in the header means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(kCannotDrop);
        // The bits are cleared from all three sets, so neither this child nor a program it runs
        // can take them back.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
            data[cap / 32].permitted &= ~(1u << (cap % 32));
            data[cap / 32].inheritable &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(kCannotDrop);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal and one that could not drop its rights both give an empty result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotDrop)
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace testsupport
