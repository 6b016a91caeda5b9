/*
 * Builds and tears down the two test namespaces with `ip` commands run through RunCommand, and
 * runs programs inside either side by putting `ip netns exec NAME` before their command line. Up
 * picks a random id and subnet, stores every name and address in the members, then issues the
 * commands in a fixed order, calling Down when one fails. Down deletes both namespaces, which also
 * removes the links inside them. Before each new pair, SweepStale deletes pairs whose creating
 * process is gone, found by the pid in their names.
 */
#include "netns.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include <unistd.h>

namespace testsupport {

namespace {

const char *const kComputerTag{"nas-computer-"};
const char *const kDeviceTag{"nas-device-"};

// Runs one command with a 15 s bound; on a nonzero exit, *why (when given) gets the space-joined
// command line and its output, so the first failing step of a chain is what the caller sees.
bool Ok(const std::vector<std::string> &argv, std::string *why)
{
    const RunResult r{RunCommand(argv, 15000)};
    if (r.exitCode == 0)
        return true;
    if (why) {
        std::string cmd;
        for (const auto &a : argv)
            cmd += (cmd.empty() ? "" : " ") + a;
        *why = cmd + " failed: " + r.output;
    }
    return false;
}

// Removes namespaces that runs which are gone (crashed, killed) left behind.
void SweepStale()
{
    const RunResult r{RunCommand({"ip", "netns", "list"}, 10000)};
    std::istringstream lines{r.output};
    for (std::string line; std::getline(lines, line);) {
        // A line may carry a suffix after the name, as in "nas-device-t4242-ab12 (id: 3)"; the
        // name is everything before the first space.
        const std::string name{line.substr(0, line.find(' '))};
        for (const char *tag : {kComputerTag, kDeviceTag}) {
            if (name.rfind(tag, 0) != 0)
                continue;
            // Only pairs of this class ("t<pid>-..."): netns.sh's pairs outlive the script's
            // process on purpose and are removed by its own "down".
            const std::string rest{name.substr(std::string{tag}.size())};
            if (rest.empty() || rest[0] != 't')
                continue;
            // strtol stops at the '-', so "t4242-ab12" yields 4242; signal 0 only checks
            // existence, and only ESRCH (no such process) removes the namespace.
            const long pid{std::strtol(rest.c_str() + 1, nullptr, 10)};
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                RunCommand({"ip", "netns", "delete", name}, 10000);
        }
    }
}

} // namespace

std::string NetnsPair::Unavailable()
{
    // Computed once per process by the immediately called lambda; later calls return the cached
    // reason without probing again.
    static const std::string reason{[]() -> std::string {
        if (::geteuid() != 0)
            return "not running as root";
        // Adding and deleting a throwaway namespace tests `ip netns` itself, since being root
        // alone does not show that it works.
        const std::string probe{"nas-probe-" + std::to_string(::getpid())};
        const RunResult add{RunCommand({"ip", "netns", "add", probe}, 10000)};
        if (add.exitCode != 0)
            return "`ip netns add` does not work here: " + add.output;
        RunCommand({"ip", "netns", "delete", probe}, 10000);
        return {};
    }()};
    return reason;
}

NetnsPair::~NetnsPair()
{
    Down();
}

bool NetnsPair::Up(std::string *why)
{
    return Up(why, Options{});
}

bool NetnsPair::Up(std::string *why, const Options &options)
{
    // A second Up on a pair that is already up does nothing, even when given other options.
    if (up_)
        return true;
    SweepStale();
    std::random_device rd;
    // One random value feeds both choices: the low byte picks the subnet and the next 16 bits the
    // tag, so 0x12345678 gives 10.231.120.x and tag "3456", and with pid 4242 the id "t4242-3456".
    const unsigned r{rd()};
    const unsigned subnet{r % 256};
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04x", (r >> 8) & 0xffff);
    const std::string id{"t" + std::to_string(::getpid()) + "-" + tag};
    computerNs_ = kComputerTag + id;
    deviceNs_ = kDeviceTag + id;
    // Interface names are at most 15 characters.
    computerIf_ = "nc" + id;
    deviceIf_ = "nd" + id;
    const std::string net{"10.231." + std::to_string(subnet) + "."};
    computerIp_ = net + "1";
    deviceIp_ = net + "2";
    // Cleared first so that a pair brought up again after Down without a second interface reports
    // none.
    computerSecondIf_.clear();
    computerSecondIp_.clear();
    if (options.second == Options::Second::OtherNetwork) {
        computerSecondIf_ = "nw" + id;
        computerSecondIp_ = "10.232." + std::to_string(subnet) + ".1";
    }
    if (options.second == Options::Second::TwoWays) {
        computerSecondIf_ = "nw" + id;
        computerSecondIp_ = net + "3";
    }

    const std::string &c{computerNs_};
    const std::string &d{deviceNs_};
    up_ = true; // from here on Down removes whatever exists
    // The chain stops at the first failing command; the namespaces must exist before the veth is
    // added, and the links must be up with their addresses before routes via the peer can be
    // added.
    bool ok{
        Ok({"ip", "netns", "add", c}, why) && Ok({"ip", "netns", "add", d}, why) &&
        // Created inside the computer side with its peer inside the device side: the
        // link never shows up in the host's namespace.
        Ok({"ip", "-n", c, "link", "add", computerIf_, "type", "veth", "peer", "name", deviceIf_, "netns", d}, why) &&
        Ok({"ip", "-n", c, "addr", "add", computerIp_ + "/24", "dev", computerIf_}, why) &&
        Ok({"ip", "-n", d, "addr", "add", deviceIp_ + "/24", "dev", deviceIf_}, why) &&
        Ok({"ip", "-n", c, "link", "set", "lo", "up"}, why) && Ok({"ip", "-n", d, "link", "set", "lo", "up"}, why) &&
        Ok({"ip", "-n", c, "link", "set", computerIf_, "up"}, why) &&
        Ok({"ip", "-n", d, "link", "set", deviceIf_, "up"}, why) &&
        Ok({"ip", "-n", c, "route", "add", "default", "via", deviceIp_, "dev", computerIf_}, why) &&
        Ok({"ip", "-n", d, "route", "add", "default", "via", computerIp_, "dev", deviceIf_}, why)};
    if (ok && options.second == Options::Second::OtherNetwork) {
        // Both ends stay on the computer side; the default route moves onto the second one.
        const std::string peer{"np" + id};
        const std::string gateway{"10.232." + std::to_string(subnet) + ".2"};
        // "route replace" swaps out the default route that was just set through the first
        // interface.
        ok = Ok({"ip", "-n", c, "link", "add", computerSecondIf_, "type", "veth", "peer", "name", peer}, why) &&
             Ok({"ip", "-n", c, "addr", "add", computerSecondIp_ + "/24", "dev", computerSecondIf_}, why) &&
             Ok({"ip", "-n", c, "link", "set", computerSecondIf_, "up"}, why) &&
             Ok({"ip", "-n", c, "link", "set", peer, "up"}, why) &&
             Ok({"ip", "-n", c, "route", "replace", "default", "via", gateway, "dev", computerSecondIf_}, why);
    }
    if (ok && options.second == Options::Second::TwoWays) {
        // The device's address moves onto a bridge that joins both ways; the computer's second
        // end sits in the same subnet.
        const std::string firstPort{deviceIf_};
        const std::string secondPort{"ne" + id};
        // From here deviceIf_ names the bridge, which DeviceIf reports; the original veth end
        // keeps its name only in firstPort and becomes a port of the bridge.
        deviceIf_ = "nb" + id;
        // Each computer address answers ARP only on its own interface, and asks with it only there.
        const std::string arpPerInterface{"echo 1 >/proc/sys/net/ipv4/conf/all/arp_ignore && "
                                          "echo 2 >/proc/sys/net/ipv4/conf/all/arp_announce"};
        ok = Ok({"ip", "netns", "exec", c, "sh", "-c", arpPerInterface}, why) &&
             Ok({"ip", "-n", d, "link", "add", deviceIf_, "type", "bridge"}, why) &&
             Ok({"ip", "-n", d, "addr", "del", deviceIp_ + "/24", "dev", firstPort}, why) &&
             Ok({"ip", "-n", d, "link", "set", firstPort, "master", deviceIf_}, why) &&
             Ok({"ip", "-n", c, "link", "add", computerSecondIf_, "type", "veth", "peer", "name", secondPort, "netns",
                 d},
                why) &&
             Ok({"ip", "-n", d, "link", "set", secondPort, "master", deviceIf_}, why) &&
             Ok({"ip", "-n", d, "link", "set", secondPort, "up"}, why) &&
             Ok({"ip", "-n", d, "link", "set", deviceIf_, "up"}, why) &&
             Ok({"ip", "-n", d, "addr", "add", deviceIp_ + "/24", "dev", deviceIf_}, why) &&
             Ok({"ip", "-n", d, "route", "replace", "default", "via", computerIp_, "dev", deviceIf_}, why) &&
             Ok({"ip", "-n", c, "addr", "add", computerSecondIp_ + "/24", "dev", computerSecondIf_}, why) &&
             Ok({"ip", "-n", c, "link", "set", computerSecondIf_, "up"}, why) &&
             Ok({"ip", "-n", c, "route", "add", "default", "via", deviceIp_, "dev", computerSecondIf_, "metric", "100"},
                why);
    }
    // Down does its work here because up_ is already true, removing both namespaces and everything
    // made in them.
    if (!ok)
        Down();
    return ok;
}

void NetnsPair::Down()
{
    if (!up_)
        return;
    // Cleared before deleting so that a second call, such as the destructor's after an explicit
    // Down, does nothing; failures of the deletes are not reported.
    up_ = false;
    // Deleting a namespace deletes its end of the veth pair, and with it the other end.
    RunCommand({"ip", "netns", "delete", computerNs_}, 15000);
    RunCommand({"ip", "netns", "delete", deviceNs_}, 15000);
}

namespace {

std::vector<std::string> Prefixed(std::vector<std::string> prefix, const std::vector<std::string> &argv)
{
    prefix.insert(prefix.end(), argv.begin(), argv.end());
    return prefix;
}

} // namespace

RunResult NetnsPair::RunInComputer(const std::vector<std::string> &argv, int timeoutMs) const
{
    return RunCommand(Prefixed(ComputerPrefix(), argv), timeoutMs);
}

RunResult NetnsPair::RunInDevice(const std::vector<std::string> &argv, int timeoutMs) const
{
    return RunCommand(Prefixed(DevicePrefix(), argv), timeoutMs);
}

std::unique_ptr<Process> NetnsPair::SpawnInComputer(const std::vector<std::string> &argv, std::string *why) const
{
    return Process::Spawn(Prefixed(ComputerPrefix(), argv), why);
}

std::unique_ptr<Process> NetnsPair::SpawnInDevice(const std::vector<std::string> &argv, std::string *why) const
{
    return Process::Spawn(Prefixed(DevicePrefix(), argv), why);
}

std::unique_ptr<Process> NetnsPair::ForkInComputer(const std::function<int()> &fn, std::string *why) const
{
    // Fork gets the bare namespace name rather than the exec prefix, since it runs fn in a forked
    // copy of this process instead of a new program.
    return Process::Fork(fn, computerNs_, why);
}

std::unique_ptr<Process> NetnsPair::ForkInDevice(const std::function<int()> &fn, std::string *why) const
{
    return Process::Fork(fn, deviceNs_, why);
}

} // namespace testsupport
