#pragma once
// Runs the wizard in a forked copy of the test, inside the "computer" side of a namespace pair,
// so that its broadcasts and its reply port never touch the host's network. The child builds
// the real windows through the wizard library; its GoogleTest assertions count in the child, and
// the child's exit code and output come back to the parent test.
#include "files.h"
#include "ftp_servers.h"
#include "fw_wait.h"
#include "http_server.h"
#include "netns.h"
#include "process.h"

#include "Main.h"

#include "fw/controls.h"
#include "fw/core.h"
#include "fw/dialogs.h"
#include "fw/thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wizardtest {

struct ChildResult
{
    int code{-1};
    std::string output;
};

// Forks, enters the computer namespace, prepares the program (framework, protocol defaults,
// plug-in table, pictures, window services, application object, scripted dialogs) with the
// given clock scale and runs body. The child's code is 0 when no assertion failed.
ChildResult RunWizardChild(const testsupport::NetnsPair &ns, double clockScale, const std::function<void()> &body,
                           int timeoutMs = 120000);

// Bounded waits with the event loop and the cooperative threads running: testsupport's.
using testsupport::RunLoopFor;
using testsupport::WaitInLoop;
// Waits until a worker thread has ended (its Run handler returned or it was killed).
bool WaitThreadEnd(fw::Thread &t, int realMs = 30000);

// Everything the scripted dialog hook has recorded, of one kind.
std::vector<fw::ShownDialog> Shown(fw::ShownDialog::Kind kind);
bool BoxShown(const std::string &text);
// Texts of every message box shown, for failure messages.
std::string ShownSummary();

// A simulated device of tests/device_sim (its JSON object) and the running simulator.
class DeviceSim
{
  public:
    // Starts device_sim.py inside the device namespace with these device objects (JSON texts).
    static std::unique_ptr<DeviceSim> Start(const testsupport::NetnsPair &ns, const std::vector<std::string> &devices,
                                            std::string *why);
    ~DeviceSim();
    // Every event the simulator logged so far (JSON lines).
    std::string Log() const;
    // The lines of the log that hold every one of the fragments.
    std::vector<std::string> LogLines(std::initializer_list<std::string> fragments) const;
    // Replaces the configuration (picked up at the next request).
    void Reconfigure(const std::vector<std::string> &devices);
    const std::string &Dir() const { return dir_; }
    // Creates the trigger file `name`: the simulator then sends what waits for it ("hold_until",
    // "repeat_on"). Also from the wizard's child.
    void Trigger(const std::string &name) const;
    // Datagrams the simulator has sent so far (every copy, repeat and forged reply).
    int RepliesSent() const;

  private:
    testsupport::TempDir tmp_{"wizard-sim"};
    std::string dir_{tmp_.path()};
    std::unique_ptr<testsupport::Process> process_;
};

// In the wizard's child: UDP datagrams that sockets of this (the computer's) namespace have taken
// in so far (the system's count).
long UdpDatagramsReceived();
// In the wizard's child: true once every datagram the simulator has sent has reached the wizard
// and been handled: counted in since `base` (UdpDatagramsReceived before the first request),
// nothing waiting in the reply port's socket or in the wizard's queue. Call it from a bounded
// wait: it holds between two turns of the event loop, never inside a handler.
bool SimRepliesAllHandled(wizard::Main &m, const DeviceSim &sim, long base);

// A device object for the simulator: name, MAC, model and extra JSON members ("\"k\": v, ...").
std::string DeviceJson(const std::string &name, const std::string &mac, const std::string &model,
                       const std::string &extra = "");

// The device's FTP server (pyftpdlib, port 21, user "admin" with the password, serving ftpRoot
// with its folder /mnt/tmp, further options of tests/support/pyftpd.py such as its refusals)
// and its web server on port 80 answering httpStatus, both inside the device namespace. The FTP
// server listens at ftpAddress, by default the device's address.
struct DeviceServers
{
    std::unique_ptr<testsupport::FtpServer> ftp;
    std::unique_ptr<testsupport::HttpServer> http;
};
DeviceServers StartDeviceServers(const testsupport::NetnsPair &ns, const std::string &ftpRoot,
                                 const std::string &password = "secret", int httpStatus = 200,
                                 const std::vector<std::string> &ftpOptions = {}, const std::string &ftpAddress = "");

// Takes an address (in a /24) off the device's side of the namespace pair when it goes: one the
// test added, or one the simulator took and could not give back. Declared before the simulator,
// it acts once the simulator has gone. What a test leaves there would reach the next test of its
// suite.
struct DeviceAddressRemoved
{
    DeviceAddressRemoved(const testsupport::NetnsPair &pair, std::string removed)
        : ns{pair}, address{std::move(removed)}
    {
    }
    const testsupport::NetnsPair &ns;
    std::string address;
    ~DeviceAddressRemoved() { (void)ns.RunInDevice({"ip", "addr", "del", address + "/24", "dev", ns.DeviceIf()}); }
    DeviceAddressRemoved(const DeviceAddressRemoved &) = delete;
    DeviceAddressRemoved &operator=(const DeviceAddressRemoved &) = delete;
};

// The FTP client's inactivity limit, in milliseconds of the program's clock.
constexpr int kFtpInactivityMs = 10000;

// In the child: opens the wizard window directly and lets the first discovery window end.
// The upload's inactivity limit stays ten seconds of real time whatever the clock's scale: a
// loaded machine can hold a test's FTP server up for longer than a scaled limit, and a test that
// is not about the limit must not fail on it. A test of the limit sets its period itself.
inline wizard::Main &OpenWizard()
{
    wizard::Main &m = wizard::Main::Get();
    m.FTP1->Timeout->SetPeriod(static_cast<int>(std::lround(kFtpInactivityMs / fw::ClockScale())));
    EXPECT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); })) << "first discovery never ended";
    return m;
}

// A program folder that holds a firmware file "upgrade.rom", for a run that takes the initialise
// path: the wizard looks for the file before it reboots or formats a device. The test keeps it;
// its child points the program at it with fw::SetProgramFolderForTesting(path()).
class FirmwareFolder
{
  public:
    FirmwareFolder() { testsupport::WriteFile(tmp_ / "upgrade.rom", std::string(4096, 'f')); }
    const std::string &path() const { return tmp_.path(); }

  private:
    testsupport::TempDir tmp_{"wizard-firmware"};
};

// The device side of a run that takes the initialise path, set up by one call: a program folder
// holding the firmware file "upgrade.rom" (the wizard looks at it before it reboots or formats a
// device; the child points the program there with UseInChild), the simulated device and, for a
// run that reaches the firmware steps, the device's servers (see StartDeviceServers; the FTP
// server serves ftproot() and answers at any address the device side has, so also at one the
// device takes on while it is set up).
struct FirmwareBench
{
    struct Servers
    {
        std::string password{"secret"};        // the FTP server's password for "admin"
        int httpStatus{200};                   // the web server's answer
        std::vector<std::string> ftpOptions{}; // further options of tests/support/pyftpd.py
        int smallDiskKiB{0};                   // > 0: /mnt/tmp is a disk of this size
    };
    // The firmware file (a few KiB) and the simulator; false, with the failure reported, when
    // either is missing.
    bool Start(const testsupport::NetnsPair &ns, const std::string &device);
    // Also the servers; the firmware file then holds 1 MiB of random bytes, more than a
    // transfer's first chunks, so that a transfer can break off midway.
    bool Start(const testsupport::NetnsPair &ns, const std::string &device, const Servers &servers);
    std::string ftproot() const { return dir + "/ftproot"; }
    // The firmware file, whole, in the FTP server's /mnt/tmp.
    bool FirmwareArrived() const;
    // In the child: the program's folder is the bench's.
    void UseInChild() const;

    testsupport::TempDir tmp{"wizard-firmware-run"};
    std::string dir{tmp.path()};
    std::string rom;
    std::optional<testsupport::SmallDisk> disk;
    DeviceServers servers;
    std::unique_ptr<DeviceSim> sim;
};

// A test suite whose tests run the wizard in children inside one namespace pair for the suite.
class WizardSuite : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (!testsupport::NetnsPair::Unavailable().empty())
            return;
        ns_ = new testsupport::NetnsPair{};
        std::string why;
        if (!ns_->Up(&why)) {
            delete ns_;
            ns_ = nullptr;
            upError_ = why;
        }
    }
    static void TearDownTestSuite()
    {
        delete ns_;
        ns_ = nullptr;
    }
    void SetUp() override
    {
        NAS_REQUIRE_NETNS();
        ASSERT_NE(ns_, nullptr) << "namespace pair: " << upError_;
    }
    // Runs body in the wizard child; reports the child's failures here.
    static void InChild(double scale, const std::function<void()> &body, int timeoutMs = 120000)
    {
        const ChildResult r = RunWizardChild(*ns_, scale, body, timeoutMs);
        EXPECT_EQ(r.code, 0) << "wizard child failed:\n" << r.output;
    }
    static inline testsupport::NetnsPair *ns_ = nullptr;
    static inline std::string upError_;
};

} // namespace wizardtest
