// What the wizard tells the user when an exchange goes otherwise than planned, through its windows
// against the device simulator in our namespaces: a format report that comes twice.
#include "wizard_harness.h"

#include "Main.h"

#include "PacketProcess.h"

#include "fw/application.h"
#include "fw/dialogs.h"

#include <gtest/gtest.h>

namespace pp = PacketProcess;
using namespace wizardtest;
using wizard::Main;

namespace {

using WizardReports = WizardSuite;

const std::string kFormatted = "Please make sure the IP address of NAS will be reachable from your MAC";

int BoxCount(const std::string &text)
{
    int n = 0;
    for (const auto &s : Shown(fw::ShownDialog::Box))
        n += s.text == text ? 1 : 0;
    return n;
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
