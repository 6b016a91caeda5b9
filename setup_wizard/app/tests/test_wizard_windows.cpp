// The wizard's windows driven in-process: opening, side bar and pages by model, buttons per
// phase, input checks, the apply thread without a device, the firmware steps against real
// local servers and a clean exit while a thread runs. (The web-page URLs and the plug-in table,
// which need neither a window nor a namespace, are in test_wizard_unit.cpp.)
#include "wizard_harness.h"

#include "App.h"
#include "FW_Window.h"
#include "Main.h"
#include "Pictures.h"
#include "PluginTable.h"
#include "Set_Window.h"
#include "Tavrin1.h"

#include "PacketProcess.h"
#include "ftp_servers.h"
#include "http_server.h"
#include "ports.h"

#include "fw/application.h"
#include "fw/folderitem.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pp = PacketProcess;
using namespace wizardtest;
using wizard::FW_Window;
using wizard::Main;
using wizard::Set_Window;

namespace {

using WizardWindows = WizardSuite;

// --------------------------------------------------------------------- welcome and opening

TEST_F(WizardWindows, WelcomeGivesWayAfterTwoSecondsAndWizardOpensWithDiscovery)
{
    // The first argument of InChild scales the wizard's clock against real time. At 0.25 the
    // welcome window's two seconds pass in about half a real second.
    InChild(0.25, [] {
        // Right after start only the welcome window is open. Main is created once the timer or
        // START ends the welcome window.
        wizard::Tavrin1 &welcome = wizard::Tavrin1::Get();
        EXPECT_EQ(welcome.Title(), "Welcome");
        EXPECT_EQ(welcome.Width(), 499);
        EXPECT_EQ(welcome.BTN_Next->Caption(), "START");
        EXPECT_FALSE(Main::Exists()) << "the wizard window waits for the timer";
        ASSERT_TRUE(WaitInLoop([] { return Main::Exists(); }, 5000)) << "wizard window never opened";
        EXPECT_FALSE(wizard::Tavrin1::Exists()) << "welcome window closes once the wizard is open";
        EXPECT_TRUE(fw::App()->AutoQuit());

        // The wizard opens at phase 0 with discovery already running, so Exit is the only button
        // usable until the discovery window ends.
        Main &m = Main::Get();
        EXPECT_EQ(m.Title(), "Setup Wizard");
        EXPECT_EQ(m.Width(), 597);
        EXPECT_EQ(m.Height(), 450);
        EXPECT_EQ(m.current_phase, 0);
        EXPECT_EQ(m.Title_Text->Text(), "Device Discovery");
        EXPECT_EQ(m.Title_Text->Left(), 209) << "title moved 20 pixels left";
        EXPECT_EQ(m.VersionText->Text(), "Version: " + fw::App()->ShortVersion());
        EXPECT_EQ(m.VersionText->HelpTag(), "Build 2008-11-11");
        EXPECT_FALSE(m.Wizard_IP.empty());
        // waitfor is the shared marker of which reply the packet handling takes. It is
        // kDiscoverReply while the scan runs and goes back to kNothingAwaited when the window
        // ends.
        EXPECT_EQ(pp::waitfor, pp::kDiscoverReply);
        EXPECT_TRUE(pp::LittleEndian);
        EXPECT_FALSE(m.ListBox1->Enabled()) << "list disabled while discovery runs";
        EXPECT_FALSE(m.ReloadBTN->Enabled());
        EXPECT_FALSE(m.NextBTN->Enabled());
        EXPECT_TRUE(m.EndBTN->Enabled());
        // The column count is asserted first, so the heading loop below cannot read past a list
        // with fewer columns.
        ASSERT_EQ(m.ListBox1->ColumnCount(), 12);
        const char *headings[] = {"No",
                                  "Host Name",
                                  "IP",
                                  "MAC",
                                  "Gateway",
                                  "Netmask",
                                  "Broadcast Address",
                                  "DNS",
                                  "LAN Port",
                                  "Model Name",
                                  "Firmware Version",
                                  "Mode"};
        for (int c = 0; c < 12; ++c)
            EXPECT_EQ(m.ListBox1->Heading(c), headings[c]) << "column " << c;
        ASSERT_EQ(m.HDD_List->ColumnCount(), 5);
        EXPECT_EQ(m.HDD_List->Heading(4), "Status");
        // Pages PH2 to PH8 share one spot right of the side bar, while PH9 lies over the device
        // list. Rows 8 and 9 take the left edge of row 4, because they are shown when rows 4 and 5
        // are hidden (see the side bar cases).
        for (int n = 2; n <= 8; ++n) {
            EXPECT_EQ(m.PH_Canvas[n]->Left(), 250) << "PH" << n << "_Canvas";
            EXPECT_EQ(m.PH_Canvas[n]->Top(), 90) << "PH" << n << "_Canvas";
        }
        EXPECT_EQ(m.PH_Canvas[9]->Left(), m.ListBox1->Left());
        EXPECT_EQ(m.PH_Canvas[9]->Top(), m.ListBox1->Top());
        EXPECT_EQ(m.PH_Ball[8]->Left(), m.PH_Ball[4]->Left());
        EXPECT_EQ(m.PH_Text[9]->Left(), m.PH_Text[4]->Left());
        // The settings progress window exists, hidden, from the opening on. Later code reaches it
        // with Set_Window::Get without creating it first.
        ASSERT_TRUE(Set_Window::Exists()) << "the opening creates the settings progress window";
        EXPECT_FALSE(Set_Window::Get().Visible());
        // These stored tops match the full layouts. 161, 347 and 401 are the tops of rows 3, 6 and
        // 7 in the full side bar, and 134 is the password row's top in the full settings window.
        EXPECT_EQ(m.Set_Window_PW_STR_Y_ORG, 134);
        EXPECT_EQ(m.PH3_Y_ORG, 161);
        EXPECT_EQ(m.PH6_Y_ORG, 347);
        EXPECT_EQ(m.PH7_Y_ORG, 401);

        // No device answers: after the discovery window the list is empty and enabled, no box.
        ASSERT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 5000)) << "discovery window never ended";
        // No simulator runs in this child, so nothing answers. The marker is cleared, the list is
        // enabled and empty, and Next stays off because no row is selected.
        EXPECT_EQ(pp::waitfor, pp::kNothingAwaited);
        EXPECT_TRUE(m.ListBox1->Enabled());
        EXPECT_EQ(m.ListBox1->ListCount(), 0);
        EXPECT_FALSE(m.PgBar->Visible());
        EXPECT_FALSE(m.NextBTN->Enabled());
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
    });
}

TEST_F(WizardWindows, StartButtonOpensTheWizardAtOnce)
{
    // START opens the wizard and closes the welcome window within the push itself, with no loop
    // run in between.
    InChild(1.0, [] {
        wizard::Tavrin1 &welcome = wizard::Tavrin1::Get();
        welcome.BTN_Next->Push();
        EXPECT_TRUE(Main::Exists()) << "START opens the wizard window";
        EXPECT_FALSE(wizard::Tavrin1::Exists()) << "START closes the welcome window";
        // Running the loop for a while afterwards shows that nothing later takes the wizard window
        // away again.
        RunLoopFor(100);
        EXPECT_TRUE(Main::Exists());
    });
}

TEST_F(WizardWindows, PicturesAreKeptAndBallsHaveSeeThroughCorners)
{
    InChild(1.0, [] {
        // Each picture is built once, and the same object is returned on every call.
        EXPECT_EQ(&wizard::B_ON(), &wizard::B_ON()) << "the same picture on every call";
        EXPECT_EQ(wizard::B_OFF().Width(), 18);
        EXPECT_EQ(wizard::B_OFF().Height(), 19);
        EXPECT_EQ(qAlpha(wizard::B_ON().Image().pixel(0, 0)), 0) << "white corner of the ball is transparent";
        EXPECT_EQ(wizard::bgmain().Width(), 597);
        EXPECT_EQ(wizard::line().Height(), 394);
        EXPECT_EQ(wizard::bgwelcome().Width(), 499);
    });
}

// --------------------------------------------------------------------------- side bar

TEST_F(WizardWindows, SideBarAndProgressRowsFollowTheModel)
{
    // The scale is small because the side bar is redrawn synchronously and nothing here waits on
    // the wizard's clock.
    InChild(0.05, [] {
        Main &m = OpenWizard();
        // Each case gives, for one model, the rows in top-to-bottom order with their tops, the
        // rows that must be hidden, and whether the settings window uses its short layout.
        struct Case
        {
            const char *what;
            int bays;
            bool needsInit;
            std::vector<std::pair<int, int>> rows; // row, Top, in order top to bottom
            std::vector<int> hidden;
            bool setWindowShort; // Set_Window shows only network and password rows, whatever came before
        } cases[] = {
            {"no device yet",
             0,
             false,
             {{1, 56}, {2, 107}, {3, 161}, {4, 224}, {5, 290}, {6, 347}, {7, 401}},
             {8, 9},
             false},
            {"two bays",
             2,
             false,
             {{1, 56}, {2, 107}, {3, 161}, {4, 224}, {5, 290}, {6, 347}, {7, 401}},
             {8, 9},
             false},
            {"four bays",
             4,
             true,
             {{1, 56}, {2, 107}, {3, 161}, {4, 224}, {5, 290}, {6, 347}, {7, 401}},
             {8, 9},
             false},
            {"five bays", 5, false, {{1, 56}, {2, 107}, {3, 161}, {6, 224}, {7, 290}}, {4, 5, 8, 9}, true},
            {"one bay, initialised",
             1,
             false,
             {{1, 56}, {2, 107}, {8, 161}, {3, 224}, {6, 290}, {7, 347}},
             {4, 5, 9},
             true},
            {"one bay, not initialised",
             1,
             true,
             {{1, 56}, {2, 107}, {8, 161}, {3, 224}, {6, 290}, {9, 347}, {7, 401}},
             {4, 5},
             true},
            {"four bays after one",
             4,
             false,
             {{1, 56}, {2, 107}, {3, 161}, {4, 224}, {5, 290}, {6, 347}, {7, 401}},
             {8, 9},
             false},
            {"one bay after four",
             1,
             false,
             {{1, 56}, {2, 107}, {8, 161}, {3, 224}, {6, 290}, {7, 347}},
             {4, 5, 9},
             true},
            {"five bays", 5, false, {{1, 56}, {2, 107}, {3, 161}, {6, 224}, {7, 290}}, {4, 5, 8, 9}, true},
            {"one bay after five",
             1,
             false,
             {{1, 56}, {2, 107}, {8, 161}, {3, 224}, {6, 290}, {7, 347}},
             {4, 5, 9},
             true},
            {"four bays after five",
             4,
             false,
             {{1, 56}, {2, 107}, {3, 161}, {4, 224}, {5, 290}, {6, 347}, {7, 401}},
             {8, 9},
             false},
        };
        // move_to_phase reads bay_count and needs_init from the shared target when it redraws the
        // side bar. Each case sets only those two and redraws phase 2. The models change back and
        // forth, so a row moved for one model must go back for the next. Traced for one bay, not
        // initialised: row 8 takes row 3's top 161, row 3 moves to 224, row 6 to 290, row 9 to
        // 347, and row 7 stays at 401.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            pp::current_target.bay_count = static_cast<std::uint8_t>(c.bays);
            pp::current_target.needs_init = c.needsInit;
            m.move_to_phase(2);
            // A row counts as shown only when both its ball and its label are visible and stand at
            // the row's top.
            for (auto [row, top] : c.rows) {
                EXPECT_TRUE(m.PH_Ball[row]->Visible() && m.PH_Text[row]->Visible()) << "row " << row << " shown";
                EXPECT_EQ(m.PH_Ball[row]->Top(), top) << "ball of row " << row;
                EXPECT_EQ(m.PH_Text[row]->Top(), top) << "label of row " << row;
            }
            for (int row : c.hidden)
                EXPECT_FALSE(m.PH_Ball[row]->Visible() || m.PH_Text[row]->Visible()) << "row " << row << " hidden";
            // The lit row is phase + 1. Phase 2 colours row 3's label blue while row 1 stays
            // black.
            EXPECT_EQ(m.PH_Text[3]->TextColor(), 0x0000FFu) << "phase 2 lights row 3";
            EXPECT_EQ(m.PH_Text[1]->TextColor(), 0x000000u);
            // Models without service and RAID set-up (five bays, one bay) have no rows for them.
            Set_Window &sw = Set_Window::Get();
            // For five bays and for one bay, the settings window drops the service and RAID
            // captions and moves the password row up from 134 to 70. For two and four bays it goes
            // back to the full layout.
            EXPECT_EQ(sw.StaticText2->Visible(), !c.setWindowShort) << "service row caption";
            EXPECT_EQ(sw.StaticText3->Visible(), !c.setWindowShort) << "RAID row caption";
            EXPECT_EQ(sw.StaticText4->Top(), c.setWindowShort ? 70 : 134) << "password row caption";
            EXPECT_EQ(sw.PW_check->Top(), c.setWindowShort ? 70 : 134) << "password row status";
        }
    });
}

TEST_F(WizardWindows, EachPhaseShowsItsPageTitleAndButtons)
{
    InChild(0.05, [] {
        Main &m = OpenWizard();
        // Four bays give the full page set, so every phase listed below has its page and side-bar
        // row.
        pp::current_target.bay_count = 4;
        // Each row lists what move_to_phase must set for one phase. An empty caption or an enabled
        // value of -1 stands for a property the phase leaves as it was.
        struct Case
        {
            int phase;
            const char *title;
            const char *reloadCaption; // "" = not touched
            int reloadEnabled;         // -1 = not touched
            bool reloadVisible;
            const char *nextCaption;
            bool nextVisible;
            bool browserVisible;
        } cases[] = {
            {0, "Device Discovery", "Rescan", 1, true, "Next", true, true},
            {1, "Login System", "Back", 0, true, "", true, false},
            {2, "Network Configuration", "Back", -1, true, "Next", true, false},
            {3, "Enable Service", "Back", -1, true, "", true, false},
            {4, "RAID Setup", "Back", -1, true, "Next", true, false},
            {5, "Change Password", "Back", -1, true, "End", true, false},
            {7, "Initializing/Configuring", "Back", 0, true, "", true, false},
            {6, "Complete", "Restart", 1, false, "", false, false},
        };
        // Phase 6 hides Reload and Next. The presets at the top of the loop make both visible
        // again before the next redraw, so the order of the cases does not matter.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.title);
            // A known state before each redraw, so "not touched" can be seen.
            m.ReloadBTN->SetVisible(true);
            m.NextBTN->SetVisible(true);
            m.ReloadBTN->SetEnabled(true);
            m.ReloadBTN->SetCaption("x");
            m.NextBTN->SetCaption("y");
            m.move_to_phase(c.phase);
            EXPECT_EQ(m.current_phase, c.phase);
            EXPECT_EQ(m.Title_Text->Text(), c.title);
            EXPECT_EQ(m.ListBox1->Visible(), c.phase == 0);
            EXPECT_EQ(m.PgBar->Visible(), c.phase == 0);
            // Exactly one page canvas is visible, PH(phase + 1): phase 7 shows PH8. Phase 0 shows
            // none of PH2 to PH9 and shows the device list and progress bar instead.
            for (int n = 2; n <= 9; ++n)
                EXPECT_EQ(m.PH_Canvas[n]->Visible(), n == c.phase + 1) << "page PH" << n << "_Canvas";
            EXPECT_EQ(m.PH_Text[c.phase + 1]->TextColor(), 0x0000FFu) << "lit row";
            EXPECT_EQ(m.ReloadBTN->Caption(), *c.reloadCaption ? c.reloadCaption : "x");
            if (c.reloadEnabled >= 0) {
                EXPECT_EQ(m.ReloadBTN->Enabled(), c.reloadEnabled == 1);
            }
            EXPECT_EQ(m.ReloadBTN->Visible(), c.reloadVisible);
            EXPECT_EQ(m.NextBTN->Caption(), *c.nextCaption ? c.nextCaption : "y");
            EXPECT_EQ(m.NextBTN->Visible(), c.nextVisible);
            // On the Complete page the browser button is checked by being disabled, not by its
            // visibility.
            if (c.phase != 6) {
                EXPECT_EQ(m.start_browser_1->Visible(), c.browserVisible);
            } else {
                EXPECT_FALSE(m.start_browser_1->Enabled());
            }
        }

        // control_buttons: 0 disables, 1 enables, other values leave the button alone.
        m.control_buttons(1, 1, 1);
        // Starting from all enabled, 2 and -1 leave Reload and End enabled and 0 turns Next off.
        m.control_buttons(2, 0, -1);
        EXPECT_TRUE(m.ReloadBTN->Enabled());
        EXPECT_FALSE(m.NextBTN->Enabled());
        EXPECT_TRUE(m.EndBTN->Enabled());

        // clear_raid_btn: cleared and disabled; RAID-5 only for more than two bays.
        for (int bays : {1, 2, 3, 4, 5}) {
            // Button 1 is enabled and checked before each call, so clear_raid_btn must undo both.
            // Of what is checked, only the visibility of button 3 depends on the bay count; it
            // shows from three bays on.
            pp::current_target.bay_count = static_cast<std::uint8_t>(bays);
            (*m.raid_mode_btn)(1).SetEnabled(true);
            (*m.raid_mode_btn)(1).SetValue(true);
            m.clear_raid_btn();
            for (int i = 0; i < 4; ++i) {
                EXPECT_FALSE((*m.raid_mode_btn)(i).Value()) << bays << " bays, button " << i;
                EXPECT_FALSE((*m.raid_mode_btn)(i).Enabled()) << bays << " bays, button " << i;
            }
            EXPECT_EQ((*m.raid_mode_btn)(3).Visible(), bays > 2) << "RAID-5 with " << bays << " bays";
        }
    });
}

// ------------------------------------------------------------------------------ input checks

TEST_F(WizardWindows, InputChecksShowTheirMessagesAndKeepThePhase)
{
    InChild(0.05, [] {
        Main &m = OpenWizard();
        pp::current_target.bay_count = 4;

        // Host-name filter: a refused character empties the field.
        for (const char *bad : {"nas_1", "nas.local", "my nas", "n\xC3\xA4s"}) {
            // Clearing the record before each name lets BoxShown see only the box raised by that
            // name.
            fw::DialogTestHook::Clear();
            pp::current_target.ip_changed = false;
            // SetText runs the field's change handler. On a refused character the handler shows
            // the box and empties the field, so what stays is "", not the typed text.
            m.Host_Field->SetText(bad);
            EXPECT_TRUE(BoxShown("Only characters 0~9 a~z A~Z and - are allowed.")) << bad << ": " << ShownSummary();
            EXPECT_EQ(m.Host_Field->Text(), "") << bad;
        }
        // ip_changed and row 3's underline are reset so an accepted name can be seen setting both:
        // an allowed edit marks the network section as changed.
        pp::current_target.ip_changed = false;
        m.PH_Text[3]->SetUnderline(false);
        fw::DialogTestHook::Clear();
        m.Host_Field->SetText("NAS-01");
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        EXPECT_TRUE(pp::current_target.ip_changed);
        EXPECT_TRUE(m.PH_Text[3]->Underline());

        // DHCP switches the address group off, FixedIP on; both mark the network section.
        (*m.DHCP_BTN)(1).SetValue(true);
        // With DHCP the whole static-address group is disabled, its fields with it. Choosing fixed
        // addresses enables it again.
        EXPECT_FALSE(m.IP_S_GBox->Enabled());
        EXPECT_FALSE(m.IP_Field->Enabled()) << "fields in the group follow it";
        (*m.DHCP_BTN)(0).SetValue(true);
        EXPECT_TRUE(m.IP_S_GBox->Enabled());

        // Service box toggles in its own mouse handlers and marks the section either way.
        pp::current_target.server_changed = false;
        const bool before = m.FTP_SVC_Check->Value();
        // MouseDown returns true and so takes the click. Each MouseUp then toggles the value
        // wherever it lands, (500,500) as well as (1,1), so two releases bring the box back to
        // where it began.
        EXPECT_TRUE(m.FTP_SVC_Check_MouseDown(1, 1));
        m.FTP_SVC_Check_MouseUp(500, 500);
        EXPECT_NE(m.FTP_SVC_Check->Value(), before);
        m.FTP_SVC_Check_MouseUp(1, 1);
        EXPECT_EQ(m.FTP_SVC_Check->Value(), before);
        EXPECT_TRUE(pp::current_target.server_changed);
        EXPECT_TRUE(m.PH_Text[4]->Underline());

        // RAID choice marks only on a device without RAID.
        for (auto [type, marks] : {std::pair{"J", false}, std::pair{"N", true}}) {
            // "J" stands for a RAID the device already has and "N" for none, as the RAID page
            // cases below show. A mode click sets raid_changed only for "N". The button is set
            // false and then true so its value really changes each time.
            pp::current_target.RAID_type = type;
            pp::current_target.raid_changed = false;
            (*m.raid_mode_btn)(0).SetEnabled(true);
            (*m.raid_mode_btn)(0).SetValue(false);
            (*m.raid_mode_btn)(0).SetValue(true);
            EXPECT_EQ(pp::current_target.raid_changed, marks) << "RAID type " << type;
        }

        // Login without a password.
        m.move_to_phase(1);
        m.control_buttons(1, 1, 1);
        m.Pass_Field->SetText("");
        fw::DialogTestHook::Clear();
        // 0x1234 is only a marker. A login request would replace it with kInfoReply, as seen
        // further down, so finding it unchanged shows that nothing was sent.
        pp::waitfor = 0x1234;
        m.NextBTN->Push();
        EXPECT_TRUE(BoxShown("Please input your password")) << ShownSummary();
        EXPECT_EQ(pp::waitfor, 0x1234) << "nothing sent";
        EXPECT_EQ(m.current_phase, 1);

        // Network page without a host name.
        m.move_to_phase(2);
        m.control_buttons(1, 1, 1);
        m.Host_Field->SetText("");
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_TRUE(BoxShown("Invalid host name")) << ShownSummary();
        EXPECT_EQ(m.current_phase, 2);

        // Network page with DHCP stores "DHCP" and empty addresses, then goes on.
        m.Host_Field->SetText("box1");
        (*m.DHCP_BTN)(1).SetValue(true);
        m.NextBTN->Push();
        // With DHCP chosen, the page stores "DHCP" as the address and an empty netmask, takes the
        // host name, and moves on to the service page.
        EXPECT_EQ(pp::current_target.set_IP.str(), "DHCP");
        EXPECT_EQ(pp::current_target.set_mask.str(), "");
        EXPECT_EQ(pp::current_target.set_hostname.str(), "box1");
        EXPECT_EQ(m.current_phase, 3);

        // The RAID page shows an existing RAID without letting it change. (No mode was chosen by
        // the user for this device yet.)
        pp::current_target.raid_changed = false;
        struct RaidCase
        {
            const char *type;
            int size;
            int selected; // -1: none selected and all enabled
            const char *capacity;
        } raidCases[] = {
            {"1", 976760000, 2, "Capacity: 976,760,000 KB"},
            {"J", 1024, 0, "Capacity: 1,024 KB"},
            {"5", 3, 3, "Capacity: 3 KB"},
            {"N", 0, -1, ""},
        };
        // Each type maps to a preselected mode: "1" to button 2, "J" to 0 and "5" to 3. "N"
        // selects none and leaves all four enabled. The size is written with thousands separators
        // and "KB", and the status is trimmed of its blanks. A size of 0 leaves both texts empty.
        for (const RaidCase &rc : raidCases) {
            SCOPED_TRACE(rc.type);
            pp::current_target.RAID_type = rc.type;
            pp::current_target.raid_size = rc.size;
            pp::current_target.RAID_status = " Healthy ";
            // The RAID page is filled on the way from phase 3 to phase 4, so each case enters it
            // through Next instead of move_to_phase(4).
            m.move_to_phase(3);
            m.NextBTN->SetEnabled(true);
            m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, 4);
            EXPECT_EQ(m.raid_mode_btn->SelectedIndex(), rc.selected);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ((*m.raid_mode_btn)(i).Enabled(), rc.selected == -1) << "button " << i;
            EXPECT_EQ(m.Size_text->Text(), rc.capacity);
            EXPECT_EQ(m.Status_text->Text(), rc.size > 0 ? "Status: Healthy" : "");
            // Leaving the RAID page without a new choice stores "-" as the mode to send, whether
            // or not the device already has a RAID.
            m.NextBTN->Push();
            EXPECT_EQ(pp::current_target.raid_change_to.str(), "-") << "nothing chosen or a RAID exists";
        }

        // No answer to the login: the time-out box; Back, Exit and Next (which logs in again) enabled.
        m.move_to_phase(1);
        // No device runs in this child, so the login request waits on kInfoReply until its
        // time-out. Then the box appears and the marker is cleared.
        m.Pass_Field->SetText("pw");
        m.NextBTN->SetEnabled(true);
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_EQ(pp::waitfor, pp::kInfoReply);
        EXPECT_FALSE(m.NextBTN->Enabled());
        ASSERT_TRUE(WaitInLoop([] { return BoxShown("Operation timeout!"); }, 5000)) << ShownSummary();
        EXPECT_FALSE(pp::current_target.step_done);
        EXPECT_TRUE(m.ReloadBTN->Enabled());
        EXPECT_TRUE(m.NextBTN->Enabled());
        EXPECT_TRUE(m.EndBTN->Enabled());
        EXPECT_EQ(pp::waitfor, pp::kNothingAwaited);
        EXPECT_EQ(m.current_phase, 1);
        // The login also set the bay count from the model table, and an unknown model gives five.
        // Four is put back so the password-page cases below use the full layout.
        EXPECT_EQ(pp::current_target.bay_count, 5) << "a model missing from the table counts as five bays";
        pp::current_target.bay_count = 4;

        // Password mismatch empties both fields and starts nothing.
        m.move_to_phase(5);
        m.control_buttons(1, 1, 1);
        // The comparison is case-sensitive: "abc" and "abC" differ. Both fields are emptied, and
        // no settings thread starts.
        m.new_pass_field->SetText("abc");
        m.cfm_pass_field1->SetText("abC");
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_TRUE(BoxShown("Password mismatch!")) << ShownSummary();
        EXPECT_EQ(m.new_pass_field->Text(), "");
        EXPECT_EQ(m.cfm_pass_field1->Text(), "");
        EXPECT_EQ(m.current_phase, 5);
        EXPECT_FALSE(Set_Window::Get().Visible()) << "no thread started";

        // Back from 5: phase 4 normally, 2 for five bays; from 3 to 2.
        m.move_to_phase(5);
        m.ReloadBTN->SetEnabled(true);
        m.ReloadBTN->Push();
        EXPECT_EQ(m.current_phase, 4);
        // For five bays, Back from the password page goes straight to the network page, past the
        // service and RAID pages.
        pp::current_target.bay_count = 5;
        m.move_to_phase(5);
        m.ReloadBTN->SetEnabled(true);
        m.ReloadBTN->Push();
        EXPECT_EQ(m.current_phase, 2);
    });
}

// ------------------------------------------------------------- the initialise/configure choice

TEST_F(WizardWindows, AnEarlierInitialiseChoiceNeverReachesAnotherDevice)
{
    InChild(0.01, [] {
        Main &m = OpenWizard();
        // An earlier one-bay device left "Initialize new system" selected.
        (*m.Upgrade_radio_btn)(0).SetValue(true);
        // A four-bay device's login reply that does not report its state leaves the radio alone;
        // the password phase must still take the settings path.
        pp::current_target.bay_count = 4;
        // All four change flags are false, so the settings run sends nothing. Only which progress
        // window opens, and that the run ends, matters here.
        pp::current_target.ip_changed = false;
        pp::current_target.server_changed = false;
        pp::current_target.raid_changed = false;
        pp::current_target.security_changed = false;
        m.move_to_phase(5);
        m.control_buttons(1, 1, 1);
        m.new_pass_field->SetText("");
        m.cfm_pass_field1->SetText("");
        m.NextBTN->Push();
        EXPECT_TRUE(Set_Window::Exists() && Set_Window::Get().Visible()) << "settings progress window shown";
        EXPECT_FALSE(FW_Window::Exists() && FW_Window::Get().Visible()) << "no firmware path for a four-bay device";
        // The run must end before OK is pushed. OK then closes the settings window, so the list
        // part starts from the device-list page alone.
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 5000));
        EXPECT_TRUE(Set_Window::Get().Progress_OK->Enabled());
        Set_Window::Get().Progress_OK->Push();

        // Choosing a device in the list clears the choice.
        (*m.Upgrade_radio_btn)(0).SetValue(true);
        m.move_to_phase(0);
        // A row is added by hand in the list's 12-column layout. Clicking it and pressing Next
        // copy its address and row index into current_target and clear the earlier radio choice.
        m.ListBox1->AddRow(std::vector<std::string>{"1", "nas", "10.0.0.9", "02-00-00-00-00-01", "", "", "", "", "",
                                                    "QD-27", "1.0", "Static"});
        m.ListBox1->ClickCell(0, 1);
        m.NextBTN->Push();
        EXPECT_EQ(m.current_phase, 1);
        EXPECT_EQ(m.Upgrade_radio_btn->SelectedIndex(), -1) << "a new device starts without a choice";
        EXPECT_EQ(pp::current_target.str_IP.str(), "10.0.0.9");
        EXPECT_EQ(pp::current_target.list_index, 0);
    });
}

// ----------------------------------------------------------------- apply thread, no device

TEST_F(WizardWindows, ApplyThreadMarksSkippedAndUnansweredSections)
{
    // At 0.02 the 15 s wait after the network section lasts about 0.3 s of real time.
    InChild(0.02, [] {
        Main &m = OpenWizard();
        struct Case
        {
            const char *what;
            int bays;
            bool ip, server, raid, security;
            std::vector<std::pair<std::string, std::string>> rows; // status label, text
            std::vector<std::string> untouched;
            int waitMs; // the fixed waits of the sections sent
        } cases[] = {
            {"nothing changed",
             4,
             false,
             false,
             false,
             false,
             {{"Net_check", "Skipped"}, {"Svc_check", "Skipped"}, {"RAID_check", "Skipped"}, {"PW_check", "Skipped"}},
             {},
             0},
            {"only network, no answer",
             4,
             true,
             false,
             false,
             false,
             {{"Net_check", "No reply"}, {"Svc_check", "Skipped"}, {"RAID_check", "Skipped"}, {"PW_check", "Skipped"}},
             {},
             15000},
            {"five bays never send service or RAID",
             5,
             false,
             true,
             true,
             true,
             {{"Net_check", "Skipped"}, {"PW_check", "No reply"}},
             {"Svc_check", "RAID_check"},
             3000},
        };
        // Worked: "only network" sends one section and waits 15000 wizard ms, and the elapsed time
        // is checked against 15000 × 0.95. With nothing changed, nothing is sent, so the run has
        // no fixed wait at all.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            auto &t = pp::current_target;
            t.bay_count = static_cast<std::uint8_t>(c.bays);
            t.ip_changed = c.ip;
            t.server_changed = c.server;
            t.raid_changed = c.raid;
            t.security_changed = c.security;
            t.set_IP = "10.0.0.5"; // as the network page stores a fixed address
            t.set_gw = "10.0.0.1";
            t.set_mask = "255.255.255.0";
            t.set_dns = "";
            m.move_to_phase(5);
            (*m.Upgrade_radio_btn)(1).SetValue(true);
            const double started = fw::Milliseconds();
            // The thread is started directly, and the window is shown afterwards, without going
            // through the password page's Next.
            m.Exec_Thread->Run();
            Set_Window::Get().Show();
            ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 10000)) << "apply thread never ended";
            // Milliseconds() runs on the scaled clock, as the thread's sleeps do.
            EXPECT_GE(fw::Milliseconds() - started, c.waitMs * 0.95) << "each sent section waits its fixed time";
            Set_Window &sw = Set_Window::Get();
            EXPECT_FALSE(sw.Set_PGW->Visible()) << "wheel hidden at the end";
            for (const auto &[name, text] : c.rows) {
                auto *label = dynamic_cast<fw::StaticText *>(sw.FindControl(name));
                ASSERT_NE(label, nullptr) << name;
                EXPECT_TRUE(label->Visible()) << name;
                EXPECT_EQ(label->Text(), text) << name;
                // "Skipped" and "No reply" each have their own colour constant. The colour is
                // checked against the text the label shows.
                EXPECT_EQ(label->TextColor(), text == "Skipped" ? pp::kColorSkipped : pp::kColorNoReply) << name;
            }
            // A five-bay run never writes the service and RAID rows, so they stay hidden even
            // though both flags were set.
            for (const auto &name : c.untouched) {
                auto *label = dynamic_cast<fw::StaticText *>(sw.FindControl(name));
                ASSERT_NE(label, nullptr) << name;
                EXPECT_FALSE(label->Visible()) << name << " is not written for five bays";
            }
            // OK moves to the Complete phase and destroys the window. Set_Window::Get after the
            // loop therefore creates a fresh window without the earlier statuses.
            sw.Progress_OK->Push();
            EXPECT_EQ(m.current_phase, 6) << "OK leads to the Complete phase";
            EXPECT_FALSE(Set_Window::Exists()) << "OK closes the window";
        }
        // A fresh window after OK: no status of the earlier run.
        EXPECT_FALSE(Set_Window::Get().Net_check->Visible());
    });
}

// ------------------------------------------------------------------------- firmware steps

TEST_F(WizardWindows, WebServerCheckWantsStatus200WithinFiveSeconds)
{
    // Check_segment blocks, so it runs in CFG_Thread's RunEvent while the main loop polls done.
    // result starts opposite to the expected value, so a body that never ran cannot pass. Only
    // status 200 within the limit passes. The "too slow" case waits 7 s, past the five seconds,
    // and at scale 1.0 that is real time.
    InChild(1.0, [] {
        Main &m = OpenWizard();
        struct Case
        {
            const char *what;
            int status;
            std::string redirect;
            double delay;
            bool expected;
        } cases[] = {
            {"200", 200, "", 0, true},       {"404", 404, "", 0, false},
            {"500", 500, "", 0, false},      {"redirect", 302, "http://127.0.0.1:1/", 0, false},
            {"too slow", 200, "", 7, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            testsupport::HttpServerOptions o;
            o.status = c.status;
            o.redirectTo = c.redirect;
            o.delaySeconds = c.delay;
            std::string why;
            auto server = testsupport::HttpServer::Start(o, &why);
            ASSERT_NE(server, nullptr) << why;
            bool result = !c.expected;
            bool done = false;
            m.CFG_Thread->RunEvent = [&] {
                result = m.Check_segment("127.0.0.1", server->Port());
                done = true;
            };
            m.CFG_Thread->Run();
            ASSERT_TRUE(WaitInLoop([&] { return done; }, 15000));
            EXPECT_EQ(result, c.expected);
        }
        bool refused = true;
        bool done = false;
        // With nothing answering on the port, the failed connection must give false as well.
        const testsupport::RefusingPort closed;
        ASSERT_GT(closed.Port(), 0) << "no port to be refused on";
        m.CFG_Thread->RunEvent = [&] {
            refused = m.Check_segment("127.0.0.1", closed.Port());
            done = true;
        };
        m.CFG_Thread->Run();
        ASSERT_TRUE(WaitInLoop([&] { return done; }, 15000));
        EXPECT_FALSE(refused) << "no server: False";
    });
}

TEST_F(WizardWindows, MissingRomIsReportedWithoutTouchingTheClient)
{
    const testsupport::TempDir tmp{"wizard-norom"};
    const std::string &dir = tmp.path();
    InChild(0.1, [dir] {
        fw::SetProgramFolderForTesting(dir);
        Main &m = OpenWizard();
        bool result = true;
        bool done = false;
        m.CFG_Thread->RunEvent = [&] {
            // FTP_Upload looks for the file before it sets up FTP1. With no upgrade.rom beside the
            // program it returns false and shows the box, and FTP1's address stays empty.
            result = m.FTP_Upload("127.0.0.1", "pw", "upgrade.rom");
            done = true;
        };
        m.CFG_Thread->Run();
        ASSERT_TRUE(WaitInLoop([&] { return done; }, 5000));
        EXPECT_FALSE(result);
        EXPECT_TRUE(BoxShown("ROM file not found")) << ShownSummary();
        EXPECT_EQ(m.FTP1->Address, "") << "client untouched";
    });
    std::filesystem::remove_all(dir);
}

TEST_F(WizardWindows, ProgressAndCountsUseTheirWordsAndColours)
{
    // At 0.005 the 120 s restart count takes about 0.6 s of real time, and the answer wait after
    // it is equally short.
    InChild(0.005, [] {
        Main &m = OpenWizard();
        // Upload percentages: out-of-range ignored, 0 written but hidden, 1 shows it in green.
        FW_Window &fwin = FW_Window::Get();
        // 150 and -1 leave the label as it was, which is "OK" in a fresh firmware window. 0 is
        // written but kept hidden, and 1 shows the label in green.
        m.FTP1_Progress(150);
        m.FTP1_Progress(-1);
        EXPECT_EQ(fwin.UP_chk->Text(), "OK");
        m.FTP1_Progress(0);
        EXPECT_EQ(fwin.UP_chk->Text(), "0 %");
        EXPECT_FALSE(fwin.UP_chk->Visible());
        m.FTP1_Progress(1);
        EXPECT_EQ(fwin.UP_chk->Text(), "1 %");
        EXPECT_TRUE(fwin.UP_chk->Visible());
        EXPECT_EQ(fwin.UP_chk->TextColor(), 0x004F00u);

        // The FTP error clears the result before its box.
        m.FTP_Success = true;
        // OnShown runs while the box is being shown, so the check inside it sees FTP_Success at
        // that moment. The value must already be false before the error box appears.
        fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &) { EXPECT_FALSE(m.FTP_Success); };
        m.FTP1_Error("530 Login incorrect.");
        fw::DialogTestHook::OnShown = nullptr;
        EXPECT_TRUE(BoxShown("FTP error: 530 Login incorrect.")) << ShownSummary();

        // The restart wait counts 120 seconds, singular only for 1, and then goes on counting while
        // it asks for the device; none answers here.
        std::vector<std::string> seen;
        bool done = false;
        bool result = false;
        // Final_restart runs on CFG_Thread. The poll records every new text of Restart_chk, so the
        // whole sequence, including the singular "1 second", can be searched afterwards.
        m.CFG_Thread->RunEvent = [&] {
            result = m.Final_restart();
            done = true;
        };
        m.CFG_Thread->Run();
        ASSERT_TRUE(WaitInLoop(
            [&] {
                const std::string t = FW_Window::Get().Restart_chk->Text();
                if (seen.empty() || seen.back() != t)
                    seen.push_back(t);
                return done;
            },
            20000));
        EXPECT_FALSE(result) << "no device answered after the count";
        // The last text is the restart seconds plus the seconds spent asking for the device. The
        // count goes on past 120 while no device answers.
        EXPECT_EQ(FW_Window::Get().Restart_chk->Text(),
                  std::to_string(Main::kRestartSeconds + Main::kRestartAnswerSeconds) + " seconds");
        EXPECT_EQ(FW_Window::Get().Restart_chk->TextColor(), 0x004F00u);
        EXPECT_NE(std::find(seen.begin(), seen.end(), "1 second"), seen.end()) << "singular for one second";
        EXPECT_EQ(std::find(seen.begin(), seen.end(), "1 seconds"), seen.end());

        // The Complete phase after OK closes the firmware window.
        FW_Window::Get().Progress_OK->Push();
        // OK on the firmware window leads to phase 6 and closes that window.
        EXPECT_EQ(m.current_phase, 6);
        EXPECT_FALSE(FW_Window::Exists());
    });
}

// --------------------------------------------------------------------------- web buttons

TEST_F(WizardWindows, StartBrowserWarnsAndOpensTheListedAddress)
{
    InChild(0.05, [] {
        Main &m = OpenWizard();
        m.ListBox1->AddRow(std::vector<std::string>{"1", "nas", "10.9.8.7", "02-00-00-00-00-01", "", "", "", "", "",
                                                    "QD-27", "1.0", "Static"});
        // A click in the row's address column selects it, and that alone enables both Next and
        // Start Browser.
        m.ListBox1->ClickCell(0, 2);
        EXPECT_TRUE(m.start_browser_1->Enabled());
        EXPECT_TRUE(m.NextBTN->Enabled());
        fw::DialogTestHook::Clear();
        // With OpenURLs off, the URL is recorded as a Url entry instead of being opened. The
        // warning box and the URL come out as two entries, in that order.
        m.start_browser_1->Push();
        const auto &shown = fw::DialogTestHook::Shown();
        ASSERT_EQ(shown.size(), 2u) << ShownSummary();
        EXPECT_EQ(
            shown[0].text,
            "You may not be able to connect to the NAS system if these units are not in the same network segment.");
        EXPECT_EQ(shown[1].kind, fw::ShownDialog::Url);
        EXPECT_EQ(shown[1].text, "http://10.9.8.7");

        // Back to the list clears the selection: Next and Start Browser wait for a new click.
        m.move_to_phase(1);
        // Back from the login page returns to the list with no row selected, so both buttons that
        // need a selection go off.
        m.ReloadBTN->SetEnabled(true);
        m.ReloadBTN->Push();
        EXPECT_EQ(m.current_phase, 0);
        EXPECT_EQ(m.ListBox1->ListIndex(), -1);
        EXPECT_FALSE(m.NextBTN->Enabled());
        EXPECT_FALSE(m.start_browser_1->Enabled());

        // Rescan empties the list and starts a new window.
        m.ReloadBTN->SetEnabled(true);
        // Rescan from the list page empties the list, disables it for a new discovery window of
        // 4000 wizard milliseconds, and waits for discovery replies again.
        m.ReloadBTN->Push();
        EXPECT_EQ(m.ListBox1->ListCount(), 0);
        EXPECT_FALSE(m.ListBox1->Enabled());
        EXPECT_EQ(m.Timer1->Period(), 4000);
        EXPECT_EQ(pp::waitfor, pp::kDiscoverReply);
    });
}

// ----------------------------------------------------------------------------- clean exit

TEST_F(WizardWindows, ClosingWhileTheInitialiseThreadRunsEndsTheProgramWithCodeZero)
{
    for (const bool viaExitButton : {true, false}) {
        SCOPED_TRACE(viaExitButton ? "Exit button" : "window close button");
        // RunWizardChild runs the body in a child process and returns its exit code and output.
        // The RUN-RESULT line, flushed at once, shows that App()->Run returned 0 and that the
        // process did not end some other way.
        const ChildResult r = RunWizardChild(*ns_, 0.05, [viaExitButton] {
            Main &m = OpenWizard();
            pp::current_target.bay_count = 1;
            pp::current_target.ip_changed = true; // a 15 s wait in the thread
            pp::current_target.set_IP = "DHCP";
            (*m.Upgrade_radio_btn)(0).SetValue(true);
            m.move_to_phase(5);
            m.control_buttons(1, 1, 1);
            m.NextBTN->Push();
            EXPECT_TRUE(FW_Window::Exists() && FW_Window::Get().Visible());
            RunLoopFor(100);
            // The thread is asleep in the wait after the network section, so the exit comes while
            // a thread is still running.
            EXPECT_EQ(m.CFG_Thread->State(), fw::Thread::Sleeping) << "the thread waits after the network section";
            // The answer is queued before the close, so the stop question is confirmed.
            fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
            // The close is posted 50 ms ahead so it happens inside the loop of App()->Run. That
            // call is the one whose return code is checked.
            QTimer::singleShot(50, [&m, viaExitButton] {
                if (viaExitButton)
                    m.EndBTN->Push();
                else
                    m.Widget()->close();
            });
            const int code = fw::App()->Run();
            std::printf("RUN-RESULT %d\n", code);
            std::fflush(stdout);
            EXPECT_EQ(code, 0);
            // Once Run has returned, every wizard window is gone and the reply marker is cleared,
            // so a late reply would be taken by nothing.
            EXPECT_FALSE(Main::Exists());
            EXPECT_FALSE(FW_Window::Exists());
            EXPECT_FALSE(Set_Window::Exists());
            EXPECT_EQ(pp::waitfor, pp::kNothingAwaited) << "no reply is taken any more";
            // Only the Exit button's question is checked here. The window close's question is
            // checked in the close box test further down.
            if (viaExitButton) {
                const auto dialogs = Shown(fw::ShownDialog::Dialog);
                ASSERT_EQ(dialogs.size(), 1u) << ShownSummary();
                EXPECT_EQ(dialogs[0].text, "This action will stop the Setup Wizard.");
                EXPECT_EQ(dialogs[0].explanation, "Are you sure you want to stop it?");
            }
        });
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("RUN-RESULT 0"), std::string::npos) << r.output;
    }
}

TEST_F(WizardWindows, ExitCancelledChangesNothing)
{
    InChild(0.05, [] {
        Main &m = OpenWizard();
        // The Cancel answer is queued before the push, so the stop question is refused. The window
        // stays open at phase 0.
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}});
        m.EndBTN->Push();
        EXPECT_TRUE(Main::Exists());
        EXPECT_FALSE(m.Closed());
        EXPECT_EQ(m.current_phase, 0);
    });
}

// ------------------------------------------------------- replies while a box is open

// A box holds its handler the way a user reading it does: its nested loop runs meanwhile.
void HoldBoxes(int realMs)
{
    // The nested RunLoopFor keeps handling events, incoming replies included, while the code that
    // opened the box is still waiting in it. realMs is real time and does not follow the clock
    // scale.
    fw::DialogTestHook::OnShown = [realMs](const fw::ShownDialog &s) {
        if (s.kind == fw::ShownDialog::Box)
            RunLoopFor(realMs);
    };
}

int BoxCount(const std::string &text)
{
    // Counts the boxes with exactly this text, so a box shown twice is seen. BoxShown only tells
    // whether one was shown.
    int n = 0;
    for (const auto &s : Shown(fw::ShownDialog::Box))
        n += s.text == text ? 1 : 0;
    return n;
}

// Logs in to the only listed device; true when the login reply has been handled.
bool LoginToFirstDevice(Main &m, const std::string &password)
{
    // Returns false at once when the list is empty.
    if (m.ListBox1->ListCount() < 1)
        return false;
    m.ListBox1->ClickCell(0, 1);
    m.NextBTN->Push();
    m.Pass_Field->SetText(password);
    m.NextBTN->Push();
    // The wait ends when the page moves on or when any box appears. True means the login's outcome
    // was handled, not that the login was accepted.
    return WaitInLoop([&] { return m.current_phase != 1 || !Shown(fw::ShownDialog::Box).empty(); }, 6000);
}

TEST_F(WizardWindows, ALoginRefusalRepeatedWhileItsBoxIsOpenIsReadAndLaterRepliesToo)
{
    std::string why;
    auto sim = DeviceSim::Start(
        *ns_, {DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27", "\"faults\": {\"info\": {\"repeat_after_ms\": 300}}")},
        &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim &device = *sim;
    InChild(1.0, [&device] {
        // base holds the datagrams received before the wizard opens, so the later check weighs
        // only what arrived after it.
        const long base = UdpDatagramsReceived();
        Main &m = OpenWizard();
        ASSERT_EQ(m.ListBox1->ListCount(), 1);
        // Each box holds for 800 ms of real time. That is longer than the 300 ms after which the
        // device repeats its refusal, so the copy arrives while the box is still open.
        HoldBoxes(800);
        ASSERT_TRUE(LoginToFirstDevice(m, "wrong"));
        // The copy comes while the box is open; it is read after it, and dropped: the request
        // has had its answer.
        EXPECT_TRUE(WaitInLoop(
            [&] {
                return device.Log().find("(repeated)") != std::string::npos && SimRepliesAllHandled(m, device, base);
            },
            5000))
            << "the repeated refusal came while the box was open and was never read";
        // One refusal gives one box: the copy read after the box closed raised none.
        EXPECT_EQ(BoxCount("Authentication failed"), 1) << "one refusal, one box: " << ShownSummary();
        fw::DialogTestHook::Clear();
        m.Pass_Field->SetText("secret");
        m.NextBTN->Push();
        // The good password logs in without a time-out, so the dropped copy left no wait behind
        // that could swallow the real answer.
        EXPECT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 6000)) << ShownSummary();
        EXPECT_FALSE(BoxShown("Operation timeout!")) << ShownSummary();

        // Rescan still hears the device.
        fw::DialogTestHook::OnShown = nullptr;
        // The hook is cleared first so boxes no longer hold. Rescan from the list must still hear
        // the device.
        m.move_to_phase(0);
        m.ReloadBTN->SetEnabled(true);
        m.ReloadBTN->Push();
        EXPECT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); }, 8000));
        EXPECT_EQ(m.ListBox1->ListCount(), 1);
    });
}

// The copy of the format report that comes while its box is open is read after it and told no
// second time; the install replies that follow are read.
TEST_F(WizardWindows, AFormatReportRepeatedDuringItsBoxIsToldOnceAndTheInstallRepliesAreRead)
{
    FirmwareBench bench;
    // Format and install take 200 and 300 ms, and the upgrade report is repeated 300 ms after it
    // is sent. That falls inside the 800 ms each box is held.
    ASSERT_TRUE(bench.Start(*ns_, DeviceJson("ONE", "02-00-00-00-00-31", "GLIM-1",
                                             "\"initialised\": false, \"format_ms\": 200, \"install_ms\": 300, "
                                             "\"faults\": {\"upgrade\": {\"repeat_after_ms\": 300}}")));
    const DeviceSim &device = *bench.sim;
    InChild(1.0, [&bench, &device] {
        bench.UseInChild();
        const long base = UdpDatagramsReceived();
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
        // An uninitialised one-bay device goes from the login straight to the choice page, phase
        // 7.
        ASSERT_EQ(m.current_phase, 7) << ShownSummary();
        (*m.Upgrade_radio_btn)(0).SetValue(true);
        HoldBoxes(800);
        // The answer is queued before Next, so the erase question it raises is confirmed without
        // user input.
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
        m.NextBTN->Push();
        const std::string formatted = "Please make sure the IP address of NAS will be reachable from your MAC";
        EXPECT_TRUE(WaitInLoop(
            [&] {
                return !device.LogLines({"\"note\": \"format (repeated)\""}).empty() &&
                       SimRepliesAllHandled(m, device, base);
            },
            6000))
            << "the repeated format report was never read: " << ShownSummary();
        EXPECT_EQ(BoxCount(formatted), 1) << "one format, one box: " << ShownSummary();
        // After the format report the wizard is on the network page. The copy read after the box
        // neither moved the page nor raised a second box.
        EXPECT_EQ(m.current_phase, 2);
        fw::DialogTestHook::OnShown = nullptr;

        bool installed = false;
        bool done = false;
        m.CFG_Thread->RunEvent = [&] {
            // Do_upgrade waits for the install replies, so it runs on CFG_Thread. Done shows those
            // replies were still read after the copy.
            installed = m.Do_upgrade() == Main::InstallOutcome::Done;
            done = true;
        };
        m.CFG_Thread->Run();
        ASSERT_TRUE(WaitInLoop([&] { return done; }, 10000)) << "install replies were never read";
        EXPECT_TRUE(installed) << ShownSummary();
    });
}

// --------------------------------------------------- closing windows while threads run

TEST_F(WizardWindows, ProgressWindowsRefuseACloseRequestAndThreadsOutliveTheirWindow)
{
    InChild(0.1, [] {
        Main &m = OpenWizard();
        auto &t = pp::current_target;
        // The window, its net row and its existence are reached through std::function accessors.
        // Closing a window destroys it and Get then yields a new one, so each call finds the
        // window present at that moment.
        struct Case
        {
            const char *what;
            int bays;
            fw::Thread *thread;
            std::function<fw::Window &()> window;
            std::function<fw::StaticText *()> netRow;
            std::function<bool()> exists;
        } cases[] = {
            {"settings path", 4, m.Exec_Thread.get(), []() -> fw::Window & { return Set_Window::Get(); },
             [] { return Set_Window::Get().Net_check; }, [] { return Set_Window::Exists(); }},
            {"initialise path", 1, m.CFG_Thread.get(), []() -> fw::Window & { return FW_Window::Get(); },
             [] { return FW_Window::Get().Net_check; }, [] { return FW_Window::Exists(); }},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            t.bay_count = static_cast<std::uint8_t>(c.bays);
            t.ip_changed = true; // a 15 s wait after the network section
            t.server_changed = t.raid_changed = t.security_changed = false;
            t.set_IP = "DHCP";
            m.move_to_phase(5);
            // The thread is started directly, and the loop then runs long enough for it to send
            // the network section and go to sleep.
            c.thread->Run();
            c.window().Show();
            RunLoopFor(100);
            ASSERT_EQ(c.thread->State(), fw::Thread::Sleeping);
            c.window().Widget()->close(); // the window manager's close (Alt+F4, taskbar)
            RunLoopFor(50);
            // The window manager's close was refused: the window still exists and is visible.
            EXPECT_TRUE(c.exists() && c.window().Visible()) << "the close request was refused";
            // Whatever takes the window away meanwhile, the thread writes into the window
            // that is there after its sleep.
            c.window().Close();
            RunLoopFor(50);
            // After Close the thread is still asleep. Once it wakes it writes into whichever
            // window is there, and the row read here comes from that window.
            ASSERT_TRUE(WaitThreadEnd(*c.thread, 20000));
            EXPECT_TRUE(c.netRow()->Visible());
            EXPECT_EQ(c.netRow()->Text(), "No reply") << "no device answers here";
            // Each case ends by closing its window, so the next case starts without a progress
            // window.
            c.window().Close();
            RunLoopFor(20);
        }
    });
}

TEST_F(WizardWindows, WelcomeWindowRefusesACloseRequest)
{
    InChild(0.25, [] {
        wizard::Tavrin1 &welcome = wizard::Tavrin1::Get();
        // The welcome window ignores the close request, so the application does not begin
        // quitting, and its timer still opens the wizard.
        welcome.Widget()->close();
        RunLoopFor(50);
        EXPECT_TRUE(wizard::Tavrin1::Exists()) << "only START or the timer end the welcome window";
        EXPECT_FALSE(fw::App()->Quitting());
        ASSERT_TRUE(WaitInLoop([] { return Main::Exists(); }, 5000)) << "the timer still opens the wizard";
        EXPECT_FALSE(wizard::Tavrin1::Exists());
    });
}

// ------------------------------------------------------------ service box, erase answers

TEST_F(WizardWindows, ServiceBoxMarksItsSectionOnEveryChangeOfValue)
{
    InChild(0.05, [] {
        Main &m = OpenWizard();
        auto &t = pp::current_target;
        t.bay_count = 4;
        m.move_to_phase(3);
        // The service page of a four-bay device is shown, so its check box can take key events.
        QWidget *box = m.FTP_SVC_Check->Widget();
        for (const bool keyboard : {true, false}) {
            SCOPED_TRACE(keyboard ? "space bar" : "code");
            // The mark is reset for each way, so each way must set it by itself.
            t.server_changed = false;
            m.PH_Text[4]->SetUnderline(false);
            const bool before = m.FTP_SVC_Check->Value();
            if (keyboard) {
                // Space is sent as a press and release pair, because a Qt check box toggles on the
                // release.
                QKeyEvent press{QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")};
                QKeyEvent release{QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")};
                QCoreApplication::sendEvent(box, &press);
                QCoreApplication::sendEvent(box, &release);
            } else {
                m.FTP_SVC_Check->SetValue(!before);
            }
            EXPECT_NE(m.FTP_SVC_Check->Value(), before);
            EXPECT_TRUE(t.server_changed);
            EXPECT_TRUE(m.PH_Text[4]->Underline());
        }
        // Next on the network page shows the device's own state again: no edit, no mark.
        t.server_changed = false;
        m.PH_Text[4]->SetUnderline(false);
        // ftp_enabled is set opposite to the box, so refilling the page from the device's state
        // visibly flips it. Next from the network page refills the service page, drops the earlier
        // edit and clears the mark.
        t.ftp_enabled = m.FTP_SVC_Check->Value() ? 0 : 1;
        m.move_to_phase(2);
        m.control_buttons(1, 1, 1);
        m.Host_Field->SetText("nas");
        (*m.DHCP_BTN)(1).SetValue(true);
        m.NextBTN->Push();
        EXPECT_EQ(m.current_phase, 3);
        EXPECT_EQ(m.FTP_SVC_Check->Value(), t.ftp_enabled == 1);
        EXPECT_FALSE(t.server_changed);
        EXPECT_FALSE(m.PH_Text[4]->Underline());
    });
}

TEST_F(WizardWindows, OnlyTheConfirmingButtonErases)
{
    const FirmwareFolder firmware;
    InChild(0.05, [&firmware] {
        fw::SetProgramFolderForTesting(firmware.path());
        Main &m = OpenWizard();
        // Of the three answers, only ActionPressed makes ConfirmDialog return true.
        const int answers[] = {fw::MessageDialog::None, fw::MessageDialog::CancelPressed,
                               fw::MessageDialog::ActionPressed};
        for (const int a : answers) {
            fw::DialogTestHook::Answer({a, {}});
            EXPECT_EQ(pp::Services().ConfirmDialog("This operation will erase all data on your HDD in NAS.",
                                                   "Are you sure to proceed?", "Confirm"),
                      a == fw::MessageDialog::ActionPressed)
                << "answer " << a;
        }
        // The choice page of a device that needs no reboot asks itself.
        for (const int a :
             {static_cast<int>(fw::MessageDialog::None), static_cast<int>(fw::MessageDialog::CancelPressed)}) {
            // A one-bay device that needs initialising: Next on the choice page asks the erase
            // question itself. The marker 0x1234 stays unchanged, which shows that an answer other
            // than Confirm sends no format request.
            pp::current_target.bay_count = 1;
            pp::current_target.needs_init = true;
            (*m.Upgrade_radio_btn)(0).SetValue(true);
            m.move_to_phase(7);
            m.control_buttons(1, 1, 1);
            pp::waitfor = 0x1234;
            fw::DialogTestHook::Clear();
            fw::DialogTestHook::Answer({a, {}});
            m.NextBTN->Push();
            EXPECT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << ShownSummary();
            EXPECT_EQ(pp::waitfor, 0x1234) << "no format request after answer " << a;
            EXPECT_EQ(m.current_phase, 7);
        }
    });
}

// ------------------------------------------------------------------------- no web browser

TEST_F(WizardWindows, WithoutABrowserTheWebButtonsShowTheAddressToOpen)
{
    InChild(0.05, [] {
        // No browser can be started here: none on PATH, none named, and no desktop to ask.
        const testsupport::TempDir empty{"wizard-nobrowser"};
        ::setenv("PATH", empty.path().c_str(), 1);
        ::unsetenv("BROWSER");
        ::unsetenv("DEFAULT_BROWSER");
        // OpenURLs makes the hook really try to start a browser. That fails here, because PATH
        // holds only an empty folder and no browser variable is set.
        fw::DialogTestHook::OpenURLs = true;

        Main &m = OpenWizard();
        m.ListBox1->AddRow(std::vector<std::string>{"1", "nas", "10.9.8.7", "02-00-00-00-00-01", "", "", "", "", "",
                                                    "QD-27", "1.0", "Static"});
        m.ListBox1->ClickCell(0, 2);
        fw::DialogTestHook::Clear();
        m.start_browser_1->Push();
        auto boxes = Shown(fw::ShownDialog::Box);
        // The first box is the segment warning and the second is the fallback with the address
        // from the row.
        ASSERT_EQ(boxes.size(), 2u) << ShownSummary();
        EXPECT_EQ(boxes[1].text, "No web browser could be started. Please open http://10.9.8.7 in your web browser.");

        // The Complete page's Browser button uses BrowserURL, so with http_port 8080 the address
        // in the message carries ":8080".
        auto &t = pp::current_target;
        t.str_IP = "10.9.8.7";
        t.ip_changed = false;
        t.https_only = false;
        t.http_port = 8080;
        m.move_to_phase(6);
        m.Browser_BTN->SetEnabled(true);
        fw::DialogTestHook::Clear();
        m.Browser_BTN->Push();
        boxes = Shown(fw::ShownDialog::Box);
        ASSERT_EQ(boxes.size(), 1u) << ShownSummary();
        EXPECT_EQ(boxes[0].text,
                  "No web browser could be started. Please open http://10.9.8.7:8080 in your web browser.");
        fw::DialogTestHook::OpenURLs = false;
    });
}

// A browser launcher that starts and then gives up at once (a BROWSER program, or the desktop's
// opener, that cannot open the address after all) has opened nothing: the next command of the
// BROWSER list has its turn, and when every one has given up or could not be started the user
// gets the address to open, as without any browser. A launcher that opens the page and ends, or
// one that keeps running (a browser), gets no message; one named by its path in quotes is found
// there, blanks and all.
TEST_F(WizardWindows, ABrowserLauncherThatFailsAtOnceShowsTheAddressToOpen)
{
    InChild(1.0, [] {
        const testsupport::TempDir dir{"wizard-launchers"};
        // "fails" exits 1 at once. "opens" writes each argument in brackets to a temporary file
        // and renames it, so "opened" appears only when complete. "stays" writes its pid the same
        // way and then execs sleep, so that pid stays alive as if it were the browser.
        const struct
        {
            const char *name;
            std::string script;
        } launchers[] = {
            {"fails", "#!/bin/sh\nexit 1\n"},
            {"opens", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + (dir / "opened.tmp") +
                          "'\n/bin/mv '" + (dir / "opened.tmp") + "' '" + (dir / "opened") + "'\nexit 0\n"},
            {"stays", "#!/bin/sh\necho $$ > '" + (dir / "pid.tmp") + "'\n/bin/mv '" + (dir / "pid.tmp") + "' '" +
                          (dir / "pid") + "'\nexec /bin/sleep 600\n"},
        };
        // Each script is written and made executable by its owner.
        for (const auto &l : launchers) {
            testsupport::WriteFile(dir / l.name, l.script);
            std::filesystem::permissions(dir / l.name, std::filesystem::perms::owner_all);
        }
        // The same opener at a path with a blank, named by its path in quotes.
        std::filesystem::create_directory(dir / "My Browser");
        // A copy sits in a folder whose name holds a blank, to be named by a quoted path in
        // BROWSER.
        std::filesystem::copy_file(dir / "opens", dir / "My Browser/opens");
        // Only these launchers can be found: no real browser or opener is ever started.
        ::setenv("PATH", dir.path().c_str(), 1);
        ::unsetenv("DEFAULT_BROWSER");
        fw::DialogTestHook::OpenURLs = true;

        Main &m = OpenWizard();
        auto &t = pp::current_target;
        t.str_IP = "10.9.8.7";
        t.ip_changed = false;
        t.https_only = false;
        t.http_port = 8080;
        m.move_to_phase(6);
        m.Browser_BTN->SetEnabled(true);
        const std::string url = "http://10.9.8.7:8080";
        const std::string noBrowser = "No web browser could be started. Please open " + url + " in your web browser.";
        // Each press sets BROWSER for the next push and clears the dialog record first.
        auto press = [&](const std::string &browsers) {
            ::setenv("BROWSER", browsers.c_str(), 1);
            fw::DialogTestHook::Clear();
            m.Browser_BTN->Push();
        };
        // Waits until the hook watches no started launcher any more. By then each launcher's
        // outcome, ended early or still running, is settled.
        auto firstSecondsOver = [] {
            return WaitInLoop([] { return fw::DialogTestHook::LaunchersWatched() == 0; }, 30000);
        };

        // BROWSER is a colon-separated list tried in order. "missing" cannot be found, the empty
        // entry starts nothing, and each "fails" exits at once. After the last one, exactly one
        // fallback box appears.
        for (const char *browsers : {"fails", "missing:fails::fails %s"}) {
            SCOPED_TRACE(browsers);
            press(browsers);
            EXPECT_TRUE(WaitInLoop([&] { return BoxShown(noBrowser); }, 30000)) << ShownSummary();
            ASSERT_TRUE(firstSecondsOver());
            EXPECT_EQ(Shown(fw::ShownDialog::Box).size(), 1u) << ShownSummary();
        }

        // Without %s the address is added as the last argument. With %s the address replaces it
        // within that argument, so "--app=%s" becomes one argument. A quoted path with a blank is
        // taken whole.
        const struct
        {
            std::string browsers;
            std::string arguments;
        } opening[] = {
            {"opens", "[" + url + "]"},
            {"fails:opens --new-window %s", "[--new-window][" + url + "]"},
            {"fails:'" + (dir / "My Browser/opens") + "' --app=%s", "[--app=" + url + "]"},
        };
        for (const auto &o : opening) {
            SCOPED_TRACE(o.browsers);
            std::filesystem::remove(dir / "opened");
            press(o.browsers);
            // The rename makes "opened" appear only once the arguments are written.
            ASSERT_TRUE(WaitInLoop([&] { return std::filesystem::exists(dir / "opened"); }, 30000));
            ASSERT_TRUE(firstSecondsOver());
            EXPECT_EQ(testsupport::ReadFile(dir / "opened"), o.arguments) << "the address is one argument";
            EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        }

        // "stays" is still running when the watch ends, so no message is due.
        press("stays");
        ASSERT_TRUE(WaitInLoop([&] { return !testsupport::ReadFile(dir / "pid").empty(); }, 30000));
        const pid_t pid = std::atoi(testsupport::ReadFile(dir / "pid").c_str());
        ASSERT_GT(pid, 0);
        // Stop kills the sleeping launcher if an ASSERT leaves the body early. It is disarmed once
        // the body kills the launcher itself.
        struct Stop
        {
            pid_t pid;
            bool armed{true};
            ~Stop()
            {
                if (armed)
                    ::kill(pid, SIGKILL);
            }
        } stop{pid};
        ASSERT_TRUE(firstSecondsOver());
        EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "the browser keeps running";
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        // Ended later (the user closed the browser): reaped, and still no message.
        ::kill(pid, SIGKILL);
        stop.armed = false;
        // After SIGKILL the /proc entry goes once the process is reaped. The short loop run after
        // that shows that no late message follows.
        EXPECT_TRUE(WaitInLoop([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 30000));
        RunLoopFor(50);
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        fw::DialogTestHook::OpenURLs = false;
    });
}

// ------------------------------------------------------------------------- the login page

TEST_F(WizardWindows, TheLoginPageTakesThePasswordAndEnterLogsIn)
{
    std::string why;
    auto sim = DeviceSim::Start(*ns_, {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    InChild(1.0, [] {
        Main &m = OpenWizard();
        ASSERT_EQ(m.ListBox1->ListCount(), 1);
        m.ListBox1->ClickCell(0, 1);
        m.NextBTN->Push();
        ASSERT_EQ(m.current_phase, 1);
        // On entering phase 1 the focus goes to the password field, so typed keys and Enter reach
        // it directly.
        QWidget *focus = m.Widget()->focusWidget();
        ASSERT_EQ(focus, m.Pass_Field->Widget()) << "the cursor is in the password field";
        auto enter = [focus](Qt::Key key) {
            // The event is sent straight to the focused field, as a key from the keyboard would
            // be.
            QKeyEvent press{QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral("\r")};
            QCoreApplication::sendEvent(focus, &press);
        };
        // With nothing typed, Enter is Next: it asks for the password.
        fw::DialogTestHook::Clear();
        enter(Qt::Key_Return);
        EXPECT_TRUE(BoxShown("Please input your password")) << ShownSummary();
        EXPECT_EQ(m.current_phase, 1);
        // Typed into the field that has the cursor, then Enter (the keypad's) logs in.
        for (const char ch : std::string{"secret"}) {
            const QChar c{ch};
            // Qt's letter key codes are the upper-case character codes, while the event's text
            // carries the character itself, so "secret" arrives in lower case.
            QKeyEvent key{QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString{c}};
            QCoreApplication::sendEvent(focus, &key);
        }
        EXPECT_EQ(m.Pass_Field->Text(), "secret");
        // Key_Enter is the keypad's Enter. It logs in the same way Return does.
        enter(Qt::Key_Enter);
        EXPECT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 6000)) << ShownSummary();
    });
}

// ----------------------------------------------------------- the close box while sending

// Lines of the simulator's log for the configuration requests of one section.
std::vector<std::string> SectionRequests(const DeviceSim &sim, const std::string &section)
{
    // A line counts only when it holds both the request event and this section's name.
    return sim.LogLines({"\"event\": \"request\"", "\"section\": \"" + section + "\""});
}

// Logs in to the only listed device and walks to the password page, changing the host name and
// the FTP service.
bool WalkToThePasswordPage(Main &m)
{
    // The host name and the FTP box are changed, so the network and service sections will be sent.
    // The RAID page is passed without a choice.
    if (!LoginToFirstDevice(m, "secret") || m.current_phase != 2)
        return false;
    m.Host_Field->SetText("nas-new");
    m.NextBTN->Push(); // service
    m.FTP_SVC_Check->SetValue(!m.FTP_SVC_Check->Value());
    m.NextBTN->Push(); // RAID
    m.NextBTN->Push(); // password
    return m.current_phase == 5;
}

TEST_F(WizardWindows, TheCloseBoxAsksAsExitDoesAndCancelLetsTheSettingsRunEnd)
{
    std::string why;
    auto sim = DeviceSim::Start(*ns_, {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [device] {
        Main &m = OpenWizard();
        ASSERT_TRUE(WalkToThePasswordPage(m)) << ShownSummary();
        // Matching new passwords make the password section go too, so the run has four sections to
        // send.
        m.new_pass_field->SetText("n3w");
        m.cfm_pass_field1->SetText("n3w");
        m.NextBTN->Push();
        ASSERT_TRUE(WaitInLoop([&] { return !SectionRequests(*device, "IP").empty(); }, 10000))
            << "the network section never reached the device";
        // The run sleeps after the network section, so the close comes while a thread is running.
        ASSERT_EQ(m.Exec_Thread->State(), fw::Thread::Sleeping) << "the run waits after the network section";

        // The window manager's close while the run waits: the question, held open until the run
        // has gone on to the next section, then Cancel.
        bool wentOnMeanwhile = false;
        // The question is held open until the service section's request reaches the device. That
        // shows the run goes on behind an open question.
        fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &s) {
            if (s.kind == fw::ShownDialog::Dialog)
                wentOnMeanwhile = WaitInLoop([&] { return !SectionRequests(*device, "SERVER").empty(); }, 10000);
        };
        fw::DialogTestHook::Clear();
        fw::DialogTestHook::Answer({fw::MessageDialog::CancelPressed, {}});
        // The window manager's close asks the same question as Exit. The queued Cancel refuses it.
        m.Widget()->close();
        fw::DialogTestHook::OnShown = nullptr;
        const auto asked = Shown(fw::ShownDialog::Dialog);
        ASSERT_EQ(asked.size(), 1u) << ShownSummary();
        EXPECT_EQ(asked[0].text, "This action will stop the Setup Wizard.");
        EXPECT_EQ(asked[0].explanation, "Are you sure you want to stop it?");
        EXPECT_EQ(asked[0].actionCaption, "OK");
        EXPECT_TRUE(asked[0].cancelVisible);
        EXPECT_TRUE(wentOnMeanwhile) << "the run went on while the question was open";
        EXPECT_TRUE(Main::Exists() && !m.Closed() && m.Widget()->isVisible()) << "Cancel keeps the window";

        // After Cancel the run finishes. All four rows are shown, the password row reads "OK", and
        // the password section was sent exactly once.
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 20000)) << "the settings run never ended";
        Set_Window &sw = Set_Window::Get();
        for (fw::StaticText *row : {sw.Net_check, sw.Svc_check, sw.RAID_check, sw.PW_check})
            EXPECT_TRUE(row->Visible()) << row->Name;
        EXPECT_EQ(sw.PW_check->Text(), "OK");
        EXPECT_EQ(SectionRequests(*device, "SECURITY").size(), 1u) << "the password section was sent";

        // Confirmed, the close does what Exit does: the wizard goes and the program ends.
        fw::DialogTestHook::Clear();
        // This time the close is confirmed: the wizard window goes and the application starts
        // quitting.
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}});
        m.Widget()->close();
        EXPECT_EQ(Shown(fw::ShownDialog::Dialog).size(), 1u) << ShownSummary();
        EXPECT_FALSE(Main::Exists());
        EXPECT_TRUE(WaitInLoop([] { return fw::App()->Quitting(); }, 5000)) << "the program did not end";
    });
}

// --------------------------------------------------------------------- RAID choice and Back

TEST_F(WizardWindows, TheRaidChoiceSurvivesBackAndNextAndIsTheModeSent)
{
    // The device reports no RAID and a size of 0, so all mode buttons stay enabled and a choice
    // marks raid_changed.
    std::string why;
    auto sim = DeviceSim::Start(
        *ns_, {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27", "\"raid_type\": \"N\", \"raid_size_kb\": 0")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [device] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret")) << ShownSummary();
        ASSERT_EQ(m.current_phase, 2) << ShownSummary();
        // Two Nexts lead from the network page through the service page to the RAID page.
        m.NextBTN->Push();
        m.NextBTN->Push();
        ASSERT_EQ(m.current_phase, 4);
        auto &t = pp::current_target;
        struct Step
        {
            const char *what;
            int choose;                   // the mode chosen on the RAID page
            std::vector<const char *> go; // then these buttons, back to the RAID page
        } steps[] = {
            {"Back from the RAID page, then Next", 2, {"Back", "Next"}},
            {"Next to the password page, Back twice, Next", 3, {"Next", "Back", "Back", "Next"}},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            (*m.raid_mode_btn)(s.choose).SetValue(true);
            // Each listed button is pushed in order. Every walk ends back on the RAID page.
            for (const char *button : s.go)
                (std::string{button} == "Back" ? m.ReloadBTN : m.NextBTN)->Push();
            ASSERT_EQ(m.current_phase, 4);
            // The page redrawn on return shows the user's choice, not the device's state.
            EXPECT_EQ(m.raid_mode_btn->SelectedIndex(), s.choose) << "the choice is shown again";
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE((*m.raid_mode_btn)(i).Enabled()) << "and can still be changed, button " << i;
            EXPECT_TRUE(t.raid_changed);
            EXPECT_TRUE(m.PH_Text[5]->Underline());
        }
        m.NextBTN->Push();
        ASSERT_EQ(m.current_phase, 5);
        // The second step chose button 3, and Next from the RAID page stores "5" as the mode to
        // send.
        EXPECT_EQ(t.raid_change_to.str(), "5");
        m.NextBTN->Push();
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 20000)) << "the settings run never ended";
        EXPECT_EQ(Set_Window::Get().RAID_check->Text(), "OK");
        const auto raid = SectionRequests(*device, "RAID");
        ASSERT_EQ(raid.size(), 1u);
        // The RAID request in the simulator's log must carry the pair of values shown here for
        // RAID-5.
        EXPECT_NE(raid[0].find("[\"0x0005\", \"35\"]"), std::string::npos) << "RAID-5 sent: " << raid[0];
    });
}

// ------------------------------------------------------------------ typed network addresses

constexpr const char *kBadIP = "Invalid IP address: enter four numbers from 0 to 255 separated by dots.";
constexpr const char *kReservedIP = "Invalid IP address: an address that starts with 0 or 127, or one from 224.0.0.0 "
                                    "up, cannot be the device's address.";
constexpr const char *kNoHostIP = "Invalid IP address: this is the network or broadcast address of the subnet (the "
                                  "first or last address the netmask allows); enter an address between them.";
constexpr const char *kBadMask = "Invalid netmask: enter a netmask such as 255.255.255.0.";
constexpr const char *kMaskLength =
    "Invalid netmask: enter a netmask from 128.0.0.0 to 255.255.255.252, such as 255.255.255.0.";
constexpr const char *kBadGW = "Invalid gateway IP: enter four numbers from 0 to 255 separated by dots.";
constexpr const char *kOutsideGW = "Invalid gateway IP: the gateway must be an address of the device's subnet (its "
                                   "IP address and netmask). Leave the field empty for no gateway.";
constexpr const char *kOwnGW = "Invalid gateway IP: the gateway cannot be the device's own IP address.";
constexpr const char *kBadDNS =
    "Invalid DNS server: enter one server per line, four numbers from 0 to 255 separated by dots.";

TEST_F(WizardWindows, AnAddressFieldThatHoldsNoAddressIsNamedAndKeepsTheNetworkPage)
{
    InChild(0.05, [] {
        Main &m = OpenWizard();
        auto &t = pp::current_target;
        t.bay_count = 4;
        enum Field { IP, Mask, GW, DNS };
        // The array is indexed by Field, so a case names its field and the checks reach its
        // widget.
        fw::EditField *const fields[] = {m.IP_Field, m.MASK_field, m.GW_Field, m.DNS_Field};
        // A page that goes through; each case spoils one field of it.
        const char *const good[] = {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\r10.77.0.54"};
        // fillPage sets up a page that passes, so each case below spoils exactly one field.
        auto fillPage = [&] {
            m.move_to_phase(2);
            m.control_buttons(1, 1, 1);
            (*m.DHCP_BTN)(0).SetValue(true);
            m.Host_Field->SetText("nas");
            for (int f = IP; f <= DNS; ++f)
                fields[f]->SetText(good[f]);
        };
        const struct
        {
            Field field;
            const char *text;
            const char *box;
        } cases[] = {
            {IP, "10.77.0.300", kBadIP},
            {IP, "10.77.O.30", kBadIP},
            {IP, "10..0.30", kBadIP},
            {IP, "10.77.0.30.1", kBadIP},
            {IP, "", kBadIP},
            {IP, "10.77.0", kBadIP},
            {Mask, "255.255.255.O", kBadMask},
            {Mask, "255.255.256.0", kBadMask},
            {Mask, "255..255.0", kBadMask},
            {Mask, "255.255.255.0.0", kBadMask},
            {Mask, "255.255.0.255", kBadMask},
            {Mask, "255.0.255.0", kBadMask},
            {Mask, "", kBadMask},
            {GW, "10.77.0.999", kBadGW},
            {GW, "1O.77.0.1", kBadGW},
            {GW, "10.77..1", kBadGW},
            {GW, "10.77.0.1.2", kBadGW},
            {DNS, "10.77.0.300", kBadDNS},
            {DNS, "10.77.0.53\r8.8.8.O", kBadDNS},
            {DNS, "8.8.8.8.8", kBadDNS},
            {DNS, "8.8.8.8, 8.8.4.4", kBadDNS},
            // Addresses that would cut the device off.
            {IP, "0.0.0.0", kReservedIP},
            {IP, "127.0.0.1", kReservedIP},
            {IP, "224.0.0.251", kReservedIP},
            {IP, "255.255.255.255", kReservedIP},
            {IP, "10.77.0.255", kNoHostIP},
            {IP, " 10.77.0.0 ", kNoHostIP},
            {Mask, "0.0.0.0", kMaskLength},
            {Mask, "255.255.255.255", kMaskLength},
            {Mask, "255.255.255.254", kMaskLength},
            {GW, "10.78.0.1", kOutsideGW},
            {GW, "192.168.1.1", kOutsideGW},
            {GW, "10.77.0.255", kOutsideGW},
            {GW, "10.77.0.30", kOwnGW},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string{"field "} + std::to_string(c.field) + " \"" + c.text + "\"");
            fillPage();
            fields[c.field]->SetText(c.text);
            // Typing sets ip_changed, and the checks run only while it is set (see the last case
            // below).
            ASSERT_TRUE(t.ip_changed) << "typing marks the network section";
            // The "before" values show that a refused page stores none of its fields.
            t.set_IP = "before";
            t.set_hostname = "before";
            fw::DialogTestHook::Clear();
            m.NextBTN->Push();
            const auto boxes = Shown(fw::ShownDialog::Box);
            // A case without exactly one box is reported and skipped, since the checks below index
            // boxes[0].
            if (boxes.size() != 1u) {
                ADD_FAILURE() << "one box expected\n" << ShownSummary();
                continue;
            }
            EXPECT_EQ(boxes[0].text, c.box) << "the box names the field";
            EXPECT_EQ(m.current_phase, 2) << "the user stays on the page";
            EXPECT_EQ(t.set_IP.str(), "before") << "nothing of the page is taken";
            EXPECT_EQ(t.set_hostname.str(), "before");
            // The focus moves to the refused field, and its text is kept for correction.
            EXPECT_EQ(m.Widget()->focusWidget(), fields[c.field]->Widget()) << "the cursor goes to the field";
            EXPECT_EQ(fields[c.field]->Text(), c.text) << "what was typed stays to be corrected";
        }

        // More servers than the record holds would be cut off unseen.
        fillPage();
        // Each of these addresses has 13 characters. Five of them with four line breaks make 69,
        // past the 64 the record holds; four would make 55.
        m.DNS_Field->SetText("10.77.100.101\r10.77.100.102\r10.77.100.103\r10.77.100.104\r10.77.100.105");
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_TRUE(BoxShown("Too many DNS servers: the list holds 64 characters at most.")) << ShownSummary();
        EXPECT_EQ(m.current_phase, 2);

        // What goes through: blanks around an address are no part of it, blank lines are no
        // servers, and an empty gateway is none.
        const struct
        {
            const char *what;
            const char *page[4];
            const char *stored[4];
        } accepted[] = {
            {"as typed",
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\r10.77.0.54"},
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\n10.77.0.54"}},
            {"DNS list that ends with CR LF",
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\r\n10.77.0.54\r\n"},
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\n10.77.0.54"}},
            {"Enter after the last server",
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\n"},
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53"}},
            {"blank lines between servers",
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "\n10.77.0.53\n\n\n10.77.0.54"},
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\n10.77.0.54"}},
            {"spaces around values",
             {" 10.77.0.30 ", "255.255.255.0  ", "\t10.77.0.1", " 10.77.0.53 \n 10.77.0.54"},
             {"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\n10.77.0.54"}},
            {"no gateway", {"10.77.0.30", "255.255.255.0", "", ""}, {"10.77.0.30", "255.255.255.0", "", ""}},
            {"blank gateway", {"10.77.0.30", "255.255.255.0", "   ", "\n"}, {"10.77.0.30", "255.255.255.0", "", ""}},
            {"gateway 0.0.0.0",
             {"10.77.0.30", "255.255.255.0", "0.0.0.0", ""},
             {"10.77.0.30", "255.255.255.0", "0.0.0.0", ""}},
        };
        for (const auto &c : accepted) {
            SCOPED_TRACE(c.what);
            fillPage();
            for (int f = IP; f <= DNS; ++f)
                fields[f]->SetText(c.page[f]);
            fw::DialogTestHook::Clear();
            m.NextBTN->Push();
            EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
            EXPECT_EQ(m.current_phase, 3);
            EXPECT_EQ(t.set_IP.str(), c.stored[IP]);
            EXPECT_EQ(t.set_mask.str(), c.stored[Mask]);
            EXPECT_EQ(t.set_gw.str(), c.stored[GW]);
            EXPECT_EQ(t.set_dns.str(), c.stored[DNS]);
        }

        // The device's own values pass even where the check would refuse them if typed: a
        // device that reports a gateway outside its subnet can still be given a new host name.
        m.ListBox1->AddRow(std::vector<std::string>{"1", "nas", "10.77.0.30", "02-00-00-00-00-01", "10.0.0.1",
                                                    "255.255.255.0", "", "10.77.0.53,", "LAN1", "QD-27", "1.0",
                                                    "FixedIP"});
        t.list_index = 0;
        fillPage();
        m.GW_Field->SetText("10.0.0.1");
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        EXPECT_EQ(m.current_phase, 3);
        fillPage();
        m.GW_Field->SetText("10.0.0.1");
        m.IP_Field->SetText("10.77.0.31");
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        // Once the address differs from the device's own, the reported gateway is checked like a
        // typed one.
        EXPECT_TRUE(BoxShown(kOutsideGW)) << "a new address leaves the gateway outside\n" << ShownSummary();
        EXPECT_EQ(m.current_phase, 2);
        // The row is removed so later fills are not compared with this device's values.
        m.ListBox1->DeleteAllRows();

        // In DHCP mode the address fields are not sent, so they are not looked at.
        fillPage();
        m.IP_Field->SetText("10.77.0.300");
        (*m.DHCP_BTN)(1).SetValue(true);
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        EXPECT_EQ(m.current_phase, 3);
        EXPECT_EQ(t.set_IP.str(), "DHCP");

        // Nor when the network section is not sent at all.
        fillPage();
        m.GW_Field->SetText("10.77.0.999");
        // The typing in fillPage set ip_changed. Clearing it afterwards leaves the section unsent,
        // so the bad gateway is never looked at.
        t.ip_changed = false;
        fw::DialogTestHook::Clear();
        m.NextBTN->Push();
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        EXPECT_EQ(m.current_phase, 3);
    });
}

// Should an address that is no address reach the apply thread all the same, the network section
// is not sent: its row reads "Failed" and the device gets nothing; the other sections go on.
TEST_F(WizardWindows, ANetworkSectionThatCannotBeSentIsNotSent)
{
    std::string why;
    auto sim = DeviceSim::Start(*ns_, {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim *device = sim.get();
    InChild(0.2, [device] {
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret") && m.current_phase == 2) << ShownSummary();
        auto &t = pp::current_target;
        // The address is written straight into the target, past the page's checks, as if it had
        // reached the run anyway.
        t.set_IP = "10.77.0.300";
        t.set_gw = "10.77.0.1";
        t.set_mask = "255.255.255.0";
        t.set_dns = "";
        t.ip_changed = true;
        t.security_changed = true;
        t.str_PW_change_to = "n3w";
        m.move_to_phase(5);
        m.Exec_Thread->Run();
        Set_Window::Get().Show();
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 20000)) << "the settings run never ended";
        EXPECT_EQ(Set_Window::Get().Net_check->Text(), "Failed");
        EXPECT_EQ(Set_Window::Get().Net_check->TextColor(), 0xFF0000u);
        EXPECT_EQ(Set_Window::Get().PW_check->Text(), "OK");
        EXPECT_TRUE(SectionRequests(*device, "IP").empty()) << device->Log();
        // No network request and no short datagram reached the device, yet the password section
        // still went out and was answered.
        EXPECT_EQ(device->Log().find("shorter than 22 bytes"), std::string::npos) << "an empty datagram went out";
        EXPECT_EQ(SectionRequests(*device, "SECURITY").size(), 1u) << device->Log();
    });
}

// ------------------------------------------- a reply answers what the wizard asks at that moment

// An initialised one-bay device repeats its "back from the reboot" report while the erase
// question is open. The copy is read once the user has confirmed, when the format request is
// out: it is no format report, and the wizard goes on waiting for the real one.
TEST_F(WizardWindows, ARebootReportRepeatedWhileTheEraseQuestionIsOpenIsNoFormatReport)
{
    FirmwareBench bench;
    // The initialised one-bay device reports it is back after the reboot. Its format takes no
    // time, but the format report is held until "formatted" is triggered. Upgrade replies are sent
    // again on "again".
    ASSERT_TRUE(bench.Start(*ns_, DeviceJson("ONE", "02-00-00-00-00-32", "GLIM-1",
                                             "\"initialised\": true, \"reboot_ms\": 100, \"format_ms\": 0, "
                                             "\"hold_until\": {\"format\": \"formatted\"}, "
                                             "\"faults\": {\"upgrade\": {\"repeat_on\": \"again\"}}")));
    const DeviceSim &device = *bench.sim;
    InChild(1.0, [&bench, &device] {
        bench.UseInChild();
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
        ASSERT_EQ(m.current_phase, 7) << ShownSummary();
        (*m.Upgrade_radio_btn)(0).SetValue(true);
        bool repeatQueued = false;
        // The hook runs while the erase question is open. It triggers the repeat and keeps the
        // question open until the datagram waits in UDPR.
        fw::DialogTestHook::OnShown = [&](const fw::ShownDialog &shown) {
            if (shown.kind != fw::ShownDialog::Dialog)
                return;
            // The question stays open until the device's repeat is in the wizard's socket.
            device.Trigger("again");
            repeatQueued = WaitInLoop([&] { return m.UDPR->PacketsAvailable() > 0; }, 10000);
        };
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
        m.NextBTN->Push();
        // upg_phase becomes 1 once the erase is confirmed and the format request is out.
        ASSERT_TRUE(WaitInLoop([] { return pp::upg_phase == 1; }, 10000)) << "never confirmed: " << ShownSummary();
        fw::DialogTestHook::OnShown = nullptr;
        ASSERT_TRUE(repeatQueued) << "the repeated report did not come while the question was open";
        // The confirming handler has returned, and with it the reading of what came meanwhile.
        EXPECT_EQ(m.UDPR->PacketsAvailable(), 0) << "the repeat was read";

        const std::string formatted = "Please make sure the IP address of NAS will be reachable from your MAC";
        // The copy was read while the format request waited, yet it raised no format box.
        EXPECT_FALSE(BoxShown(formatted)) << "the reboot report was taken for the format report: " << ShownSummary();
        EXPECT_EQ(m.current_phase, 7) << "the wizard stays while the disks are formatted";
        EXPECT_EQ(m.PG2_Text->Text(), "Formatting... :");
        // The format time-out runs once for 600000 wizard ms, and the marker waits for the upgrade
        // reply.
        EXPECT_TRUE(m.Timer1->Enabled() && m.Timer1->Mode() == fw::Timer::ModeSingle) << "the format time-out runs";
        EXPECT_EQ(m.Timer1->Period(), 600000);
        EXPECT_EQ(pp::waitfor, pp::kUpgradeReply);

        // Only the released real report brings the box and moves the wizard to the network page.
        device.Trigger("formatted");
        EXPECT_TRUE(WaitInLoop([&] { return BoxShown(formatted); }, 10000)) << "the real report: " << ShownSummary();
        EXPECT_EQ(m.current_phase, 2);
        EXPECT_EQ(BoxCount(formatted), 1);
    });
    // The log shows the reboot report was sent again, so the test above really had a copy to read.
    EXPECT_NE(device.Log().find("back (repeated)"), std::string::npos) << device.Log();
}

// After an accepted login, copies of its reply and forged replies with the right code and
// trailer answer nothing: no "Authentication failed", the page and its buttons stay as they are,
// and the user's edit stands.
TEST_F(WizardWindows, JunkAndRepeatedLoginRepliesAfterALoginChangeNothing)
{
    std::string why;
    auto sim = DeviceSim::Start(*ns_,
                                {DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27",
                                            "\"faults\": {\"info\": {\"repeat_on\": \"again\", \"junk\": 40}}")},
                                &why);
    ASSERT_NE(sim, nullptr) << why;
    const DeviceSim &device = *sim;
    InChild(1.0, [&device] {
        const long base = UdpDatagramsReceived();
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
        ASSERT_EQ(m.current_phase, 2) << ShownSummary();
        ASSERT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        // The edit sets ip_changed and underlines row 3. A refill from a repeated reply would
        // overwrite both.
        m.Host_Field->SetText("typed-by-hand");
        ASSERT_TRUE(pp::current_target.ip_changed);
        // The button states are recorded before the copies arrive, so any change made by a copy is
        // seen.
        const bool back = m.ReloadBTN->Enabled();
        const bool next = m.NextBTN->Enabled();
        const bool exit = m.EndBTN->Enabled();

        device.Trigger("again");
        ASSERT_TRUE(WaitInLoop(
            [&] {
                // The wait ends once the junk note is logged and every reply the device sent has
                // been handled.
                return device.Log().find("\"note\": \"junk\"") != std::string::npos &&
                       SimRepliesAllHandled(m, device, base);
            },
            10000))
            << "the repeat and the forged replies never all reached the wizard:\n"
            << device.Log();
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        EXPECT_EQ(m.current_phase, 2);
        EXPECT_EQ(m.ReloadBTN->Enabled(), back) << "Back";
        EXPECT_EQ(m.NextBTN->Enabled(), next) << "Next";
        EXPECT_EQ(m.EndBTN->Enabled(), exit) << "Exit";
        // The host field keeps the edit and the password field keeps the login password: no copy
        // refilled either page.
        EXPECT_EQ(m.Host_Field->Text(), "typed-by-hand") << "the page was filled again over the user's edit";
        EXPECT_TRUE(pp::current_target.ip_changed);
        EXPECT_TRUE(m.PH_Text[3]->Underline());
        EXPECT_EQ(m.Pass_Field->Text(), "secret");
    });
}

// ------------------------------------------------------------ sections without any reply

// A section that gets no reply within its wait shows "No reply" in a colour of its own, never
// "OK"; a device that answers from the new address the network section gave it is heard.
TEST_F(WizardWindows, SectionsWithoutAReplyShowNoReplyAndAnswersFromTheNewAddressCount)
{
    // The address keeps the device's first three parts and puts 88 last; a device at a.b.c.2 gets
    // a.b.c.88.
    const std::string newAddress = ns_->DeviceIp().substr(0, ns_->DeviceIp().rfind('.')) + ".88";
    const struct
    {
        const char *what;
        std::string faults;
        double scale;
        const char *status;
        fw::Color color;
    } cases[] = {
        {"device that never answers a section", "\"conf\": {\"silent\": true}", 0.05, "No reply", pp::kColorNoReply},
        {"device that answers from its new address", "\"conf\": {\"reply_from\": \"" + newAddress + "\"}", 0.25, "OK",
         pp::kColorOK},
    };
    // The address is added in the device's namespace before the cases, so in the second case the
    // device can answer from it.
    const auto added = ns_->RunInDevice({"ip", "addr", "add", newAddress + "/24", "dev", ns_->DeviceIf()});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    const DeviceAddressRemoved removed{*ns_, newAddress};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        auto sim = DeviceSim::Start(
            *ns_, {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27", "\"faults\": {" + c.faults + "}")}, &why);
        ASSERT_NE(sim, nullptr) << why;
        const std::string address = newAddress;
        const std::string status = c.status;
        const fw::Color color = c.color;
        // For the silent device the scale is 0.05, so each section's fixed wait passes quickly.
        // The answering case runs at 0.25.
        InChild(c.scale, [&] {
            Main &m = OpenWizard();
            ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
            ASSERT_EQ(m.current_phase, 2) << ShownSummary();
            auto &t = pp::current_target;
            t.set_IP = address;
            t.set_mask = "255.255.255.0";
            // The gateway is .1 in the same /24, so the new address and gateway fit together.
            t.set_gw = address.substr(0, address.rfind('.')) + ".1";
            t.set_dns = "";
            t.set_hostname = "nas-four";
            t.ftp_enabled = 1;
            t.raid_change_to = "J";
            t.str_PW_change_to = "n3w";
            t.ip_changed = t.server_changed = t.raid_changed = t.security_changed = true;
            m.move_to_phase(5);
            m.Exec_Thread->Run();
            Set_Window::Get().Show();
            ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 60000)) << "apply thread never ended";
            Set_Window &sw = Set_Window::Get();
            // All four sections were sent, and every row shows the same status and colour.
            for (const char *name : {"Net_check", "Svc_check", "RAID_check", "PW_check"}) {
                auto *label = dynamic_cast<fw::StaticText *>(sw.FindControl(name));
                ASSERT_NE(label, nullptr) << name;
                EXPECT_TRUE(label->Visible()) << name;
                EXPECT_EQ(label->Text(), status) << name;
                EXPECT_EQ(label->TextColor(), color) << name;
            }
            // In the answering case the stored address stays the new one, the address the device
            // answered from.
            if (status == "OK") {
                EXPECT_EQ(t.set_IP.str(), address) << "the new address the device reported";
            }
        });
        const std::string log = sim->Log();
        // The password section is the last one sent. Finding it in the log shows that sections
        // without a reply did not stop the run.
        EXPECT_NE(log.find("\"section\": \"SECURITY\""), std::string::npos) << "every section was sent:\n" << log;
    }
}

// --------------------------------------------------------------- a late answer to a section

// The lines of the simulator's log in the order it wrote them: where the first line holding
// `first` stands before the first line holding `then`.
bool LoggedBefore(const DeviceSim &sim, const std::string &first, const std::string &then)
{
    // Compares the first occurrence of each text in the whole log. It is false when either text is
    // missing.
    const std::string log = sim.Log();
    const auto a = log.find(first);
    const auto b = log.find(then);
    return a != std::string::npos && b != std::string::npos && a < b;
}

// A four-bay device gets a new RAID mode and a new password, from the pages to the progress
// window. When each section's answer comes is told relative to the requests the device receives
// (in the wizard's time; the simulator's times follow the clock scale): the RAID answer may come
// only once the password section is out, or after the password's answer. Each row shows what
// the device answered for its own section, whenever it came, and a refusal reads "Failed".
TEST_F(WizardWindows, EachSectionsRowShowsItsOwnAnswerWhenEverItComes)
{
    // The simulator takes real milliseconds, so at 0.5 every wizard time given to it is halved.
    constexpr double kScale = 0.5;
    const struct
    {
        const char *what;
        const char *raidAfter;   // the RAID answer comes this event (of "answer_at") and then
        int raidMs;              // this long later; nullptr: it never comes
        int passwordMs;          // the password's answer, this long after its request
        const char *refused;     // "refuse_sections"
        bool raidDuringPassword; // the RAID answer goes once the password request is out
        const char *raid;
        fw::Color raidColor;
        const char *password;
        fw::Color passwordColor;
    } cases[] = {
        {"RAID built slowly, its answer during the password's wait; password refused late", "request SECURITY", 1000,
         4000, "\"SECURITY\"", true, "OK", pp::kColorOK, "Failed", pp::kColorFailed},
        {"no RAID answer at all; password refused late", nullptr, 0, 4000, "\"SECURITY\"", true, "No reply",
         pp::kColorNoReply, "Failed", pp::kColorFailed},
        {"the RAID refusal after the password's answer", "reply SECURITY", 300, 1000, "\"RAID\"", true, "Failed",
         pp::kColorFailed, "OK", pp::kColorOK},
        {"RAID answered in the time it is listened for after its wait", "request", 4000, 1000, "", false, "OK",
         pp::kColorOK, "OK", pp::kColorOK},
        {"both answered within their waits", "request", 1000, 1000, "\"SECURITY\"", false, "OK", pp::kColorOK, "Failed",
         pp::kColorFailed},
    };
    // The simulator's times, in real milliseconds.
    const auto real = [](int wizardMs) { return std::to_string(static_cast<int>(wizardMs * kScale)); };
    // Worked: passwordMs 4000 gives ["request", 2000] for SECURITY. With raidAfter "request
    // SECURITY" and 1000, RAID gets ["request SECURITY", 500]. Without raidAfter, the RAID answer
    // is held until "never".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string timing = "\"answer_at\": {\"SECURITY\": [\"request\", " + real(c.passwordMs) + "]";
        if (c.raidAfter != nullptr)
            timing += ", \"RAID\": [\"" + std::string{c.raidAfter} + "\", " + real(c.raidMs) + "]}";
        else
            timing += "}, \"hold_until\": {\"RAID\": \"never\"}";
        std::string why;
        auto sim = DeviceSim::Start(*ns_,
                                    {DeviceJson("NAS4", "02-1B-2C-3D-4E-44", "QD-27",
                                                "\"raid_type\": \"N\", \"raid_size_kb\": 0, \"refuse_sections\": [" +
                                                    std::string{c.refused} + "], " + timing)},
                                    &why);
        ASSERT_NE(sim, nullptr) << why;
        // The pages are walked as a user would, so the run starts from the password page's "End".
        InChild(kScale, [&c] {
            Main &m = OpenWizard();
            ASSERT_TRUE(LoginToFirstDevice(m, "secret")) << ShownSummary();
            ASSERT_EQ(m.current_phase, 2) << ShownSummary();
            m.NextBTN->Push();
            m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, 4);
            (*m.raid_mode_btn)(3).SetValue(true); // RAID-5
            m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, 5);
            m.new_pass_field->SetText("n3w");
            m.cfm_pass_field1->SetText("n3w");
            m.NextBTN->Push(); // "End"
            ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 60000)) << "apply thread never ended";

            const Set_Window &sw = Set_Window::Get();
            // Only the RAID mode and the password were changed, so the network and service rows
            // read "Skipped".
            EXPECT_EQ(sw.Net_check->Text(), "Skipped");
            EXPECT_EQ(sw.Svc_check->Text(), "Skipped");
            EXPECT_EQ(sw.RAID_check->Text(), c.raid);
            EXPECT_EQ(sw.RAID_check->TextColor(), c.raidColor);
            EXPECT_EQ(sw.PW_check->Text(), c.password);
            EXPECT_EQ(sw.PW_check->TextColor(), c.passwordColor);
            EXPECT_TRUE(sw.RAID_check->Visible() && sw.PW_check->Visible());
            EXPECT_TRUE(sw.Progress_OK->Enabled());
        });
        const std::string log = sim->Log();
        // Each section is requested exactly once, however late or missing its answer is.
        EXPECT_EQ(sim->LogLines({"\"event\": \"request\"", "\"section\": \"RAID\""}).size(), 1u) << log;
        EXPECT_EQ(sim->LogLines({"\"event\": \"request\"", "\"section\": \"SECURITY\""}).size(), 1u) << log;
        // When the RAID answer is tied to the password request, the log must show that request
        // before the RAID answer.
        if (c.raidDuringPassword && c.raidAfter != nullptr) {
            EXPECT_TRUE(LoggedBefore(*sim, "\"section\": \"SECURITY\"", "\"note\": \"RAID\"")) << log;
        }
    }
}

// The initialise path sends its sections the same way, and the install request carries the new
// password only when the device confirmed the password section.
TEST_F(WizardWindows, TheInitialisePathTakesUpTheNewPasswordOnlyWhenItsSectionIsConfirmed)
{
    // installPassword is what current_PW holds after the run. The login's "secret" stays unless
    // the device confirmed the new one.
    const struct
    {
        const char *what;
        std::string extra;
        bool network; // the network section goes first
        const char *password;
        const char *installPassword;
    } cases[] = {
        {"password applied", "", false, "OK", "n3w"},
        {"password refused", "\"refuse_sections\": [\"SECURITY\"]", false, "Failed", "secret"},
        {"password answered while the network section's answer is missing", "\"hold_until\": {\"IP\": \"never\"}", true,
         "OK", "n3w"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        auto sim = DeviceSim::Start(*ns_,
                                    {DeviceJson("ONE", "02-00-00-00-00-34", "GLIM-1",
                                                "\"initialised\": true" + (c.extra.empty() ? "" : ", " + c.extra))},
                                    &why);
        ASSERT_NE(sim, nullptr) << why;
        InChild(0.25, [&c] {
            Main &m = OpenWizard();
            ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
            ASSERT_EQ(m.current_phase, 7) << ShownSummary();
            auto &t = pp::current_target;
            t.set_IP = "DHCP";
            t.str_PW_change_to = "n3w";
            // Only the third case sends the network section, whose answer is held forever, so its
            // wait ends with no reply.
            t.ip_changed = c.network;
            t.security_changed = true;
            // The thread is started directly. With no web server on the device, the run ends at
            // the check after the sections.
            m.CFG_Thread->Run();
            FW_Window::Get().Show();
            // No web server answers on the device: the run ends at the check after the sections.
            ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "initialise thread never ended";
            EXPECT_EQ(FW_Window::Get().PW_check->Text(), c.password);
            // A refused password section leaves the login's password for the install request. A
            // confirmed one, even after a missing network answer, gives "n3w".
            EXPECT_EQ(pp::current_PW, c.installPassword) << "the password the install request carries";
        });
    }
}

// The device's answer to the new password may come after its wait, while the firmware goes up:
// the install request, sent after it, carries the password the device took.
TEST_F(WizardWindows, APasswordConfirmedAfterItsWaitIsTheOneTheInstallCarries)
{
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_,
                            DeviceJson("ONE", "02-00-00-00-00-35", "GLIM-1",
                                       "\"initialised\": true, \"install_ms\": 100, "
                                       "\"hold_until\": {\"SECURITY\": \"late\"}"),
                            FirmwareBench::Servers{}));
    const DeviceSim &device = *bench.sim;
    // The FTP server holds the upload until the password's answer has been read.
    bench.servers.ftp->Pause();
    InChild(0.1, [&bench, &device] {
        bench.UseInChild();
        const long base = UdpDatagramsReceived();
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
        ASSERT_EQ(m.current_phase, 7) << ShownSummary();
        auto &t = pp::current_target;
        t.set_IP = "DHCP";
        t.str_PW_change_to = "n3w";
        t.ip_changed = false;
        t.security_changed = true;
        m.CFG_Thread->Run();
        FW_Window::Get().Show();
        // The upload has started, so the password's wait is over, and its row reads "No reply".
        ASSERT_TRUE(WaitInLoop([&] { return m.FTP1->Busy(); }, 60000)) << "the upload never started";
        EXPECT_EQ(FW_Window::Get().PW_check->Text(), "No reply") << "the answer came within its wait";
        device.Trigger("late");
        // The late answer is read while the upload is paused. Only then does the upload go on.
        EXPECT_TRUE(WaitInLoop([&] { return SimRepliesAllHandled(m, device, base); }, 20000))
            << "the late answer was never read";
        bench.servers.ftp->Resume();
        ASSERT_TRUE(WaitThreadEnd(*m.CFG_Thread, 60000)) << "the firmware run never ended";
        EXPECT_EQ(FW_Window::Get().Install_chk->Text(), "OK") << ShownSummary();
        EXPECT_EQ(pp::current_PW, "n3w");
    });
    // Resumed again outside the child, so the server is not left paused when the child stopped
    // before its own Resume.
    bench.servers.ftp->Resume();
    EXPECT_NE(device.Log().find("install done"), std::string::npos) << device.Log();
}

// ------------------------------------------------------------ progress reports without a status

// A device that leaves the status out of its progress reports: "rebooting" after the reboot
// request and "install started" after the install request. Each is read as status 0, so the
// wizard waits for the device's next report instead of timing out.
TEST_F(WizardWindows, ProgressReportsWithoutAStatusAreReadAsStatusZero)
{
    // The device is initialised and formats at once. Its "rebooting" and "install started" reports
    // carry no status, and the "back" and "install done" reports are held until triggered.
    FirmwareBench bench;
    ASSERT_TRUE(bench.Start(*ns_, DeviceJson("ONE", "02-00-00-00-00-33", "GLIM-1",
                                             "\"initialised\": true, \"format_ms\": 0, "
                                             "\"no_status\": [\"rebooting\", \"install started\"], "
                                             "\"hold_until\": {\"back\": \"back\", \"install done\": \"installed\"}")));
    const DeviceSim &device = *bench.sim;
    // The request time-outs (60 s) end after 6 s of real time.
    InChild(0.1, [&bench, &device] {
        bench.UseInChild();
        const long base = UdpDatagramsReceived();
        Main &m = OpenWizard();
        ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
        ASSERT_EQ(m.current_phase, 7) << ShownSummary();
        (*m.Upgrade_radio_btn)(0).SetValue(true);
        fw::DialogTestHook::Answer({fw::MessageDialog::ActionPressed, {}}); // erase: Confirm
        m.NextBTN->Push();
        // The bare reboot report was taken as status 0: the page now shows that the device is
        // rebooting.
        ASSERT_TRUE(
            WaitInLoop([&] { return m.PG2_Text->Visible() && m.PG2_Text->Text() == "NAS rebooting... :"; }, 20000))
            << "the bare rebooting report was not read: " << ShownSummary();
        EXPECT_TRUE(m.Timer1->Enabled());
        // The 120000 wizard-ms wait runs for the report the device sends once it is back.
        EXPECT_EQ(m.Timer1->Period(), 120000) << "the wait for the device's report once it is back";
        device.Trigger("back");
        // Releasing "back" ends the format at once, since format_ms is 0, so the wizard reaches
        // the network page.
        ASSERT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 20000)) << "never formatted: " << ShownSummary();

        bool installed = false;
        bool done = false;
        m.CFG_Thread->RunEvent = [&] {
            // Do_upgrade runs on CFG_Thread because it blocks until the install is done.
            installed = m.Do_upgrade() == Main::InstallOutcome::Done;
            done = true;
        };
        m.CFG_Thread->Run();
        ASSERT_TRUE(WaitInLoop(
            [&] {
                return device.Log().find("\"note\": \"install started\"") != std::string::npos &&
                       SimRepliesAllHandled(m, device, base);
            },
            20000))
            << "the install request was not answered";
        // The bare "install started" report stops the time-out, and the install wait goes on until
        // "installed" is triggered.
        EXPECT_FALSE(m.Timer1->Enabled()) << "the bare install report stops the time-out";
        EXPECT_FALSE(done);
        device.Trigger("installed");
        ASSERT_TRUE(WaitInLoop([&] { return done; }, 20000)) << "the install wait never ended";
        EXPECT_TRUE(installed);
        EXPECT_FALSE(BoxShown("Operation timeout!")) << ShownSummary();
    });
}

// -------------------------------------------------------------- a device on another network

// The computer's default route goes by a second interface (a laptop's Wi-Fi) and the device is
// on the cable: the probe goes out by every interface, the reply to the cable's address is taken,
// and login and settings go out by the cable.
class WizardTwoNetworks : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        NAS_REQUIRE_NETNS();
        testsupport::NetnsPair::Options options;
        // OtherNetwork gives the computer a second interface carrying the default route, apart
        // from the device's network.
        options.second = testsupport::NetnsPair::Options::Second::OtherNetwork;
        std::string why;
        ASSERT_TRUE(ns_.Up(&why, options)) << why;
    }
    testsupport::NetnsPair ns_;
};

TEST_F(WizardTwoNetworks, ADeviceOnTheInterfaceWithoutTheDefaultRouteIsFoundLoggedInAndConfigured)
{
    std::string why;
    auto sim = DeviceSim::Start(ns_, {DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    // The second interface's address is what Wizard_IP must report, even though the device is
    // found on the other interface.
    const std::string defaultRouteAddress = ns_.ComputerSecondIp();
    const std::string deviceAddress = ns_.DeviceIp();
    const ChildResult r = RunWizardChild(ns_, 0.25, [&] {
        Main &m = OpenWizard();
        EXPECT_EQ(m.Wizard_IP, defaultRouteAddress) << "the address of the default route's interface";
        ASSERT_EQ(m.ListBox1->ListCount(), 1) << "the device on the cable was not found";
        EXPECT_EQ(m.ListBox1->Cell(0, 2), deviceAddress);
        ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
        ASSERT_EQ(m.current_phase, 2) << "login: " << ShownSummary();
        m.Host_Field->SetText("nas-cable");
        // Next moves through the service, RAID and password pages in turn, and each push must land
        // on the next phase.
        for (int phase : {3, 4, 5}) {
            m.NextBTN->Push();
            ASSERT_EQ(m.current_phase, phase);
        }
        m.NextBTN->Push(); // no new password: the settings go out
        ASSERT_TRUE(WaitThreadEnd(*m.Exec_Thread, 60000)) << "apply thread never ended";
        EXPECT_EQ(Set_Window::Get().Net_check->Text(), "OK");
        EXPECT_EQ(Set_Window::Get().PW_check->Text(), "Skipped");
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
    });
    EXPECT_EQ(r.code, 0) << "wizard child failed:\n" << r.output;
    const std::string log = sim->Log();
    // The simulator's log must show the network section applied, so the settings went out by the
    // cable.
    EXPECT_NE(log.find("\"section\": \"IP\", \"verdict\": \"applied\""), std::string::npos) << log;
}

// ------------------------------------------------------ two ways into the device's network

// The computer reaches the device's network by two interfaces (Wi-Fi and a cable to the same
// LAN): the probe leaves by both and every device answers each.
class WizardTwoWays : public ::testing::Test
{
  protected:
    // Each test builds its own pair through Up, so a looping test can start from fresh namespaces
    // in each case.
    void SetUp() override { NAS_REQUIRE_NETNS(); }
    static bool Up(testsupport::NetnsPair &ns, std::string *why)
    {
        testsupport::NetnsPair::Options options;
        options.second = testsupport::NetnsPair::Options::Second::TwoWays;
        return ns.Up(why, options);
    }
};

// The address the simulator saw the first request of this kind come from ("" when none came).
std::string RequestFrom(const DeviceSim &sim, const std::string &kind)
{
    // Only the first line holding a "from" field is used. Its value runs up to the next quote.
    for (const std::string &line : sim.LogLines({"\"event\": \"request\"", "\"kind\": \"" + kind + "\""})) {
        const std::string key = "\"from\": \"";
        const auto at = line.find(key);
        if (at == std::string::npos)
            continue;
        const auto start = at + key.size();
        return line.substr(start, line.find('"', start) - start);
    }
    return {};
}

// Two devices of one name, each heard by both ways: one row per device, in the first scan and
// in a rescan. In the rescan the answers to the first way wait until those to the second way are
// listed, so each device answers first by the second way, which has no default route of the lower
// metric: the login goes out by it all the same.
TEST_F(WizardTwoWays, ADeviceHeardByTwoWaysIsOneRowAndIsAskedByTheWayOfItsFirstAnswer)
{
    testsupport::NetnsPair ns;
    std::string why;
    ASSERT_TRUE(Up(ns, &why)) << why;
    const std::string macA = "02-1B-2C-3D-4E-5F";
    const std::string macB = "02-1B-2C-3D-4E-60";
    // Discovery replies addressed to ComputerIp are held until "first-way-answers" is triggered,
    // so the second way's replies come first.
    const std::string holdFirstWay = "\"hold_until\": {\"discover to " + ns.ComputerIp() + "\": \"first-way-answers\"}";
    auto sim = DeviceSim::Start(ns, {DeviceJson("NAS1", macA, "QD-27"), DeviceJson("NAS1", macB, "QD-27")}, &why);
    ASSERT_NE(sim, nullptr) << why;
    DeviceSim &device = *sim;
    // At 2.0 the wizard's time runs at half speed. The discovery window lasts twice as long in
    // real time, so the held answers can be released before it ends.
    const ChildResult r = RunWizardChild(ns, 2.0, [&] {
        const long base = UdpDatagramsReceived();
        Main &m = OpenWizard();
        // Four replies: two devices, each answering by two ways, yet only one row per device.
        EXPECT_EQ(device.RepliesSent(), 4) << device.Log();
        EXPECT_EQ(m.ListBox1->ListCount(), 2) << "two devices, each heard by two ways";

        device.Reconfigure(
            {DeviceJson("NAS1", macA, "QD-27", holdFirstWay), DeviceJson("NAS1", macB, "QD-27", holdFirstWay)});
        m.ReloadBTN->Push();
        ASSERT_TRUE(WaitInLoop([&] { return m.ListBox1->ListCount() == 2; })) << "the second way's answers";
        device.Trigger("first-way-answers");
        // Eight replies in all: four from the first scan and four from the rescan.
        ASSERT_TRUE(WaitInLoop([&] { return device.RepliesSent() == 8 && SimRepliesAllHandled(m, device, base); }))
            << device.Log();
        // The rescan is still running when the first way's answers arrive, and they add no rows.
        ASSERT_FALSE(m.ReloadBTN->Enabled()) << "the first way's answers came after the scan had ended";
        EXPECT_EQ(m.ListBox1->ListCount(), 2) << "a device already listed in this scan gets no second row";
        ASSERT_TRUE(WaitInLoop([&] { return m.ReloadBTN->Enabled(); })) << "the rescan never ended";
        ASSERT_EQ(m.ListBox1->ListCount(), 2);
        int rowA = -1;
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(m.ListBox1->Cell(row, 0), std::to_string(row + 1));
            EXPECT_EQ(m.ListBox1->Cell(row, 1), "NAS1");
            // The rows are found by MAC, since the two devices share one host name.
            if (m.ListBox1->Cell(row, 3) == macA)
                rowA = row;
        }
        ASSERT_GE(rowA, 0) << macA << " not listed";
        EXPECT_EQ(m.ListBox1->Cell(1 - rowA, 3), macB);

        m.ListBox1->ClickCell(rowA, 1);
        m.NextBTN->Push();
        m.Pass_Field->SetText("secret");
        m.NextBTN->Push();
        EXPECT_TRUE(WaitInLoop([&] { return m.current_phase == 2; }, 10000)) << ShownSummary();
        EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
        // The simulator logs a request once it has answered it.
        EXPECT_TRUE(WaitInLoop([&] { return RequestFrom(device, "info") == ns.ComputerSecondIp(); }))
            << "the login goes out by the way of the device's first answer:\n"
            << device.Log();
    });
    EXPECT_EQ(r.code, 0) << "wizard child failed:\n" << r.output;
}

// The interface a device was found on goes away before the login: the request then goes out as
// the routing table has it, by the other way, and is answered; no rescan is needed.
TEST_F(WizardTwoWays, ALoginAfterTheWayOfTheDevicesAnswerHasGoneTakesTheOther)
{
    const struct
    {
        const char *what;
        bool deleteInterface; // else: its address is removed
    } cases[] = {
        {"the interface is deleted", true},
        {"the interface loses its address", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::NetnsPair ns;
        std::string why;
        ASSERT_TRUE(Up(ns, &why)) << why;
        auto sim = DeviceSim::Start(ns, {DeviceJson("NAS1", "02-1B-2C-3D-4E-5F", "QD-27")}, &why);
        ASSERT_NE(sim, nullptr) << why;
        const DeviceSim &device = *sim;
        const bool deleteInterface = c.deleteInterface;
        const ChildResult r = RunWizardChild(ns, 0.5, [&] {
            Main &m = OpenWizard();
            ASSERT_EQ(m.ListBox1->ListCount(), 1);
            // The row's tag holds the index of the interface its answer came in by, and the loop
            // finds that interface's name and address.
            const int found = static_cast<int>(m.ListBox1->RowTag(0));
            std::string name;
            std::string address;
            for (const fw::NetworkInterface &i : fw::IPv4Interfaces()) {
                if (i.Index == found) {
                    name = i.Name;
                    address = i.Address;
                }
            }
            ASSERT_FALSE(name.empty()) << "the row keeps the interface its answer came in by (" << found << ")";
            // The other way is the computer's address on the interface that stays.
            const std::string other = address == ns.ComputerIp() ? ns.ComputerSecondIp() : ns.ComputerIp();
            // Deleting the link and removing only its address both take that way away.
            const auto gone = deleteInterface ? ns.RunInComputer({"ip", "link", "del", name})
                                              : ns.RunInComputer({"ip", "addr", "del", address + "/24", "dev", name});
            ASSERT_EQ(gone.exitCode, 0) << gone.output;
            ASSERT_TRUE(LoginToFirstDevice(m, "secret"));
            EXPECT_EQ(m.current_phase, 2) << ShownSummary();
            EXPECT_TRUE(Shown(fw::ShownDialog::Box).empty()) << ShownSummary();
            // The login went out from the remaining address, and no rescan was needed.
            EXPECT_TRUE(WaitInLoop([&] { return RequestFrom(device, "info") == other; }))
                << "the login goes out by the way that stays:\n"
                << device.Log();
        });
        EXPECT_EQ(r.code, 0) << "wizard child failed:\n" << r.output;
    }
}

} // namespace
