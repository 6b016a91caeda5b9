// What the wizard tells the user when an exchange goes otherwise than planned, through its windows
// against the device simulator in our namespaces: a second copy of the wizard whose reply port is
// taken, a login that went unanswered and is tried again, and a format report that comes twice.
#include "wizard_harness.h"

#include "keyboard.h"

#include "Main.h"

#include "PacketProcess.h"

#include "fw/application.h"
#include "fw/dialogs.h"
#include "fw/net.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace pp = PacketProcess;
using namespace wizardtest;
using testsupport::PressKey;
using testsupport::TypeText;
using wizard::Main;

namespace {

using WizardReports = WizardSuite;

const std::string kPortInUse =
    "The Setup Wizard cannot receive the answers of the devices: their reply port 11001 is in use, most likely by "
    "another copy of the Setup Wizard. Close the other copy, then press Rescan.";
const std::string kFormatted = "Please make sure the IP address of NAS will be reachable from your MAC";

int BoxCount(const std::string &text)
{
    int n = 0;
    for (const auto &s : Shown(fw::ShownDialog::Box))
        n += s.text == text ? 1 : 0;
    return n;
}

std::size_t Requests(const DeviceSim &sim, const std::string &kind)
{
    return sim.LogLines({"\"event\": \"request\"", "\"kind\": \"" + kind + "\""}).size();
}

// True once nothing holds the reply port any more (a bind of it works).
bool ReplyPortFree()
{
    fw::UDPSocket probe;
    probe.SetPort(pp::kReplyPort);
    const bool free = probe.Connect();
    probe.Close();
    return free;
}

// Chooses the one listed device and logs in with the password, by the buttons.
void LogIn(Main &m, const std::string &password)
{
    ASSERT_EQ(m.ListBox1->ListCount(), 1) << "the device is listed";
    m.ListBox1->ClickCell(0, 1);
    m.NextBTN->Push();
    ASSERT_EQ(m.current_phase, 1);
    m.Pass_Field->SetText(password);
    m.NextBTN->Push();
}

// A copy of the wizard started while another runs finds the reply port taken: the devices would
// answer the other copy. It says so and what to do, sends no probe, and stays open; Rescan binds
// the port again once the other copy has gone, and lists the device.
TEST_F(WizardReports, ASecondCopyIsToldThatTheReplyPortIsTakenAndRescanListsOnceTheFirstHasGone)
{
    std::string why;
    auto sim = DeviceSim::Start(*ns_, {DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const char *binDir = std::getenv("NAS_BIN_DIR");
    const std::string bin = std::string{binDir ? binDir : ""} + "/setup_wizard";
    ASSERT_TRUE(std::filesystem::exists(bin)) << bin;
    auto first = ns_->SpawnInComputer({"env", "QT_QPA_PLATFORM=offscreen", bin}, &why);
    ASSERT_NE(first, nullptr) << why;
    // The first copy binds its reply port before its probe goes out.
    ASSERT_TRUE(WaitInLoop([&] { return Requests(*sim, "discover") == 1; }, 15000))
        << "the first copy sent no probe: " << first->Output();
    const int firstPid = first->Pid();
    const DeviceSim &device = *sim;

    InChild(1.0, [&device, firstPid] {
        Main &m = Main::Get();
        EXPECT_EQ(BoxCount(kPortInUse), 1) << ShownSummary();
        EXPECT_EQ(pp::waitfor, pp::kNothingAwaited) << "no scan runs";
        EXPECT_EQ(m.ListBox1->ListCount(), 0);
        EXPECT_TRUE(m.ListBox1->Enabled());
        EXPECT_FALSE(m.PgBar->Visible());
        EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Rescan tries again";
        EXPECT_FALSE(m.NextBTN->Enabled());
        EXPECT_TRUE(m.EndBTN->Enabled());
        EXPECT_EQ(m.ListBox1->Widget()->window()->focusWidget(), m.ListBox1->Widget());

        // While the first copy runs, Rescan says so again.
        m.ReloadBTN->Push();
        EXPECT_EQ(BoxCount(kPortInUse), 2) << ShownSummary();
        EXPECT_TRUE(m.ReloadBTN->Enabled());
        EXPECT_EQ(Requests(device, "discover"), 1u) << "no probe while the port is taken:\n" << device.Log();

        // The first copy closed: Rescan lists the device.
        ::kill(firstPid, SIGTERM);
        ASSERT_TRUE(WaitInLoop(ReplyPortFree, 10000)) << "the first copy never let go of the port";
        m.ReloadBTN->Push();
        EXPECT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 10000)) << "the scan never ended";
        EXPECT_EQ(m.ListBox1->ListCount(), 1) << ShownSummary();
        EXPECT_EQ(BoxCount(kPortInUse), 2) << ShownSummary();
    });
    EXPECT_EQ(Requests(*sim, "discover"), 2u) << sim->Log();
    first->Stop();
}

// A login that goes unanswered ends with "Operation timeout!"; the device may answer the next
// one, so Next (and Return in the password field) logs in again.
TEST_F(WizardReports, AfterALoginTimeOutNextLogsInAgain)
{
    std::string why;
    auto sim = DeviceSim::Start(
        *ns_, {DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27", "\"faults\": {\"info\": {\"unanswered\": 1}}")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(0.2, [] {
        Main &m = OpenWizard();
        ASSERT_NO_FATAL_FAILURE(LogIn(m, "secret"));
        ASSERT_TRUE(WaitInLoop([] { return BoxShown("Operation timeout!"); }, 10000)) << ShownSummary();
        ASSERT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 5000)) << "the time-out never ended";
        EXPECT_EQ(m.current_phase, 1);
        EXPECT_TRUE(m.NextBTN->Enabled()) << "Next tries the login again";
        EXPECT_TRUE(m.ReloadBTN->Enabled()) << "Back leads to the device list";

        // The password typed anew, and Return: the login goes out again and is answered.
        QWidget *w = m.Widget();
        w->activateWindow();
        ASSERT_EQ(w->focusWidget(), m.Pass_Field->Widget());
        PressKey(w, Qt::Key_A, Qt::ControlModifier);
        TypeText(w, "secret");
        PressKey(w, Qt::Key_Return);
        EXPECT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 10000)) << ShownSummary();
        EXPECT_EQ(BoxCount("Operation timeout!"), 1) << ShownSummary();
    });
    EXPECT_EQ(sim->LogLines({"\"kind\": \"info\"", "\"verdict\": \"unanswered\""}).size(), 1u) << sim->Log();
    EXPECT_EQ(sim->LogLines({"\"kind\": \"info\"", "\"verdict\": \"accepted\""}).size(), 1u) << sim->Log();
}

// A format run has one report: a copy of it, sent with it or later, once the user has moved on,
// is told no second time and moves no page. A new format run is told again.
TEST_F(WizardReports, AFormatReportSentTwiceIsToldOncePerFormatRun)
{
    const struct
    {
        const char *what;
        const char *fault; // of the initialise/upgrade replies
        bool later;        // the copy is sent once the user is on the password page
    } cases[] = {
        {"two copies at once", "\"duplicate\": true", false},
        {"a copy once the user has moved on", "\"repeat_on\": \"again\"", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        auto sim = DeviceSim::Start(*ns_,
                                    {DeviceJson("ONE", "02-00-00-00-00-61", "GLIM-1",
                                                std::string{"\"initialised\": false, \"format_ms\": 100, "
                                                            "\"faults\": {\"upgrade\": {"} +
                                                    c.fault + "}}")},
                                    &why);
        ASSERT_NE(sim, nullptr) << why;
        const FirmwareFolder firmware;
        const DeviceSim &device = *sim;
        InChild(1.0, [&c, &firmware, &device] {
            fw::SetProgramFolderForTesting(firmware.path());
            const long base = UdpDatagramsReceived();
            Main &m = OpenWizard();
            ASSERT_NO_FATAL_FAILURE(LogIn(m, "secret"));
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 7; }, 10000)) << ShownSummary();
            (*m.Upgrade_radio_btn)(0).SetValue(true);
            fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
            m.NextBTN->Push();
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 10000)) << ShownSummary();
            m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, 5) << "a one-bay device goes on to the password page";
            if (c.later)
                device.Trigger("again");
            EXPECT_TRUE(WaitInLoop(
                [&] {
                    return device.LogLines({"\"note\": \"format\"", "\"copies\": 2"}).size() +
                                   device.LogLines({"\"note\": \"format (repeated)\""}).size() ==
                               1 &&
                           SimRepliesAllHandled(m, device, base);
                },
                10000))
                << "the copy never reached the wizard:\n"
                << device.Log();
            EXPECT_EQ(BoxCount(kFormatted), 1) << ShownSummary();
            EXPECT_EQ(m.current_phase, 5) << "the copy moved the page";

            // A new format run from the choice page, as it stands when a later run of the
            // firmware steps has led back there: its report is told again.
            m.move_to_phase(7);
            m.control_buttons(1, 1, 1);
            (*m.Upgrade_radio_btn)(0).SetValue(true);
            fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
            m.NextBTN->Push();
            EXPECT_TRUE(WaitInLoop([&] { return m.current_phase == 2 && BoxCount(kFormatted) == 2; }, 10000))
                << ShownSummary();
            EXPECT_TRUE(WaitInLoop([&] { return SimRepliesAllHandled(m, device, base); }, 10000));
            EXPECT_EQ(BoxCount(kFormatted), 2) << ShownSummary();
        });
        EXPECT_EQ(sim->LogLines({"\"event\": \"request\"", "\"phase\": 1"}).size(), 2u) << sim->Log();
    }
}

} // namespace
