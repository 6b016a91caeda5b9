// The wizard's pages against simulated devices in the namespaces: the device's own host name,
// texts longer than the fields that carry them, a box open while a reply is awaited, login
// answers of any length, one click per page, and the progress rows of the device being set up.
#include "double_click_time.h"
#include "wizard_harness.h"

#include "Main.h"
#include "Set_Window.h"

#include "PacketProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pp = PacketProcess;
using namespace wizardtest;
using wizard::Main;
using wizard::Set_Window;

namespace {

using WizardPages = WizardSuite;

// A box held open the way a user reading it holds it: its nested loop runs meanwhile.
void HoldBoxes(int realMs)
{
    fw::DialogTestHook::OnShown = [realMs](const fw::ShownDialog &s) {
        if (s.kind == fw::ShownDialog::Box)
            RunLoopFor(realMs);
    };
}

// The row of the device list that shows this host name, or -1.
int RowOf(Main &m, const std::string &name)
{
    for (int r = 0; r < m.ListBox1->ListCount(); ++r)
        if (m.ListBox1->Cell(r, 1) == name)
            return r;
    return -1;
}

// Chooses the device of that name in the list and logs in; true once the login reply has been
// handled (the wizard moved on, or a box was shown).
bool LoginTo(Main &m, const std::string &name, const std::string &password)
{
    const int row = RowOf(m, name);
    if (row < 0 || m.current_phase != 0)
        return false;
    m.ListBox1->ClickCell(row, 1);
    m.NextBTN->Push();
    if (m.current_phase != 1)
        return false;
    m.Pass_Field->SetText(password);
    const std::size_t boxes = Shown(fw::ShownDialog::Box).size();
    m.NextBTN->Push();
    return WaitInLoop([&] { return m.current_phase != 1 || Shown(fw::ShownDialog::Box).size() > boxes; }, 6000);
}

// Back to the device list for the next device, as "Setup Other Device" does once the settings
// are sent; true once the new discovery has ended.
bool BackToTheList(Main &m)
{
    if (Set_Window::Exists() && Set_Window::Get().Visible())
        Set_Window::Get().Progress_OK->Push();
    m.Setup_other_BTN->Push();
    return WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 10000);
}

// The text as the simulator's log writes an attribute's value (lower-case hexadecimal).
std::string Hex(const std::string &bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The simulator's log lines of the requests of one kind (and section) sent to the device with
// this MAC.
std::vector<std::string> Requests(const DeviceSim &sim, const std::string &mac, const std::string &kind,
                                  const std::string &section = "")
{
    if (section.empty())
        return sim.LogLines({"\"event\": \"request\"", "\"kind\": \"" + kind + "\"", "\"mac\": \"" + mac + "\""});
    return sim.LogLines({"\"event\": \"request\"", "\"mac\": \"" + mac + "\"", "\"section\": \"" + section + "\""});
}

// Sends the settings from the password page (no new password) and waits for the run's end.
bool SendSettings(Main &m)
{
    if (m.current_phase != 5)
        return false;
    m.NextBTN->Push();
    return WaitThreadEnd(*m.Exec_Thread, 30000);
}

// ------------------------------------------------------------------- the device's own name

// A device whose own name has characters that the host-name filter refuses in a typed name: the
// login shows the name as it is, without a box, and Next takes it. It goes out whole when the
// network section is sent, and not at all when only the password changes.
TEST_F(WizardPages, TheDevicesOwnNamePassesAsItIs)
{
    const struct
    {
        const char *name;
        const char *mac;
        bool changeDNS; // else only the password
    } devices[] = {
        {"NAS_Office", "02-00-00-00-01-01", false},
        {"Office NAS", "02-00-00-00-01-02", true},
        {"B\xC3\xBCro-NAS", "02-00-00-00-01-03", true},
    };
    std::vector<std::string> json;
    for (const auto &d : devices)
        json.push_back(DeviceJson(d.name, d.mac, "QD-27"));
    std::string why;
    auto sim = DeviceSim::Start(*ns_, json, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [&devices, device] {
        Main &m = OpenWizard();
        // A box is read for longer than the login may take to be answered.
        HoldBoxes(1500);
        for (const auto &d : devices) {
            SCOPED_TRACE(d.name);
            fw::DialogTestHook::Clear();
            ASSERT_TRUE(LoginTo(m, d.name, "secret")) << ShownSummary();
            ASSERT_EQ(m.current_phase, 2) << ShownSummary();
            EXPECT_EQ(m.Host_Field->Text(), d.name);
            EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << "no box after the login: " << ShownSummary();
            EXPECT_FALSE(pp::current_target.ip_changed) << "filling the page is no edit";
            EXPECT_FALSE(m.PH_Text[3]->Underline());

            if (d.changeDNS)
                m.DNS_Field->SetText(m.DNS_Field->Text() + "\r10.0.0.53");
            m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, 3) << "Next takes the device's own name: " << ShownSummary();
            m.NextBTN->Push();
            m.NextBTN->Push();
            if (!d.changeDNS) {
                m.new_pass_field->SetText("n3w-pass");
                m.cfm_pass_field1->SetText("n3w-pass");
            }
            ASSERT_TRUE(SendSettings(m)) << ShownSummary();
            const auto ip = Requests(*device, d.mac, "conf", "IP");
            if (d.changeDNS) {
                ASSERT_EQ(ip.size(), 1u) << device->Log();
                EXPECT_NE(ip[0].find("[\"0x0102\", \"" + Hex(d.name) + "\"]"), std::string::npos)
                    << "the name goes out whole: " << ip[0];
                EXPECT_EQ(Set_Window::Get().Net_check->Text(), "OK");
            } else {
                EXPECT_TRUE(ip.empty()) << "the network section was not changed: " << device->Log();
                EXPECT_EQ(Set_Window::Get().PW_check->Text(), "OK");
            }
            EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
            ASSERT_TRUE(BackToTheList(m));
        }
        fw::DialogTestHook::OnShown = nullptr;
        // A name the user types is still filtered.
        fw::DialogTestHook::Clear();
        m.Host_Field->SetText("NAS_Office2");
        EXPECT_TRUE(BoxShown("Only characters 0~9 a~z A~Z and - are allowed.")) << ShownSummary();
        EXPECT_EQ(m.Host_Field->Text(), "");
    });
}

// -------------------------------------------------------- a box open while a reply is awaited

// The Exit question is open while the login waits for its answer, past the time-out. "Operation
// timeout!" never opens over it: an answer that comes meanwhile counts, and without one the
// time-out is told once the question is closed.
TEST_F(WizardPages, NoTimeOutOpensOverTheExitQuestion)
{
    const std::string late = "02-00-00-00-02-01";
    const std::string silent = "02-00-00-00-02-02";
    std::string why;
    // Answered after the login's time-out (3 s on the wizard's clock: 0.6 s here).
    auto sim = DeviceSim::Start(*ns_,
                                {DeviceJson("LATE", late, "QD-27", "\"faults\": {\"info\": {\"delay_ms\": 1500}}"),
                                 DeviceJson("SILENT", silent, "QD-27", "\"faults\": {\"info\": {\"silent\": true}}")},
                                &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(0.2, [] {
        Main &m = OpenWizard();
        const struct
        {
            const char *name;
            bool answered;
        } cases[] = {{"LATE", true}, {"SILENT", false}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            fw::DialogTestHook::Clear();
            const int row = RowOf(m, c.name);
            ASSERT_GE(row, 0);
            m.ListBox1->ClickCell(row, 1);
            m.NextBTN->Push();
            m.Pass_Field->SetText("secret");
            m.NextBTN->Push();
            ASSERT_EQ(pp::waitfor, pp::kInfoReply);
            // The user asks to exit and reads the question until the answer has come, or until
            // the time-out has come due and waits.
            std::size_t boxesWhileAsked = 99;
            fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &s) {
                if (s.kind != fw::ShownDialog::Dialog)
                    return;
                WaitInLoop(
                    [&] {
                        if (BoxShown("Operation timeout!"))
                            return true;
                        return c.answered ? m.current_phase == 2 : m.Timer1->Period() == Main::kTimeoutRecheckMs;
                    },
                    10000);
                boxesWhileAsked = Shown(fw::ShownDialog::Box).size();
            };
            fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}});
            m.EndBTN->Push();
            fw::DialogTestHook::OnShown = nullptr;
            EXPECT_EQ(boxesWhileAsked, 0u) << "a box opened over the question: " << ShownSummary();
            if (c.answered) {
                EXPECT_EQ(m.current_phase, 2) << "the answer came while the question was open";
                EXPECT_FALSE(m.Timer1->Enabled()) << "no time-out is left to come";
                EXPECT_FALSE(BoxShown("Operation timeout!")) << ShownSummary();
                m.move_to_phase(0);
                m.ListBox1->SetListIndex(-1);
            } else {
                EXPECT_TRUE(WaitInLoop([] { return BoxShown("Operation timeout!"); }, 5000))
                    << "the time-out is told once the question is closed: " << ShownSummary();
                EXPECT_EQ(m.current_phase, 1);
                EXPECT_TRUE(m.ReloadBTN->Enabled());
                EXPECT_TRUE(m.NextBTN->Enabled()) << "Next logs in again";
            }
        }
    });
}

// ----------------------------------------------------------------- texts and their fields

// A host name, a new password or a login password that the requests cannot carry whole (32 bytes,
// counted as the wire's UTF-8 has them) is refused with a box naming the limit, and nothing goes
// out. 32 bytes pass, and arrive whole.
TEST_F(WizardPages, TextsLongerThanTheirFieldsAreRefusedBeforeAnythingIsSent)
{
    const std::string mac = "02-00-00-00-03-01";
    const std::string longMac = "02-00-00-00-03-02";
    const std::string longPassword(40, 'p');
    std::string why;
    auto sim = DeviceSim::Start(*ns_,
                                {DeviceJson("NAS4", mac, "QD-27"),
                                 DeviceJson("LONGPW", longMac, "QD-27", "\"password\": \"" + longPassword + "\"")},
                                &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [device, mac, longMac, longPassword] {
        Main &m = OpenWizard();
        const std::string u = "\xC3\xBC"; // one character, two bytes
        std::string sixteen, seventeen, thirtyTwo;
        for (int i = 0; i < 16; ++i)
            sixteen += u;
        seventeen = sixteen + u;
        thirtyTwo = sixteen + sixteen;

        // The login password: the device would take it, its settings never.
        const struct
        {
            const char *what;
            std::string password;
        } logins[] = {
            {"40 characters", longPassword},
            {"17 characters and 34 bytes", seventeen},
            {"32 characters and 64 bytes", thirtyTwo},
        };
        for (const auto &l : logins) {
            SCOPED_TRACE(l.what);
            fw::DialogTestHook::Clear();
            ASSERT_TRUE(LoginTo(m, "LONGPW", l.password));
            const auto boxes = Shown(fw::ShownDialog::Box);
            ASSERT_EQ(boxes.size(), 1u) << ShownSummary();
            EXPECT_NE(boxes[0].text.find("longer than 32 bytes"), std::string::npos) << boxes[0].text;
            EXPECT_EQ(m.current_phase, 1);
            EXPECT_TRUE(Requests(*device, longMac, "info").empty()) << "no login went out: " << device->Log();
            m.move_to_phase(0);
            m.ListBox1->SetListIndex(-1);
        }

        ASSERT_TRUE(LoginTo(m, "NAS4", "secret"));
        ASSERT_EQ(m.current_phase, 2) << ShownSummary();
        const struct
        {
            const char *what;
            int phase;
            std::string text;
        } refused[] = {
            {"a host name of 33 characters", 2, std::string(33, 'a')},
            {"a host name of 63 characters", 2, "n" + std::string(62, '1')},
            {"a new password of 33 characters", 5, std::string(33, 'x')},
            {"a new password of 17 characters and 34 bytes", 5, seventeen},
        };
        for (const auto &r : refused) {
            SCOPED_TRACE(r.what);
            if (r.phase > 2)
                m.Host_Field->SetText("nas4");
            for (int step = 0; step < 5 && m.current_phase < r.phase; ++step)
                m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, r.phase) << ShownSummary();
            fw::DialogTestHook::Clear();
            if (r.phase == 2) {
                m.Host_Field->SetText(r.text);
            } else {
                m.new_pass_field->SetText(r.text);
                m.cfm_pass_field1->SetText(r.text);
            }
            m.NextBTN->Push();
            const auto told = Shown(fw::ShownDialog::Box);
            ASSERT_EQ(told.size(), 1u) << ShownSummary();
            EXPECT_NE(told[0].text.find("at most 32 bytes"), std::string::npos) << told[0].text;
            EXPECT_EQ(m.current_phase, r.phase);
            EXPECT_EQ(m.Exec_Thread->State(), fw::Thread::NotRunning);
            EXPECT_TRUE(Requests(*device, mac, "conf").empty()) << device->Log();
        }

        // 32 bytes each: sent whole, and the new password then logs in.
        m.ReloadBTN->SetEnabled(true);
        for (int step = 0; step < 5 && m.current_phase > 2; ++step)
            m.ReloadBTN->Push();
        ASSERT_EQ(m.current_phase, 2);
        const std::string host = "h" + std::string(31, '2');
        m.Host_Field->SetText(host);
        for (int step = 0; step < 5 && m.current_phase < 5; ++step)
            m.NextBTN->Push();
        m.new_pass_field->SetText(sixteen);
        m.cfm_pass_field1->SetText(sixteen);
        fw::DialogTestHook::Clear();
        ASSERT_TRUE(SendSettings(m)) << ShownSummary();
        EXPECT_EQ(Set_Window::Get().Net_check->Text(), "OK");
        EXPECT_EQ(Set_Window::Get().PW_check->Text(), "OK");
        const auto ip = Requests(*device, mac, "conf", "IP");
        ASSERT_EQ(ip.size(), 1u) << device->Log();
        EXPECT_NE(ip[0].find("[\"0x0102\", \"" + Hex(host) + "\"]"), std::string::npos) << ip[0];
        ASSERT_TRUE(BackToTheList(m));
        ASSERT_TRUE(LoginTo(m, host, sixteen));
        EXPECT_EQ(m.current_phase, 2) << "the new password was stored whole: " << ShownSummary();
    });
}

// A device whose own name is longer than the network section carries: it is never cut in
// silence. The other sections go out without it; a change of the network settings asks for a
// shorter name first.
TEST_F(WizardPages, TheDevicesOwnLongNameIsNeverCutInSilence)
{
    const std::string mac = "02-00-00-00-04-01";
    const std::string name = "storage-of-the-accounting-department-second-floor-east-wing-063";
    ASSERT_EQ(name.size(), 63u);
    std::string why;
    auto sim = DeviceSim::Start(*ns_, {DeviceJson(name, mac, "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [device, mac, name] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginTo(m, name, "secret"));
        ASSERT_EQ(m.current_phase, 2) << ShownSummary();
        EXPECT_EQ(m.Host_Field->Text(), name);

        // Only the password changes: the name stays as it is, on the device too.
        fw::DialogTestHook::Clear();
        for (int step = 0; step < 5 && m.current_phase < 5; ++step)
            m.NextBTN->Push();
        m.new_pass_field->SetText("n3w");
        m.cfm_pass_field1->SetText("n3w");
        ASSERT_TRUE(SendSettings(m)) << ShownSummary();
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        EXPECT_EQ(Set_Window::Get().PW_check->Text(), "OK");
        EXPECT_TRUE(Requests(*device, mac, "conf", "IP").empty()) << device->Log();
        ASSERT_TRUE(BackToTheList(m));
        EXPECT_GE(RowOf(m, name), 0) << "the device keeps its whole name";

        // The address changes: the box says what to do, and nothing goes out until the name is one
        // the section carries.
        ASSERT_TRUE(LoginTo(m, name, "n3w"));
        ASSERT_EQ(m.current_phase, 2) << ShownSummary();
        m.DNS_Field->SetText(m.DNS_Field->Text() + "\r10.0.0.53");
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        const auto told = Shown(fw::ShownDialog::Box);
        ASSERT_EQ(told.size(), 1u) << ShownSummary();
        EXPECT_NE(told[0].text.find("longer than the 32 bytes"), std::string::npos) << told[0].text;
        EXPECT_NE(told[0].text.find("enter a host name of at most 32"), std::string::npos) << told[0].text;
        EXPECT_EQ(m.current_phase, 2);
        m.Host_Field->SetText("accounting-2e");
        for (int step = 0; step < 5 && m.current_phase < 5; ++step)
            m.NextBTN->Push();
        ASSERT_TRUE(SendSettings(m)) << ShownSummary();
        const auto ip = Requests(*device, mac, "conf", "IP");
        ASSERT_EQ(ip.size(), 1u) << device->Log();
        EXPECT_NE(ip[0].find(Hex("accounting-2e")), std::string::npos) << ip[0];
    });
}

// ---------------------------------------------------------------- long login answers

// n disks of 2 TB for the simulator's device, with texts as long as real disks report, so that
// the login answer of a device with five of them is longer than 512 bytes.
std::string Disks(int n)
{
    std::string json = "\"disks\": [";
    for (int i = 1; i <= n; ++i)
        json += std::string(i > 1 ? ", " : "") + "{\"n\": " + std::to_string(i) +
                ", \"size_kb\": 1953514584, \"model\": \"ST2000VN004-2E4164 IronWolf " + std::to_string(i) +
                "\", \"version\": \"SC60\", \"status\": \"Healthy (S.M.A.R.T. passed)\"}";
    return json + "]";
}

// The lengths of the login answers the simulator sent to the device of that name.
std::vector<long> InfoReplyLengths(const DeviceSim &sim, const std::string &name)
{
    std::vector<long> lengths;
    for (const std::string &line :
         sim.LogLines({"\"event\": \"reply\"", "\"device\": \"" + name + "\"", "\"kind\": \"info\""})) {
        const std::string key = "\"length\": ";
        const auto at = line.find(key);
        if (at != std::string::npos)
            lengths.push_back(std::atol(line.c_str() + at + key.size()));
    }
    return lengths;
}

// A login answer is read whole, however long: devices with five or eight disks log in, their
// disks are listed up to the model's bay count, and what the answer carries after its disks
// counts. So does an answer as long as the largest datagram.
TEST_F(WizardPages, LoginAnswersLongerThan512BytesAreReadWhole)
{
    const struct
    {
        const char *name;
        const char *mac;
        const char *model;
        int disks;
        int listed; // rows of the disk list: the disks up to the bay count
        int padTo;  // the answer's length in bytes, 0: as its attributes make it
    } devices[] = {
        {"FIVE", "02-00-00-00-07-05", "LUMA-8X", 5, 5, 0},
        {"EIGHT", "02-00-00-00-07-08", "RACKO-88", 8, 5, 0},
        {"FOURBAYS", "02-00-00-00-07-04", "QD-27", 8, 4, 0},
        {"LARGEST", "02-00-00-00-07-FF", "ZEBU-48", 5, 5, 65507},
    };
    std::vector<std::string> json;
    for (const auto &d : devices) {
        std::string extra = Disks(d.disks) + ", \"http_port\": 8080";
        if (d.padTo > 0)
            extra += ", \"faults\": {\"info\": {\"pad_to\": " + std::to_string(d.padTo) + "}}";
        json.push_back(DeviceJson(d.name, d.mac, d.model, extra));
    }
    std::string why;
    auto sim = DeviceSim::Start(*ns_, json, &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(0.5, [&devices] {
        Main &m = OpenWizard();
        for (const auto &d : devices) {
            SCOPED_TRACE(d.name);
            fw::DialogTestHook::Clear();
            ASSERT_TRUE(LoginTo(m, d.name, "secret")) << ShownSummary();
            EXPECT_EQ(m.current_phase, 2) << "logged in: " << ShownSummary();
            EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
            ASSERT_EQ(m.HDD_List->ListCount(), d.listed);
            const int last = d.listed - 1;
            EXPECT_EQ(m.HDD_List->Cell(last, 0), std::to_string(d.listed));
            EXPECT_EQ(m.HDD_List->Cell(last, 1), "1,953.5GB");
            EXPECT_EQ(m.HDD_List->Cell(last, 2), "ST2000VN004-2E4164 IronWolf " + std::to_string(d.listed));
            EXPECT_EQ(m.HDD_List->Cell(last, 4), "Healthy (S.M.A.R.T. passed)");
            EXPECT_EQ(pp::current_target.http_port, 8080) << "what comes after the disks counts";
            m.move_to_phase(0);
            m.ListBox1->SetListIndex(-1);
        }
    });
    for (const auto &d : devices) {
        const std::vector<long> lengths = InfoReplyLengths(*sim, d.name);
        ASSERT_EQ(lengths.size(), 1u) << sim->Log();
        EXPECT_GT(lengths[0], 22 + 512) << d.name << ": the answer's payload is longer than 512 bytes";
        if (d.padTo > 0) {
            EXPECT_EQ(lengths[0], d.padTo);
        }
    }
}

// ------------------------------------------------------------------ the restart wait

// After the restart count the wizard asks for the device with discovery probes: "OK" needs the
// answer of the device being set up, which it knows by its MAC. Other devices answer the same
// probes; their answers are no sign that this one is back.
TEST_F(WizardPages, TheRestartWaitTakesOnlyTheAnswerOfTheDeviceItself)
{
    const std::string back = "02-00-00-00-08-01";
    std::string why;
    auto sim = DeviceSim::Start(
        *ns_, {DeviceJson("BACK", back, "GLIM-1"), DeviceJson("OTHER", "02-00-00-00-08-02", "GLIM-1")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.02, [device, back] {
        Main &m = OpenWizard();
        const struct
        {
            const char *what;
            std::string mac; // of the device being set up
            bool heard;
        } cases[] = {
            {"the device answers", back, true},
            {"only other devices answer", "02-00-00-00-08-03", false},
        };
        const auto otherAnswers = [device] {
            return device->LogLines({"\"event\": \"reply\"", "\"device\": \"OTHER\"", "\"kind\": \"discover\""}).size();
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            pp::current_target.set_byte_mac(pp::str_to_mac(c.mac));
            const std::size_t answersBefore = otherAnswers();
            bool done = false;
            bool heard = false;
            m.CFG_Thread->RunEvent = [&] {
                heard = m.Final_restart();
                done = true;
            };
            m.CFG_Thread->Run();
            ASSERT_TRUE(WaitInLoop([&] { return done; }, 30000));
            EXPECT_EQ(heard, c.heard);
            if (!c.heard) {
                EXPECT_GT(otherAnswers(), answersBefore) << "another device answered the probes of the wait";
            }
        }
    });
}

// ------------------------------------------------------------------ one click, one page

using testsupport::DoubleClickTime;

// A double-click on a button, as the platform delivers it: its first click comes long after
// any click before it, its second one at once, however slowly the events come here.
void DoubleClick(fw::Control &button)
{
    QWidget *w = button.Widget();
    const QPointF at{10, 10};
    auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent e{type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier};
        QApplication::sendEvent(w, &e);
    };
    {
        const DoubleClickTime fresh{0};
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    const DoubleClickTime quick{60000};
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
}

// A double-click on Next on the page before the password page shows the password page: the
// second click lands on "End" and does nothing, and no setting goes out.
TEST_F(WizardPages, ADoubleClickOnNextShowsThePasswordPageAndSendsNothing)
{
    const struct
    {
        const char *name;
        const char *mac;
        const char *model;
        int before; // the page before the password page
    } devices[] = {
        {"FOUR", "02-00-00-00-05-04", "QD-27", 4},
        {"FIVE", "02-00-00-00-05-05", "LUMA-8X", 2},
    };
    std::vector<std::string> json;
    for (const auto &d : devices)
        json.push_back(DeviceJson(d.name, d.mac, d.model));
    std::string why;
    auto sim = DeviceSim::Start(*ns_, json, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [&devices, device] {
        Main &m = OpenWizard();
        for (const auto &d : devices) {
            SCOPED_TRACE(d.model);
            ASSERT_TRUE(LoginTo(m, d.name, "secret"));
            ASSERT_EQ(m.current_phase, 2) << ShownSummary();
            m.Host_Field->SetText("renamed");
            for (int step = 0; step < 5 && m.current_phase < d.before; ++step)
                m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, d.before);
            DoubleClick(*m.NextBTN);
            EXPECT_EQ(m.current_phase, 5);
            EXPECT_EQ(m.NextBTN->Caption(), "End");
            EXPECT_EQ(m.Exec_Thread->State(), fw::Thread::NotRunning) << "the settings were not sent";
            EXPECT_FALSE(Set_Window::Get().Visible());
            EXPECT_TRUE(Requests(*device, d.mac, "conf").empty()) << device->Log();
            m.move_to_phase(0);
            m.ListBox1->SetListIndex(-1);
        }
    });
}

// Presses on a button as a user makes them: each click's press and release (or the space bar's,
// on the button that has the keyboard) goes into the window system's queue of the button's
// window and reaches the button when the event loop takes it, as the platform's do: a click at
// the pointer over the button, which a disabled button does not take. The first press goes at
// once, each further one paceMs after the one before, as long as the loop runs.
class Presser
{
  public:
    enum Kind { Mouse, SpaceBar };
    Presser(fw::Control &button, Kind kind, int count, int paceMs)
        : button_{button}, kind_{kind}, count_{count}, pace_{paceMs}
    {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { due(); });
        timer_.start(1);
        due();
    }
    bool AllSent() const { return sent_ >= count_; }

  private:
    void due()
    {
        while (sent_ < count_ && clock_.elapsed() >= static_cast<qint64>(sent_) * pace_) {
            press();
            ++sent_;
        }
        if (AllSent())
            timer_.stop();
    }
    void press()
    {
        QWidget *w = button_.Widget();
        QWindow *window = w->window()->windowHandle();
        if (kind_ == SpaceBar) {
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QWindowSystemInterface::handleKeyEvent(window, type, Qt::Key_Space, Qt::NoModifier,
                                                       QStringLiteral(" "));
            return;
        }
        const QPointF middle{w->width() / 2.0, w->height() / 2.0};
        const QPointF local = w->mapTo(w->window(), middle);
        const QPointF global = w->mapToGlobal(middle);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton,
                                                 QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton,
                                                 QEvent::MouseButtonRelease);
    }
    fw::Control &button_;
    Kind kind_;
    int count_;
    int pace_;
    int sent_{0};
    QElapsedTimer clock_;
    QTimer timer_;
};

// One press of the button after a pause longer than the double-click time: the user has looked
// at what the presses before it brought.
void PressAfterAPause(fw::Control &button, int doubleClickMs)
{
    RunLoopFor(doubleClickMs + 300);
    const Presser once{button, Presser::Mouse, 1, 0};
    QWindowSystemInterface::flushWindowSystemEvents();
    testsupport::HandlePostedEvents();
}

// Quick presses on Next, against a device that answers at once: on the login page its answer
// shows the network page while the user is still clicking; on the network page the first press
// shows the service page at once. The presses after the first land on a page the user did not
// see yet and pass nothing: the wizard stops on the page that the first one brought, whatever
// the number and pace of the presses. One press after a pause passes one page more, and Back
// is enabled as the wizard enables it (not after a login, again on the RAID page).
TEST_F(WizardPages, QuickPressesOnNextPassOnePagePerPageShown)
{
    const struct
    {
        int from; // the page the presses start on: 1 login, 2 network
        Presser::Kind kind;
        int count;
        int paceMs;
        int shown; // the page shown once the presses are handled
    } cases[] = {
        {1, Presser::Mouse, 2, 100, 2}, {1, Presser::Mouse, 3, 60, 2},    {1, Presser::Mouse, 5, 20, 2},
        {2, Presser::Mouse, 3, 60, 3},  {2, Presser::SpaceBar, 2, 60, 3}, {2, Presser::SpaceBar, 4, 30, 3},
    };
    std::string why;
    auto sim = DeviceSim::Start(*ns_, {DeviceJson("FOUR", "02-00-00-00-07-04", "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(0.2, [&cases] {
        Main &m = OpenWizard();
        m.Show();
        // Every press of a case within it of the one before, however slowly the loop turns.
        constexpr int kDoubleClickMs = 700;
        const DoubleClickTime platform{kDoubleClickMs};
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string{c.kind == Presser::Mouse ? "clicks" : "space bar"} + ", " +
                         std::to_string(c.count) + " presses " + std::to_string(c.paceMs) + " ms apart on page " +
                         std::to_string(c.from));
            m.move_to_phase(0);
            m.ListBox1->SetListIndex(-1);
            if (c.from == 1) {
                const int row = RowOf(m, "FOUR");
                ASSERT_GE(row, 0);
                m.ListBox1->ClickCell(row, 1);
                m.NextBTN->Push();
                ASSERT_EQ(m.current_phase, 1);
                m.Pass_Field->SetText("secret");
            } else {
                ASSERT_TRUE(LoginTo(m, "FOUR", "secret"));
                ASSERT_EQ(m.current_phase, 2) << ShownSummary();
            }
            m.Widget()->activateWindow();
            m.NextBTN->SetFocus();
            RunLoopFor(kDoubleClickMs + 300); // long after any press before
            Presser presses{*m.NextBTN, c.kind, c.count, c.paceMs};
            ASSERT_TRUE(WaitInLoop([&] { return presses.AllSent(); }, 10000));
            QWindowSystemInterface::flushWindowSystemEvents();
            ASSERT_TRUE(WaitInLoop([&] { return m.current_phase != 1; }, 6000)) << ShownSummary();
            testsupport::HandlePostedEvents();
            EXPECT_EQ(m.current_phase, c.shown) << "a page passed unseen";

            PressAfterAPause(*m.NextBTN, kDoubleClickMs);
            EXPECT_EQ(m.current_phase, c.shown + 1) << "a press after a pause passes the page shown";
            EXPECT_EQ(m.ReloadBTN->Enabled(), m.current_phase == 4) << "Back";
            if (m.current_phase == 4) {
                PressAfterAPause(*m.ReloadBTN, kDoubleClickMs);
                EXPECT_EQ(m.current_phase, 3) << "Back from the RAID page";
            }
        }
    });
}

// ---------------------------------------------------------- progress rows of the device

// The rows of the settings progress window, as the user sees them: each status shown stands beside
// a caption shown at its height, and no two stand at one height.
void ExpectRowsApart(Set_Window &sw)
{
    const std::pair<fw::StaticText *, fw::StaticText *> rows[] = {
        {sw.StaticText1, sw.Net_check},
        {sw.StaticText2, sw.Svc_check},
        {sw.StaticText3, sw.RAID_check},
        {sw.StaticText4, sw.PW_check},
    };
    std::map<int, std::string> statusAt;
    for (auto [caption, status] : rows) {
        if (!status->Visible())
            continue;
        EXPECT_TRUE(caption->Visible() && caption->Top() == status->Top())
            << "\"" << status->Text() << "\" at " << status->Top() << " beside no caption";
        const auto [at, alone] = statusAt.emplace(status->Top(), status->Text());
        EXPECT_TRUE(alone) << "\"" << status->Text() << "\" written over \"" << at->second << "\" at " << status->Top();
    }
}

// A five-bay device's login fails, Back, and a one-bay device is configured: its progress window
// shows the network and password rows of a one-bay device, apart, whatever the device before had.
TEST_F(WizardPages, AOneBayDeviceAfterAFiveBayOneGetsItsOwnProgressRows)
{
    std::string why;
    auto sim = DeviceSim::Start(*ns_,
                                {DeviceJson("FIVE", "02-00-00-00-06-05", "LUMA-8X"),
                                 DeviceJson("ONE", "02-00-00-00-06-01", "GLIM-1", "\"initialised\": true")},
                                &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(0.2, [] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginTo(m, "FIVE", "wrong"));
        ASSERT_TRUE(BoxShown("Authentication failed")) << ShownSummary();
        m.ReloadBTN->Push(); // Back
        ASSERT_EQ(m.current_phase, 0);

        ASSERT_TRUE(LoginTo(m, "ONE", "secret"));
        ASSERT_EQ(m.current_phase, 7) << ShownSummary();
        ASSERT_EQ(m.Upgrade_radio_btn->SelectedIndex(), 1) << "Configure system";
        m.NextBTN->Push();
        ASSERT_EQ(m.current_phase, 2);
        m.Host_Field->SetText("one-new");
        m.NextBTN->Push();
        ASSERT_EQ(m.current_phase, 5);
        ASSERT_TRUE(SendSettings(m)) << ShownSummary();
        Set_Window &sw = Set_Window::Get();
        ASSERT_TRUE(sw.Visible());
        EXPECT_EQ(sw.Net_check->Text(), "OK");
        EXPECT_EQ(sw.PW_check->Text(), "Skipped");
        EXPECT_FALSE(sw.StaticText2->Visible() || sw.Svc_check->Visible()) << "a one-bay device has no service row";
        EXPECT_FALSE(sw.StaticText3->Visible() || sw.RAID_check->Visible()) << "nor a RAID row";
        ExpectRowsApart(sw);
    });
}

} // namespace
