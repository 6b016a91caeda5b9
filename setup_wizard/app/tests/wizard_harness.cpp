/*
 * Helpers for tests that run the wizard in a forked child inside a namespace pair, and for the
 * simulated device it talks to. RunWizardChild sets up the framework and application in the child,
 * runs the test body there and hands back the child's exit code and output. DeviceSim drives a
 * Python simulator in the device namespace only through files in its temporary folder: a config
 * replaced whole, trigger files, a ready file, and a JSON-lines log that is searched and counted.
 * The /proc readers let a child tell when every simulator reply has been taken in and handled.
 * FirmwareBench combines a firmware file, optional FTP and web servers and a simulator for one
 * run.
 */
#include "wizard_harness.h"

#include "files.h"

#include "App.h"

#include "fw/application.h"
#include "fw/core.h"
#include "fw/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace wizardtest {

ChildResult RunWizardChild(const testsupport::NetnsPair &ns, double clockScale, const std::function<void()> &body,
                           int timeoutMs)
{
    std::string why;
    auto child = ns.ForkInComputer(
        [&]() -> int {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            fw::InitFramework();
            fw::SetClockScale(clockScale);
            wizard::SetProtocolDefaults();
            wizard::PrepareProgram();
            // A function-local static, so the application object outlives the body and is
            // destroyed only when the child process exits.
            static wizard::App app;
            fw::DialogTestHook::Install();
            body();
            // The child's own failed assertions become exit code 1, which the parent sees through
            // ChildResult.
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        &why);
    ChildResult r;
    // The code stays -1 here, so a caller checking for 0 fails and shows the fork's reason.
    if (!child) {
        r.output = "cannot fork the wizard: " + why;
        return r;
    }
    r.code = child->Wait(timeoutMs);
    r.output = child->Output();
    return r;
}

bool WaitThreadEnd(fw::Thread &t, int realMs)
{
    // WaitInLoop keeps the event loop and cooperative threads turning while it polls, so the
    // thread can actually finish.
    return WaitInLoop([&t] { return t.State() == fw::Thread::NotRunning; }, realMs);
}

std::vector<fw::ShownDialog> Shown(fw::ShownDialog::Kind kind)
{
    std::vector<fw::ShownDialog> out;
    for (const auto &s : fw::DialogTestHook::Shown())
        if (s.kind == kind)
            out.push_back(s);
    return out;
}

bool BoxShown(const std::string &text)
{
    for (const auto &s : fw::DialogTestHook::Shown())
        if (s.kind == fw::ShownDialog::Box && s.text == text)
            return true;
    return false;
}

std::string ShownSummary()
{
    std::string out;
    for (const auto &s : fw::DialogTestHook::Shown()) {
        // Beeps are left out so the summary lists only dialogs with text.
        if (s.kind == fw::ShownDialog::BeepSound)
            continue;
        // The kind is printed as its enum number, then the text and, when present, " /
        // explanation".
        out += "[" + std::to_string(static_cast<int>(s.kind)) + "] " + s.text;
        if (!s.explanation.empty())
            out += " / " + s.explanation;
        out += "\n";
    }
    return out.empty() ? std::string{"(no dialogs)"} : out;
}

namespace {
void writeConfig(const std::string &path, const std::vector<std::string> &devices)
{
    std::string json = "{\"devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i)
        json += (i ? ", " : "") + devices[i];
    json += "]}";
    // Written to a side file and renamed over the target, so the simulator never reads a
    // half-written config.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f{tmp};
        f << json;
    }
    std::filesystem::rename(tmp, path);
}

} // namespace

std::unique_ptr<DeviceSim> DeviceSim::Start(const testsupport::NetnsPair &ns, const std::vector<std::string> &devices,
                                            std::string *why)
{
    std::unique_ptr<DeviceSim> sim{new DeviceSim{}};
    // The config must exist before the simulator starts, since its path is passed on the command
    // line.
    writeConfig(sim->dir_ + "/config.json", devices);
    const std::string ready = sim->dir_ + "/ready";
    sim->process_ =
        ns.SpawnInDevice({"/usr/bin/python3", testsupport::RepoPath("tests/device_sim/device_sim.py"), "--config",
                          sim->dir_ + "/config.json", "--log", sim->dir_ + "/log.jsonl", "--ready", ready},
                         why);
    if (!sim->process_)
        return nullptr;
    // Waits at most ten real seconds for the ready file, and gives up early with the simulator's
    // output if its process exits.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!std::filesystem::exists(ready)) {
        if (std::chrono::steady_clock::now() > end || !sim->process_->Running()) {
            if (why)
                *why = "device simulator did not start: " + sim->process_->Output();
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return sim;
}

DeviceSim::~DeviceSim()
{
    // process_ is null when the spawn failed and Start dropped the object.
    if (process_)
        process_->Stop();
}

std::string DeviceSim::Log() const
{
    return testsupport::ReadFile(dir_ + "/log.jsonl");
}

std::vector<std::string> DeviceSim::LogLines(std::initializer_list<std::string> fragments) const
{
    std::vector<std::string> lines;
    std::istringstream log{Log()};
    for (std::string line; std::getline(log, line);)
        if (std::all_of(fragments.begin(), fragments.end(),
                        [&](const std::string &f) { return line.find(f) != std::string::npos; }))
            lines.push_back(line);
    return lines;
}

void DeviceSim::Reconfigure(const std::vector<std::string> &devices)
{
    writeConfig(dir_ + "/config.json", devices);
}

void DeviceSim::Trigger(const std::string &name) const
{
    const std::string path = dir_ + "/" + name;
    {
        std::ofstream f{path + ".tmp"};
        f << "go\n";
    }
    std::filesystem::rename(path + ".tmp", path);
}

int DeviceSim::RepliesSent() const
{
    int sent = 0;
    std::istringstream lines{Log()};
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"event\": \"reply\"") == std::string::npos)
            continue;
        const std::string key = "\"copies\": ";
        const auto at = line.find(key);
        if (at != std::string::npos)
            sent += std::atoi(line.c_str() + at + key.size());
    }
    return sent;
}

long UdpDatagramsReceived()
{
    // Two "Udp:" lines: the names, then the numbers.
    std::ifstream snmp{"/proc/net/snmp"};
    std::vector<std::string> names, values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0)
            continue;
        std::istringstream words{line.substr(5)};
        // The first "Udp: " line fills names and the second fills values; the loop stops once
        // values is filled.
        std::vector<std::string> &into = names.empty() ? names : values;
        for (std::string w; words >> w;)
            into.push_back(w);
        if (!values.empty())
            break;
    }
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == "InDatagrams")
            return std::atol(values[i].c_str());
    // -1 when no InDatagrams column is found.
    return -1;
}

namespace {
// Bytes waiting in the receive queue of the UDP socket bound to this local port, from
// /proc/net/udp ("local_address" ADDR:PORT in hexadecimal, "tx_queue:rx_queue").
long UdpReceiveQueue(int port)
{
    std::ifstream table{"/proc/net/udp"};
    std::string line;
    std::getline(table, line); // headings
    char wanted[8];
    // The port as four upper-case hex digits after a colon, e.g. 11001 gives ":2AF9", which
    // matches the end of local_address.
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    long queued = 0;
    while (std::getline(table, line)) {
        std::istringstream words{line};
        std::string slot, local, remote, state, queues;
        words >> slot >> local >> remote >> state >> queues;
        // Matching on the last five characters sums the rx_queue of every socket bound to this
        // port in the table.
        if (local.size() < 5 || local.substr(local.size() - 5) != wanted)
            continue;
        const auto colon = queues.find(':');
        if (colon != std::string::npos)
            queued += std::strtol(queues.c_str() + colon + 1, nullptr, 16);
    }
    return queued;
}
} // namespace

bool SimRepliesAllHandled(wizard::Main &m, const DeviceSim &sim, long base)
{
    // All three must hold: at least as many datagrams counted in since base as the simulator sent,
    // none left in the reply port's socket, and none left in the wizard's own queue.
    return UdpDatagramsReceived() - base >= sim.RepliesSent() && UdpReceiveQueue(11001) == 0 &&
           m.UDPR->PacketsAvailable() == 0;
}

DeviceServers StartDeviceServers(const testsupport::NetnsPair &ns, const std::string &ftpRoot,
                                 const std::string &password, int httpStatus,
                                 const std::vector<std::string> &ftpOptions, const std::string &ftpAddress)
{
    // The server's root must already hold /mnt/tmp, where uploads land.
    std::filesystem::create_directories(ftpRoot + "/mnt/tmp");
    testsupport::FtpServerOptions fo;
    fo.kind = "pyftpdlib";
    fo.root = ftpRoot;
    fo.bindAddress = ftpAddress.empty() ? ns.DeviceIp() : ftpAddress;
    fo.port = 21;
    fo.user = "admin";
    fo.password = password;
    fo.prefix = ns.DevicePrefix();
    fo.pyftpdOptions = ftpOptions;
    DeviceServers servers;
    std::string why;
    servers.ftp = testsupport::FtpServer::Start(fo, &why);
    // EXPECT rather than ASSERT, so the function still returns and callers test the pointers
    // themselves.
    EXPECT_NE(servers.ftp, nullptr) << why;
    testsupport::HttpServerOptions ho;
    ho.bindAddress = "0.0.0.0"; // inside the device namespace only; a named address costs a DNS wait
    ho.port = 80;
    ho.status = httpStatus;
    ho.prefix = ns.DevicePrefix();
    servers.http = testsupport::HttpServer::Start(ho, &why);
    EXPECT_NE(servers.http, nullptr) << why;
    return servers;
}

bool FirmwareBench::Start(const testsupport::NetnsPair &ns, const std::string &device)
{
    // A small firmware file is enough for runs that never upload it.
    rom = std::string(4096, 'f');
    testsupport::WriteFile(dir + "/upgrade.rom", rom);
    std::string why;
    sim = DeviceSim::Start(ns, {device}, &why);
    EXPECT_NE(sim, nullptr) << why;
    return sim != nullptr;
}

bool FirmwareBench::Start(const testsupport::NetnsPair &ns, const std::string &device, const Servers &with)
{
    // 1 MiB from a fixed seed, so every run uploads the same bytes and FirmwareArrived can compare
    // them exactly.
    rom.assign(std::size_t{1} << 20, '\0');
    std::mt19937 rng{7};
    for (char &c : rom)
        c = static_cast<char>(rng());
    testsupport::WriteFile(dir + "/upgrade.rom", rom);
    std::filesystem::create_directories(ftproot() + "/mnt/tmp");
    if (with.smallDiskKiB > 0) {
        // /mnt/tmp becomes a disk of the given size; if it cannot be mounted, the servers and
        // simulator are never started.
        disk.emplace(ftproot() + "/mnt/tmp", with.smallDiskKiB);
        if (!disk->Mounted()) {
            ADD_FAILURE() << disk->Why();
            return false;
        }
    }
    // Inside the device namespace only.
    servers = StartDeviceServers(ns, ftproot(), with.password, with.httpStatus, with.ftpOptions, "0.0.0.0");
    std::string why;
    sim = DeviceSim::Start(ns, {device}, &why);
    EXPECT_NE(sim, nullptr) << why;
    // True only when both servers and the simulator started.
    return servers.ftp && servers.http && sim;
}

bool FirmwareBench::FirmwareArrived() const
{
    // A whole-content comparison, so a truncated or partly written upload counts as not arrived.
    return testsupport::ReadFile(ftproot() + "/mnt/tmp/upgrade.rom") == rom;
}

void FirmwareBench::UseInChild() const
{
    fw::SetProgramFolderForTesting(dir);
}

std::string DeviceJson(const std::string &name, const std::string &mac, const std::string &model,
                       const std::string &extra)
{
    // Fields are inserted without escaping, so they must be plain JSON string contents; the
    // password matches StartDeviceServers' default.
    std::string j = "{\"name\": \"" + name + "\", \"mac\": \"" + mac + "\", \"model\": \"" + model +
                    "\", \"firmware\": \"1.0.3\", \"password\": \"secret\"";
    if (!extra.empty())
        j += ", " + extra;
    return j + "}";
}

} // namespace wizardtest
