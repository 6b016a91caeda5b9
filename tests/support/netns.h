#pragma once
// Two network namespaces, "computer" and "device", joined by a veth pair (10.231.x.1/24 and
// 10.231.x.2/24, x random), each with loopback up and a default route through the other.
// A broadcast to 255.255.255.255 from one side reaches the other side and nothing else: no
// interface of the host's own namespace is on the path. Names carry this process's id, so runs
// in parallel do not meet; the pair is removed by Down, the destructor, or the next Up of any
// run once this process is gone. On request the computer side gets a second interface: one that
// carries its default route to another network, or a second way into the device's (Options).
#include "process.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class NetnsPair
{
  public:
    // Why namespaces cannot be used here ("" when they can: root and a working `ip netns`).
    static std::string Unavailable();

    struct Options
    {
        enum class Second {
            None,
            // A second interface on the computer side that carries its default route: a veth
            // pair with both ends there, one end 10.232.x.1/24 (a network without the device, a
            // laptop's Wi-Fi), the other end up without an address. The device side is then
            // reachable only through the first interface's own subnet, and a broadcast to
            // 255.255.255.255 that the routing table places leaves by the second interface.
            OtherNetwork,
            // Two ways into the device's network, as a laptop with Wi-Fi and a cable to the same
            // LAN: the device side gets a bridge that holds its address (DeviceIf()) and joins the
            // first veth pair and a second one, whose computer end (ComputerSecondIf()) has the
            // address 10.231.x.3/24 and a default route of its own with a higher metric, so that
            // either way alone leads to the device. Each computer address answers ARP only on its
            // own interface, so a reply comes in by the interface of the address it is sent to.
            TwoWays,
        };
        Second second{Second::None};
    };

    NetnsPair() = default;
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;

    // Creates both namespaces and the link; false (and *why) on failure, with nothing left behind.
    bool Up(std::string *why = nullptr);
    bool Up(std::string *why, const Options &options);
    void Down();
    bool IsUp() const { return up_; }

    const std::string &ComputerNs() const { return computerNs_; }
    const std::string &DeviceNs() const { return deviceNs_; }
    const std::string &ComputerIp() const { return computerIp_; }
    const std::string &DeviceIp() const { return deviceIp_; }
    const std::string &ComputerIf() const { return computerIf_; }
    // The device side's interface that holds its address (the bridge with Options::Second::TwoWays).
    const std::string &DeviceIf() const { return deviceIf_; }
    // The second computer interface (with Options::second; empty without).
    const std::string &ComputerSecondIf() const { return computerSecondIf_; }
    const std::string &ComputerSecondIp() const { return computerSecondIp_; }

    // Command prefixes that run a program inside one side ("ip netns exec NAME").
    std::vector<std::string> ComputerPrefix() const { return {"ip", "netns", "exec", computerNs_}; }
    std::vector<std::string> DevicePrefix() const { return {"ip", "netns", "exec", deviceNs_}; }

    RunResult RunInComputer(const std::vector<std::string> &argv, int timeoutMs = 30000) const;
    RunResult RunInDevice(const std::vector<std::string> &argv, int timeoutMs = 30000) const;
    std::unique_ptr<Process> SpawnInComputer(const std::vector<std::string> &argv, std::string *why = nullptr) const;
    std::unique_ptr<Process> SpawnInDevice(const std::vector<std::string> &argv, std::string *why = nullptr) const;
    // A forked copy of this test that runs fn inside one side (see Process::Fork).
    std::unique_ptr<Process> ForkInComputer(const std::function<int()> &fn, std::string *why = nullptr) const;
    std::unique_ptr<Process> ForkInDevice(const std::function<int()> &fn, std::string *why = nullptr) const;

  private:
    bool up_{false};
    std::string computerNs_, deviceNs_, computerIf_, deviceIf_, computerIp_, deviceIp_;
    std::string computerSecondIf_, computerSecondIp_;
};

} // namespace testsupport

// Skips the current test when namespaces cannot be used here, saying why.
#define NAS_REQUIRE_NETNS()                                                                                            \
    do {                                                                                                               \
        if (const std::string nas_netns_why{::testsupport::NetnsPair::Unavailable()}; !nas_netns_why.empty())          \
            GTEST_SKIP() << "network namespaces unavailable: " << nas_netns_why;                                       \
    } while (false)
