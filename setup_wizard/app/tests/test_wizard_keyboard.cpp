// The wizard from the keyboard alone, against the device simulator in our namespaces: a user
// without a mouse chooses the device, logs in, goes through every page, sends the settings and
// leaves the wizard. The keys start in the device list, and each page opens with them in its
// first field: never on a button of the wizard, where Space would press it.
#include "wizard_harness.h"

#include "keyboard.h"

#include "Main.h"
#include "Set_Window.h"

#include "PacketProcess.h"

#include "fw/dialogs.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace pp = PacketProcess;
using namespace wizardtest;
using testsupport::PressKey;
using testsupport::TabTo;
using testsupport::TypeText;
using wizard::Main;
using wizard::Set_Window;

namespace {

using WizardKeyboard = WizardSuite;

// The attributes of the section's requests the simulator logged, as hex text.
bool SentInSection(const DeviceSim &sim, const std::string &section, const std::string &attribute,
                   const std::string &value)
{
    QByteArray hex = QByteArray::fromStdString(value).toHex();
    return !sim.LogLines({"\"section\": \"" + section + "\"", "[\"" + attribute + "\", \"" + hex.toStdString() + "\"]"})
                .empty();
}

// Tab to a button of the window and press it with the space bar, as a keyboard user does.
void PressButton(QWidget *window, fw::Control &button)
{
    ASSERT_TRUE(TabTo(window, button.Widget())) << "Tab never reaches " << button.Name;
    PressKey(window, Qt::Key_Space);
}

TEST_F(WizardKeyboard, TheKeyboardAloneSetsUpADeviceFromTheListToTheEnd)
{
    std::string why;
    auto sim = DeviceSim::Start(
        *ns_, {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27", "\"raid_type\": \"N\", \"raid_size_kb\": 0")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [device] {
        Main &m = OpenWizard();
        QWidget *w = m.Widget();
        w->activateWindow();
        ASSERT_EQ(m.ListBox1->ListCount(), 1);
        ASSERT_FALSE(m.NextBTN->Enabled());

        // The device list has the keys once the scan has ended: the first Down chooses the
        // device and enables Next.
        ASSERT_EQ(w->focusWidget(), m.ListBox1->Widget()) << "the keys are not in the device list";
        PressKey(w, Qt::Key_Down);
        EXPECT_EQ(m.ListBox1->ListIndex(), 0);
        EXPECT_TRUE(m.NextBTN->Enabled()) << "a device chosen with the keys enables Next";
        EXPECT_TRUE(m.start_browser_1->Enabled());
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 1);

        // Login: the keys are in the password field, and Return logs in.
        ASSERT_EQ(w->focusWidget(), m.Pass_Field->Widget());
        TypeText(w, "secret");
        PressKey(w, Qt::Key_Return);
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 6000)) << ShownSummary();

        // Network: the keys are in the host name, the page's first field; a new name over the
        // device's own.
        ASSERT_EQ(w->focusWidget(), m.Host_Field->Widget()) << "the network page opened with the keys elsewhere";
        PressKey(w, Qt::Key_A, Qt::ControlModifier);
        TypeText(w, "nas-keys");
        EXPECT_EQ(m.Host_Field->Text(), "nas-keys");
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 3) << ShownSummary();

        // Service: the keys are on the FTP service's box, and the space bar turns it off.
        ASSERT_TRUE(m.FTP_SVC_Check->Value());
        ASSERT_EQ(w->focusWidget(), m.FTP_SVC_Check->Widget());
        PressKey(w, Qt::Key_Space);
        EXPECT_FALSE(m.FTP_SVC_Check->Value());
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 4);

        // RAID: the keys are on the first mode; RAID-0 chosen with Tab and the space bar.
        ASSERT_EQ(w->focusWidget(), (*m.raid_mode_btn)(0).Widget());
        ASSERT_TRUE(TabTo(w, (*m.raid_mode_btn)(1).Widget()));
        PressKey(w, Qt::Key_Space);
        EXPECT_EQ(m.raid_mode_btn->SelectedIndex(), 1);
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 5);

        // Password: the keys are in the new password; typed twice, then End sends the settings.
        ASSERT_EQ(w->focusWidget(), m.new_pass_field->Widget());
        TypeText(w, "n3w");
        ASSERT_TRUE(TabTo(w, m.cfm_pass_field1->Widget()));
        TypeText(w, "n3w");
        ASSERT_EQ(m.NextBTN->Caption(), "End");
        PressButton(w, *m.NextBTN);
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 30000)) << "the settings run never ended";

        // The progress window's OK, from the keyboard, leads to the last page.
        Set_Window &sw = Set_Window::Get();
        for (fw::StaticText *row : {sw.Net_check, sw.Svc_check, sw.RAID_check, sw.PW_check})
            EXPECT_EQ(row->Text(), "OK") << row->Name;
        QWidget *progress = sw.Widget();
        progress->activateWindow();
        PressButton(progress, *sw.Progress_OK);
        ASSERT_EQ(m.current_phase, 6);
        EXPECT_EQ(w->focusWidget(), m.Setup_other_BTN->Widget()) << "the last page's first button has the keys";

        // Exit, and the question's OK: the wizard goes.
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
        w->activateWindow();
        PressButton(w, *m.EndBTN);
        EXPECT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << ShownSummary();
        EXPECT_FALSE(Main::Exists()) << "Exit did not close the wizard";
    });
    EXPECT_TRUE(SentInSection(*device, "IP", "0x0102", "nas-keys")) << "the host name typed\n" << device->Log();
    EXPECT_TRUE(SentInSection(*device, "SERVER", "0x0006", std::string(1, '\0'))) << "the service turned off";
    EXPECT_TRUE(SentInSection(*device, "RAID", "0x0005", "0")) << "RAID-0";
    EXPECT_TRUE(SentInSection(*device, "SECURITY", "0x0303", "n3w")) << "the new password";
}

// A one-bay device's choice page opens with the keys on the choice the device's state preselects,
// and the network page after it with them in the host name.
TEST_F(WizardKeyboard, TheChoicePageOpensWithTheKeysOnThePreselectedChoice)
{
    std::string why;
    auto sim =
        DeviceSim::Start(*ns_, {DeviceJson("ONE", "02-00-00-00-00-71", "GLIM-1", "\"initialised\": true")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(0.2, [] {
        Main &m = OpenWizard();
        QWidget *w = m.Widget();
        w->activateWindow();
        ASSERT_EQ(w->focusWidget(), m.ListBox1->Widget());
        PressKey(w, Qt::Key_Down);
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 1);
        TypeText(w, "secret");
        PressKey(w, Qt::Key_Return);
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 7; }, 6000)) << ShownSummary();
        ASSERT_EQ(m.Upgrade_radio_btn->SelectedIndex(), 1) << "an initialised device: \"Configure system\"";
        EXPECT_EQ(w->focusWidget(), (*m.Upgrade_radio_btn)(1).Widget());
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 2);
        EXPECT_EQ(w->focusWidget(), m.Host_Field->Widget());
    });
}

// Next and End disabled while the step they started waits keep the keys: the space bar pressed
// again meanwhile, as a user does who saw nothing happen, presses no other button (the one after
// them is Exit, whose question would ask to stop the wizard). On the login page, on the choice
// page while the device reboots, and on the password page while the settings go out.
TEST_F(WizardKeyboard, TheSpaceBarAgainWhileNextWaitsPressesNoOtherButton)
{
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, DeviceJson("ONE", "02-00-00-00-00-72", "GLIM-1",
                                             "\"initialised\": true, \"reboot_ms\": 100, \"format_ms\": 100")));
    InChild(0.2, [&bench] {
        bench.UseInChild();
        Main &m = OpenWizard();
        QWidget *w = m.Widget();
        w->activateWindow();
        const auto pressTwice = [&](fw::BevelButton &button) {
            PressButton(w, button);
            EXPECT_FALSE(button.Enabled()) << "the step waits";
            EXPECT_EQ(w->focusWidget(), button.Widget()) << "the keys went on";
            PressKey(w, Qt::Key_Space);
        };
        const auto stopAsked = [] {
            for (const fw::ShownDialog &d : Shown(fw::ShownDialog::Dialog))
                if (d.text == "This action will stop the Setup Wizard.")
                    return true;
            return false;
        };
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}}); // a question: stay

        PressKey(w, Qt::Key_Down);
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 1);
        TypeText(w, "secret");
        pressTwice(*m.NextBTN);
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 7; }, 6000)) << ShownSummary();
        EXPECT_FALSE(stopAsked()) << "login: " << ShownSummary();

        // "Initialize new system": the device reboots, and the erase question is cancelled.
        (*m.Upgrade_radio_btn)(0).SetValue(true);
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}});
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}});
        pressTwice(*m.NextBTN);
        ASSERT_TRUE(WaitInLoop([&] { return !Shown(fw::ShownDialog::Dialog).empty() && m.NextBTN->Enabled(); }, 20000))
            << ShownSummary();
        EXPECT_FALSE(stopAsked()) << "choice page: " << ShownSummary();
        ASSERT_EQ(m.current_phase, 7);

        (*m.Upgrade_radio_btn)(1).SetValue(true);
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 2);
        PressButton(w, *m.NextBTN);
        ASSERT_EQ(m.current_phase, 5);
        ASSERT_EQ(m.NextBTN->Caption(), "End");
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}});
        w->activateWindow();
        pressTwice(*m.NextBTN);
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 30000)) << "the settings run never ended";
        EXPECT_FALSE(stopAsked()) << "password page: " << ShownSummary();
        EXPECT_TRUE(Main::Exists());
    });
}

} // namespace
