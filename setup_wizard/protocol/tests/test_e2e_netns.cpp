// The protocol module with real UDP sockets in the "computer" namespace against the device
// simulator in the "device" namespace. Each scenario runs in a forked child inside the computer
// side (a fresh framework per child); the parent owns the namespaces and the simulator, and
// checks the simulator's log for malformed requests at the end.
#include "FakeWizard.h"
#include "PacketProcess.h"
#include "files.h"
#include "fw_wait.h"
#include "netns.h"
#include "process.h"

#include "fw/application.h"
#include "fw/core.h"
#include "fw/net.h"
#include "fw/text.h"
#include "fw/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using namespace PacketProcess;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The computer side: the recording window plus the wizard's sockets, Timer1 and the receive and
// time-out handlers as the wizard window has them.
class NetWizard : public prototest::FakeWizard
{
  public:
    // Sets up the computer side before any scenario runs: the address the module will see as its
    // own, the two sockets and a Timer1 that stays off until a request arms it.
    NetWizard()
    {
        wizardIP = fw::LocalIPv4Address();
        // Port 0 lets the system pick any free sending port; replies are expected only on UDPR's
        // fixed kReplyPort, not on the sender's port.
        UDPS.SetPort(0);
        UDPR.SetPort(kReplyPort);
        UDPR.DataAvailable = [this] { UDPR_DataAvailable(); };
        Timer1.Action = [this] { Timer1_Action(); };
        // Off from the start, so no time-out can fire before the first Send arms the timer.
        Timer1.SetMode(fw::Timer::ModeOff);
    }
    // Both sockets must bind; if UDPR fails, UDPS is not tried, and InComputer then ends the child
    // with exit code 1.
    bool Bind() { return UDPR.Connect() && UDPS.Connect(); }

    // Reads one datagram per event. Every datagram is counted, even one that is then dropped,
    // which lets the discovery test see that the bad-trailer, wrong-addressee and late replies
    // really arrived.
    void UDPR_DataAvailable()
    {
        const fw::Datagram dg = UDPR.Read();
        ++datagrams;
        // Once a time-out or a finished exchange has cleared waitfor, late replies are dropped
        // without being checked.
        if (waitfor == kNothingAwaited)
            return;
        // Only replies that pass valid_response reach ProcessPKT, which acts on them according to
        // waitfor.
        if (valid_response(dg.Data, static_cast<long long>(dg.Data.size())))
            ProcessPKT(dg);
    }
    // Runs when Timer1 expires. RunDiscovery waits on expiries, so this is what ends the discovery
    // window. Clearing waitfor makes UDPR_DataAvailable drop any reply that comes after.
    void Timer1_Action()
    {
        ++expiries;
        waitfor = kNothingAwaited;
        // In phase 0 the expiry only closes the discovery window, so no message is shown; in any
        // other phase it counts as a failed step.
        if (phase != 0) {
            ShowMessage("Operation timeout!");
            current_target.step_done = false;
        }
        ControlButtons(1, 0, 1);
    }

    // Records the call in the fake first, so tests can check timer1On, then stops the real timer.
    void SetTimer1Off() override
    {
        FakeWizard::SetTimer1Off();
        Timer1.SetEnabled(false);
        Timer1.SetMode(fw::Timer::ModeOff);
    }
    // The fake records the scaled period, so with scaled mapping 60000 to 1500 the recorded call
    // is ArmTimer1(1500). Reset comes after SetPeriod so the single shot starts counting from now
    // with the new period.
    void ArmTimer1(int periodMs) override
    {
        FakeWizard::ArmTimer1(scaled(periodMs));
        Timer1.SetEnabled(true);
        Timer1.SetMode(fw::Timer::ModeSingle);
        Timer1.SetPeriod(scaled(periodMs));
        Timer1.Reset();
    }
    // The fake records the request in its sent list, then it is broadcast to every device on
    // kDevicePort, so the devices never need to be addressed one by one.
    void SendRequest(const std::string &data) override
    {
        FakeWizard::SendRequest(data);
        UDPS.Write(fw::Datagram{"255.255.255.255", kDevicePort, data});
    }

    // Sends a request the way the wizard's senders do: waitfor, Timer1, then the datagram.
    void Send(const std::string &data, std::uint16_t awaited, int timeoutMs)
    {
        // waitfor is set before anything is sent. The reply can only be handled once the event
        // loop runs, and by then the handler already knows what is awaited.
        waitfor = awaited;
        // A timeout of 0 sends without arming Timer1; SendSection relies on this and waits only
        // through WaitFor.
        if (timeoutMs > 0)
            ArmTimer1(timeoutMs);
        SendRequest(data);
    }
    // Waits for cond, at most ms; the event loop (sockets, timers) runs meanwhile.
    static bool WaitFor(const std::function<bool()> &cond, int ms) { return testsupport::WaitInLoop(cond, ms); }
    // Lets the event loop run for ms.
    static void Pause(int ms) { testsupport::RunLoopFor(ms); }
    // Picks a listed device as the wizard's Next button does in the device list.
    bool Choose(const std::string &hostName)
    {
        // Takes the first row whose host-name column matches. It fills current_target from the
        // address and MAC columns and gives it a fresh key. If no row matches, it returns false
        // and leaves current_target unchanged.
        for (int row = 0; row < DeviceRowCount(); ++row) {
            if (DeviceCell(row, 1) != hostName)
                continue;
            current_target.str_IP = DeviceCell(row, 2);
            current_target.set_byte_mac(str_to_mac(DeviceCell(row, 3)));
            current_target.set_byte_key(gen_key());
            current_target.list_index = row;
            current_target.step_done = true;
            return true;
        }
        return false;
    }
    // Time-outs shortened for the test where the Parts' values would only make it slow.
    std::function<int(int)> scaled = [](int ms) { return ms; };

    // UDPS only sends (broadcast) and UDPR only receives; the device replies go to UDPR's port.
    fw::UDPSocket UDPS, UDPR;
    fw::Timer Timer1;
    // datagrams counts every received datagram, dropped or not; expiries counts Timer1 firings and
    // is how RunDiscovery knows the window has closed.
    int datagrams{0}, expiries{0};
};

// Failures of a scenario, printed by the child for the parent.
struct Check
{
    std::ostringstream out;
    bool ok{true};
    // A failed check is recorded and the scenario goes on, so one child reports every failure at
    // once rather than the first only.
    void operator()(bool cond, const std::string &what)
    {
        if (!cond) {
            ok = false;
            out << "FAILED: " << what << "\n";
        }
    }
    // The text goes to stderr, which the parent shows through child->Output(). The exit code, 0 or
    // 1, is what Scenario compares with 0.
    int Finish()
    {
        std::cerr << out.str() << std::flush;
        return ok ? 0 : 1;
    }
};

// Discovery with a 1000 ms window: every device without a discovery fault is listed.
int RunDiscovery(NetWizard &w, Check &check)
{
    // Phase 0 makes the Timer1 expiry end the window quietly instead of showing "Operation
    // timeout!".
    w.phase = 0;
    w.Send(discovery_request(), kDiscoverReply, 1000);
    // Allows 5000 ms for a 1000 ms window, leaving room for a slow event loop. The return value is
    // 0 whatever the check found.
    check(w.WaitFor([&] { return w.expiries > 0; }, 5000), "discovery window never ended");
    return 0;
}

// Host names from column 1, in row order; the caller turns them into a multiset, so the order does
// not matter.
std::vector<std::string> ListedHosts(NetWizard &w)
{
    std::vector<std::string> hosts;
    for (int row = 0; row < w.DeviceRowCount(); ++row)
        hosts.push_back(w.DeviceCell(row, 1));
    return hosts;
}

// Logs in the way the wizard's login page does: choose the listed device, send the info request
// with user admin, then let the event loop run until there is an outcome.
bool Login(NetWizard &w, Check &check, const std::string &host, const std::string &password)
{
    w.phase = 1;
    if (!w.Choose(host)) {
        check(false, "device " + host + " is not listed");
        return false;
    }
    // Cleared so that the wait below reacts only to this login's refusal or time-out message.
    w.messages.clear();
    w.Send(info_request("admin", password), kInfoReply, 3000);
    // Cleared after Send but before the loop runs, so a reply cannot be handled in between; a
    // time-out or refusal then leaves it false.
    current_target.step_done = false;
    // Ends on a message (refusal or time-out) or on a phase change (accepted). False means neither
    // happened within 6000 ms.
    return w.WaitFor([&] { return !w.messages.empty() || w.phase != 1; }, 6000);
}

// One child process per scenario, inside the computer namespace.
int InComputer(const std::function<void(NetWizard &, Check &)> &scenario)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The framework is started inside the forked child, so each scenario gets its own event loop
    // and sockets.
    fw::InitFramework();
    // Puts the module's globals back to their starting values so that no state from setup carries
    // into the scenario.
    reset_to_program_start();
    NetWizard w;
    // Sends the module's window calls to w; it is unset again before w is destroyed.
    SetWizardServices(&w);
    Check check;
    // init must provide at least 512, and both sockets must bind; otherwise the scenario is not
    // run and the child exits with 1.
    if (init(512) < 512 || !w.Bind()) {
        std::cerr << "FAILED: cannot set up the module or bind the sockets\n";
        return 1;
    }
    LittleEndian = true;
    scenario(w, check);
    SetWizardServices(nullptr);
    return check.Finish();
}

// ---------------------------------------------------------------------------------------------
// The parent side: namespaces and simulator for the whole suite.

const char *kSimConfig = R"({
 "devices": [
  {"name": "NAS-A", "mac": "02-00-00-00-00-0A", "model": "QD-27", "firmware": "1.0.3",
   "user": "admin", "password": "secret12",
   "disks": [{"n": 1, "size_kb": 976760000, "model": "HD-A", "version": "V1", "status": "OK"},
             {"n": 2, "size_kb": 1953510000, "model": "HD-B", "version": "V2", "status": "OK"}],
   "raid_type": "1", "raid_size_kb": 976760000, "raid_status": "Healthy"},
  {"name": "NAS-R", "mac": "02-00-00-00-00-0B", "model": "KUBIT", "password": "pw",
   "refuse_sections": ["IP", "SERVER", "RAID", "SECURITY"]},
  {"name": "NAS-SILENT", "mac": "02-00-00-00-00-0C", "model": "QD-27", "password": "pw",
   "faults": {"info": {"silent": true}}},
  {"name": "NAS-INIT", "mac": "02-00-00-00-00-0D", "model": "glim-1", "password": "pw",
   "initialised": true, "reboot_ms": 400, "format_ms": 300, "install": "done", "install_ms": 300},
  {"name": "NAS-FAIL", "mac": "02-00-00-00-00-0E", "model": "GLIM-1", "password": "pw",
   "install": "failed", "install_ms": 200, "format_status": 3},
  {"name": "NAS-MUTE", "mac": "02-00-00-00-00-0F", "model": "GLIM-1", "password": "pw", "install": "silent"},
  {"name": "NAS-DUP", "mac": "02-00-00-00-00-10", "model": "FENN-2", "password": "pw",
   "faults": {"discover": {"duplicate": true}}},
  {"name": "NAS-BADTRAILER", "mac": "02-00-00-00-00-11", "faults": {"discover": {"bad_trailer": true}}},
  {"name": "NAS-ELSEWHERE", "mac": "02-00-00-00-00-12", "faults": {"discover": {"wrong_addressee": true}}},
  {"name": "NAS-LATE", "mac": "02-00-00-00-00-13", "faults": {"discover": {"delay_ms": 1600}}},
  {"name": "NAS-TWOADDR", "mac": "02-00-00-00-00-14", "model": "QD-27", "password": "pw",
   "faults": {"info": {"reply_from": "@OTHER@"}, "upgrade": {"reply_from": "@OTHER@"}}}
 ]
})";

// A second address of the device side, from which NAS-TWOADDR answers its login and its
// initialise requests: a device with two interfaces, or one that has moved to a new lease.
std::string OtherDeviceAddress(const std::string &deviceIp)
{
    return deviceIp.substr(0, deviceIp.rfind('.')) + ".77";
}

class ProtocolE2E : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Without namespaces nothing is set up and sim_ stays null, so TearDown's log check never
        // runs.
        if (!testsupport::NetnsPair::Unavailable().empty())
            return;
        // The temporary directory lives in an optional so TearDownTestSuite can remove it by
        // resetting it.
        dir_ = fs::path{tmp_.emplace("protocol-e2e").path()};
        pair_ = std::make_unique<testsupport::NetnsPair>();
        std::string why;
        // A failing suite setup cannot assert, so the reason is stored in setupError_ and each
        // test's SetUp then fails on it.
        if (!pair_->Up(&why)) {
            setupError_ = "namespace pair: " + why;
            return;
        }
        const std::string other = OtherDeviceAddress(pair_->DeviceIp());
        // The second address on the device interface is where NAS-TWOADDR's info and upgrade
        // replies come from.
        const auto added = pair_->RunInDevice({"ip", "addr", "add", other + "/24", "dev", pair_->DeviceIf()});
        if (added.exitCode != 0) {
            setupError_ = "second device address: " + added.output;
            return;
        }
        std::string config{kSimConfig};
        // Replaces every @OTHER@ (7 characters) with that address. The search starts again from
        // the beginning each time, which ends because the address itself contains no @OTHER@.
        for (std::size_t at = config.find("@OTHER@"); at != std::string::npos; at = config.find("@OTHER@"))
            config.replace(at, 7, other);
        std::ofstream(dir_ / "sim.json") << config;
        // The simulator runs in the device namespace. It writes its log to sim.log and creates the
        // ready file once it is listening.
        sim_ = pair_->SpawnInDevice({"/usr/bin/python3", testsupport::RepoPath("tests/device_sim/device_sim.py"),
                                     "--config", (dir_ / "sim.json").string(), "--log", (dir_ / "sim.log").string(),
                                     "--ready", (dir_ / "ready").string()},
                                    &why);
        if (!sim_) {
            setupError_ = "simulator: " + why;
            return;
        }
        // Checks every 20 ms for up to 10 s and stops early if the simulator exits; only the ready
        // file decides success, and without it the simulator's output becomes the error.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(dir_ / "ready") && std::chrono::steady_clock::now() < until && sim_->Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!fs::exists(dir_ / "ready"))
            setupError_ = "simulator did not start: " + sim_->Output();
    }
    static void TearDownTestSuite()
    {
        // The simulator is stopped before the namespaces are taken down, while its namespace still
        // exists.
        if (sim_)
            sim_->Stop();
        sim_.reset();
        if (pair_)
            pair_->Down();
        pair_.reset();
        tmp_.reset();
        dir_.clear();
    }
    void SetUp() override
    {
        NAS_REQUIRE_NETNS();
        // Makes every test fail with the suite setup's reason when anything in SetUpTestSuite went
        // wrong.
        ASSERT_EQ(setupError_, "");
    }
    void TearDown() override
    {
        if (IsSkipped() || !sim_)
            return;
        // Every request the module sent in this test must have been well-formed.
        std::ifstream log(dir_ / "sim.log");
        std::string line;
        int lineNo{0};
        while (std::getline(log, line)) {
            ++lineNo;
            // Matches only a violations array that begins with a string; an empty one, written as
            // [], does not match.
            if (line.find("\"violations\": [\"") != std::string::npos)
                ADD_FAILURE() << "simulator found a malformed request (log line " << lineNo << "): " << line;
        }
    }
    // Runs a scenario in the computer namespace and reports its failures here.
    void Scenario(const std::function<void(NetWizard &, Check &)> &scenario, int timeoutMs = 60000)
    {
        std::string why;
        // The scenario runs in a forked child in the computer namespace, and its exit code comes
        // from Check::Finish.
        auto child = pair_->ForkInComputer([&] { return InComputer(scenario); }, &why);
        ASSERT_NE(child, nullptr) << why;
        // A child that does not finish within timeoutMs gives a nonzero code and fails the test
        // with whatever it printed.
        const int code = child->Wait(timeoutMs);
        EXPECT_EQ(code, 0) << "scenario failed:\n" << child->Output();
    }
    // The simulator's log lines that contain every given fragment.
    static std::vector<std::string> SimLog(std::initializer_list<std::string> fragments)
    {
        // Reads the whole log from the start of the suite each time, so a count of 1 means one
        // matching line across every test run so far. An empty fragment list matches every line.
        std::vector<std::string> lines;
        std::ifstream log(dir_ / "sim.log");
        std::string line;
        while (std::getline(log, line)) {
            bool all{true};
            for (const auto &f : fragments)
                all = all && line.find(f) != std::string::npos;
            if (all)
                lines.push_back(line);
        }
        return lines;
    }

    // Shared by all tests in the suite. They are set once in SetUpTestSuite and cleared in
    // TearDownTestSuite.
    static inline std::optional<testsupport::TempDir> tmp_;
    static inline fs::path dir_;
    static inline std::unique_ptr<testsupport::NetnsPair> pair_;
    static inline std::unique_ptr<testsupport::Process> sim_;
    static inline std::string setupError_;
};

TEST_F(ProtocolE2E, DiscoveryListsTheAnsweringDevicesOnly)
{
    Scenario([](NetWizard &w, Check &check) {
        RunDiscovery(w, check);
        // NAS-LATE is set to answer after 1600 ms, so this pause lets its reply arrive after the
        // 1000 ms window; it is counted in datagrams but never listed.
        w.Pause(1000); // the late device answers after the window has closed
        const std::vector<std::string> listed = ListedHosts(w);
        // A multiset, so a second row for NAS-DUP would count twice and make the comparison fail.
        const std::multiset<std::string> hosts(listed.begin(), listed.end());
        // NAS-DUP sends every answer twice: one device, one row.
        const std::multiset<std::string> expected{"NAS-A",    "NAS-R",    "NAS-SILENT", "NAS-INIT",
                                                  "NAS-FAIL", "NAS-MUTE", "NAS-DUP",    "NAS-TWOADDR"};
        std::string got;
        for (const auto &h : hosts)
            got += h + " ";
        check(hosts == expected, "listed hosts: " + got);
        // The simulator lists eleven devices and each answers the discovery at least once, so
        // fewer than 11 datagrams would mean some replies never reached the module at all.
        check(w.datagrams >= 11, "bad-trailer, wrong-addressee and late replies did arrive and were dropped");
        for (int row = 0; row < w.DeviceRowCount(); ++row) {
            check(w.DeviceCell(row, 0) == std::to_string(row + 1), "row numbers count from 1");
            check(!w.DeviceCell(row, 2).empty(), "address column filled");
            if (w.DeviceCell(row, 1) == "NAS-A") {
                check(w.DeviceCell(row, 3) == "02-00-00-00-00-0A", "MAC column of NAS-A");
                check(w.DeviceCell(row, 9) == "QD-27", "model column of NAS-A");
                check(w.DeviceCell(row, 10) == "1.0.3", "firmware column of NAS-A");
                check(w.DeviceCell(row, 8) == "LAN1", "LAN port column of NAS-A");
                check(w.DeviceCell(row, 11) == "FixedIP", "mode column of NAS-A");
            }
        }
    });
    // Read from the simulator's log in the parent, after the child has ended.
    EXPECT_FALSE(SimLog({"\"event\": \"reply\"", "NAS-LATE"}).empty()) << "the late device did answer";
}

TEST_F(ProtocolE2E, LoginAcceptedRefusedAndUnanswered)
{
    Scenario([](NetWizard &w, Check &check) {
        RunDiscovery(w, check);
        // NAS-A's configured password is secret12, so "wrong" is refused and the page stays in
        // phase 1.
        check(Login(w, check, "NAS-A", "wrong"), "refused login got no answer");
        check(w.messages == std::vector<std::string>{"Authentication failed"}, "refusal shows Authentication failed");
        check(w.phase == 1, "refused login stays in phase 1");

        check(Login(w, check, "NAS-A", "secret12"), "accepted login got no answer");
        check(w.messages.empty(), "no message on an accepted login");
        check(w.phase == 2, "four-bay model moves to the network page");
        check(current_target.bay_count == 4, "QD-27 has four bays");
        // Capacities are shown in units of 10^6 KB with one decimal: 976760000 KB gives 976.76,
        // shown as 976.8GB, and 1953510000 KB gives 1,953.5GB.
        check(w.diskRows.size() == 2 && w.diskRows[0][1] == "976.8GB" && w.diskRows[1][1] == "1,953.5GB",
              "disk list filled with capacities");
        check(current_target.RAID_type.str() == "1" && current_target.str_PW.str() == "secret12",
              "RAID and credentials stored");
        check(!w.timer1On, "Timer1 off after the reply");

        // Only the 3000 ms login wait is shortened to 1000 ms, so NAS-SILENT times out well inside
        // Login's 6000 ms wait.
        w.scaled = [](int ms) { return ms == 3000 ? 1000 : ms; };
        check(Login(w, check, "NAS-SILENT", "pw"), "unanswered login never timed out");
        check(w.messages == std::vector<std::string>{"Operation timeout!"}, "unanswered login times out");
        check(!current_target.step_done && waitfor == kNothingAwaited, "time-out clears step_done and waitfor");
    });
    EXPECT_EQ(SimLog({"\"kind\": \"info\"", "NAS-A", "\"verdict\": \"refused\""}).size(), 1u);
    EXPECT_EQ(SimLog({"\"kind\": \"info\"", "NAS-A", "\"verdict\": \"accepted\""}).size(), 1u);
}

// Sends one section the way the apply thread does and waits for the verdict row.
bool SendSection(NetWizard &w, const std::string &section)
{
    // Each section's verdict adds three log rows, so the wait is for three more rows than there
    // were before the send. No Timer1 is armed, so an unanswered section ends here after 3000 ms.
    const std::size_t rows = w.logRows.size();
    w.Send(conf_request(section), kConfReply, 0);
    return w.WaitFor([&] { return w.logRows.size() >= rows + 3; }, 3000);
}

TEST_F(ProtocolE2E, EachSectionAcceptedAndRefused)
{
    Scenario([](NetWizard &w, Check &check) {
        RunDiscovery(w, check);
        // NAS-A's address from the device list, or empty if NAS-A was not listed.
        const std::string deviceIp = [&] {
            for (int r = 0; r < w.DeviceRowCount(); ++r)
                if (w.DeviceCell(r, 1) == "NAS-A")
                    return w.DeviceCell(r, 2);
            return std::string{};
        }();
        check(Login(w, check, "NAS-A", "secret12") && w.phase == 2, "login to NAS-A");
        type_target &t = current_target;
        t.set_IP = deviceIp; // same address, fixed mode
        const std::string subnet = deviceIp.substr(0, deviceIp.rfind('.') + 1);
        t.set_gw = subnet + "1";
        t.set_mask = "255.255.255.0";
        t.set_dns = "1.1.1.1\n9.9.9.9";
        t.set_hostname = "nas-new";
        t.ftp_enabled = 0;
        t.raid_change_to = "J";
        t.str_PW_change_to = "n3w-pass";
        // The last log row for each accepted section reads [Auth OK][1], and the web page button
        // turns on.
        for (const std::string section : {"IP", "SERVER", "RAID", "SECURITY"}) {
            check(SendSection(w, section), section + ": no answer");
            check(w.logRows.back() == "[Auth OK][1]", section + ": row " + w.logRows.back());
            check(t.step_done, section + ": accepted");
            check(w.browserEnabled, section + ": web page button enabled");
        }
        check(t.set_IP.str() == deviceIp, "set_IP holds the address the device reports");
        // No log row may show NAS-A's password.
        for (const auto &row : w.logRows)
            check(row.find("secret12") == std::string::npos, "no log row shows the password: " + row);

        check(Login(w, check, "NAS-R", "pw") && w.phase == 2, "login to NAS-R");
        // NAS-R refuses all four sections in the simulator's config, so each one should end with
        // [Auth OK][0] and step_done false.
        t.set_IP = "DHCP";
        for (const std::string section : {"IP", "SERVER", "RAID", "SECURITY"}) {
            check(SendSection(w, section), section + ": no answer from NAS-R");
            check(w.logRows.back() == "[Auth OK][0]", section + " refused: row " + w.logRows.back());
            check(!t.step_done, section + ": refusal recorded");
            check(!w.browserEnabled, section + ": web page button disabled");
        }
    });
    // Each section is applied once by NAS-A and refused once by NAS-R across the whole log.
    for (const std::string section : {"IP", "SERVER", "RAID", "SECURITY"}) {
        EXPECT_EQ(SimLog({"NAS-A", "\"section\": \"" + section + "\"", "\"verdict\": \"applied\""}).size(), 1u)
            << section;
        EXPECT_EQ(SimLog({"NAS-R", "\"section\": \"" + section + "\"", "\"verdict\": \"refused\""}).size(), 1u)
            << section;
    }
}

TEST_F(ProtocolE2E, RebootIntoInitialisationThenFormat)
{
    Scenario([](NetWizard &w, Check &check) {
        RunDiscovery(w, check);
        // glim-1 is a one-bay model (lowercase in the config), so an accepted login goes to the
        // choice page, phase 7, instead of the network page.
        check(Login(w, check, "NAS-INIT", "pw") && w.phase == 7, "one-bay model moves to the choice page");
        check(!current_target.needs_init, "device reports itself initialised");
        // The erase confirmation will be accepted, so the module goes on from the reboot to the
        // format.
        w.confirmAnswer = true;
        // Phase 0 asks for the reboot; the module then arms the 120000 ms and 600000 ms waits
        // itself, as the check below shows.
        w.Send(upgrade_request(0), kUpgradeReply, 60000);
        current_target.step_done = false;
        check(w.WaitFor([&] { return w.phase == 2 || !w.messages.empty(); }, 8000), "format never reported");
        check(w.progressText == "HDD format OK", "progress text " + w.progressText);
        check(w.messages == std::vector<std::string>{"Please make sure the IP address of NAS will be reachable from "
                                                     "your MAC"},
              "format message");
        check(w.beeps == 2, "two beeps when the device is back");
        check(w.Called("ArmTimer1(120000)") && w.Called("ArmTimer1(600000)"), "reboot and format waits armed");
        check(!w.timer1On && !w.upgTimerOn, "both timers off at the end");
        check(w.sent.size() >= 3, "acknowledgement and format request sent");
    });
    // The simulator must have seen exactly three upgrade requests from NAS-INIT, in the order
    // phase 0, phase 3, phase 1.
    const auto phases = SimLog({"\"kind\": \"upgrade\"", "NAS-INIT", "\"event\": \"request\""});
    ASSERT_EQ(phases.size(), 3u) << "reboot, acknowledgement, format";
    EXPECT_NE(phases[0].find("\"phase\": 0"), std::string::npos) << phases[0];
    EXPECT_NE(phases[1].find("\"phase\": 3"), std::string::npos) << phases[1];
    EXPECT_NE(phases[2].find("\"phase\": 1"), std::string::npos) << phases[2];
}

TEST_F(ProtocolE2E, FormatFailureAndCancelledErase)
{
    Scenario([](NetWizard &w, Check &check) {
        RunDiscovery(w, check);
        check(Login(w, check, "NAS-FAIL", "pw") && w.phase == 7, "login to NAS-FAIL");
        // Declining the erase confirmation should take the module back to the choice page without
        // asking for a format.
        w.confirmAnswer = false;
        w.calls.clear();
        w.Send(upgrade_request(0), kUpgradeReply, 60000);
        check(w.WaitFor([&] { return w.Called("MoveToPhase(7)"); }, 5000), "cancelled erase returns to the choice");
        check(w.IndexOf("ConfirmDialog(This operation will erase all data on your HDD in NAS.)") >= 0,
              "erase confirmation asked");
        // After the cancel, the last upgrade phase is 3, the acknowledgement; no format request
        // was sent.
        check(upg_phase == 3, "cancel leaves the acknowledgement as the last request");
        w.calls.clear();
        // Phase 1 asks for the format directly. NAS-FAIL's format_status of 3 makes the module
        // report it as failed.
        w.Send(upgrade_request(1), kUpgradeReply, 600000);
        check(w.WaitFor([&] { return w.Called("MoveToPhase(7)"); }, 5000), "format failure reported");
        check(w.progressText == "HDD format failed", "progress " + w.progressText);
    });
}

TEST_F(ProtocolE2E, InstallStartedDoneFailedAndSilent)
{
    const struct
    {
        const char *host;
        const char *outcome;
    } cases[] = {{"NAS-INIT", "done"}, {"NAS-FAIL", "failed"}, {"NAS-MUTE", "silent"}};
    for (const auto &c : cases) {
        const std::string host = c.host;
        const std::string outcome = c.outcome;
        // Each case runs in its own child with a fresh framework. host and outcome are captured by
        // reference, which works because Scenario waits for the child.
        Scenario([&](NetWizard &w, Check &check) {
            RunDiscovery(w, check);
            check(Login(w, check, host, "pw"), "login to " + host);
            // The 60000 ms install wait becomes 1500 ms, so NAS-MUTE's time-out falls inside the
            // 5000 ms wait below.
            w.scaled = [](int ms) { return ms == 60000 ? 1500 : ms; };
            // Set to 1 first so that the wait below can see the module set it back to 0 when the
            // install reports done.
            w.SetInstallDone(1);
            w.messages.clear();
            w.Send(upgrade_request(2), kUpgradeReply, 60000);
            // Ends when the install is done, or when a failure or time-out has cleared step_done.
            check(w.WaitFor([&] { return w.installDone == 0 || !current_target.step_done; }, 5000),
                  host + ": install wait never ended");
            if (outcome == "done") {
                check(w.Called("SetInstallRow(Starting...)"), "Starting... shown first");
                check(w.installDone == 0 && current_target.step_done, "install done");
                check(w.IndexOf("SetInstallRow(Starting...)") < w.IndexOf("SetInstallDone(0)"), "started before done");
            } else if (outcome == "failed") {
                check(w.installText == "Failed" && w.installColor == kColorFailed, "Failed in red");
                check(w.Called("SetInstallRow(Starting...)"), "Starting... shown before the failure");
            } else {
                check(w.messages == std::vector<std::string>{"Operation timeout!"}, "silent device times out");
                check(w.installText.empty(), "nothing shown in the install row");
            }
        });
    }
    // NAS-MUTE got the install request and only its reply was missing.
    EXPECT_EQ(SimLog({"NAS-MUTE", "\"phase\": 2"}).size(), 1u) << "the silent device got the install request";
}

} // namespace

namespace {

// A device that answers from another of its addresses is heard: the reply's addressee, code
// and trailer decide, not where it came from.
TEST_F(ProtocolE2E, RepliesFromAnotherAddressOfTheDeviceAreTaken)
{
    // The login and install replies both come from the device's second address (.77), not the one
    // it was discovered at.
    Scenario([](NetWizard &w, Check &check) {
        RunDiscovery(w, check);
        check(Login(w, check, "NAS-TWOADDR", "pw"), "login wait never ended");
        check(w.messages.empty(), "a login reply from the device's other address logs in");
        check(w.phase == 2 && current_target.str_PW.str() == "pw", "on the network page, credentials stored");

        // The install wait is cut to 4000 ms; the loop wait is also 4000 ms, so the report has to
        // arrive before the time-out would fire.
        w.scaled = [](int ms) { return ms == 60000 ? 4000 : ms; };
        w.messages.clear();
        w.SetInstallDone(1);
        w.Send(upgrade_request(2), kUpgradeReply, 60000);
        check(w.WaitFor([&] { return w.installDone == 0; }, 4000), "install report never taken");
        check(w.messages.empty() && w.Called("SetInstallRow(Starting...)"), "install reports from the other address");
    });
    // Exactly one info reply from NAS-TWOADDR appears in the log; it was sent from the other
    // address.
    EXPECT_EQ(SimLog({"\"event\": \"reply\"", "NAS-TWOADDR", "\"kind\": \"info\""}).size(), 1u)
        << "the device did answer, from the other address";
}

} // namespace
