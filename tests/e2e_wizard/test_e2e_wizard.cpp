// The setup wizard from end to end inside our network namespaces: the wizard (in-process, real
// windows) on the computer side; the simulated device, a real FTP server and a small HTTP server
// on the device side. What is checked is what the user sees: rows, colours, boxes, phase titles.
#include "wizard_harness.h"

#include "files.h"

#include "FW_Window.h"
#include "Main.h"
#include "Set_Window.h"

#include "PacketProcess.h"
#include "ftp_servers.h"
#include "http_server.h"

#include "fw/application.h"
#include "fw/folderitem.h"
#include "fw/text.h"

#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace pp = PacketProcess;
using namespace wizardtest;
using wizard::FW_Window;
using wizard::Main;
using wizard::Set_Window;

namespace {

// Colours the progress rows must show, as the row tables below pair them: green with "OK", red
// with "Failed", blue with "Skipped", black with "-".
constexpr fw::Color kGreen = 0x004F00;
constexpr fw::Color kRed = 0xFF0000;
constexpr fw::Color kBlue = 0x00009B;
constexpr fw::Color kBlack = 0x000000; // "-": a step that did not run

// Fixture shared by every test: SetUp brings up the computer and device network namespaces and a
// fresh temporary folder, and the helpers start the device side (simulator, FTP and HTTP servers)
// in them and run the wizard in a child process.
class WizardEndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        NAS_REQUIRE_NETNS();
        std::string why;
        // Up explains a failure through `why`; a fatal failure here keeps gtest from running the
        // test body at all.
        ASSERT_TRUE(ns_.Up(&why)) << why;
        // The TempDir lives in the optional so TearDown can destroy it at a chosen point; dir_
        // keeps its path for the firmware image and the FTP root.
        dir_ = tmp_.emplace("wizard-e2e").path();
    }
    void TearDown() override
    {
        // Destroying the TempDir before clearing dir_ leaves no path that points at a removed
        // folder.
        tmp_.reset();
        dir_.clear();
    }
    // Failure is reported with a non-fatal EXPECT and a nullptr return, so each caller follows
    // with its own ASSERT_NE before using the simulator.
    std::unique_ptr<DeviceSim> StartSim(const std::vector<std::string> &devices)
    {
        std::string why;
        auto sim = DeviceSim::Start(ns_, devices, &why);
        EXPECT_NE(sim, nullptr) << why;
        return sim;
    }
    // The body runs in a child process, so only its exit code and output come back here: a
    // non-zero code fails the test and prints what the child wrote. `scale` is the clock scale the
    // tests' comments refer to.
    void InChild(double scale, const std::function<void()> &body, int timeoutMs = 300000)
    {
        const ChildResult r = RunWizardChild(ns_, scale, body, timeoutMs);
        EXPECT_EQ(r.code, 0) << "wizard child failed:\n" << r.output;
    }
    // The default password "secret" is the same one every test logs in with; the HTTP status lets
    // a case make the device's web page answer with an error such as 404.
    DeviceServers StartDeviceServers(const std::string &ftpRoot, const std::string &password = "secret",
                                     int httpStatus = 200)
    {
        return wizardtest::StartDeviceServers(ns_, ftpRoot, password, httpStatus);
    }
    // The firmware image beside the program: random bytes, so a partial copy cannot match.
    std::string MakeRom(std::size_t size)
    {
        // The fixed seed makes each call with the same size write the same bytes, and the returned
        // copy is what the tests compare the FTP server's stored file against.
        std::string rom(size, '\0');
        std::mt19937 rng{42};
        for (auto &c : rom)
            c = static_cast<char>(rng());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the wizard can read it.
        std::ofstream{dir_ + "/upgrade.rom", std::ios::binary} << rom;
        return rom;
    }

    testsupport::NetnsPair ns_;
    std::optional<testsupport::TempDir> tmp_;
    std::string dir_;
};

// ---- steps the user takes, in the child -------------------------------------------------------

// Picks the listed device whose host name is `name` and logs in.
bool LogIn(Main &m, const std::string &name, const std::string &password)
{
    // Column 1 holds the host name; if two rows carried the same name, the last one would be
    // picked because the scan does not stop at a match.
    int row = -1;
    for (int r = 0; r < m.ListBox1->ListCount(); ++r)
        if (m.ListBox1->Cell(r, 1) == name)
            row = r;
    EXPECT_GE(row, 0) << name << " not listed";
    if (row < 0)
        return false;
    m.ListBox1->ClickCell(row, 1);
    m.NextBTN->Push();
    // A non-fatal check: a wrong title is reported but the password is still typed and sent.
    EXPECT_EQ(m.Title_Text->Text(), "Login System");
    m.Pass_Field->SetText(password);
    m.NextBTN->Push();
    // True as soon as the wizard leaves phase 1 or re-enables Next, within 10 s; that alone does
    // not say which page came, so callers assert the title next.
    return WaitInLoop([&] { return m.current_phase != 1 || m.NextBTN->Enabled(); }, 10000);
}

// nullptr both when no control carries that name and when it is not a StaticText, since the
// dynamic_cast rejects other kinds.
fw::StaticText *label(fw::Window &w, const std::string &name)
{
    return dynamic_cast<fw::StaticText *>(w.FindControl(name));
}

// Expected state of one progress row, looked up by control name; with `text` null only hiddenness
// is checked and `color` is ignored.
struct Row
{
    const char *name;
    const char *text; // nullptr: not shown
    fw::Color color;
};

// A missing label ends only this helper (a fatal assertion returns from the function it is in);
// the calling test goes on with its later checks.
void ExpectRows(fw::Window &w, const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        fw::StaticText *l = label(w, r.name);
        ASSERT_NE(l, nullptr) << r.name;
        if (!r.text) {
            // The text is printed only to show what a wrongly shown row reads.
            EXPECT_FALSE(l->Visible()) << r.name << " should stay hidden, reads " << l->Text();
            continue;
        }
        EXPECT_TRUE(l->Visible()) << r.name << " not shown";
        EXPECT_EQ(l->Text(), r.text) << r.name;
        EXPECT_EQ(l->TextColor(), r.color) << r.name << " colour";
    }
}

// ------------------------------------------------------------------------------- discovery

TEST_F(WizardEndToEnd, ProgramStartsAndBroadcastsTheProbeAfterTheWelcomeWindow)
{
    // The real program is started here, not the in-process wizard, so this test sees the start-up
    // delay before the welcome window ends.
    auto sim = StartSim({DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27")});
    ASSERT_NE(sim, nullptr);
    // With NAS_BIN_DIR unset the path becomes "/setup_wizard", and the existence check fails
    // showing that path.
    const std::string bin = std::string{std::getenv("NAS_BIN_DIR") ? std::getenv("NAS_BIN_DIR") : ""} + "/setup_wizard";
    ASSERT_TRUE(std::filesystem::exists(bin)) << bin;
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    auto wizard =
        ns_.SpawnInComputer({"env", "QT_QPA_PLATFORM=offscreen", "FW_DIALOG_LOG=" + dir_ + "/dialogs.log", bin}, &why);
    ASSERT_NE(wizard, nullptr) << why;
    std::string log;
    const auto deadline = start + std::chrono::seconds{15};
    // Polls the simulator's log every 20 ms until a discover entry appears or 15 s have passed
    // since launch.
    while (log.find("\"discover\"") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
        log = sim->Log();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_NE(log.find("\"discover\""), std::string::npos) << "no probe reached the device; wizard said:\n"
                                                           << wizard->Output();
    // A lower bound of 1.9 s against the 2 s welcome delay: a probe sent sooner would mean it goes
    // out before the wizard window.
    EXPECT_GE(waited, std::chrono::milliseconds{1900}) << "the probe goes out when the wizard window opens, after 2 s";
    // The simulator records each probe's length and complains in its log about a malformed one;
    // the probe must also come from the computer namespace's address.
    EXPECT_NE(log.find("\"length\": 22"), std::string::npos) << log;
    EXPECT_EQ(log.find("discovery probe is not"), std::string::npos) << log;
    EXPECT_NE(log.find("\"from\": \"" + ns_.ComputerIp() + "\""), std::string::npos) << log;
    // Checked before Stop, so a wizard that exited on its own after sending the probe fails here.
    EXPECT_TRUE(wizard->Running()) << "the wizard keeps running: " << wizard->Output();
    wizard->Stop();
}

TEST_F(WizardEndToEnd, DiscoveryListsEachAnsweringDeviceOnce)
{
    // Five devices answer; three carry faults: a bad trailer, a reply addressed elsewhere, and a
    // reply held back 3600 ms. Only NAS1 and NAS2 may be listed.
    auto sim = StartSim({
        DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27",
                   "\"gateway\": \"10.0.0.1\", \"netmask\": \"255.255.255.0\", \"broadcast\": \"10.0.0.255\", "
                   "\"dns\": [\"10.0.0.53\", \"10.0.0.54\"], \"lan_port\": \"eth0\""),
        DeviceJson("NAS2", "02-00-00-00-00-02", "LUMA-8X", "\"dhcp\": true"),
        DeviceJson("BADTRAILER", "02-00-00-00-00-03", "QD-27", "\"faults\": {\"discover\": {\"bad_trailer\": true}}"),
        DeviceJson("ELSEWHERE", "02-00-00-00-00-04", "QD-27",
                   "\"faults\": {\"discover\": {\"wrong_addressee\": true}}"),
        DeviceJson("LATE", "02-00-00-00-00-05", "QD-27", "\"faults\": {\"discover\": {\"delay_ms\": 3600}}"),
    });
    ASSERT_NE(sim, nullptr);
    const std::string deviceIp = ns_.DeviceIp();
    // An unscaled clock, so LATE's 3600 ms delay is measured against the wizard's real discovery
    // wait.
    InChild(1.0, [deviceIp] {
        Main &m = OpenWizard();
        // One more second of event loop: had the late reply been accepted, it would be counted
        // below.
        RunLoopFor(1000); // the late reply arrives after the window and must not be listed
        ASSERT_EQ(m.ListBox1->ListCount(), 2) << "only the two well-formed, timely replies are listed";
        // All twelve columns of the first row: the DNS array is shown joined by a comma, the
        // "eth0" LAN port as "LAN1", and a device without "dhcp" as "FixedIP".
        const std::vector<std::string> first{"1",        "NAS1",          deviceIp,     "02-1B-2C-3D-4E-5F",
                                             "10.0.0.1", "255.255.255.0", "10.0.0.255", "10.0.0.53,10.0.0.54",
                                             "LAN1",     "QD-27",         "1.0.3",      "FixedIP"};
        for (int c = 0; c < 12; ++c)
            EXPECT_EQ(m.ListBox1->Cell(0, c), first[c]) << "row 1, column " << c;
        EXPECT_EQ(m.ListBox1->Cell(1, 0), "2");
        EXPECT_EQ(m.ListBox1->Cell(1, 1), "NAS2");
        // "dhcp": true shows "DHCP" in the last column.
        EXPECT_EQ(m.ListBox1->Cell(1, 11), "DHCP");
        EXPECT_TRUE(m.ListBox1->Enabled());
        EXPECT_FALSE(m.NextBTN->Enabled()) << "Next waits for a click";
        // Discovery with faulty replies shows no message box.
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
    });
}

// ------------------------------------------------------------------------ settings paths

TEST_F(WizardEndToEnd, FourBayRunSendsEverySectionAndShowsTheRefusedOne)
{
    // A four-bay device with no RAID yet and FTP off, which refuses the RAID section and serves
    // its web page on port 8080.
    auto sim = StartSim({DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27",
                                    "\"raid_type\": \"N\", \"raid_size_kb\": 0, \"ftp\": 0, "
                                    "\"refuse_sections\": [\"RAID\"], \"http_port\": 8080")});
    ASSERT_NE(sim, nullptr);
    const std::string deviceIp = ns_.DeviceIp();
    // Each section's wait is long enough on the scaled clock for the simulator's answer to arrive
    // on a busy machine: a section without an answer in its wait reads "No reply".
    InChild(0.25, [deviceIp] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LogIn(m, "NAS4", "secret"));
        ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << ShownSummary();
        EXPECT_EQ(m.Host_Field->Text(), "NAS4") << "network page filled from the list";
        EXPECT_EQ(m.IP_Field->Text(), deviceIp);
        // An underlined side-bar entry marks a page the user has edited; filling the page from the
        // list is not such an edit.
        EXPECT_FALSE(m.PH_Text[3]->Underline()) << "filling the page is not an edit";
        EXPECT_FALSE(m.ReloadBTN->Enabled()) << "Back is disabled after the login";

        m.Host_Field->SetText("nas-four");
        EXPECT_TRUE(m.PH_Text[3]->Underline());
        m.NextBTN->Push();
        ASSERT_EQ(m.Title_Text->Text(), "Enable Service");
        EXPECT_FALSE(m.FTP_SVC_Check->Value()) << "shows the device's FTP state";
        // A press and release on the check box is the click that turns FTP on.
        m.FTP_SVC_Check_MouseDown(1, 1);
        m.FTP_SVC_Check_MouseUp(1, 1);
        m.NextBTN->Push();
        ASSERT_EQ(m.Title_Text->Text(), "RAID Setup");
        EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Back enabled from the service step on";
        // With raid_type "N" no mode is ruled out, so all four mode buttons are enabled.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE((*m.raid_mode_btn)(i).Enabled()) << "no RAID yet: every mode can be chosen";
        (*m.raid_mode_btn)(2).SetValue(true);
        EXPECT_TRUE(m.PH_Text[5]->Underline());
        m.NextBTN->Push();
        ASSERT_EQ(m.Title_Text->Text(), "Change Password");
        // On the last page Next reads "End" and starts the apply run.
        EXPECT_EQ(m.NextBTN->Caption(), "End");
        m.new_pass_field->SetText("n3w");
        m.cfm_pass_field1->SetText("n3w");
        m.NextBTN->Push();
        EXPECT_TRUE(m.PH_Text[6]->Underline());
        ASSERT_TRUE(Set_Window::Exists() && Set_Window::Get().Visible()) << "settings progress shown";
        EXPECT_EQ(Set_Window::Get().Title(), "Progress...");
        EXPECT_FALSE(m.NextBTN->Enabled());
        EXPECT_FALSE(m.ReloadBTN->Enabled());
        EXPECT_TRUE(m.EndBTN->Enabled());
        // A short turn of the event loop lets the apply thread start before OK and the wheel are
        // checked.
        RunLoopFor(50);
        EXPECT_FALSE(Set_Window::Get().Progress_OK->Enabled()) << "OK waits for the thread";
        EXPECT_TRUE(Set_Window::Get().Set_PGW->Visible()) << "the wheel turns while the steps run";
        // The thread is waited on for up to 20 s; the rows are only final after it ends.
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 20000)) << "apply thread never ended";
        EXPECT_TRUE(Set_Window::Get().Progress_OK->Enabled());
        // The device refuses RAID, so only that row reads "Failed" in red; the other three
        // sections are applied.
        ExpectRows(Set_Window::Get(), {{"Net_check", "OK", kGreen},
                                       {"Svc_check", "OK", kGreen},
                                       {"RAID_check", "Failed", kRed},
                                       {"PW_check", "OK", kGreen}});
        // Four sections with a request row and a reply row each gives at least 8 log rows.
        EXPECT_GE(Set_Window::Get().LB1->ListCount(), 8) << "a request row and a reply row per section";
        for (int r = 0; r < Set_Window::Get().LB1->ListCount(); ++r)
            EXPECT_EQ(Set_Window::Get().LB1->Cell(r, 0).find("n3w"), std::string::npos) << "no password in clear";
        // OK closes the progress and moves the wizard to its "Complete" page, where only End stays
        // usable.
        Set_Window::Get().Progress_OK->Push();
        EXPECT_EQ(m.Title_Text->Text(), "Complete");
        EXPECT_FALSE(m.NextBTN->Visible());
        EXPECT_FALSE(m.ReloadBTN->Visible());
        EXPECT_TRUE(m.EndBTN->Enabled());

        // The dialog record is cleared so the URL counted below is the one the browser button
        // opened.
        fw::DialogTestHook::Clear();
        m.Browser_BTN->Push();
        const auto urls = Shown(fw::ShownDialog::Url);
        ASSERT_EQ(urls.size(), 1u) << ShownSummary();
        // The address is the device's IP as listed and the port its reported http_port, 8080.
        EXPECT_EQ(urls[0].text, "http://" + deviceIp + ":8080") << "host as reported, device's http port";

        // Setting up another device starts a fresh discovery with the standard side bar.
        m.Setup_other_BTN->Push();
        // "Setup other" resets the phase, the shared target's bay count, the list, the discovery
        // timer period and the edit marks.
        EXPECT_EQ(m.current_phase, 0);
        EXPECT_EQ(pp::current_target.bay_count, 0);
        EXPECT_EQ(m.ListBox1->ListCount(), 0);
        EXPECT_EQ(m.Timer1->Period(), 4000);
        EXPECT_FALSE(m.PH_Text[3]->Underline()) << "change marks cleared";
        // Side-bar entry 4, hidden for five-bay models, is visible again for the new run.
        EXPECT_TRUE(m.PH_Ball[4]->Visible());
        // Back re-enabled is taken as the end of the new discovery; the single device must answer
        // it again.
        ASSERT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 10000));
        EXPECT_EQ(m.ListBox1->ListCount(), 1) << "the device answers the new discovery";
    });
    // Read after the child ends: every section must have reached the device and no request may
    // carry violations.
    const std::string log = sim->Log();
    for (const char *section : {"\"IP\"", "\"SERVER\"", "\"RAID\"", "\"SECURITY\""})
        EXPECT_NE(log.find(section), std::string::npos) << section << " never reached the device";
    EXPECT_EQ(log.find("\"violations\": [\""), std::string::npos) << "malformed request:\n" << log;
}

// From the network page, with what it holds now, through to the end of the run: the service and
// RAID pages as they are, the password unchanged, and the apply thread's end.
void ApplyFromTheNetworkPage(Main &m, const std::string &note = "")
{
    // For a four-bay device: two Next presses pass the service and RAID pages unchanged, and Next
    // on the password page with empty fields skips the password. Fatal assertions return only from
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    m.NextBTN->Push();
    ASSERT_EQ(m.Title_Text->Text(), "Enable Service") << note << ShownSummary();
    m.NextBTN->Push();
    m.NextBTN->Push();
    ASSERT_EQ(m.Title_Text->Text(), "Change Password");
    m.NextBTN->Push();
    // The result rows are read from Set_Window only after this wait, up to 30 s.
    ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 30000)) << "apply thread never ended";
}

// Hexadecimal text of bytes, as the simulator logs attribute values.
std::string HexText(const std::string &bytes)
{
    // Each byte becomes two lowercase hex digits; `unsigned char` keeps bytes above 0x7F from
    // sign-extending, so 0xFF gives "ff".
    std::string out;
    char two[3];
    for (const unsigned char c : bytes) {
        // A size of 3 holds the two digits and the terminating null.
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The simulator's log lines of configuration requests for one section.
std::vector<std::string> SectionRequestLines(const DeviceSim &sim, const std::string &section)
{
    // Lines that are request events and name the section; tests count them to see how often a
    // section went out.
    return sim.LogLines({"\"event\": \"request\"", "\"section\": \"" + section + "\""});
}

std::string AttrInLog(unsigned id, const std::string &bytes)
{
    // The id is written as "0x" plus four uppercase hex digits, six characters plus the null in 8
    // bytes: 0x0201 gives "0x0201", paired with the value's hex as the simulator logs it.
    char name[8];
    std::snprintf(name, sizeof name, "0x%04X", id);
    return "[\"" + std::string{name} + "\", \"" + HexText(bytes) + "\"]";
}

// The typos of a user who meant the device's own address: a number over 255 and a letter O for a
// zero. Each is named on the network page; only what was finally typed right reaches the device.
TEST_F(WizardEndToEnd, ATypoInAnAddressNeverReachesTheDevice)
{
    // The device's gateway is given explicitly so the network page holds a valid gateway and only
    // the two typed fields are wrong.
    auto sim = StartSim({DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27", "\"gateway\": \"10.0.0.1\"")});
    ASSERT_NE(sim, nullptr);
    const std::string deviceIp = ns_.DeviceIp();
    InChild(0.1, [deviceIp] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LogIn(m, "NAS4", "secret"));
        ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << ShownSummary();
        // Both fields are wrong at once; each Next reports one of them, the IP address first, and
        // the page stays until both are right.
        m.IP_Field->SetText("10.77.0.300");
        m.MASK_field->SetText("255.255.255.O");
        const struct
        {
            fw::EditField *field;
            const char *box;
            std::string typedRight;
        } typos[] = {
            {m.IP_Field, "Invalid IP address: enter four numbers from 0 to 255 separated by dots.", deviceIp},
            {m.MASK_field, "Invalid netmask: enter a netmask such as 255.255.255.0.", "255.255.255.0"},
        };
        // Per typo: clear the dialog record, push Next, expect exactly one box with that text and
        // the same page, then type the right value.
        for (const auto &typo : typos) {
            fw::DialogTestHook::Clear();
            m.NextBTN->Push();
            EXPECT_EQ(Shown(fw::ShownDialog::Box).size(), 1u) << ShownSummary();
            EXPECT_TRUE(BoxShown(typo.box)) << ShownSummary();
            ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << "the page stays";
            typo.field->SetText(typo.typedRight);
        }
        ASSERT_NO_FATAL_FAILURE(ApplyFromTheNetworkPage(m));
        // Service and RAID rows are not listed, so they are not checked; the password was left
        // empty and reads "Skipped".
        ExpectRows(Set_Window::Get(), {{"Net_check", "OK", kGreen}, {"PW_check", "Skipped", kBlue}});
    });
    const std::string log = sim->Log();
    // Exactly one configuration request in all: the network one, and never an earlier one carrying
    // a typo.
    const std::vector<std::string> requests = sim->LogLines({"\"kind\": \"conf\"", "\"event\": \"request\""});
    ASSERT_EQ(requests.size(), 1u) << "only the network section, once:\n" << log;
    EXPECT_NE(requests[0].find(AttrInLog(0x0201, pp::str_to_ip(deviceIp))), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("[\"0x0401\", \"ffffff00\"]"), std::string::npos) << requests[0];
    EXPECT_EQ(log.find("0a4d002c"), std::string::npos) << "10.77.0.300 cut to 10.77.0.44 reached the device";
    EXPECT_EQ(log.find("\"violations\": [\""), std::string::npos) << "malformed request:\n" << log;
}

// ---- the device's own values on the network page -----------------------------------------------

// On a four-bay device the user changes only the host name and goes through to the end: the
// network section goes out with the device's own values, and the device applies it.
void ChangeOnlyTheHostName(const std::string &name, const std::string &dnsShown, const std::string &gwShown)
{
    // Runs inside the wizard child; the DNS field is compared with its line endings made "\n" so
    // the CR LF case can be written plainly.
    Main &m = OpenWizard();
    ASSERT_TRUE(LogIn(m, name, "secret"));
    ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << ShownSummary();
    EXPECT_EQ(fw::ReplaceLineEndings(m.DNS_Field->Text(), "\n"), dnsShown);
    EXPECT_EQ(m.GW_Field->Text(), gwShown);
    m.Host_Field->SetText("nas-renamed");
    ASSERT_NO_FATAL_FAILURE(ApplyFromTheNetworkPage(m, "the device's own values pass\n"));
    ExpectRows(Set_Window::Get(), {{"Net_check", "OK", kGreen}, {"PW_check", "Skipped", kBlue}});
    // The device's own values raise no box at all.
    EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
}

TEST_F(WizardEndToEnd, TheDevicesOwnValuesPassWhenOnlyTheHostNameChanges)
{
    const std::string deviceIp = ns_.DeviceIp();
    const std::string net = deviceIp.substr(0, deviceIp.rfind('.') + 1);
    const std::string ownGateway = net + "1";
    // Per case: what the device reports, what the page must show, and what the network section
    // must send. A DNS list ending with CR LF is shown one per line and sent joined by CR LF with
    // no trailing one; no gateway shows an empty field and sends 0.0.0.0.
    const struct
    {
        const char *what;
        std::string device; // extra members of the simulated device
        std::string dnsShown, gwShown;
        std::string dnsSent, gwSent;
    } cases[] = {
        {"a DNS list that ends with CR LF",
         "\"gateway\": \"" + ownGateway + "\", \"dns\": \"" + net + "53\\r\\n" + net + "54\\r\\n\"",
         net + "53\n" + net + "54\n", ownGateway, net + "53\r\n" + net + "54", ownGateway},
        {"no gateway", "\"gateway\": null, \"dns\": [\"" + net + "53\"]", net + "53", "", net + "53", "0.0.0.0"},
    };
    // Each case gets its own simulator and wizard child; SCOPED_TRACE labels its failures.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = StartSim({DeviceJson("NASOWN", "02-1B-2C-3D-4E-66", "QD-27", c.device)});
        ASSERT_NE(sim, nullptr);
        InChild(0.25, [&c] { ChangeOnlyTheHostName("NASOWN", c.dnsShown, c.gwShown); });
        const std::string log = sim->Log();
        const std::vector<std::string> requests = SectionRequestLines(*sim, "IP");
        // ADD_FAILURE and continue rather than ASSERT, so the other case still runs.
        if (requests.size() != 1u) {
            ADD_FAILURE() << "one network section expected:\n" << log;
            continue;
        }
        const std::string &r = requests[0];
        EXPECT_NE(r.find("\"verdict\": \"applied\""), std::string::npos) << r;
        // The test pairs 0x0102 with the host name, 0x0201 with the address, 0x0301 with the
        // gateway, 0x0401 with the netmask and 0x0601 with the DNS text.
        EXPECT_NE(r.find(AttrInLog(0x0102, "nas-renamed")), std::string::npos) << r;
        EXPECT_NE(r.find(AttrInLog(0x0201, pp::str_to_ip(deviceIp))), std::string::npos) << r;
        EXPECT_NE(r.find(AttrInLog(0x0301, pp::str_to_ip(c.gwSent))), std::string::npos) << "gateway\n" << r;
        EXPECT_NE(r.find(AttrInLog(0x0401, pp::str_to_ip("255.255.255.0"))), std::string::npos) << r;
        // The DNS attribute holds the servers exactly as listed in dnsSent, with no trailing line
        // ending.
        EXPECT_NE(r.find(AttrInLog(0x0601, c.dnsSent)), std::string::npos) << "only the servers\n" << r;
        EXPECT_EQ(log.find("\"violations\": [\""), std::string::npos) << "malformed request:\n" << log;
    }
}

// Addresses that would cut the device off are named on the network page and never sent: an
// address that is no host of its subnet, a netmask that leaves no room, a gateway elsewhere.
TEST_F(WizardEndToEnd, AnAddressThatCutsTheDeviceOffNeverReachesIt)
{
    const std::string deviceIp = ns_.DeviceIp();
    const std::string net = deviceIp.substr(0, deviceIp.rfind('.') + 1);
    // The gateway is on the device's own subnet, so the page starts valid and each case below
    // breaks one field only.
    auto sim = StartSim({DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27", "\"gateway\": \"" + net + "1\"")});
    ASSERT_NE(sim, nullptr);
    InChild(0.25, [deviceIp, net] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LogIn(m, "NAS4", "secret"));
        ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << ShownSummary();
        // Each case types one bad value, expects its box and the same page, then puts the field's
        // earlier value back, so no two faults are ever on the page together.
        const struct
        {
            fw::EditField *field;
            std::string typed;
            const char *box;
        } cases[] = {
            {m.IP_Field, "0.0.0.0",
             "Invalid IP address: an address that starts with 0 or 127, or one from 224.0.0.0 up, cannot be the "
             "device's address."},
            {m.IP_Field, net + "255",
             "Invalid IP address: this is the network or broadcast address of the subnet (the first or last address "
             "the netmask allows); enter an address between them."},
            {m.MASK_field, "0.0.0.0",
             "Invalid netmask: enter a netmask from 128.0.0.0 to 255.255.255.252, such as 255.255.255.0."},
            {m.MASK_field, "255.255.255.255",
             "Invalid netmask: enter a netmask from 128.0.0.0 to 255.255.255.252, such as 255.255.255.0."},
            {m.GW_Field, "10.99.0.1",
             "Invalid gateway IP: the gateway must be an address of the device's subnet (its IP address and "
             "netmask). Leave the field empty for no gateway."},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.typed);
            // The value from before the typing, restored once the box was seen.
            const std::string own = c.field->Text();
            c.field->SetText(c.typed);
            fw::DialogTestHook::Clear();
            m.NextBTN->Push();
            EXPECT_TRUE(BoxShown(c.box)) << ShownSummary();
            ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << "the page stays";
            c.field->SetText(own);
        }
        ASSERT_NO_FATAL_FAILURE(ApplyFromTheNetworkPage(m));
        ExpectRows(Set_Window::Get(), {{"Net_check", "OK", kGreen}});
    });
    const std::string log = sim->Log();
    const std::vector<std::string> requests = SectionRequestLines(*sim, "IP");
    // Once, with the device's own address, gateway and netmask: none of the rejected values was
    // sent.
    ASSERT_EQ(requests.size(), 1u) << "only the device's own values, once:\n" << log;
    EXPECT_NE(requests[0].find(AttrInLog(0x0201, pp::str_to_ip(deviceIp))), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find(AttrInLog(0x0301, pp::str_to_ip(net + "1"))), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find(AttrInLog(0x0401, pp::str_to_ip("255.255.255.0"))), std::string::npos) << requests[0];
}

TEST_F(WizardEndToEnd, FiveBayRunSkipsServiceAndRaid)
{
    auto sim = StartSim({DeviceJson("NAS5", "02-1B-2C-3D-4E-55", "LUMA-8X")});
    ASSERT_NE(sim, nullptr);
    // Each section's wait is long enough on the scaled clock for the simulator's answer to arrive
    // on a busy machine: a section without an answer in its wait reads "No reply".
    InChild(0.25, [] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LogIn(m, "NAS5", "secret"));
        ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << ShownSummary();
        // A five-bay model hides the service and RAID side-bar entries and moves the password and
        // last entries up to 224 and 290.
        EXPECT_FALSE(m.PH_Ball[4]->Visible() || m.PH_Text[5]->Visible()) << "service and RAID rows hidden";
        EXPECT_EQ(m.PH_Text[6]->Top(), 224);
        EXPECT_EQ(m.PH_Text[7]->Top(), 290);
        m.NextBTN->Push();
        // Next from the network page goes straight to the password page.
        ASSERT_EQ(m.Title_Text->Text(), "Change Password") << "service and RAID are skipped";
        // The test enables Back itself before pushing it, so this checks where Back leads, not
        // whether it is offered.
        m.ReloadBTN->SetEnabled(true);
        m.ReloadBTN->Push();
        ASSERT_EQ(m.Title_Text->Text(), "Network Configuration") << "Back from the password phase";
        m.NextBTN->Push();
        m.new_pass_field->SetText("pw5");
        m.cfm_pass_field1->SetText("pw5");
        m.NextBTN->Push();
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 20000)) << "apply thread never ended";
        EXPECT_TRUE(Set_Window::Get().Progress_OK->Enabled());
        Set_Window &sw = Set_Window::Get();
        // The network page was left as filled this time, so its row reads "Skipped"; the password
        // was set and reads "OK"; service and RAID rows stay hidden.
        ExpectRows(sw, {{"Net_check", "Skipped", kBlue},
                        {"PW_check", "OK", kGreen},
                        {"Svc_check", nullptr, 0},
                        {"RAID_check", nullptr, 0}});
        EXPECT_FALSE(sw.StaticText2->Visible());
        EXPECT_FALSE(sw.StaticText3->Visible());
        // With the middle rows hidden, the password row sits at 70.
        EXPECT_EQ(sw.StaticText4->Top(), 70) << "password row moves up to the service row";
        sw.Progress_OK->Push();
        EXPECT_EQ(m.Title_Text->Text(), "Complete");
    });
    const std::string log = sim->Log();
    // No SERVER section in the simulator's log for this model; the SECURITY one must be there.
    EXPECT_EQ(log.find("\"SERVER\""), std::string::npos) << "a five-bay model gets no service section";
    EXPECT_NE(log.find("\"SECURITY\""), std::string::npos);
}

// ----------------------------------------------------------------------- initialise path

struct InitOptions
{
    // Settings for the one-bay initialise path: whether the device starts initialised, the answer
    // to the erase question, the simulator's install outcome ("done", "silent", "started") and
    // whether the host name is edited.
    bool initialised = true; // true: reboot into initialisation mode first
    bool confirmErase = true;
    std::string install = "done";
    bool changeNetwork = true;
};

std::string OneBayDevice(const InitOptions &o, const std::string &extra = "")
{
    // Reboot, format and install each take 200 ms on the simulator; `extra` members are appended
    // after a comma.
    std::string e = std::string{"\"initialised\": "} + (o.initialised ? "true" : "false") + ", \"install\": \"" +
                    o.install + "\", \"reboot_ms\": 200, \"format_ms\": 200, \"install_ms\": 200";
    if (!extra.empty())
        e += ", " + extra;
    return DeviceJson("NAS1B", "02-1B-2C-3D-4E-11", "GLIM-1", e);
}

// Walks a one-bay device through login, initialise (erase confirmed), network and password,
// and waits for the firmware run to end. False when a step did not come.
bool RunToFirmware(Main &m, const InitOptions &o)
{
    if (!LogIn(m, "NAS1B", "secret"))
        return false;
    EXPECT_EQ(m.Title_Text->Text(), "Initializing/Configuring") << ShownSummary();
    EXPECT_TRUE(m.PH_Text[8]->Visible()) << "row 8 shown for a one-bay model";
    // The preselected choice follows the device's state (index 1 when initialised, 0 otherwise);
    // the test then picks index 0, the erase path, in both cases.
    EXPECT_EQ(m.Upgrade_radio_btn->SelectedIndex(), o.initialised ? 1 : 0) << "preselected from the device's state";
    (*m.Upgrade_radio_btn)(0).SetValue(true);
    // The answer is queued before Next so the erase question that Next raises gets it.
    fw::DialogTestHook::Answer(
        {o.confirmErase ? fw::MessageDialog::ActionPressed : fw::MessageDialog::CancelPressed, {}});
    m.NextBTN->Push();
    // After a cancel there is nothing further to walk; the caller checks where the wizard stopped.
    if (!o.confirmErase)
        return true;
    // Phase 2 is the network page, reached only once the reboot and format are done; the wait
    // allows up to 30 s.
    if (!WaitInLoop([&] { return m.current_phase == 2; }, 30000)) {
        ADD_FAILURE() << "format never finished; phase " << m.current_phase << "\n" << ShownSummary();
        return false;
    }
    if (o.changeNetwork)
        m.Host_Field->SetText("nas-one");
    // Next leaves the network page; one-bay models go straight to the password page, where Next
    // with empty fields starts the firmware run.
    m.NextBTN->Push();
    EXPECT_EQ(m.Title_Text->Text(), "Change Password") << "one-bay models skip service and RAID";
    m.NextBTN->Push();
    EXPECT_TRUE(FW_Window::Exists() && FW_Window::Get().Visible()) << "firmware progress window shown";
    // The result rows in FW_Window are only final once CFG_Thread ends; up to 120 s is allowed.
    const bool ended = WaitThreadEnd(*m.CFG_Thread, 120000);
    EXPECT_TRUE(ended) << "initialise thread never ended\n" << ShownSummary();
    EXPECT_TRUE(FW_Window::Get().Progress_OK->Enabled());
    return ended;
}

const fw::ShownDialog *FindDialog(const std::string &explanation)
{
    // The first recorded dialog of kind Dialog with this explanation, or nullptr when there is
    // none.
    for (const auto &s : fw::DialogTestHook::Shown())
        if (s.kind == fw::ShownDialog::Dialog && s.explanation == explanation)
            return &s;
    return nullptr;
}

TEST_F(WizardEndToEnd, OneBayInitialiseRunRebootsFormatsUploadsInstallsAndRestarts)
{
    // 300 * 1024 + 17 = 307217 bytes, so the size is no multiple of 1024.
    const std::string rom = MakeRom(300 * 1024 + 17);
    const std::string ftpRoot = dir_ + "/ftproot";
    const DeviceServers servers = StartDeviceServers(ftpRoot);
    ASSERT_TRUE(servers.ftp && servers.http);
    auto sim = StartSim({OneBayDevice({})});
    ASSERT_NE(sim, nullptr);

    const std::string dir = dir_;
    // Each section's wait is long enough on the scaled clock for the simulator's answer to arrive
    // on a busy machine: a section without an answer in its wait reads "No reply".
    InChild(0.15, [dir] {
        // The wizard looks for upgrade.rom in its program folder; pointing that folder at the
        // test's temporary folder makes it find the image MakeRom wrote.
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_TRUE(RunToFirmware(m, {}));
        // With default options the device starts initialised, and after the reboot the erase is
        // asked as "Are you sure to proceed?".
        const fw::ShownDialog *erase = FindDialog("Are you sure to proceed?");
        ASSERT_NE(erase, nullptr) << "erase confirmation after the reboot\n" << ShownSummary();
        EXPECT_EQ(erase->text, "This operation will erase all data on your HDD in NAS.");
        EXPECT_EQ(erase->actionCaption, "Confirm");
        EXPECT_TRUE(BoxShown("Please make sure the IP address of NAS will be reachable from your MAC"))
            << ShownSummary();
        FW_Window &fwin = FW_Window::Get();
        ExpectRows(fwin, {{"Net_check", "OK", kGreen},
                          {"PW_check", "Skipped", kBlue},
                          {"Seg_chk", "OK", kGreen},
                          {"UP_chk", "OK", kGreen},
                          {"Install_chk", "OK", kGreen},
                          {"Restart_chk", "OK", kGreen}});
        EXPECT_FALSE(fwin.Set_PGW->Visible());
        // The Configure choice is enabled again once the run ends.
        EXPECT_TRUE((*m.Upgrade_radio_btn)(1).Enabled()) << "Configure enabled again at the end";
        fwin.Progress_OK->Push();
        EXPECT_EQ(m.Title_Text->Text(), "Complete");
        // The reachability notice is the only box a good run shows.
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).size() == 1) << "no error box on a good run\n" << ShownSummary();
    });
    // The FTP server stores the upload under mnt/tmp in its root; size and bytes must both match
    // the random image.
    const std::string stored = testsupport::ReadFile(ftpRoot + "/mnt/tmp/upgrade.rom");
    EXPECT_EQ(stored.size(), rom.size()) << "size of the file on the device";
    EXPECT_TRUE(stored == rom) << "the device holds upgrade.rom byte for byte";
    EXPECT_NE(sim->Log().find("install done"), std::string::npos) << sim->Log();
}

TEST_F(WizardEndToEnd, EraseOnAnUninitialisedDeviceIsAskedFirstAndCanBeCancelled)
{
    InitOptions o;
    o.initialised = false;
    o.confirmErase = false;
    auto sim = StartSim({OneBayDevice(o)});
    ASSERT_NE(sim, nullptr);
    MakeRom(4096);
    const std::string dir = dir_;
    // Capturing `o` and `dir` by value gives the child its own copies.
    InChild(0.05, [o, dir] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_TRUE(RunToFirmware(m, o));
        EXPECT_TRUE(m.PH_Text[9]->Visible()) << "row 9 while the device is not initialised";
        const fw::ShownDialog *erase = FindDialog("Do you want to proceed?");
        ASSERT_NE(erase, nullptr) << ShownSummary();
        EXPECT_EQ(erase->text, "This operation will erase all data on your HDD in NAS.");
        // The uninitialised device is asked with a different explanation and a caution icon.
        EXPECT_EQ(erase->icon, fw::MessageDialog::GraphicCaution);
        EXPECT_EQ(Shown(fw::ShownDialog::BeepSound).size(), 2u) << "two beeps before the question";
        // Phase 7 is the choice page; after the cancel Next is usable again and Back is not.
        EXPECT_EQ(m.current_phase, 7) << "cancel keeps the choice page";
        EXPECT_TRUE((*m.Upgrade_radio_btn)(1).Enabled());
        EXPECT_TRUE(m.NextBTN->Enabled());
        EXPECT_FALSE(m.ReloadBTN->Enabled());
    });
    // No "phase": 1 entry in the simulator's log: nothing was formatted after the cancel.
    EXPECT_EQ(sim->Log().find("\"phase\": 1"), std::string::npos) << "no format request after cancel";
}

struct FailureCase
{
    // One firmware failure: its name, the HTTP status, whether upgrade.rom exists, the FTP
    // server's password, the install outcome, the clock scale and the rows to expect.
    const char *what;
    int httpStatus;
    bool rom;
    const char *ftpPassword;
    const char *install;
    double scale;
    std::vector<Row> rows;
    const char *box; // start of a message box that must have been shown, or nullptr
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.what;
}

// The end-to-end fixture run once per FailureCase.
class WizardFirmwareFailures : public WizardEndToEnd, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(WizardFirmwareFailures, StopAtTheFirstFailedStep)
{
    const FailureCase &c = GetParam();
    if (c.rom)
        MakeRom(4096);
    // The FTP server gets the case's password, which can differ from the device login "secret" the
    // wizard uses.
    const DeviceServers servers = StartDeviceServers(dir_ + "/ftproot", c.ftpPassword, c.httpStatus);
    ASSERT_TRUE(servers.ftp && servers.http);
    InitOptions o;
    o.initialised = false;
    o.install = c.install;
    o.changeNetwork = false;
    auto sim = StartSim({OneBayDevice(o)});
    ASSERT_NE(sim, nullptr);

    const std::string dir = dir_;
    InChild(c.scale, [dir, c, o] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_TRUE(RunToFirmware(m, o));
        ExpectRows(FW_Window::Get(), c.rows);
        if (c.box) {
            bool seen = false;
            for (const auto &b : Shown(fw::ShownDialog::Box))
                seen = seen || b.text.rfind(c.box, 0) == 0;
            EXPECT_TRUE(seen) << "expected a box starting with \"" << c.box << "\"\n" << ShownSummary();
        }
        EXPECT_TRUE(FW_Window::Get().Progress_OK->Enabled());
    });
}

// Four cases, each named by `what`. Each names the step that fails and expects every step after it
// to read "-" in black or stay hidden.
INSTANTIATE_TEST_SUITE_P(
    Steps, WizardFirmwareFailures,
    ::testing::Values(
        FailureCase{"http404",
                    404,
                    true,
                    "secret",
                    "done",
                    0.05,
                    {{"Net_check", "Skipped", kBlue},
                     {"Seg_chk", "Failed", kRed},
                     {"UP_chk", "-", kBlack},
                     {"Install_chk", "-", kBlack},
                     {"Restart_chk", nullptr, 0}},
                    "The device's web page at http://"},
        FailureCase{"wrongftppassword",
                    200,
                    true,
                    "not-the-login",
                    "done",
                    0.05,
                    {{"Seg_chk", "OK", kGreen}, {"UP_chk", "Failed", kRed}, {"Install_chk", "-", kBlack}},
                    "FTP error: "},
        FailureCase{"installsilent",
                    200,
                    true,
                    "secret",
                    "silent",
                    0.05,
                    {{"UP_chk", "OK", kGreen}, {"Install_chk", "Failed", kRed}, {"Restart_chk", nullptr, 0}},
                    "Operation timeout!"},
        FailureCase{
            "installneverends",
            200,
            true,
            "secret",
            "started",
            0.02,
            {{"UP_chk", "OK", kGreen}, {"Install_chk", "No reply", pp::kColorNoReply}, {"Restart_chk", nullptr, 0}},
            nullptr}),
    [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string{i.param.what}; });

} // namespace

namespace {

// A firmware upload over a slow but steady link (about 400 kB/s, large send buffers on the
// computer side) runs to its end and the install request follows: the inactivity time-out
// counts only while nothing moves.
TEST_F(WizardEndToEnd, FirmwareUploadOverASlowLinkIsNotCutOff)
{
    // A token bucket of 3200 kbit/s on the computer side is 400 kB/s, the slow link the comment
    // above describes.
    auto r = ns_.RunInComputer({"tc", "qdisc", "add", "dev", ns_.ComputerIf(), "root", "tbf", "rate", "3200kbit",
                                "burst", "32kbit", "latency", "400ms"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Large TCP send buffers let much of the upload sit queued while the link drains slowly.
    r = ns_.RunInComputer({"sysctl", "-w", "net.ipv4.tcp_wmem=4096 16777216 33554432"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // 2u << 20 = 2097152 bytes; at 400 kB/s that takes about 5.2 s.
    const std::string rom = MakeRom(2u << 20);
    const std::string ftpRoot = dir_ + "/ftproot";
    const DeviceServers servers = StartDeviceServers(ftpRoot);
    ASSERT_TRUE(servers.ftp && servers.http);
    InitOptions o;
    o.initialised = false;
    o.changeNetwork = false;
    auto sim = StartSim({OneBayDevice(o)});
    ASSERT_NE(sim, nullptr);

    const std::string dir = dir_;
    // On the scaled clock the inactivity time-out is half a second: far shorter than the upload.
    InChild(0.05, [dir, o] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        // The FTP client's time-out is set to the harness's inactivity period, far shorter than
        // the whole upload, so the run passes only if the time-out restarts while data moves.
        m.FTP1->Timeout->SetPeriod(kFtpInactivityMs);
        ASSERT_TRUE(RunToFirmware(m, o));
        ExpectRows(FW_Window::Get(), {{"UP_chk", "OK", kGreen}, {"Install_chk", "OK", kGreen}});
        // No box may name an FTP error.
        for (const auto &b : Shown(fw::ShownDialog::Box))
            EXPECT_EQ(b.text.find("FTP error"), std::string::npos) << ShownSummary();
    });
    const std::string stored = testsupport::ReadFile(ftpRoot + "/mnt/tmp/upgrade.rom");
    EXPECT_EQ(stored.size(), rom.size());
    EXPECT_TRUE(stored == rom) << "the device holds upgrade.rom byte for byte";
    EXPECT_NE(sim->Log().find("install done"), std::string::npos) << sim->Log();
}

// The firmware file is looked at again before the upload: one that went away or was emptied after
// the choice page (and so after the format) fails the upload with its box, and nothing is
// installed.
TEST_F(WizardEndToEnd, AFirmwareFileGoneOrEmptiedBeforeTheUploadFailsIt)
{
    const struct
    {
        const char *what;
        bool remove; // else emptied
        const char *box;
    } cases[] = {
        {"gone", true, "ROM file not found"},
        {"emptied", false, "ROM file is empty: upgrade.rom beside the program holds no firmware."},
    };
    // The servers are started once and used by both cases; each case writes a fresh image and
    // starts its own simulator.
    const DeviceServers servers = StartDeviceServers(dir_ + "/ftproot");
    ASSERT_TRUE(servers.ftp && servers.http);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MakeRom(4096);
        InitOptions o;
        o.initialised = false;
        auto sim = StartSim({OneBayDevice(o)});
        ASSERT_NE(sim, nullptr);
        const std::string dir = dir_;
        InChild(0.05, [dir, &c] {
            fw::SetProgramFolderForTesting(dir);
            Main &m = OpenWizard();
            ASSERT_TRUE(LogIn(m, "NAS1B", "secret"));
            (*m.Upgrade_radio_btn)(0).SetValue(true);
            fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
            m.NextBTN->Push();
            // Phase 2 comes after the format, so the file is changed after the choice page and
            // before the upload.
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 30000)) << ShownSummary();
            if (c.remove)
                std::filesystem::remove(dir + "/upgrade.rom");
            else
                std::ofstream{dir + "/upgrade.rom", std::ios::trunc};
            // The first Next leaves the network page, the second starts the run from the password
            // page.
            m.NextBTN->Push();
            m.NextBTN->Push();
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "initialise thread never ended";
            ExpectRows(FW_Window::Get(),
                       {{"Seg_chk", "OK", kGreen}, {"UP_chk", "Failed", kRed}, {"Install_chk", "-", kBlack}});
            EXPECT_TRUE(BoxShown(c.box)) << ShownSummary();
        });
        // No upgrade entry with "phase": 2 in the simulator's log: the install never started.
        EXPECT_TRUE(sim->LogLines({"\"kind\": \"upgrade\"", "\"phase\": 2"}).empty()) << "nothing installed:\n"
                                                                                      << sim->Log();
    }
}

// "Final restart" reads "OK" only when the device answers again after the count. One that stops
// answering after it reported the install done is not reported restarted: its row reads as every
// row without an answer does.
TEST_F(WizardEndToEnd, ADeviceSilentAfterItsInstallIsNotReportedRestarted)
{
    MakeRom(4096);
    const DeviceServers servers = StartDeviceServers(dir_ + "/ftproot");
    ASSERT_TRUE(servers.ftp && servers.http);
    InitOptions o;
    o.initialised = false;
    o.changeNetwork = false;
    // The simulator stops answering once it has logged "install done".
    auto sim = StartSim({OneBayDevice(o, "\"silent_after\": \"install done\"")});
    ASSERT_NE(sim, nullptr);
    const std::string dir = dir_;
    InChild(0.05, [dir, o] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_TRUE(RunToFirmware(m, o));
        // The restart row reads "No reply" in the no-reply colour, as any step without an answer
        // does.
        ExpectRows(FW_Window::Get(), {{"Install_chk", "OK", kGreen}, {"Restart_chk", "No reply", pp::kColorNoReply}});
    });
    // A "suppressed" discover entry shows that the wizard asked after the restart and the device
    // held its reply back.
    EXPECT_FALSE(sim->LogLines({"\"event\": \"suppressed\"", "\"kind\": \"discover\""}).empty())
        << "the device was asked after its restart and did not answer:\n"
        << sim->Log();
}

} // namespace
