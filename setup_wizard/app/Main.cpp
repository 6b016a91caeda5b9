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
#include "fw/dialogs.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

namespace wizard {
namespace pp = PacketProcess;

namespace {

enum class CtlKind { Text, Edit, EditMulti, Bevel, Check, Group, Canvas, Progress, List };

enum Flag : unsigned {
    Bold = 1U << 0,
    Hidden = 1U << 1,
    Underlined = 1U << 2,
    AlignRight = 1U << 3,
    AlignCenter = 1U << 4,
    ReadOnly = 1U << 5,
    Masked = 1U << 6,
    Red = 1U << 7,
    NoScrollBars = 1U << 8,
};

// One designed control. Positions are in the coordinates of the page (canvas) it sits on, or
// of the window for controls outside the pages; group boxes share their page's coordinates.
struct Design
{
    const char *name;
    CtlKind kind;
    const char *parent; // "" = the window
    int left, top, width, height;
    const char *text;
    int textSize; // 0 = system size
    unsigned flags;
};

// The pages start at scattered places outside the visible area; opening the window places them.
constexpr Design kDesign[] = {
    // Window-level controls.
    {"Title_Text", CtlKind::Text, "", 229, 57, 338, 20, "", 16, Bold | AlignCenter},
    {"VersionText", CtlKind::Text, "", 489, 49, 100, 20, "", 10, Underlined | AlignRight},
    {"Canvas1", CtlKind::Canvas, "", 141, 49, 9, 394, "", 0, 0},
    {"ListBox1", CtlKind::List, "", 206, 93, 363, 279, "", 0, 0},
    {"PgBar", CtlKind::Progress, "", 221, 371, 337, 20, "", 0, 0},
    {"start_browser_1", CtlKind::Bevel, "", 189, 392, 96, 22, "Start Browser", 12, Bold},
    {"ReloadBTN", CtlKind::Bevel, "", 309, 392, 60, 22, "Rescan", 12, Bold},
    {"NextBTN", CtlKind::Bevel, "", 400, 392, 60, 22, "NEXT", 12, Bold},
    {"EndBTN", CtlKind::Bevel, "", 485, 392, 60, 22, "Exit", 12, Bold},
    {"PG2_Text", CtlKind::Text, "", 149, 418, 129, 20, "Progress:", 0, AlignRight | Hidden},
    {"PG2", CtlKind::Progress, "", 290, 418, 298, 20, "", 0, 0},

    // Side bar: balls at Left 32, captions at Left 50; rows 8 and 9 start left of the window.
    {"PH1_Ball", CtlKind::Canvas, "", 32, 56, 18, 19, "", 0, 0},
    {"PH1_Text", CtlKind::Text, "", 50, 56, 87, 31, "Device Discovery", 0, 0},
    {"PH2_Ball", CtlKind::Canvas, "", 32, 107, 18, 19, "", 0, 0},
    {"PH2_Text", CtlKind::Text, "", 50, 107, 64, 31, "Login System", 0, 0},
    {"PH3_Ball", CtlKind::Canvas, "", 32, 161, 18, 19, "", 0, 0},
    {"PH3_Text", CtlKind::Text, "", 50, 161, 100, 36, "Network Configuration", 0, 0},
    {"PH4_Ball", CtlKind::Canvas, "", 32, 224, 18, 19, "", 0, 0},
    {"PH4_Text", CtlKind::Text, "", 50, 224, 87, 32, "Enable Service", 0, 0},
    {"PH5_Ball", CtlKind::Canvas, "", 32, 290, 18, 19, "", 0, 0},
    {"PH5_Text", CtlKind::Text, "", 50, 290, 100, 36, "RAID Setup", 0, 0},
    {"PH6_Ball", CtlKind::Canvas, "", 32, 347, 18, 19, "", 0, 0},
    {"PH6_Text", CtlKind::Text, "", 50, 347, 87, 33, "Change Password", 0, 0},
    {"PH7_Ball", CtlKind::Canvas, "", 32, 401, 18, 19, "", 0, 0},
    {"PH7_Text", CtlKind::Text, "", 50, 401, 100, 20, "Complete", 0, 0},
    {"PH8_Ball", CtlKind::Canvas, "", -68, 127, 18, 19, "", 0, 0},
    {"PH8_Text", CtlKind::Text, "", -50, 127, 100, 36, "Initializing/\rConfiguring", 0, 0},
    {"PH9_Ball", CtlKind::Canvas, "", -68, 190, 18, 19, "", 0, 0},
    {"PH9_Text", CtlKind::Text, "", -50, 190, 100, 36, "Initial \rFirmware", 0, 0},

    // Pages.
    {"PH2_Canvas", CtlKind::Canvas, "", 620, 10, 252, 180, "", 0, 0},
    {"PH3_Canvas", CtlKind::Canvas, "", 620, 200, 251, 282, "", 0, 0},
    {"PH4_Canvas", CtlKind::Canvas, "", 900, 10, 250, 182, "", 0, 0},
    {"PH5_Canvas", CtlKind::Canvas, "", 900, 200, 250, 281, "", 0, 0},
    {"PH6_Canvas", CtlKind::Canvas, "", 1180, 10, 250, 253, "", 0, 0},
    {"PH7_Canvas", CtlKind::Canvas, "", 1180, 300, 249, 180, "", 0, 0},
    {"PH8_Canvas", CtlKind::Canvas, "", 1460, 10, 251, 180, "", 0, Hidden},
    {"PH9_Canvas", CtlKind::Canvas, "", 1460, 200, 349, 274, "", 0, 0},

    // Login page.
    {"StaticText1", CtlKind::Text, "PH2_Canvas", 15, 52, 100, 20, "Admin ID:", 0, Bold},
    {"ID_Field", CtlKind::Edit, "PH2_Canvas", 111, 53, 118, 22, "admin", 0, ReadOnly},
    {"StaticText2", CtlKind::Text, "PH2_Canvas", 13, 90, 100, 20, "Password:", 0, Bold},
    {"Pass_Field", CtlKind::Edit, "PH2_Canvas", 110, 92, 119, 22, "", 0, Masked},

    // Network page. The keyboard focus walks the edit fields in the order they are created:
    // address, DNS servers, gateway, netmask, then the host name at the top of the page.
    {"IP_T_GBox", CtlKind::Group, "PH3_Canvas", 14, 34, 226, 55, "IP Type", 0, 0},
    {"IP_S_GBox", CtlKind::Group, "PH3_Canvas", 14, 96, 220, 176, "IP Setting", 0, 0},
    {"StaticText3", CtlKind::Text, "IP_S_GBox", 23, 127, 81, 20, "IP address:", 0, AlignRight},
    {"IP_Field", CtlKind::Edit, "IP_S_GBox", 111, 126, 118, 22, "", 0, 0},
    {"StaticText6", CtlKind::Text, "IP_S_GBox", 23, 223, 81, 20, "DNS Server:", 0, AlignRight},
    {"DNS_Field", CtlKind::EditMulti, "IP_S_GBox", 111, 222, 118, 44, "", 10, NoScrollBars},
    {"StaticText5", CtlKind::Text, "IP_S_GBox", 23, 191, 81, 20, "Gateway IP:", 0, AlignRight},
    {"GW_Field", CtlKind::Edit, "IP_S_GBox", 111, 190, 118, 22, "", 0, 0},
    {"StaticText4", CtlKind::Text, "IP_S_GBox", 23, 159, 81, 20, "Netmask:", 0, AlignRight},
    {"MASK_field", CtlKind::Edit, "IP_S_GBox", 111, 158, 118, 22, "", 0, 0},
    {"StaticText7", CtlKind::Text, "PH3_Canvas", 23, 9, 81, 20, "Host Name:", 0, 0},
    {"Host_Field", CtlKind::Edit, "PH3_Canvas", 111, 10, 118, 22, "", 0, 0},

    // Service page.
    {"FTP_SVC_Check", CtlKind::Check, "PH4_Canvas", 85, 69, 100, 20, "FTP Server", 0, 0},

    // Disks and RAID page.
    {"HDD_I_GBox", CtlKind::Group, "PH5_Canvas", 10, 23, 234, 94, "HDD Information", 0, 0},
    {"HDD_List", CtlKind::List, "HDD_I_GBox", 19, 42, 221, 73, "", 10, 0},
    {"RAID_F_GBox", CtlKind::Group, "PH5_Canvas", 10, 124, 230, 147, "RAID Formatting", 0, 0},
    {"Size_text", CtlKind::Text, "RAID_F_GBox", 26, 222, 183, 20, "Capacity:", 10, 0},
    {"Status_text", CtlKind::Text, "RAID_F_GBox", 27, 244, 183, 20, "Status:", 10, 0},

    // Password page.
    {"StaticText8", CtlKind::Text, "PH6_Canvas", 18, 99, 100, 20, "New Password:", 0, Bold},
    {"new_pass_field", CtlKind::Edit, "PH6_Canvas", 135, 92, 80, 22, "", 0, Masked},
    {"StaticText9", CtlKind::Text, "PH6_Canvas", 18, 131, 103, 20, "Confirm Again:", 0, Bold},
    {"cfm_pass_field1", CtlKind::Edit, "PH6_Canvas", 135, 129, 80, 22, "", 0, Masked},

    // Complete page.
    {"Setup_other_BTN", CtlKind::Bevel, "PH7_Canvas", 62, 52, 124, 22, "Setup Other Device", 12, 0},
    {"Browser_BTN", CtlKind::Bevel, "PH7_Canvas", 60, 107, 124, 22, "Start Browser", 12, 0},

    // Initialise-or-configure page.
    {"StaticText10", CtlKind::Text, "PH8_Canvas", 55, 67, 169, 34, "All data on HDD  \rwill be erased!", 0, Red},
};

// Members of the radio-button arrays, in index order.
struct RadioDesign
{
    const char *parent;
    int left, top, width, height;
    const char *caption;
    int textSize;
};
constexpr RadioDesign kDHCP[] = {
    {"IP_T_GBox", 23, 59, 100, 20, "FixedIP", 0},
    {"IP_T_GBox", 129, 59, 100, 20, "DHCP", 0},
};
constexpr RadioDesign kRAID[] = {
    {"RAID_F_GBox", 23, 149, 100, 20, "JBOD", 10},
    {"RAID_F_GBox", 23, 181, 100, 20, "RAID-0", 10},
    {"RAID_F_GBox", 135, 149, 100, 20, "RAID-1", 10},
    {"RAID_F_GBox", 135, 181, 100, 20, "RAID-5", 10},
};
constexpr RadioDesign kUpgrade[] = {
    {"PH8_Canvas", 37, 39, 159, 27, "Initialize new system", 0},
    {"PH8_Canvas", 37, 123, 159, 27, "Configure system", 0},
};

const char *const kPhaseTitles[] = {
    "Device Discovery", "Login System", "Network Configuration",   "Enable Service", "RAID Setup",
    "Change Password",  "Complete",     "Initializing/Configuring"};

constexpr fw::Color kBlack = 0x000000;
constexpr fw::Color kLitBlue = 0x0000FF;

// The program's build time: 3309252393 seconds from 1904-01-01 local time (2008-11-11 12:46:33).
fw::Date BuildDate()
{
    return fw::Date{3309252393LL};
}

template <class C> C *as(fw::Control *c)
{
    return dynamic_cast<C *>(c);
}

} // namespace

// ------------------------------------------------------------------------------ construction

Main::Main() : fw::Window{597, 450, "Setup Wizard", true}
{
    if (QWidget *w = Widget()) {
        // Close and minimise buttons, no zoom; fixed size.
        w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint);
    }
    current_phase = 1;
    // The designed sizes stay; a text that this platform's fonts draw wider than its control
    // is drawn a little smaller instead of being cut.
    SetFitTexts(true);
    buildDesign();
    SetBackdrop(bgmain());
    CloseEvent = [this] { shutDown(); };
}

Main::~Main()
{
    shutDown();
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

fw::Control *Main::byName(const std::string &name) const
{
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second;
}

void Main::buildDesign()
{
    for (const Design &row : kDesign) {
        fw::Control *parent = byName(row.parent);
        std::unique_ptr<fw::Control> c;
        switch (row.kind) {
        case CtlKind::Text: {
            auto t = std::make_unique<fw::StaticText>(this, parent);
            t->SetText(row.text);
            t->SetTextColor((row.flags & Red) != 0 ? 0xFF0000 : kBlack);
            t->SetUnderline((row.flags & Underlined) != 0);
            t->SetTextAlign((row.flags & AlignRight) != 0    ? fw::StaticText::AlignRight
                            : (row.flags & AlignCenter) != 0 ? fw::StaticText::AlignCenter
                                                             : fw::StaticText::AlignLeft);
            c = std::move(t);
            break;
        }
        case CtlKind::Edit:
        case CtlKind::EditMulti: {
            auto e = std::make_unique<fw::EditField>(this, parent, row.kind == CtlKind::EditMulti);
            e->SetText(row.text);
            e->SetReadOnly((row.flags & ReadOnly) != 0);
            e->SetPassword((row.flags & Masked) != 0);
            if ((row.flags & NoScrollBars) != 0)
                e->SetScrollBars(false);
            c = std::move(e);
            break;
        }
        case CtlKind::Bevel: {
            auto b = std::make_unique<fw::BevelButton>(this, parent);
            b->SetCaption(row.text);
            c = std::move(b);
            break;
        }
        case CtlKind::Check: {
            auto b = std::make_unique<fw::CheckBox>(this, parent);
            b->SetCaption(row.text);
            c = std::move(b);
            break;
        }
        case CtlKind::Group: {
            auto g = std::make_unique<fw::GroupBox>(this, parent);
            g->SetCaption(row.text);
            c = std::move(g);
            break;
        }
        case CtlKind::Canvas:
            c = std::make_unique<fw::Canvas>(this, parent);
            break;
        case CtlKind::Progress: {
            auto p = std::make_unique<fw::ProgressBar>(this, parent);
            p->SetMaximum(100);
            p->SetValue(0);
            c = std::move(p);
            break;
        }
        case CtlKind::List:
            c = std::make_unique<fw::ListBox>(this, parent);
            break;
        }
        c->Name = row.name;
        c->SetBounds(row.left, row.top, row.width, row.height);
        c->SetTextSize(row.textSize);
        c->SetBold((row.flags & Bold) != 0);
        c->SetVisible((row.flags & Hidden) == 0);
        names_[row.name] = c.get();
        controls_.push_back(std::move(c));
    }

    Title_Text = as<fw::StaticText>(byName("Title_Text"));
    VersionText = as<fw::StaticText>(byName("VersionText"));
    Canvas1 = as<fw::Canvas>(byName("Canvas1"));
    ListBox1 = as<fw::ListBox>(byName("ListBox1"));
    PgBar = as<fw::ProgressBar>(byName("PgBar"));
    start_browser_1 = as<fw::BevelButton>(byName("start_browser_1"));
    ReloadBTN = as<fw::BevelButton>(byName("ReloadBTN"));
    NextBTN = as<fw::BevelButton>(byName("NextBTN"));
    EndBTN = as<fw::BevelButton>(byName("EndBTN"));
    PG2_Text = as<fw::StaticText>(byName("PG2_Text"));
    PG2 = as<fw::ProgressBar>(byName("PG2"));
    for (int n = 1; n <= 9; ++n) {
        PH_Ball[n] = as<fw::Canvas>(byName("PH" + std::to_string(n) + "_Ball"));
        PH_Text[n] = as<fw::StaticText>(byName("PH" + std::to_string(n) + "_Text"));
        if (n >= 2)
            PH_Canvas[n] = as<fw::Canvas>(byName("PH" + std::to_string(n) + "_Canvas"));
    }
    ID_Field = as<fw::EditField>(byName("ID_Field"));
    Pass_Field = as<fw::EditField>(byName("Pass_Field"));
    Host_Field = as<fw::EditField>(byName("Host_Field"));
    IP_T_GBox = as<fw::GroupBox>(byName("IP_T_GBox"));
    IP_S_GBox = as<fw::GroupBox>(byName("IP_S_GBox"));
    IP_Field = as<fw::EditField>(byName("IP_Field"));
    MASK_field = as<fw::EditField>(byName("MASK_field"));
    GW_Field = as<fw::EditField>(byName("GW_Field"));
    DNS_Field = as<fw::EditField>(byName("DNS_Field"));
    FTP_SVC_Check = as<fw::CheckBox>(byName("FTP_SVC_Check"));
    HDD_I_GBox = as<fw::GroupBox>(byName("HDD_I_GBox"));
    HDD_List = as<fw::ListBox>(byName("HDD_List"));
    RAID_F_GBox = as<fw::GroupBox>(byName("RAID_F_GBox"));
    Size_text = as<fw::StaticText>(byName("Size_text"));
    Status_text = as<fw::StaticText>(byName("Status_text"));
    new_pass_field = as<fw::EditField>(byName("new_pass_field"));
    cfm_pass_field1 = as<fw::EditField>(byName("cfm_pass_field1"));
    Setup_other_BTN = as<fw::BevelButton>(byName("Setup_other_BTN"));
    Browser_BTN = as<fw::BevelButton>(byName("Browser_BTN"));
    StaticText10 = as<fw::StaticText>(byName("StaticText10"));

    auto makeGroup = [this](const char *name, const auto &members) {
        auto g = std::make_unique<fw::RadioGroup>(this);
        g->Name = name;
        for (const RadioDesign &m : members) {
            fw::RadioButton &b = g->Add(byName(m.parent), m.caption);
            b.SetBounds(m.left, m.top, m.width, m.height);
            b.SetTextSize(m.textSize);
        }
        return g;
    };
    DHCP_BTN = makeGroup("DHCP_BTN", kDHCP);
    (*DHCP_BTN)(0).SetValue(true); // "FixedIP" is selected in the design
    raid_mode_btn = makeGroup("raid_mode_btn", kRAID);
    Upgrade_radio_btn = makeGroup("Upgrade_radio_btn", kUpgrade);

    // Pictures.
    Canvas1->SetBackdrop(line());
    for (int n = 1; n <= 9; ++n)
        PH_Ball[n]->SetBackdrop(B_OFF());

    // Non-visual controls.
    FTP1 = std::make_unique<FTPUploadSocket>();
    FTP1->Address.clear();
    FTP1->Port = 0;
    UDPS = std::make_unique<fw::UDPSocket>();
    UDPS->SetPort(0);
    UDPR = std::make_unique<fw::UDPSocket>();
    UDPR->SetPort(0);
    Timer1 = std::make_unique<fw::Timer>();
    Timer1->SetMode(fw::Timer::ModeOff);
    Timer1->SetPeriod(1000);
    upg_timer = std::make_unique<fw::Timer>();
    upg_timer->SetPeriod(500);
    upg_timer->SetMode(fw::Timer::ModeMultiple); // cycles PG2 from creation on, while PG2 is hidden
    pg_thread = std::make_unique<fw::Thread>();
    Exec_Thread = std::make_unique<fw::Thread>();
    CFG_Thread = std::make_unique<fw::Thread>();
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
    fw::Datagram dg;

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
    move_to_phase(0);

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
    ListBox1->SetColumnWidths("30,90,90,120,90,90,115,90,90,95,130,90");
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
    HDD_List->SetScrollBarHorizontal(false);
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
    dg.Data = pp::discovery_request();
    // 16. The receiving port first, so that a device that answers at once is not missed.
    UDPR->Connect();
    UDPS->Connect();
    // 17.
    dg.Address = "255.255.255.255";
    dg.Port = pp::kDevicePort;
    pp::waitfor = pp::kDiscoverReply;
    // 18.
    Timer1->SetPeriod(3000);
    Timer1->SetMode(fw::Timer::ModeSingle);
    PgBar->SetValue(0);
    pg_thread->Run();
    Timer1->SetEnabled(true);
    Timer1->Reset();
    // 19.
    UDPS->Write(dg);
    // 20.
    pp::current_target.step_done = true;
    control_buttons(0, 0, 1);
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

    // 2. Side bar (and the rows of Set_Window) by the model's bay count.
    const int bays = pp::current_target.bay_count;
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
        Set_Window &sw = Set_Window::Get();
        sw.StaticText2->SetVisible(false);
        sw.Svc_check->SetVisible(false);
        sw.StaticText3->SetVisible(false);
        sw.RAID_check->SetVisible(false);
        sw.StaticText4->SetTop(sw.Svc_check->Top());
        sw.PW_check->SetTop(sw.Svc_check->Top());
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

    // 5. The phase itself.
    if (phase < 0 || phase > 7)
        return;
    PH_Ball[phase + 1]->SetBackdrop(B_ON());
    PH_Text[phase + 1]->SetTextColor(kLitBlue);
    Title_Text->SetText(kPhaseTitles[phase]);
    for (int n = 2; n <= 9; ++n)
        PH_Canvas[n]->SetVisible(n == phase + 1);
    ListBox1->SetVisible(phase == 0);
    PgBar->SetVisible(phase == 0);

    switch (phase) {
    case 0: {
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
    case 1:
    case 7:
        start_browser_1->SetVisible(false);
        ReloadBTN->SetEnabled(false);
        SetBevelCaption(*ReloadBTN, "Back");
        break;
    case 2:
    case 4:
        start_browser_1->SetVisible(false);
        SetBevelCaption(*ReloadBTN, "Back");
        SetBevelCaption(*NextBTN, "Next");
        break;
    case 3:
        start_browser_1->SetVisible(false);
        SetBevelCaption(*ReloadBTN, "Back");
        break;
    case 5:
        start_browser_1->SetVisible(false);
        SetBevelCaption(*ReloadBTN, "Back");
        SetBevelCaption(*NextBTN, "End");
        break;
    case 6:
        start_browser_1->SetEnabled(false);
        ReloadBTN->SetEnabled(true);
        SetBevelCaption(*ReloadBTN, "Restart");
        ReloadBTN->SetVisible(false);
        NextBTN->SetVisible(false);
        break;
    default:
        break;
    }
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
