// The initialise path of a one-bay device through the wizard's windows, against the simulated
// device in our network namespaces: the firmware file is looked at before anything reaches the
// device, and every way the reboot, erase or format can end leaves the user a way on: try again,
// or back to the device list. So does every way the firmware upload can be refused by the
// device's FTP server (a real one in the device namespace).
#include "wizard_harness.h"

#include "files.h"
#include "ports.h"
#include "text_fit.h"

#include "FW_Window.h"
#include "Main.h"

#include "PacketProcess.h"

#include "fw/application.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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
        FirmwareBench bench;
        ASSERT_TRUE(bench.Start(*ns_, OneBay(c.initialised)));
        const std::string &dir = bench.dir;
        PutRom(dir, c.rom);
        const DeviceSim &device = *bench.sim;
        InChild(1.0, [&c, &device, &bench, dir] {
            bench.UseInChild();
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareBench bench;
        ASSERT_TRUE(bench.Start(*ns_, OneBay(true, c.extra)));
        InChild(c.scale, [&c, &bench] {
            bench.UseInChild();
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
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, OneBay(true, "\"format_status\": 1")));
    DeviceSim &device = *bench.sim;
    InChild(1.0, [&device, &bench] {
        bench.UseInChild();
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
    EXPECT_EQ(UpgradeRequests(device, 0), 1u) << "one reboot:\n" << device.Log();
    EXPECT_EQ(UpgradeRequests(device, 1), 2u) << "two formats:\n" << device.Log();
}

// A device that answers the reboot request "already waiting in initialisation mode" (init status
// 2) is asked about and formatted, as one that reported itself not initialised at the login.
TEST_F(WizardInitialise, ADeviceAlreadyWaitingInInitialisationModeIsFormatted)
{
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, OneBay(true, "\"reboot_status\": 2")));
    InChild(1.0, [&bench] {
        bench.UseInChild();
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
        m.NextBTN->Push();
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 20000)) << "never formatted: " << ShownSummary();
        ASSERT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << ShownSummary();
        EXPECT_EQ(Shown(fw::ShownDialog::Dialog)[0].text, "This operation will erase all data on your HDD in NAS.");
    });
    EXPECT_EQ(UpgradeRequests(*bench.sim, 3), 0u) << "no acknowledgement of a reboot that did not happen:\n"
                                                  << bench.sim->Log();
    EXPECT_EQ(UpgradeRequests(*bench.sim, 1), 1u) << bench.sim->Log();
}

// ------------------------------------------------------------------- the firmware upload refused

// From the choice page of an uninitialised device: the erase confirmed, the format awaited, the
// network page (passed unchanged unless onNetworkPage changes it) and the password page passed,
// and the firmware run started.
void InitialiseUpToTheFirmware(Main &m, const std::function<void()> &onNetworkPage = {})
{
    fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
    m.NextBTN->Push();
    ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 30000)) << "never formatted: " << ShownSummary();
    if (onNetworkPage)
        onNetworkPage();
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

constexpr fw::Color kBlack = 0x000000;

// The choice page's note after a firmware run that left the firmware short of the device. The
// page's Next button reads "End" then: the password page captioned it so, and the choice page
// leaves its caption as it is.
const std::string kAwaitedNote = "Firmware not installed. End uploads it again; the HDD is not erased again.";

void ExpectStatus(fw::StaticText &label, const std::string &text, fw::Color color, const std::string &row)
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
    // What leads on from the choice page afterwards.
    enum class Then {
        BackStartsOver,   // Back: a new login erases first again
        NextUploadsAgain, // the server takes the next upload: Next uploads again
    };
    const struct
    {
        const char *what{};
        FirmwareBench::Servers server{}; // its password for "admin" (the login's is "secret")
        std::string box{};               // the box reads this exactly; or, where it is empty, ...
        std::string startsWith{};        // ... the box starts with this ...
        std::string contains{};          // ... and holds this
        Then then{Then::BackStartsOver};
    } cases[] = {
        {.what = "login refused",
         .server = {.password = "not-the-login", .ftpOptions = {"--login-delay", "0"}},
         .box = "FTP error: 530 Authentication failed."},
        {.what = "STOR refused",
         .server = {.ftpOptions = {"--perm", "elr"}},
         .box = "FTP error: 550 Not enough privileges."},
        {.what = "STOR refused over several lines",
         .server = {.ftpOptions = {"--stor-reply", "550-The share is read-only.", "--stor-reply",
                                   "550 Ask the administrator."}},
         .box = "FTP error: 550 The share is read-only.\nAsk the administrator."},
        {.what = "452 during the transfer",
         .server = {.ftpOptions = {"--break-after", "65536", "--breaks", "1"}},
         .box = "FTP error: 452 Insufficient storage space.",
         .then = Then::NextUploadsAgain},
        {.what = "disk full",
         .server = {.smallDiskKiB = 64},
         .startsWith = "FTP error: 426 ",
         .contains = "transfer aborted"},
        {.what = "connection dropped during the transfer",
         .server = {.ftpOptions = {"--drop-after", "65536", "--breaks", "1"}},
         .startsWith = "FTP error: ",
         .contains = " 102 (",
         .then = Then::NextUploadsAgain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareBench bench;
        ASSERT_TRUE(bench.Start(*ns_, OneBay(false, "\"install_ms\": 100"), c.server));
        InChild(0.1, [&c, &bench] {
            bench.UseInChild();
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
            HoldFtpErrorBoxes(m);
            ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m));
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the firmware run never ended";
            fw::DialogTestHook::OnShown = nullptr;

            const std::vector<std::string> boxes = FtpErrorBoxes();
            ASSERT_EQ(boxes.size(), 1u) << ShownSummary();
            if (!c.box.empty()) {
                EXPECT_EQ(boxes[0], c.box);
            } else {
                EXPECT_EQ(boxes[0].rfind(c.startsWith, 0), 0u) << boxes[0];
                EXPECT_NE(boxes[0].find(c.contains), std::string::npos) << boxes[0];
            }
            EXPECT_NE(boxes[0].rfind("FTP error: Error: ", 0), 0u) << "one prefix: " << boxes[0];
            // The lines of a reply over several lines, one a line; no line end of the wire.
            EXPECT_EQ(boxes[0].find('\r'), std::string::npos) << boxes[0];
            EXPECT_NE(boxes[0].back(), '\n') << boxes[0];
            FW_Window &w = FW_Window::Get();
            ExpectStatus(*w.UP_chk, "Failed", pp::kColorFailed, "upload");
            ExpectStatus(*w.Install_chk, "-", kBlack, "no install");
            EXPECT_FALSE(w.Restart_chk->Visible()) << "no restart";
            ASSERT_TRUE(w.Progress_OK->Enabled());

            w.Progress_OK->Push();
            EXPECT_EQ(m.current_phase, 7) << "back on the choice page";
            EXPECT_TRUE(m.FirmwareAwaited());
            EXPECT_EQ(m.StaticText10->Text(), kAwaitedNote) << "the page says what to do";
            EXPECT_EQ(m.NextBTN->Caption(), "End") << "the note names the button as it reads";
            EXPECT_TRUE(m.StaticText10->Visible());
            EXPECT_TRUE((*m.Upgrade_radio_btn)(0).Value()) << "\"Initialize new system\" stays chosen";
            EXPECT_TRUE(m.NextBTN->Enabled());
            EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Back";
            EXPECT_FALSE((*m.Upgrade_radio_btn)(1).Enabled()) << "\"Configure system\" waits for the firmware";
            EXPECT_TRUE(m.ConfigureNote->Visible()) << "and the page says why";
            EXPECT_EQ(m.ConfigureNote->Text(), Main::kConfigureLaterNote);
            Click((*m.Upgrade_radio_btn)(1));
            EXPECT_EQ(m.Upgrade_radio_btn->SelectedIndex(), 0) << "a click on \"Configure system\" chooses nothing";

            if (c.then == Then::BackStartsOver) {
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
            EXPECT_TRUE(FtpErrorBoxes().empty()) << ShownSummary() << "\nthe FTP server's log:\n"
                                                 << bench.servers.ftp->Log();
            again.Progress_OK->Push();
            EXPECT_EQ(m.Title_Text->Text(), "Complete");
            EXPECT_FALSE(m.FirmwareAwaited());
            EXPECT_FALSE(m.InstallNote->Visible()) << "the install answered";
        });
        if (c.then == Then::NextUploadsAgain) {
            EXPECT_TRUE(bench.FirmwareArrived()) << "the firmware arrived whole";
            EXPECT_EQ(UpgradeRequests(*bench.sim, 1), 1u) << "one format only:\n" << bench.sim->Log();
            EXPECT_EQ(UpgradeRequests(*bench.sim, 2), 1u) << "one install:\n" << bench.sim->Log();
        }
    }
}

// A device that reported its install as started and then nothing more within the install wait's
// bound may be installing still, or restarting: it is not asked to install again. The install row
// reads "No reply", OK leads to the Complete page, which says to wait for the device and then set
// it up with "Setup Other Device"; that note goes with the next device.
TEST_F(WizardInitialise, AnInstallSilentAfterItBeganIsNotAskedForAgain)
{
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, OneBay(false, "\"install\": \"started\""), FirmwareBench::Servers{}));
    // The install wait's bound of ten minutes takes six seconds.
    InChild(0.01, [&bench] {
        bench.UseInChild();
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
    EXPECT_EQ(UpgradeRequests(*bench.sim, 2), 1u) << "one install request:\n" << bench.sim->Log();
}

// The upload's own inactivity time-out can end it while the user has the Exit question in front
// of them: its box waits until the question is answered.
TEST_F(WizardInitialise, AnUploadTimedOutDuringTheExitQuestionIsToldAfterIt)
{
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, OneBay(false), {.ftpOptions = {"--silent"}}));
    InChild(0.1, [&bench] {
        bench.UseInChild();
        Main &m = OpenWizard();
        m.FTP1->Timeout->SetPeriod(kFtpInactivityMs); // the program's own limit, one second here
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

// ------------------------------------------------------------- the address the firmware goes to

// The address the user types for the device on the network page; this computer's networks hold
// no such address, and the device side has it only once the simulated device takes it on.
const std::string kTyped = "10.77.0.50";

// The web check, the upload and the install go to the address the device has: where it was
// found when it refused the network section, where its answer says when it accepted it, and,
// when that is not known (no answer, or an answer without its address), where the device says it
// is when asked by its MAC. Without its answer nothing is uploaded, and a device that moved to an
// address this computer cannot reach is told as such.
TEST_F(WizardInitialise, TheFirmwareGoesToTheAddressTheDeviceHas)
{
    const std::string deviceIp = ns_->DeviceIp();
    const std::string takesAddress = "\"address_on\": \"" + ns_->DeviceIf() + "\"";
    enum class End { Installed, NotFound, WebCheckFailed };
    const struct
    {
        const char *what;
        std::string extra;
        bool goneAfterFormat; // the device answers nothing more once formatted
        const char *network;  // the network row
        fw::Color networkColor;
        std::string address; // where the firmware steps go ("" when the device was not found)
        End end;
        const char *box; // a box that tells the end, or part of it
    } cases[] = {
        {"network section refused", "\"refuse_sections\": [\"IP\"]", false, "Failed", pp::kColorFailed, deviceIp,
         End::Installed, nullptr},
        {"network section unanswered", "\"silent_sections\": [\"IP\"]", false, "No reply", pp::kColorNoReply, deviceIp,
         End::Installed, nullptr},
        {"network section accepted, the answer naming no address", "\"conf_without_address\": true, " + takesAddress,
         false, "OK", pp::kColorOK, kTyped, End::Installed, nullptr},
        {"network section accepted, the device at its new address", takesAddress, false, "OK", pp::kColorOK, kTyped,
         End::Installed, nullptr},
        {"network section unanswered, the device gone", "\"silent_sections\": [\"IP\"]", true, "No reply",
         pp::kColorNoReply, "", End::NotFound, "The device did not answer on the network (MAC 02-00-00-00-00-51)"},
        {"network section accepted, the new address out of reach", "", false, "OK", pp::kColorOK, kTyped,
         End::WebCheckFailed, "10.77.0.50 is on none of this computer's networks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The address the device took goes with the simulator; what a case left behind does not
        // reach the next.
        const DeviceAddressRemoved removed{*ns_, kTyped};
        FirmwareBench bench;
        ASSERT_TRUE(bench.Start(*ns_, OneBay(false, c.extra), FirmwareBench::Servers{}));
        DeviceSim &device = *bench.sim;
        const std::string gone = OneBay(
            false, c.extra + ", \"faults\": {\"discover\": {\"silent\": true}, \"upgrade\": {\"silent\": true}}");
        InChild(0.1, [&c, &device, &bench, gone] {
            bench.UseInChild();
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
            ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m, [&] {
                if (c.goneAfterFormat)
                    device.Reconfigure({gone});
                m.IP_Field->SetText(kTyped);
            }));
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 90000)) << "the firmware run never ended";
            FW_Window &w = FW_Window::Get();
            ExpectStatus(*w.Net_check, c.network, c.networkColor, "network");
            const std::string tip = c.address.empty() ? "No answer from 02-00-00-00-00-51" : c.address;
            EXPECT_EQ(w.CHK_IP_TEXT->HelpTag(), tip) << "the window tells where the steps went";
            switch (c.end) {
            case End::Installed:
                ExpectStatus(*w.Seg_chk, "OK", pp::kColorOK, "web check");
                ExpectStatus(*w.UP_chk, "OK", pp::kColorOK, "upload");
                ExpectStatus(*w.Install_chk, "OK", pp::kColorOK, "install");
                ExpectStatus(*w.Restart_chk, "OK", pp::kColorOK, "restart");
                EXPECT_EQ(m.FTP1->Address, c.address) << "the upload's address";
                EXPECT_EQ(pp::current_target.set_IP.str(), c.address) << "the device's web page is opened there";
                break;
            case End::NotFound:
                ExpectStatus(*w.Seg_chk, "Not found", pp::kColorFailed, "web check");
                ExpectStatus(*w.UP_chk, "-", kBlack, "upload");
                ExpectStatus(*w.Install_chk, "-", kBlack, "install");
                EXPECT_EQ(m.FTP1->Address, "") << "no upload to a guess";
                break;
            case End::WebCheckFailed:
                ExpectStatus(*w.Seg_chk, "Failed", pp::kColorFailed, "web check");
                ExpectStatus(*w.UP_chk, "-", kBlack, "upload");
                ExpectStatus(*w.Install_chk, "-", kBlack, "install");
                break;
            }
            if (c.box) {
                const std::vector<fw::ShownDialog> boxes = Shown(fw::ShownDialog::Box);
                EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const fw::ShownDialog &b) {
                    return b.text.find(c.box) != std::string::npos;
                })) << ShownSummary();
            }
            w.Progress_OK->Push();
            EXPECT_EQ(m.current_phase, c.end == End::Installed ? 6 : 7);
        });
        const bool installed = c.end == End::Installed;
        EXPECT_EQ(UpgradeRequests(device, 2), installed ? 1u : 0u) << device.Log();
        EXPECT_EQ(bench.FirmwareArrived(), installed) << "the firmware on the device";
        EXPECT_EQ(device.LogLines({"\"event\": \"request\"", "\"section\": \"IP\""}).size(), 1u) << device.Log();
    }
}

// The URLs the web-page buttons asked to open.
std::vector<std::string> OpenedURLs()
{
    std::vector<std::string> urls;
    for (const auto &u : Shown(fw::ShownDialog::Url))
        urls.push_back(u.text);
    return urls;
}

// The device accepts the network section only once its wait and as long again are over (while
// the password section's waits): its answer still counts. The firmware steps go to the address
// that answer confirmed, without asking for the device by its MAC (here it would not answer),
// and a run again from the choice page shows the row as the device answered it.
TEST_F(WizardInitialise, ANetworkSectionAcceptedAfterItsWaitCountsForTheFirmwareSteps)
{
    const std::string late = "\"address_on\": \"" + ns_->DeviceIf() +
                             "\", \"answer_at\": {\"IP\": [\"request SECURITY\", 0], "
                             "\"SECURITY\": [\"reply IP\", 0]}";
    const DeviceAddressRemoved removed{*ns_, kTyped}; // the address the device takes
    FirmwareBench bench;
    // The first upload breaks off; the next one arrives.
    ASSERT_TRUE(bench.Start(*ns_, OneBay(false, late), {.ftpOptions = {"--break-after", "65536", "--breaks", "1"}}));
    DeviceSim &device = *bench.sim;
    const std::string silent = OneBay(false, late + ", \"faults\": {\"discover\": {\"silent\": true}}");
    InChild(0.1, [&device, &bench, late, silent] {
        bench.UseInChild();
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m, [&] {
            device.Reconfigure({silent}); // the device answers no probe from now on
            m.IP_Field->SetText(kTyped);
            m.new_pass_field->SetText("n3w");
            m.cfm_pass_field1->SetText("n3w");
        }));
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 90000)) << "the firmware run never ended";
        FW_Window &w = FW_Window::Get();
        ExpectStatus(*w.Net_check, "OK", pp::kColorOK, "network");
        ExpectStatus(*w.PW_check, "OK", pp::kColorOK, "password");
        EXPECT_EQ(w.CHK_IP_TEXT->HelpTag(), kTyped) << "the address the late answer confirmed";
        ExpectStatus(*w.Seg_chk, "OK", pp::kColorOK, "web check");
        EXPECT_EQ(m.FTP1->Address, kTyped);
        ExpectStatus(*w.UP_chk, "Failed", pp::kColorFailed, "upload");

        device.Reconfigure({OneBay(false, late)}); // answering probes again
        w.Progress_OK->Push();
        ASSERT_EQ(m.current_phase, 7);
        ASSERT_TRUE(m.NextBTN->Enabled());
        m.NextBTN->Push();
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 90000)) << "the second firmware run never ended";
        FW_Window &again = FW_Window::Get();
        ExpectStatus(*again.Net_check, "OK", pp::kColorOK, "network, as the device answered it");
        ExpectStatus(*again.PW_check, "OK", pp::kColorOK, "password");
        ExpectStatus(*again.UP_chk, "OK", pp::kColorOK, "upload");
        ExpectStatus(*again.Install_chk, "OK", pp::kColorOK, "install");
        EXPECT_EQ(m.FTP1->Address, kTyped);
        again.Progress_OK->Push();
        ASSERT_EQ(m.current_phase, 6);
        fw::DialogTestHook::Clear();
        m.Browser_BTN->Push();
        EXPECT_EQ(OpenedURLs(), std::vector<std::string>{"http://" + kTyped});
    });
    EXPECT_EQ(UpgradeRequests(device, 2), 1u) << device.Log();
    EXPECT_TRUE(bench.FirmwareArrived()) << "the firmware on the device";
}

// A device found by its MAC at another address than the one it was listed at (switched off and
// on, or moved, before the firmware steps ran again) has its web page opened there: "Start Browser"
// on the Complete page goes where the firmware went, not where the device was listed.
TEST_F(WizardInitialise, TheWebPageOpensWhereTheFirmwareStepsFoundTheDevice)
{
    const DeviceAddressRemoved removed{*ns_, kTyped};
    ASSERT_EQ(ns_->RunInDevice({"ip", "addr", "add", kTyped + "/24", "dev", ns_->DeviceIf()}).exitCode, 0);
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, OneBay(false), {.ftpOptions = {"--break-after", "65536", "--breaks", "1"}}));
    DeviceSim &device = *bench.sim;
    const std::string listedAt = ns_->DeviceIp();
    InChild(0.1, [&device, &bench, listedAt] {
        bench.UseInChild();
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
        ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m)); // the network settings unchanged
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 90000)) << "the firmware run never ended";
        EXPECT_EQ(m.FTP1->Address, listedAt);
        ExpectStatus(*FW_Window::Get().UP_chk, "Failed", pp::kColorFailed, "upload");

        device.Reconfigure({OneBay(false, "\"ip\": \"" + kTyped + "\"")}); // now at another address
        FW_Window::Get().Progress_OK->Push();
        ASSERT_EQ(m.current_phase, 7);
        m.NextBTN->Push();
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 90000)) << "the second firmware run never ended";
        FW_Window &w = FW_Window::Get();
        ExpectStatus(*w.Install_chk, "OK", pp::kColorOK, "install");
        EXPECT_EQ(m.FTP1->Address, kTyped) << "found by its MAC";
        w.Progress_OK->Push();
        ASSERT_EQ(m.current_phase, 6);
        fw::DialogTestHook::Clear();
        m.Browser_BTN->Push();
        EXPECT_EQ(OpenedURLs(), std::vector<std::string>{"http://" + kTyped});
    });
}

// The device may refuse the install of firmware it took: the progress window and a box tell its
// answer, and the choice page says that the install failed and that Back and a new login start
// over with the erase (its Next no longer uploads the same again). Before that, each run that
// ended before the install marks the rows of the steps it did not run with "-", the retries from
// the choice page too, and the page names its button as it reads.
TEST_F(WizardInitialise, AnInstallTheDeviceRefusesIsToldAndTheWayOnStartsOver)
{
    const struct
    {
        const char *what;
        std::string extra;
        std::string box;  // the box that tells the device's answer
        std::string note; // the choice page's note
    } cases[] = {
        {"install status 2", "\"install\": \"failed\", \"install_status\": 2",
         "The device did not install the firmware: it answered the install request with status 2.",
         "The device did not install the firmware (status 2). Back and a new login start over, erasing the HDD "
         "again."},
        {"install refused", "\"refuse_phases\": [2]", "Authentication failed",
         "The device did not install the firmware (refused). Back and a new login start over, erasing the HDD "
         "again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareBench bench;
        // The first two uploads break off; the third arrives.
        ASSERT_TRUE(
            bench.Start(*ns_, OneBay(false, c.extra), {.ftpOptions = {"--break-after", "65536", "--breaks", "2"}}));
        InChild(0.1, [&c, &bench] {
            bench.UseInChild();
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogInAndChooseInitialise(m));
            ASSERT_NO_FATAL_FAILURE(InitialiseUpToTheFirmware(m));
            for (int run = 1; run <= 2; ++run) {
                SCOPED_TRACE(run == 1 ? "first run" : "retry");
                ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the firmware run never ended";
                FW_Window &w = FW_Window::Get();
                ExpectStatus(*w.UP_chk, "Failed", pp::kColorFailed, "upload");
                ExpectStatus(*w.Install_chk, "-", kBlack, "install, not run");
                w.Progress_OK->Push();
                ASSERT_EQ(m.current_phase, 7);
                EXPECT_EQ(m.NextBTN->Caption(), "End");
                EXPECT_EQ(m.StaticText10->Text(), kAwaitedNote);
                ASSERT_TRUE(m.NextBTN->Enabled());
                m.NextBTN->Push();
                ASSERT_TRUE(FW_Window::Exists() && FW_Window::Get().Visible()) << "the firmware steps again";
            }
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the last firmware run never ended";
            FW_Window &w = FW_Window::Get();
            ExpectStatus(*w.UP_chk, "OK", pp::kColorOK, "upload");
            ExpectStatus(*w.Install_chk, "Failed", pp::kColorFailed, "install");
            EXPECT_FALSE(w.Restart_chk->Visible()) << "no restart";
            EXPECT_TRUE(BoxShown(c.box)) << ShownSummary();
            w.Progress_OK->Push();

            ASSERT_EQ(m.current_phase, 7) << "the choice page";
            EXPECT_TRUE(m.InstallFailed());
            EXPECT_FALSE(m.FirmwareAwaited());
            EXPECT_EQ(m.StaticText10->Text(), c.note);
            EXPECT_TRUE(m.StaticText10->Visible());
            EXPECT_FALSE(m.NextBTN->Enabled()) << "the same upload again would not help";
            EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Back starts over";
            EXPECT_FALSE((*m.Upgrade_radio_btn)(1).Enabled()) << "no settings for a device without firmware";
            EXPECT_TRUE(m.ConfigureNote->Visible());
            testsupport::ExpectTextsFit(m, "the choice page after a failed install");
            // No time-out follows the end already told: nothing is awaited any more.
            EXPECT_FALSE(m.Timer1->Enabled());
            EXPECT_EQ(pp::waitfor, pp::kNothingAwaited);

            // Back and a new login: the device (formatted, so reporting itself initialised) is
            // rebooted into its initialisation mode, the erase is asked for again, and the format
            // follows.
            m.ReloadBTN->Push();
            ASSERT_EQ(m.current_phase, 1);
            EXPECT_FALSE(m.InstallFailed());
            m.Pass_Field->SetText("secret");
            m.NextBTN->Push();
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 7; }, 10000)) << ShownSummary();
            EXPECT_EQ(m.StaticText10->Text(), Main::kEraseWarning);
            EXPECT_TRUE((*m.Upgrade_radio_btn)(1).Enabled());
            (*m.Upgrade_radio_btn)(0).SetValue(true);
            fw::DialogTestHook::Clear();
            fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
            m.NextBTN->Push();
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 20000))
                << "never formatted: " << ShownSummary();
            EXPECT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << "the erase is asked: " << ShownSummary();
        });
        EXPECT_EQ(UpgradeRequests(*bench.sim, 1), 2u) << "formatted again:\n" << bench.sim->Log();
        EXPECT_EQ(UpgradeRequests(*bench.sim, 2), 1u) << "one install:\n" << bench.sim->Log();
    }
}

} // namespace
