// The wizard window: design, opening, page redraw and button control.
#include "Main.h"

#include "FW_Window.h"
#include "Pictures.h"
#include "PluginTable.h"
#include "Set_Window.h"
#include "WizardServicesImpl.h"

#include "PacketProcess.h"

#include "fw/application.h"
#include "fw/date.h"
#include "fw/design.h"
#include "fw/dialogs.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>

namespace wizard {
namespace pp = PacketProcess;

namespace {

const char *const kPhaseTitles[] = {
    "Device Discovery", "Login System", "Network Configuration",   "Enable Service", "RAID Setup",
    "Change Password",  "Complete",     "Initializing/Configuring"};

constexpr fw::Color kBlack = 0x000000;
constexpr fw::Color kLitBlue = 0x0000FF;
constexpr fw::Color kRed = 0xFF0000;

// A label of the design: its text, colour and alignment.
void StyleLabel(fw::StaticText &label, const std::string &text, int align, fw::Color color = kBlack)
{
    label.SetText(text);
    label.SetTextColor(color);
    label.SetTextAlign(align);
}

// The width a list column needs for every address of a pattern: each "d" of the pattern stands
// for one of the digits, and the widest of them in the list's font is taken.
int AddressColumnWidth(const fw::ListBox &list, const std::string &digits, const std::string &pattern)
{
    int widest = 0;
    for (const char digit : digits) {
        std::string address = pattern;
        std::replace(address.begin(), address.end(), 'd', digit);
        widest = std::max(widest, list.ColumnWidthFor(address));
    }
    return widest;
}

// The program's build time: 3309252393 seconds from 1904-01-01 local time (2008-11-11 12:46:33).
fw::Date BuildDate()
{
    return fw::Date{3309252393LL};
}

} // namespace

// ------------------------------------------------------------------------------ construction

Main::Controls::Controls(Main *window)
    : Title_Text{window}, VersionText{window}, Canvas1{window}, ListBox1{window}, PgBar{window},
      start_browser_1{window}, ReloadBTN{window}, NextBTN{window}, EndBTN{window}, PG2_Text{window}, PG2{window},
      PH1_Ball{window}, PH1_Text{window}, PH2_Ball{window}, PH2_Text{window}, PH3_Ball{window}, PH3_Text{window},
      PH4_Ball{window}, PH4_Text{window}, PH5_Ball{window}, PH5_Text{window}, PH6_Ball{window}, PH6_Text{window},
      PH7_Ball{window}, PH7_Text{window}, PH8_Ball{window}, PH8_Text{window}, PH9_Ball{window}, PH9_Text{window},
      PH2_Canvas{window}, PH3_Canvas{window}, PH4_Canvas{window}, PH5_Canvas{window}, PH6_Canvas{window},
      PH7_Canvas{window}, PH8_Canvas{window}, PH9_Canvas{window},
      StaticText1{window, &PH2_Canvas}, ID_Field{window, &PH2_Canvas}, StaticText2{window, &PH2_Canvas},
      Pass_Field{window, &PH2_Canvas}, IP_T_GBox{window, &PH3_Canvas}, IP_S_GBox{window, &PH3_Canvas},
      StaticText3{window, &IP_S_GBox}, IP_Field{window, &IP_S_GBox},
      StaticText6{window, &IP_S_GBox}, DNS_Field{window, &IP_S_GBox, true},
      StaticText5{window, &IP_S_GBox}, GW_Field{window, &IP_S_GBox}, StaticText4{window, &IP_S_GBox},
      MASK_field{window, &IP_S_GBox}, StaticText7{window, &PH3_Canvas}, Host_Field{window, &PH3_Canvas},
      FTP_SVC_Check{window, &PH4_Canvas}, HDD_I_GBox{window, &PH5_Canvas}, HDD_List{window, &HDD_I_GBox},
      RAID_F_GBox{window, &PH5_Canvas}, Size_text{window, &RAID_F_GBox}, Status_text{window, &RAID_F_GBox},
      StaticText8{window, &PH6_Canvas}, new_pass_field{window, &PH6_Canvas}, StaticText9{window, &PH6_Canvas},
      cfm_pass_field1{window, &PH6_Canvas}, Setup_other_BTN{window, &PH7_Canvas}, Browser_BTN{window, &PH7_Canvas},
      StaticText10{window, &PH8_Canvas}, ConfigureNote{window, &PH8_Canvas}, InstallNote{window}
{
}

Main::Main()
    : fw::Window{597, 450, "Setup Wizard", true}, ui{this}, DHCP_BTN{std::make_unique<fw::RadioGroup>(this)},
      raid_mode_btn{std::make_unique<fw::RadioGroup>(this)}, Upgrade_radio_btn{std::make_unique<fw::RadioGroup>(this)},
      FTP1{std::make_unique<FTPUploadSocket>()}, UDPS{std::make_unique<fw::UDPSocket>()},
      UDPR{std::make_unique<fw::UDPSocket>()}, Timer1{std::make_unique<fw::Timer>()},
      upg_timer{std::make_unique<fw::Timer>()}, pg_thread{std::make_unique<fw::Thread>()},
      Exec_Thread{std::make_unique<fw::Thread>()}, CFG_Thread{std::make_unique<fw::Thread>()}
{
    if (QWidget *w = Widget()) {
        // Close and minimise buttons, no zoom; fixed size.
        w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint);
    }
    current_phase = Page::Login;
    // The designed sizes stay; a text that this platform's fonts draw wider than its control
    // is drawn a little smaller instead of being cut.
    SetFitTexts(true);
    ApplyDesign();
    SetBackdrop(bgmain());
    CloseEvent = [this] { ShutDown(); };
    // The close box asks what Exit asks: a close in the middle of the settings would leave the
    // device half configured. Exit closes the window itself when the user confirms.
    CancelClose = [this] {
        EndBTN_Action();
        return true;
    };
}

Main::~Main()
{
    ShutDown();
}

Main &Main::Get()
{
    return fw::WindowAccessor<Main>::Get();
}
bool Main::Exists()
{
    return fw::WindowAccessor<Main>::Exists();
}
Main *Main::Peek()
{
    return fw::WindowAccessor<Main>::Peek();
}

void Main::ApplyDesign()
{
    // The radio buttons belong to their groups; they are created here, after every other
    // control, and placed with them.
    DHCP_BTN->Name = "DHCP_BTN";
    fw::RadioButton &fixedIP = DHCP_BTN->Add(&ui.IP_T_GBox, "FixedIP");
    fw::RadioButton &dhcp = DHCP_BTN->Add(&ui.IP_T_GBox, "DHCP");
    raid_mode_btn->Name = "raid_mode_btn";
    fw::RadioButton &jbod = raid_mode_btn->Add(&ui.RAID_F_GBox, "JBOD");
    fw::RadioButton &raid0 = raid_mode_btn->Add(&ui.RAID_F_GBox, "RAID-0");
    fw::RadioButton &raid1 = raid_mode_btn->Add(&ui.RAID_F_GBox, "RAID-1");
    fw::RadioButton &raid5 = raid_mode_btn->Add(&ui.RAID_F_GBox, "RAID-5");
    Upgrade_radio_btn->Name = "Upgrade_radio_btn";
    fw::RadioButton &initialise = Upgrade_radio_btn->Add(&ui.PH8_Canvas, "Initialize new system");
    fw::RadioButton &configure = Upgrade_radio_btn->Add(&ui.PH8_Canvas, "Configure system");

    // Positions are in the coordinates of the page (canvas) a control sits on, or of the window
    // for controls outside the pages; group boxes share their page's coordinates. The pages
    // start at scattered places outside the visible area; opening the window places them.
    fw::ApplyDesign({
        {ui.Title_Text, "Title_Text", 229, 57, 338, 20},
        {ui.VersionText, "VersionText", 489, 49, 100, 20},
        {ui.Canvas1, "Canvas1", 141, 49, 9, 394},
        {ui.ListBox1, "ListBox1", 206, 93, 363, 279},
        {ui.PgBar, "PgBar", 221, 371, 337, 20},
        {ui.start_browser_1, "start_browser_1", 189, 392, 96, 22},
        {ui.ReloadBTN, "ReloadBTN", 309, 392, 60, 22},
        {ui.NextBTN, "NextBTN", 400, 392, 60, 22},
        {ui.EndBTN, "EndBTN", 485, 392, 60, 22},
        {ui.PG2_Text, "PG2_Text", 149, 418, 129, 20},
        {ui.PG2, "PG2", 290, 418, 298, 20},
        {ui.PH1_Ball, "PH1_Ball", 32, 56, 18, 19},
        {ui.PH1_Text, "PH1_Text", 50, 56, 87, 31},
        {ui.PH2_Ball, "PH2_Ball", 32, 107, 18, 19},
        {ui.PH2_Text, "PH2_Text", 50, 107, 64, 31},
        {ui.PH3_Ball, "PH3_Ball", 32, 161, 18, 19},
        {ui.PH3_Text, "PH3_Text", 50, 161, 100, 36},
        {ui.PH4_Ball, "PH4_Ball", 32, 224, 18, 19},
        {ui.PH4_Text, "PH4_Text", 50, 224, 87, 32},
        {ui.PH5_Ball, "PH5_Ball", 32, 290, 18, 19},
        {ui.PH5_Text, "PH5_Text", 50, 290, 100, 36},
        {ui.PH6_Ball, "PH6_Ball", 32, 347, 18, 19},
        {ui.PH6_Text, "PH6_Text", 50, 347, 87, 33},
        {ui.PH7_Ball, "PH7_Ball", 32, 401, 18, 19},
        {ui.PH7_Text, "PH7_Text", 50, 401, 100, 20},
        {ui.PH8_Ball, "PH8_Ball", -68, 127, 18, 19},
        {ui.PH8_Text, "PH8_Text", -50, 127, 100, 36},
        {ui.PH9_Ball, "PH9_Ball", -68, 190, 18, 19},
        {ui.PH9_Text, "PH9_Text", -50, 190, 100, 36},
        {ui.PH2_Canvas, "PH2_Canvas", 620, 10, 252, 180},
        {ui.PH3_Canvas, "PH3_Canvas", 620, 200, 251, 282},
        {ui.PH4_Canvas, "PH4_Canvas", 900, 10, 250, 182},
        {ui.PH5_Canvas, "PH5_Canvas", 900, 200, 250, 281},
        {ui.PH6_Canvas, "PH6_Canvas", 1180, 10, 250, 253},
        {ui.PH7_Canvas, "PH7_Canvas", 1180, 300, 249, 180},
        // Taller than its last control: room for the note under "Configure system".
        {ui.PH8_Canvas, "PH8_Canvas", 1460, 10, 251, 210},
        {ui.PH9_Canvas, "PH9_Canvas", 1460, 200, 349, 274},
        {ui.StaticText1, "StaticText1", 15, 52, 100, 20},
        {ui.ID_Field, "ID_Field", 111, 53, 118, 22},
        {ui.StaticText2, "StaticText2", 13, 90, 100, 20},
        {ui.Pass_Field, "Pass_Field", 110, 92, 119, 22},
        {ui.IP_T_GBox, "IP_T_GBox", 14, 34, 226, 55},
        {ui.IP_S_GBox, "IP_S_GBox", 14, 96, 220, 176},
        {ui.StaticText3, "StaticText3", 23, 127, 81, 20},
        {ui.IP_Field, "IP_Field", 111, 126, 118, 22},
        {ui.StaticText6, "StaticText6", 23, 223, 81, 20},
        {ui.DNS_Field, "DNS_Field", 111, 222, 118, 44},
        {ui.StaticText5, "StaticText5", 23, 191, 81, 20},
        {ui.GW_Field, "GW_Field", 111, 190, 118, 22},
        {ui.StaticText4, "StaticText4", 23, 159, 81, 20},
        {ui.MASK_field, "MASK_field", 111, 158, 118, 22},
        {ui.StaticText7, "StaticText7", 23, 9, 81, 20},
        {ui.Host_Field, "Host_Field", 111, 10, 118, 22},
        {ui.FTP_SVC_Check, "FTP_SVC_Check", 85, 69, 100, 20},
        {ui.HDD_I_GBox, "HDD_I_GBox", 10, 23, 234, 94},
        {ui.HDD_List, "HDD_List", 19, 42, 221, 73},
        {ui.RAID_F_GBox, "RAID_F_GBox", 10, 124, 230, 147},
        {ui.Size_text, "Size_text", 26, 222, 183, 20},
        {ui.Status_text, "Status_text", 27, 244, 183, 20},
        {ui.StaticText8, "StaticText8", 18, 99, 100, 20},
        {ui.new_pass_field, "new_pass_field", 135, 92, 80, 22},
        {ui.StaticText9, "StaticText9", 18, 131, 103, 20},
        {ui.cfm_pass_field1, "cfm_pass_field1", 135, 129, 80, 22},
        {ui.Setup_other_BTN, "Setup_other_BTN", 62, 52, 124, 22},
        {ui.Browser_BTN, "Browser_BTN", 60, 107, 124, 22},
        {ui.StaticText10, "StaticText10", 55, 67, 169, 34},
        {ui.ConfigureNote, "ConfigureNote", 55, 150, 190, 44},
        {ui.InstallNote, "InstallNote", 252, 282, 245, 100},
        {fixedIP, "DHCP_BTN", 23, 59, 100, 20},
        {dhcp, "DHCP_BTN", 129, 59, 100, 20},
        {jbod, "raid_mode_btn", 23, 149, 100, 20},
        {raid0, "raid_mode_btn", 23, 181, 100, 20},
        {raid1, "raid_mode_btn", 135, 149, 100, 20},
        {raid5, "raid_mode_btn", 135, 181, 100, 20},
        {initialise, "Upgrade_radio_btn", 37, 39, 159, 27},
        {configure, "Upgrade_radio_btn", 37, 123, 159, 27},
    });
    ui.Title_Text.SetTextColor(kBlack);
    ui.Title_Text.SetTextAlign(fw::StaticText::AlignCenter);
    ui.Title_Text.SetTextSize(16);
    ui.Title_Text.SetBold(true);
    ui.VersionText.SetTextColor(kBlack);
    ui.VersionText.SetUnderline(true);
    ui.VersionText.SetTextAlign(fw::StaticText::AlignRight);
    ui.VersionText.SetTextSize(10);
    ui.PgBar.SetMaximum(100);
    ui.PgBar.SetValue(0);
    ui.start_browser_1.SetCaption("Start Browser");
    ui.start_browser_1.SetTextSize(12);
    ui.start_browser_1.SetBold(true);
    ui.ReloadBTN.SetCaption("Rescan");
    ui.ReloadBTN.SetTextSize(12);
    ui.ReloadBTN.SetBold(true);
    ui.NextBTN.SetCaption("NEXT");
    ui.NextBTN.SetTextSize(12);
    ui.NextBTN.SetBold(true);
    ui.EndBTN.SetCaption("Exit");
    ui.EndBTN.SetTextSize(12);
    ui.EndBTN.SetBold(true);
    StyleLabel(ui.PG2_Text, "Progress:", fw::StaticText::AlignRight);
    ui.PG2_Text.SetVisible(false);
    ui.PG2.SetMaximum(100);
    ui.PG2.SetValue(0);
    StyleLabel(ui.PH1_Text, "Device Discovery", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH2_Text, "Login System", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH3_Text, "Network Configuration", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH4_Text, "Enable Service", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH5_Text, "RAID Setup", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH6_Text, "Change Password", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH7_Text, "Complete", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH8_Text, "Initializing/\rConfiguring", fw::StaticText::AlignLeft);
    StyleLabel(ui.PH9_Text, "Initial \rFirmware", fw::StaticText::AlignLeft);
    ui.PH8_Canvas.SetVisible(false);
    StyleLabel(ui.StaticText1, "Admin ID:", fw::StaticText::AlignLeft);
    ui.StaticText1.SetBold(true);
    ui.ID_Field.SetText("admin");
    ui.ID_Field.SetReadOnly(true);
    StyleLabel(ui.StaticText2, "Password:", fw::StaticText::AlignLeft);
    ui.StaticText2.SetBold(true);
    ui.Pass_Field.SetPassword(true);
    ui.IP_T_GBox.SetCaption("IP Type");
    ui.IP_S_GBox.SetCaption("IP Setting");
    StyleLabel(ui.StaticText3, "IP address:", fw::StaticText::AlignRight);
    StyleLabel(ui.StaticText6, "DNS Server:", fw::StaticText::AlignRight);
    ui.DNS_Field.SetScrollBars(false);
    ui.DNS_Field.SetTextSize(10);
    StyleLabel(ui.StaticText5, "Gateway IP:", fw::StaticText::AlignRight);
    StyleLabel(ui.StaticText4, "Netmask:", fw::StaticText::AlignRight);
    StyleLabel(ui.StaticText7, "Host Name:", fw::StaticText::AlignLeft);
    ui.FTP_SVC_Check.SetCaption("FTP Server");
    ui.HDD_I_GBox.SetCaption("HDD Information");
    ui.HDD_List.SetTextSize(10);
    ui.RAID_F_GBox.SetCaption("RAID Formatting");
    StyleLabel(ui.Size_text, "Capacity:", fw::StaticText::AlignLeft);
    ui.Size_text.SetTextSize(10);
    StyleLabel(ui.Status_text, "Status:", fw::StaticText::AlignLeft);
    ui.Status_text.SetTextSize(10);
    StyleLabel(ui.StaticText8, "New Password:", fw::StaticText::AlignLeft);
    ui.StaticText8.SetBold(true);
    ui.new_pass_field.SetPassword(true);
    StyleLabel(ui.StaticText9, "Confirm Again:", fw::StaticText::AlignLeft);
    ui.StaticText9.SetBold(true);
    ui.cfm_pass_field1.SetPassword(true);
    ui.Setup_other_BTN.SetCaption("Setup Other Device");
    ui.Setup_other_BTN.SetTextSize(12);
    ui.Browser_BTN.SetCaption("Start Browser");
    ui.Browser_BTN.SetTextSize(12);
    StyleLabel(ui.StaticText10, kEraseWarning, fw::StaticText::AlignLeft, kRed);
    StyleLabel(ui.ConfigureNote, kConfigureLaterNote, fw::StaticText::AlignLeft, kRed);
    ui.ConfigureNote.SetVisible(false);
    StyleLabel(ui.InstallNote, kInstallUnansweredNote, fw::StaticText::AlignLeft, kRed);
    ui.InstallNote.SetVisible(false);

    for (fw::RadioButton *b : {&jbod, &raid0, &raid1, &raid5})
        b->SetTextSize(10);
    fixedIP.SetValue(true); // "FixedIP" is selected in the design

    // Pictures.
    Canvas1->SetBackdrop(line());
    for (int n = 1; n <= 9; ++n)
        PH_Ball[n]->SetBackdrop(B_OFF());

    // Non-visual controls.
    FTP1->Address.clear();
    FTP1->Port = 0;
    UDPS->SetPort(0);
    UDPR->SetPort(0);
    Timer1->SetMode(fw::Timer::ModeOff);
    Timer1->SetPeriod(1000);
    upg_timer->SetPeriod(500);
    upg_timer->SetMode(fw::Timer::ModeMultiple); // cycles PG2 from creation on, while PG2 is hidden
    Own(Timer1.get());
    Own(upg_timer.get());
    Own(pg_thread.get());
    Own(Exec_Thread.get());
    Own(CFG_Thread.get());

    // Event wiring.
    FTP1->Error = [this](const std::string &m) { FTP1_Error(m); };
    FTP1->StatusChange = [this](const std::string &m) { FTP1_StatusChange(m); };
    FTP1->Progress = [this](int p) { FTP1_Progress(p); };
    FTP1->Done = [this] { FTP1_Done(); };
    UDPR->DataAvailable = [this] { UDPR_DataAvailable(); };
    Timer1->Action = [this] { Timer1_Action(); };
    upg_timer->Action = [this] { upg_timer_Action(); };
    pg_thread->RunEvent = [this] { pg_thread_Run(); };
    Exec_Thread->RunEvent = [this] { Exec_Thread_Run(); };
    CFG_Thread->RunEvent = [this] { CFG_Thread_Run(); };
    ListBox1->CellClick = [this](int r, int c, int x, int y) { return ListBox1_CellClick(r, c, x, y); };
    ListBox1->Change = [this] { ListBox1_Change(); };
    ReloadBTN->Action = [this] { ReloadBTN_Action(); };
    NextBTN->Action = [this] { NextBTN_Action(); };
    EndBTN->Action = [this] { EndBTN_Action(); };
    start_browser_1->Action = [this] { start_browser_1_Action(); };
    Browser_BTN->Action = [this] { Browser_BTN_Action(); };
    Setup_other_BTN->Action = [this] { Setup_other_BTN_Action(); };
    DHCP_BTN->Action = [this](int i) { DHCP_BTN_Action(i); };
    raid_mode_btn->Action = [this](int i) { raid_mode_btn_Action(i); };
    IP_Field->TextChange = [this] { IP_Field_TextChange(); };
    MASK_field->TextChange = [this] { MASK_field_TextChange(); };
    GW_Field->TextChange = [this] { GW_Field_TextChange(); };
    DNS_Field->TextChange = [this] { DNS_Field_TextChange(); };
    Host_Field->TextChange = [this] { Host_Field_TextChange(); };
    Pass_Field->KeyDown = [this](int key) { return Pass_Field_KeyDown(key); };
    FTP_SVC_Check->MouseDown = [this](int x, int y) { return FTP_SVC_Check_MouseDown(x, y); };
    FTP_SVC_Check->MouseUp = [this](int x, int y) { FTP_SVC_Check_MouseUp(x, y); };
    FTP_SVC_Check->Action = [this] { FTP_SVC_Check_Action(); };
    for (int n = 2; n <= 7; ++n) {
        fw::Canvas *page = PH_Canvas[n];
        page->Paint = [this, page](QPainter &g) { PH_Canvas_Paint(*page, g); };
    }
    NextBTN->SetFocus();
}

// ------------------------------------------------------------------------------------ opening

void Main::Open()
{
    // 1. This computer's address, as an unconnected TCP socket reports it.
    {
        fw::TCPSocket probe;
        Wizard_IP = probe.LocalAddress();
    }

    // 2. Version and build date.
    const std::string version = fw::App() ? fw::App()->ShortVersion() : std::string{};
    VersionText->SetText("Version: " + version);
    VersionText->SetHelpTag("Build " + BuildDate().SQLDate());

    // 3.
    if (auto *app = fw::App())
        app->SetAutoQuit(true);

    // 4. Pages.
    for (int n = 2; n <= 8; ++n) {
        PH_Canvas[n]->SetTop(90);
        PH_Canvas[n]->SetLeft(250);
    }
    PH_Canvas[9]->SetTop(ListBox1->Top());
    PH_Canvas[9]->SetLeft(ListBox1->Left());

    // 5. Side-bar positions, before anything moves those controls.
    PH3_Y_ORG = PH_Text[3]->Top();
    PH6_Y_ORG = PH_Text[6]->Top();
    PH7_Y_ORG = PH_Text[7]->Top();
    Set_Window_PW_STR_Y_ORG = Set_Window::Get().StaticText4->Top();

    // 6.
    Title_Text->SetLeft(Title_Text->Left() - 20);

    // 7.
    move_to_phase(Page::DeviceList);

    // 8.
    ListBox1->SetHasHeading(true);
    ListBox1->DeleteAllRows();
    ListBox1->SetEnabled(false);

    // 9.
    PH_Ball[8]->SetLeft(PH_Ball[4]->Left());
    PH_Text[8]->SetLeft(PH_Text[4]->Left());
    PH_Ball[9]->SetLeft(PH_Ball[4]->Left());
    PH_Text[9]->SetLeft(PH_Text[4]->Left());

    // 10. Device list columns.
    ListBox1->SetColumnCount(12);
    ListBox1->SetInitialValue("No\tHost Name\tIP\tMAC\tGateway\tNetmask\tBroadcast Address\tDNS\tLAN Port\t"
                              "Model Name\tFirmware Version\tMode");
    ListBox1->SetScrollBarHorizontal(true);
    ListBox1->SetRequiresSelection(true);
    ListBox1->SetSelectionMultiple(false);
    // The addresses are what tells two devices of one model apart: their columns (IP, MAC,
    // Gateway, Netmask, Broadcast Address) show a whole address in the list's font, whatever the
    // system font and its size; the designed widths are the least.
    const int ip = std::max(90, AddressColumnWidth(*ListBox1, "0123456789", "ddd.ddd.ddd.ddd"));
    const int mac = std::max(120, AddressColumnWidth(*ListBox1, "0123456789ABCDEF", "dd-dd-dd-dd-dd-dd"));
    const std::string w = std::to_string(ip);
    ListBox1->SetColumnWidths("30,90," + w + "," + std::to_string(mac) + "," + w + "," + w + "," +
                              std::to_string(std::max(115, ip)) + ",90,90,95,130,90");
    for (int col = 0; col < 12; ++col) {
        ListBox1->SetColumnResizable(col, true);
        ListBox1->SetColumnAlignment(col, fw::ListBox::AlignCenter);
    }

    // 11. Disk list.
    HDD_List->SetHasHeading(true);
    HDD_List->DeleteAllRows();
    HDD_List->SetColumnCount(5);
    HDD_List->SetInitialValue("#\tCapacity\tModel\tVersion\tStatus");
    HDD_List->SetGridLinesHorizontal(fw::ListBox::BorderThinDotted);
    HDD_List->SetGridLinesVertical(fw::ListBox::BorderThinSolid);
    // The five columns are wider than the list: it scrolls, so that each can be seen.
    HDD_List->SetScrollBarHorizontal(true);
    HDD_List->SetColumnWidths("30,50,136,120,90");
    for (int col = 0; col < 5; ++col) {
        HDD_List->SetColumnResizable(col, true);
        HDD_List->SetColumnAlignment(col, fw::ListBox::AlignLeft);
    }

    // 12.
    UDPS->SetPort(0);
    UDPR->SetPort(pp::kReplyPort);

    // 13.
    if (pp::init(512) < 512) {
        fw::MsgBox("Packet processor init failed");
        return;
    }
    // 14.
    pp::LittleEndian = true;
    // 15.
    const std::string request = pp::discovery_request();
    // 16. The receiving port first, so that a device that answers at once is not missed.
    const bool replyPort = BindReplyPort();
    UDPS->Connect();
    if (!replyPort) {
        // No probe goes out: the devices' answers would reach whoever holds the port. The list
        // waits, empty, for Rescan, which binds the port again.
        pp::waitfor = pp::kNothingAwaited;
        ListBox1->SetEnabled(true);
        PgBar->SetVisible(false);
        control_buttons(1, 0, 1);
        ListBox1->SetFocus();
        TellReplyPortProblem();
        return;
    }
    // 17.
    pp::waitfor = pp::kDiscoverReply;
    // 18.
    Timer1->SetPeriod(3000);
    Timer1->SetMode(fw::Timer::ModeSingle);
    PgBar->SetValue(0);
    pg_thread->Run();
    Timer1->SetEnabled(true);
    Timer1->Reset();
    // 19.
    SendProbe(request);
    // 20. The buttons wait for the scan's end.
    control_buttons(0, 0, 1);
}

// ------------------------------------------------------------------------------ reply port

bool Main::BindReplyPort()
{
    if (UDPR->IsConnected())
        return true;
    UDPR->SetPort(pp::kReplyPort);
    return UDPR->Connect();
}

// The devices answer to one port of this computer, which one program at a time can hold: most
// often another copy of the wizard has it. The wizard stays open; Rescan tries again.
void Main::TellReplyPortProblem()
{
    const std::string port = std::to_string(pp::kReplyPort);
    if (UDPR->LastErrorCode() == fw::TCPSocket::AddressInUseError)
        fw::MsgBox("The Setup Wizard cannot receive the answers of the devices: their reply port " + port +
                   " is in use, most likely by another copy of the Setup Wizard. Close the other copy, then press "
                   "Rescan.");
    else
        fw::MsgBox("The Setup Wizard cannot receive the answers of the devices on their reply port " + port +
                   " (error " + std::to_string(UDPR->LastErrorCode()) + "). Press Rescan to try again.");
}

// ------------------------------------------------------------------------------- page redraw

void Main::move_to_phase(int phase)
{
    auto placeRow = [this](int n, int y) {
        PH_Ball[n]->SetTop(y);
        PH_Text[n]->SetTop(y);
    };
    auto showRow = [this](int n, bool on) {
        PH_Ball[n]->SetVisible(on);
        PH_Text[n]->SetVisible(on);
    };

    // 1. Every row out.
    for (int n = 1; n <= 9; ++n) {
        PH_Ball[n]->SetBackdrop(B_OFF());
        PH_Text[n]->SetTextColor(kBlack);
    }

    // 2. Side bar (and the rows of Set_Window) by the model's bay count. The progress window is
    // laid out for the device being set up, whatever device came before: a model without
    // service and RAID set-up (five bays, one bay) has network and password rows only.
    const int bays = pp::current_target.bay_count;
    if (!HasServiceAndRaid(bays)) {
        Set_Window &sw = Set_Window::Get();
        sw.StaticText2->SetVisible(false);
        sw.Svc_check->SetVisible(false);
        sw.StaticText3->SetVisible(false);
        sw.RAID_check->SetVisible(false);
        sw.StaticText4->SetTop(sw.Svc_check->Top());
        sw.PW_check->SetTop(sw.Svc_check->Top());
    }
    if (bays == 5) {
        PH_Text[4]->SetTextColor(0x999999);
        PH_Text[5]->SetTextColor(0x999999);
        showRow(4, false);
        showRow(5, false);
        showRow(8, false);
        showRow(9, false);
        placeRow(3, PH3_Y_ORG);
        placeRow(6, PH_Text[4]->Top());
        placeRow(7, PH_Text[5]->Top());
    } else if (bays == 1) {
        showRow(4, false);
        showRow(5, false);
        placeRow(3, PH_Text[4]->Top());
        placeRow(8, PH3_Y_ORG);
        showRow(8, true);
        placeRow(6, PH_Text[5]->Top());
        if (pp::current_target.needs_init) {
            placeRow(9, PH6_Y_ORG);
            showRow(9, true);
            placeRow(7, PH7_Y_ORG);
        } else {
            showRow(9, false);
            placeRow(7, PH6_Y_ORG);
        }
    } else {
        showRow(4, true);
        showRow(5, true);
        showRow(8, false);
        showRow(9, false);
        placeRow(3, PH3_Y_ORG);
        placeRow(6, PH6_Y_ORG);
        placeRow(7, PH7_Y_ORG);
        Set_Window &sw = Set_Window::Get();
        sw.StaticText2->SetVisible(true);
        sw.StaticText3->SetVisible(true);
        sw.StaticText4->SetTop(Set_Window_PW_STR_Y_ORG);
        sw.PW_check->SetTop(Set_Window_PW_STR_Y_ORG);
    }

    // 3., 4.
    PG2_Text->SetVisible(false);
    PG2->SetVisible(false);
    current_phase = phase;
    if (phase <= Page::Login && firmwareLeft_ != FirmwareLeft::Nothing)
        MarkFirmwareAwaited(false); // a new login: the choice page erases first again
    if (phase <= Page::Login) {
        // A new login, or another device.
        installUnanswered_ = false;
        pp::current_target.reached_IP = "";
    }
    InstallNote->SetVisible(phase == Page::Complete && installUnanswered_);

    // 5. The phase itself.
    if (phase < Page::DeviceList || phase > Page::Choice)
        return;
    PH_Ball[phase + 1]->SetBackdrop(B_ON());
    PH_Text[phase + 1]->SetTextColor(kLitBlue);
    Title_Text->SetText(kPhaseTitles[phase]);
    for (int n = 2; n <= 9; ++n)
        PH_Canvas[n]->SetVisible(n == phase + 1);
    ListBox1->SetVisible(phase == Page::DeviceList);
    PgBar->SetVisible(phase == Page::DeviceList);

    switch (phase) {
    case Page::DeviceList: {
        const bool selected = ListBox1->ListIndex() != -1;
        start_browser_1->SetVisible(true);
        start_browser_1->SetEnabled(selected);
        ReloadBTN->SetEnabled(true);
        SetBevelCaption(*ReloadBTN, "Rescan");
        ReloadBTN->SetVisible(true);
        NextBTN->SetVisible(true);
        SetBevelCaption(*NextBTN, "Next");
        NextBTN->SetEnabled(selected);
        break;
    }
    case Page::Login:
    case Page::Choice:
        start_browser_1->SetVisible(false);
        ReloadBTN->SetEnabled(false);
        SetBevelCaption(*ReloadBTN, "Back");
        break;
    case Page::Network:
    case Page::Raid:
        start_browser_1->SetVisible(false);
        SetBevelCaption(*ReloadBTN, "Back");
        SetBevelCaption(*NextBTN, "Next");
        break;
    case Page::Service:
        start_browser_1->SetVisible(false);
        SetBevelCaption(*ReloadBTN, "Back");
        break;
    case Page::Password:
        start_browser_1->SetVisible(false);
        SetBevelCaption(*ReloadBTN, "Back");
        SetBevelCaption(*NextBTN, "End");
        break;
    case Page::Complete:
        start_browser_1->SetEnabled(false);
        ReloadBTN->SetEnabled(true);
        SetBevelCaption(*ReloadBTN, "Restart");
        ReloadBTN->SetVisible(false);
        NextBTN->SetVisible(false);
        break;
    default:
        break;
    }
    FocusFirstField(phase);
}

// Each page opens with the keys in its first field, as the page shows it from the top, so that
// the keys never rest on a button of the wizard (Space on Exit would ask to stop it).
void Main::FocusFirstField(int phase)
{
    // The first of the radio buttons that can be chosen: the one chosen, else the first.
    const auto firstChoice = [](fw::RadioGroup &group) -> fw::Control * {
        const int chosen = group.SelectedIndex();
        if (chosen >= 0 && group(chosen).Enabled() && group(chosen).Visible())
            return &group(chosen);
        for (int i = 0; i < group.Count(); ++i)
            if (group(i).Enabled() && group(i).Visible())
                return &group(i);
        return nullptr;
    };
    fw::Control *first = nullptr;
    switch (phase) {
    case Page::DeviceList:
        first = ListBox1; // while a scan runs it is disabled: the scan's end gives it the keys
        break;
    case Page::Login:
        first = Pass_Field; // the user id is fixed: the password is all there is to type
        break;
    case Page::Network:
        first = Host_Field; // above the address type and the addresses
        break;
    case Page::Service:
        first = FTP_SVC_Check;
        break;
    case Page::Raid:
        // The RAID mode, when it can be chosen; else the disks.
        first = firstChoice(*raid_mode_btn);
        if (first == nullptr)
            first = HDD_List;
        break;
    case Page::Password:
        first = new_pass_field;
        break;
    case Page::Complete:
        first = Setup_other_BTN;
        break;
    case Page::Choice:
        first = firstChoice(*Upgrade_radio_btn);
        break;
    default:
        break;
    }
    if (first != nullptr && first->Enabled())
        first->SetFocus();
}

void Main::control_buttons(int reload, int next, int end)
{
    auto apply = [](fw::BevelButton &b, int v) {
        if (v == 0)
            b.SetEnabled(false);
        else if (v == 1)
            b.SetEnabled(true);
    };
    apply(*ReloadBTN, reload);
    apply(*NextBTN, next);
    apply(*EndBTN, end);
}

void Main::clear_raid_btn()
{
    for (int i = 0; i < 4; ++i) {
        (*raid_mode_btn)(i).SetValue(false);
        (*raid_mode_btn)(i).SetEnabled(false);
    }
    (*raid_mode_btn)(3).SetVisible(pp::current_target.bay_count > 2);
}

// -------------------------------------------------------------------------------- page frames

void Main::PH_Canvas_Paint(fw::Canvas &canvas, QPainter &g)
{
    const int w = canvas.Width();
    const int h = canvas.Height();
    g.setRenderHint(QPainter::Antialiasing, true);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen{QColor::fromRgb(0xB3B3B3), 2});
    g.drawRoundedRect(QRectF{1, 1, static_cast<qreal>(w - 2), static_cast<qreal>(h - 2)}, 7.5, 7.5);
    g.setPen(QPen{QColor::fromRgb(0xE6E6E6), 2});
    g.drawRoundedRect(QRectF{3, 3, static_cast<qreal>(w - 6), static_cast<qreal>(h - 6)}, 7.5, 7.5);
}

} // namespace wizard
