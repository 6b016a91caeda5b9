// The initialise path of a one-bay device through the wizard's windows, against the simulated
// device in our network namespaces: the firmware file is looked at before anything reaches the
// device, and every way the reboot, erase or format can end leaves the user a way on: try again,
// or back to the device list. So does every way the firmware upload can be refused by the
// device's FTP server (a real one in the device namespace).
#include "wizard_harness.h"

#include "files.h"
#include "ports.h"

#include "FW_Window.h"
#include "Main.h"

#include "PacketProcess.h"

#include "fw/application.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

namespace pp = PacketProcess;
using namespace wizardtest;
using wizard::FW_Window;
using wizard::Main;

namespace {

using WizardInitialise = WizardSuite;

const std::string kMac = "02-00-00-00-00-51";

// A one-bay device that restarts and formats quickly, with these extra JSON members.
std::string OneBay(bool initialised, const std::string &extra = "")
{
    std::string e = std::string{"\"initialised\": "} + (initialised ? "true" : "false") +
                    ", \"reboot_ms\": 100, \"format_ms\": 100";
    if (!extra.empty())
        e += ", " + extra;
    return DeviceJson("ONE", kMac, "GLIM-1", e);
}

std::unique_ptr<DeviceSim> StartSim(const testsupport::NetnsPair &ns, const std::string &device)
{
    std::string why;
    auto sim = DeviceSim::Start(ns, {device}, &why);
    EXPECT_NE(sim, nullptr) << why;
    return sim;
}

// The simulator's initialise/upgrade requests of one phase (0 reboot, 1 format, 2 install, 3 ack).
std::size_t UpgradeRequests(const DeviceSim &sim, int phase)
{
    return sim.LogLines({"\"event\": \"request\"", "\"kind\": \"upgrade\"", "\"phase\": " + std::to_string(phase)})
        .size();
}

bool BoxStarting(const std::string &start)
{
    for (const auto &b : Shown(fw::ShownDialog::Box))
        if (b.text.rfind(start, 0) == 0)
            return true;
    return false;
}

// Logs in to the one listed device and chooses "Initialize new system" on the choice page.
void LogInAndChooseInitialise(Main &m)
{
    ASSERT_EQ(m.ListBox1->ListCount(), 1) << "the device is listed";
    m.ListBox1->ClickCell(0, 1);
    m.NextBTN->Push();
    m.Pass_Field->SetText("secret");
    m.NextBTN->Push();
    ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 7; }, 10000)) << "no choice page: " << ShownSummary();
    (*m.Upgrade_radio_btn)(0).SetValue(true);
    fw::DialogTestHook::Clear();
}

// The firmware file beside the program: none, empty, a folder of that name, or some bytes.
enum class Rom { Missing, Empty, Folder, Good };

void PutRom(const std::string &dir, Rom rom)
{
    const std::string path = dir + "/upgrade.rom";
    std::filesystem::remove_all(path);
    if (rom == Rom::Folder)
        std::filesystem::create_directory(path);
    else if (rom != Rom::Missing)
        std::ofstream{path, std::ios::binary} << (rom == Rom::Good ? std::string(4096, 'f') : std::string{});
}

// Without a firmware file to upload, Next on the choice page says so and sends nothing: neither
// the reboot request nor the format request (the device would be left erased, without
// firmware). Once the file is there, Next goes on as always.
TEST_F(WizardInitialise, NoUsableFirmwareFileMeansNothingReachesTheDevice)
{
    const struct
    {
        const char *what;
        Rom rom;
        bool initialised; // true: Next would reboot it; false: Next would format it at once
        const char *box;
    } cases[] = {
        {"missing, device to be rebooted", Rom::Missing, true, "ROM file not found"},
        {"missing, device waiting to be formatted", Rom::Missing, false, "ROM file not found"},
        {"empty", Rom::Empty, true, "ROM file is empty: upgrade.rom beside the program holds no firmware."},
        {"a folder", Rom::Folder, false,
         "ROM file cannot be read: upgrade.rom beside the program is not a file this program may read."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir tmp{"wizard-rom"};
        const std::string &dir = tmp.path();
        PutRom(dir, c.rom);
        auto sim = StartSim(*ns_, OneBay(c.initialised));
        ASSERT_NE(sim, nullptr);
        const DeviceSim &device = *sim;
        InChild(1.0, [&c, &device, dir] {
            fw::SetProgramFolderForTesting(dir);
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
            m.NextBTN->Push();
            EXPECT_TRUE(BoxShown(c.box)) << ShownSummary();
            EXPECT_TRUE(Shown(fw::ShownDialog::Dialog).empty()) << "no erase question: " << ShownSummary();
            EXPECT_EQ(m.current_phase, 7);
            EXPECT_TRUE(m.NextBTN->Enabled()) << "Next can be pressed again once the file is there";
            EXPECT_NE(pp::waitfor, pp::kUpgradeReply) << "no initialise reply awaited";

            PutRom(dir, Rom::Good);
            fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
            m.NextBTN->Push();
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 20000))
                << "never formatted: " << ShownSummary();
            // The device has had every request of this run: the first Next's would have come first.
            EXPECT_EQ(UpgradeRequests(device, 0), c.initialised ? 1u : 0u) << device.Log();
            EXPECT_EQ(UpgradeRequests(device, 1), 1u) << device.Log();
        });
    }
}

// Every way the initialise exchange can end short of a format leaves the choice page with a way
// on: no time-out follows a box that already told the end, Back leads to a login page whose Back
// and Next can be pressed, and from there to the device list, where Rescan finds the device.
TEST_F(WizardInitialise, EveryEndShortOfAFormatLeadsBackToTheDeviceList)
{
    const struct
    {
        const char *what;
        std::string extra;
        double scale;         // the time-outs end within seconds on the scaled clock
        int eraseAnswer;      // the answer to the erase question, when it is asked
        const char *box;      // start of the box that tells the end; nullptr: none
        bool nextOnTheChoice; // Next tries again from the choice page
    } cases[] = {
        {"reboot refused", "\"refuse_phases\": [0]", 0.5, fw::MessageDialog::ActionPressed, "Authentication failed",
         true},
        {"reboot unanswered", "\"faults\": {\"upgrade\": {\"silent\": true}}", 0.1, fw::MessageDialog::ActionPressed,
         "Operation timeout!", false},
        {"never back from the reboot", "\"hold_until\": {\"back\": \"never\"}", 0.1, fw::MessageDialog::ActionPressed,
         "Operation timeout!", false},
        {"unknown init status", "\"reboot_status\": 5", 0.5, fw::MessageDialog::ActionPressed,
         "Init status response error, value=5", true},
        {"erase cancelled after the reboot", "", 0.5, fw::MessageDialog::CancelPressed, nullptr, true},
        {"format refused", "\"refuse_phases\": [1]", 0.5, fw::MessageDialog::ActionPressed, "Authentication failed",
         true},
        {"format failed", "\"format_status\": 1", 0.5, fw::MessageDialog::ActionPressed,
         "HDD format failed (status 1). Press Next to format again, or Back to log in again or choose another "
         "device.",
         true},
    };
    const FirmwareFolder firmware;
    const std::string &dir = firmware.path();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto sim = StartSim(*ns_, OneBay(true, c.extra));
        ASSERT_NE(sim, nullptr);
        InChild(c.scale, [&c, dir] {
            fw::SetProgramFolderForTesting(dir);
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
            fw::DialogTestHook::Answer({c.eraseAnswer, {}});
            m.NextBTN->Push();
            ASSERT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled() && (!c.box || BoxStarting(c.box)); }, 30000))
                << "the exchange never ended with Back open: " << ShownSummary();
            EXPECT_EQ(m.current_phase, 7);
            EXPECT_EQ(m.NextBTN->Enabled(), c.nextOnTheChoice);
            EXPECT_EQ(pp::waitfor, pp::kNothingAwaited) << "nothing more is awaited";
            if (c.nextOnTheChoice) {
                EXPECT_FALSE(m.Timer1->Enabled()) << "no time-out follows the end already told";
                EXPECT_FALSE(BoxShown("Operation timeout!")) << ShownSummary();
                EXPECT_TRUE((*m.Upgrade_radio_btn)(1).Enabled()) << "\"Configure system\" can be chosen";
            }

            m.ReloadBTN->Push();
            ASSERT_EQ(m.Title_Text->Text(), "Login System");
            EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Back on the login page";
            EXPECT_TRUE(m.NextBTN->Enabled()) << "Next on the login page logs in again";
            m.ReloadBTN->Push();
            ASSERT_EQ(m.current_phase, 0);
            ASSERT_TRUE(m.ReloadBTN->Enabled()) << "Rescan";
            m.ReloadBTN->Push();
            EXPECT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 20000)) << "the rescan never ended";
            EXPECT_EQ(m.ListBox1->ListCount(), 1) << "the device is listed again";
        });
    }
}

// A failed format is told; Next then formats again at once: the device waits in its
// initialisation mode, so no second reboot request goes out.
TEST_F(WizardInitialise, AFailedFormatIsToldAndNextFormatsAgain)
{
    const FirmwareFolder firmware;
    const std::string &dir = firmware.path();
    auto sim = StartSim(*ns_, OneBay(true, "\"format_status\": 1"));
    ASSERT_NE(sim, nullptr);
    DeviceSim &device = *sim;
    InChild(1.0, [&device, dir] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
        m.NextBTN->Push();
        ASSERT_TRUE(WaitInLoop([&] { return BoxStarting("HDD format failed (status 1)"); }, 20000))
            << "the failed format was not told: " << ShownSummary();
        EXPECT_EQ(m.current_phase, 7);
        EXPECT_TRUE(m.NextBTN->Enabled());

        device.Reconfigure({OneBay(true)}); // the next format succeeds
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
        m.NextBTN->Push();
        EXPECT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << "the erase is asked again: " << ShownSummary();
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 20000)) << "never formatted: " << ShownSummary();
        EXPECT_TRUE(BoxShown("Please make sure the IP address of NAS will be reachable from your MAC"));
    });
    EXPECT_EQ(UpgradeRequests(*sim, 0), 1u) << "one reboot:\n" << sim->Log();
    EXPECT_EQ(UpgradeRequests(*sim, 1), 2u) << "two formats:\n" << sim->Log();
}

// A device that answers the reboot request "already waiting in initialisation mode" (init status
// 2) is asked about and formatted, as one that reported itself not initialised at the login.
TEST_F(WizardInitialise, ADeviceAlreadyWaitingInInitialisationModeIsFormatted)
{
    const FirmwareFolder firmware;
    const std::string &dir = firmware.path();
    auto sim = StartSim(*ns_, OneBay(true, "\"reboot_status\": 2"));
    ASSERT_NE(sim, nullptr);
    InChild(1.0, [dir] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
        m.NextBTN->Push();
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 20000)) << "never formatted: " << ShownSummary();
        ASSERT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << ShownSummary();
        EXPECT_EQ(Shown(fw::ShownDialog::Dialog)[0].text, "This operation will erase all data on your HDD in NAS.");
    });
    EXPECT_EQ(UpgradeRequests(*sim, 3), 0u) << "no acknowledgement of a reboot that did not happen:\n" << sim->Log();
    EXPECT_EQ(UpgradeRequests(*sim, 1), 1u) << sim->Log();
}

// ------------------------------------------------------------------- the firmware upload refused

// A firmware file of random bytes beside the program, larger than a transfer's first chunks.
std::string PutLargeRom(const std::string &dir)
{
    std::string rom(1u << 20, '\0');
    std::mt19937 rng{7};
    for (auto &c : rom)
        c = static_cast<char>(rng());
    std::ofstream{dir + "/upgrade.rom", std::ios::binary} << rom;
    return rom;
}

// From the choice page of an uninitialised device: the erase confirmed, the format awaited, the
// network and password pages passed unchanged, and the firmware run started.
void InitialiseUpToTheFirmware(Main &m)
{
    fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
    m.NextBTN->Push();
    ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 30000)) << "never formatted: " << ShownSummary();
    m.NextBTN->Push();
    ASSERT_EQ(m.current_phase, 5);
    m.NextBTN->Push();
    ASSERT_TRUE(FW_Window::Exists() && FW_Window::Get().Visible()) << "the firmware progress window";
}

std::vector<std::string> FtpErrorBoxes()
{
    std::vector<std::string> texts;
    for (const auto &b : Shown(fw::ShownDialog::Box))
        if (b.text.rfind("FTP error", 0) == 0)
            texts.push_back(b.text);
    return texts;
}

// Each "FTP error" box is held open as a user reading it holds it: its loop runs until the
// firmware run has ended and the FTP connection has gone (the server closed its end after ours),
// and everything posted meanwhile has been handled.
void HoldFtpErrorBoxes(Main &m)
{
    fw::DialogTestHook::OnShown = [&m](const fw::ShownDialog &s) {
        if (s.kind != fw::ShownDialog::Box || s.text.rfind("FTP error", 0) != 0)
            return;
        EXPECT_TRUE(WaitInLoop(
            [&m] { return m.CFG_Thread->State() == fw::Thread::NotRunning && !testsupport::OpenConnectionTo(21); },
            30000))
            << "the firmware run or the FTP connection never ended while the box was open";
        testsupport::HandlePostedEvents();
    };
}

// A mouse click on a control, as the platform delivers it (none reaches a disabled one).
void Click(fw::Control &control)
{
    QWidget *w = control.Widget();
    const QPoint at{8, w->height() / 2};
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent e{type, QPointF{at}, w->mapToGlobal(QPointF{at}), Qt::LeftButton, held, Qt::NoModifier};
        QApplication::sendEvent(w, &e);
    }
}

void ExpectStatus(fw::StaticText &label, const char *text, fw::Color color, const char *row)
{
    EXPECT_TRUE(label.Visible()) << row;
    EXPECT_EQ(label.Text(), text) << row;
    EXPECT_EQ(label.TextColor(), color) << row;
}

// Every refusal of the device's FTP server ends the upload with its own words in one box, which
// may stay open while the run ends; the wizard stays up. OK then leads back to the choice page,
// which says that the device waits for its firmware; Next there uploads it again without another
// erase (once the server takes it), to the device as the erase left it: "Configure system" cannot
// be chosen meanwhile (its settings would go to a device without firmware, or its address would
// be one the device was never sent). Back leads to a login that erases first again.
TEST_F(WizardInitialise, EveryRefusedUploadIsToldAndTheChoicePageUploadsAgain)
{
    const struct
    {
        const char *what;
        std::string password; // the FTP server's password for "admin" (the login's is "secret")
        std::vector<std::string> options;
        bool smallDisk; // the server's /mnt/tmp is a 64 KiB disk
        const char *box;
        bool exact;           // the box reads box exactly; else it starts with it ...
        const char *contains; // ... and holds this
        bool retry;           // the server takes the next upload: Next uploads again
    } cases[] = {
        {"login refused",
         "not-the-login",
         {"--login-delay", "0"},
         false,
         "FTP error: 530 Authentication failed.",
         true,
         "",
         false},
        {"STOR refused", "secret", {"--perm", "elr"}, false, "FTP error: 550 Not enough privileges.", true, "", false},
        {"STOR refused over several lines",
         "secret",
         {"--stor-reply", "550-The share is read-only.", "--stor-reply", "550 Ask the administrator."},
         false,
         "FTP error: 550 The share is read-only.\nAsk the administrator.",
         true,
         "",
         false},
        {"452 during the transfer",
         "secret",
         {"--break-after", "65536", "--breaks", "1"},
         false,
         "FTP error: 452 Insufficient storage space.",
         true,
         "",
         true},
        {"disk full", "secret", {}, true, "FTP error: 426 ", false, "transfer aborted", false},
        {"connection dropped during the transfer",
         "secret",
         {"--drop-after", "65536", "--breaks", "1"},
         false,
         "FTP error: ",
         false,
         " 102 (",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const testsupport::TempDir tmp{"wizard-ftp-refusal"};
        const std::string &dir = tmp.path();
        const std::string rom = PutLargeRom(dir);
        const std::string ftpRoot = dir + "/ftproot";
        std::filesystem::create_directories(ftpRoot + "/mnt/tmp");
        std::optional<testsupport::SmallDisk> disk;
        if (c.smallDisk) {
            disk.emplace(ftpRoot + "/mnt/tmp", 64);
            ASSERT_TRUE(disk->Mounted()) << disk->Why();
        }
        const DeviceServers servers = StartDeviceServers(*ns_, ftpRoot, c.password, 200, c.options);
        ASSERT_TRUE(servers.ftp && servers.http);
        auto sim = StartSim(*ns_, OneBay(false, "\"install_ms\": 100"));
        ASSERT_NE(sim, nullptr);
        InChild(0.1, [&c, dir] {
            fw::SetProgramFolderForTesting(dir);
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
            HoldFtpErrorBoxes(m);
            ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m));
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the firmware run never ended";
            fw::DialogTestHook::OnShown = nullptr;

            const std::vector<std::string> boxes = FtpErrorBoxes();
            ASSERT_EQ(boxes.size(), 1u) << ShownSummary();
            if (c.exact) {
                EXPECT_EQ(boxes[0], c.box);
            } else {
                EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
                EXPECT_NE(boxes[0].find(c.contains), std::string::npos) << boxes[0];
            }
            EXPECT_NE(boxes[0].rfind("FTP error: Error: ", 0), 0u) << "one prefix: " << boxes[0];
            // The lines of a reply over several lines, one a line; no line end of the wire.
            EXPECT_EQ(boxes[0].find('\r'), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].back(), '\n') << boxes[0];
            FW_Window &w = FW_Window::Get();
            ExpectStatus(*w.UP_chk, "Failed", pp::kColorFailed, "upload");
            EXPECT_FALSE(w.Install_chk->Visible()) << "no install";
            EXPECT_FALSE(w.Restart_chk->Visible()) << "no restart";
            ASSERT_TRUE(w.Progress_OK->Enabled());

            w.Progress_OK->Push();
            EXPECT_EQ(m.current_phase, 7) << "back on the choice page";
            EXPECT_TRUE(m.FirmwareAwaited());
            EXPECT_EQ(m.StaticText10->Text(), Main::kFirmwareAwaitedNote) << "the page says what to do";
            EXPECT_TRUE(m.StaticText10->Visible());
            EXPECT_TRUE((*m.Upgrade_radio_btn)(0).Value()) << "\"Initialize new system\" stays chosen";
            EXPECT_TRUE(m.NextBTN->Enabled());
            EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Back";
            EXPECT_FALSE((*m.Upgrade_radio_btn)(1).Enabled()) << "\"Configure system\" waits for the firmware";
            EXPECT_TRUE(m.ConfigureNote->Visible()) << "and the page says why";
            EXPECT_EQ(m.ConfigureNote->Text(), Main::kConfigureLaterNote);
            Click((*m.Upgrade_radio_btn)(1));
            EXPECT_EQ(m.Upgrade_radio_btn->SelectedIndex(), 0) << "a click on \"Configure system\" chooses nothing";

            if (!c.retry) {
                // Back: a new login erases first again, and may configure instead.
                m.ReloadBTN->Push();
                EXPECT_EQ(m.current_phase, 1);
                EXPECT_FALSE(m.FirmwareAwaited());
                EXPECT_EQ(m.StaticText10->Text(), Main::kEraseWarning);
                EXPECT_TRUE((*m.Upgrade_radio_btn)(1).Enabled());
                EXPECT_FALSE(m.ConfigureNote->Visible());
                return;
            }
            fw::DialogTestHook::Clear();
            m.NextBTN->Push();
            EXPECT_TRUE(Shown(fw::ShownDialog::Dialog).empty()) << "no erase question: " << ShownSummary();
            ASSERT_TRUE(FW_Window::Exists() && FW_Window::Get().Visible()) << "the firmware progress window again";
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the second firmware run never ended";
            FW_Window &again = FW_Window::Get();
            ExpectStatus(*again.Net_check, "Skipped", pp::kColorSkipped, "network, as before");
            ExpectStatus(*again.UP_chk, "OK", pp::kColorOK, "upload");
            ExpectStatus(*again.Install_chk, "OK", pp::kColorOK, "install");
            ExpectStatus(*again.Restart_chk, "OK", pp::kColorOK, "restart");
            EXPECT_TRUE(FtpErrorBoxes().empty()) << ShownSummary();
            again.Progress_OK->Push();
            EXPECT_EQ(m.Title_Text->Text(), "Complete");
            EXPECT_FALSE(m.FirmwareAwaited());
            EXPECT_FALSE(m.InstallNote->Visible()) << "the install answered";
        });
        if (c.retry) {
            EXPECT_TRUE(testsupport::ReadFile(ftpRoot + "/mnt/tmp/upgrade.rom") == rom) << "the firmware arrived whole";
            EXPECT_EQ(UpgradeRequests(*sim, 1), 1u) << "one format only:\n" << sim->Log();
            EXPECT_EQ(UpgradeRequests(*sim, 2), 1u) << "one install:\n" << sim->Log();
        }
    }
}

// A device that reported its install as started and then nothing more within the install wait's
// bound may be installing still, or restarting: it is not asked to install again. The install row
// reads "No reply", OK leads to the Complete page, which says to wait for the device and then set
// it up with "Setup Other Device"; that note goes with the next device.
TEST_F(WizardInitialise, AnInstallSilentAfterItBeganIsNotAskedForAgain)
{
    const FirmwareFolder firmware;
    const std::string &dir = firmware.path();
    const DeviceServers servers = StartDeviceServers(*ns_, dir + "/ftproot");
    ASSERT_TRUE(servers.ftp && servers.http);
    auto sim = StartSim(*ns_, OneBay(false, "\"install\": \"started\""));
    ASSERT_NE(sim, nullptr);
    // The install wait's bound of ten minutes takes six seconds.
    InChild(0.01, [dir] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m));
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the firmware run never ended";
        FW_Window &w = FW_Window::Get();
        ExpectStatus(*w.UP_chk, "OK", pp::kColorOK, "upload");
        ExpectStatus(*w.Install_chk, "No reply", pp::kColorNoReply, "install");
        EXPECT_FALSE(w.Restart_chk->Visible()) << "no restart counted";
        EXPECT_FALSE(m.FirmwareAwaited()) << "the firmware is not uploaded again";
        EXPECT_TRUE(m.InstallUnanswered());

        w.Progress_OK->Push();
        EXPECT_EQ(m.Title_Text->Text(), "Complete") << "not the choice page";
        EXPECT_TRUE(m.InstallNote->Visible()) << "the page says what to do";
        EXPECT_EQ(m.InstallNote->Text(), Main::kInstallUnansweredNote);
        EXPECT_TRUE(m.Setup_other_BTN->Visible() && m.Setup_other_BTN->Enabled());

        m.Setup_other_BTN->Push();
        EXPECT_EQ(m.current_phase, 0);
        EXPECT_FALSE(m.InstallNote->Visible()) << "the note goes with the device it was about";
        EXPECT_FALSE(m.InstallUnanswered());
    });
    EXPECT_EQ(UpgradeRequests(*sim, 2), 1u) << "one install request:\n" << sim->Log();
}

// The upload's own inactivity time-out can end it while the user has the Exit question in front
// of them: its box waits until the question is answered.
TEST_F(WizardInitialise, AnUploadTimedOutDuringTheExitQuestionIsToldAfterIt)
{
    const FirmwareFolder firmware;
    const std::string &dir = firmware.path();
    const DeviceServers servers = StartDeviceServers(*ns_, dir + "/ftproot", "secret", 200, {"--silent"});
    ASSERT_TRUE(servers.ftp && servers.http);
    auto sim = StartSim(*ns_, OneBay(false));
    ASSERT_NE(sim, nullptr);
    InChild(0.1, [dir] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m));
        ASSERT_TRUE(WaitInLoop([&] { return m.FTP1->Busy(); }, 30000)) << "the upload never started";
        bool boxDuringQuestion = true;
        fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &s) {
            if (s.kind != fw::ShownDialog::Dialog)
                return;
            // The server never greets: the time-out ends the upload while the question is open.
            EXPECT_TRUE(WaitInLoop([&] { return !m.FTP_Success; }, 30000)) << "the upload never timed out";
            boxDuringQuestion = !FtpErrorBoxes().empty();
        };
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}}); // stay
        m.EndBTN->Push();
        fw::DialogTestHook::OnShown = nullptr;
        EXPECT_FALSE(boxDuringQuestion) << "a box over the Exit question: " << ShownSummary();
        ASSERT_TRUE(WaitInLoop([] { return !FtpErrorBoxes().empty(); }, 30000)) << ShownSummary();
        EXPECT_EQ(FtpErrorBoxes(), std::vector<std::string>{"FTP error: Connection Timeout"});
        EXPECT_FALSE(m.Closed());
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 30000));
        ExpectStatus(*FW_Window::Get().UP_chk, "Failed", pp::kColorFailed, "upload");
    });
}

} // namespace
