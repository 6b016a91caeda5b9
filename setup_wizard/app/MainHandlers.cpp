// The wizard window's event handlers: inputs and change marks, Next/Back/Rescan/Exit, reply
// reception and time-out, the web-page buttons and "Setup Other Device".
#include "Main.h"

#include "FW_Window.h"
#include "PluginTable.h"
#include "Set_Window.h"
#include "Tavrin1.h"
#include "WizardServicesImpl.h"

#include "PacketProcess.h"

#include "fw/application.h"
#include "fw/dialogs.h"
#include "fw/text.h"

#include <algorithm>
#include <vector>

namespace wizard {
namespace pp = PacketProcess;

namespace {

// The interfaces a probe goes out by: each one that is up and can broadcast, once (the list of
// addresses names an interface with two addresses twice).
std::vector<int> BroadcastInterfaces()
{
    std::vector<int> out;
    for (const fw::NetworkInterface &i : fw::IPv4Interfaces())
        if (i.Up && i.CanBroadcast && !i.Loopback && std::find(out.begin(), out.end(), i.Index) == out.end())
            out.push_back(i.Index);
    return out;
}

bool HostNameHasForbiddenCharacter(const std::string &text)
{
    static const std::string kPattern{"[^0-9a-zA-Z-]"};
    if (RegExAvailable())
        return RegExFinds(kPattern, text);
    // Without the plug-in's search the field is still filtered, by hand.
    for (unsigned char ch : text) {
        const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-';
        if (!ok)
            return true;
    }
    return false;
}

// The texts that the requests carry in fields of a fixed number of bytes.
enum class FixedField {
    LoginPassword, // repeated by every settings section
    HostName,      // as the user typed it
    OwnHostName,   // the device's own, sent with changed network settings
    NewPassword,
};

// True when the text fits in width bytes, counted as the requests carry it (UTF-8: a letter with
// an accent takes two or more). Otherwise the box that tells what to do about this field, and
// False: nothing is stored or sent.
bool FitsInBytes(const std::string &text, std::size_t width, FixedField field)
{
    if (text.size() <= width)
        return true;
    const std::string limit = std::to_string(width);
    switch (field) {
    case FixedField::LoginPassword:
        fw::MsgBox("This password is longer than " + limit + " bytes. The settings are sent with at most " + limit +
                   " bytes of it, so the device would refuse them. Give the device a password of at most " + limit +
                   " bytes on its web page, then log in with that one.");
        break;
    case FixedField::HostName:
        fw::MsgBox("The host name is too long: the device takes at most " + limit +
                   " bytes. Enter a host name of at most " + limit + " characters (0~9 a~z A~Z and -).");
        break;
    case FixedField::OwnHostName:
        fw::MsgBox("The device's host name is longer than the " + limit +
                   " bytes that the network settings carry: it would be cut. To send the network settings, enter a "
                   "host name of at most " +
                   limit + " characters (0~9 a~z A~Z and -).");
        break;
    case FixedField::NewPassword:
        fw::MsgBox("The new password is too long: the device takes at most " + limit +
                   " bytes (a letter with an accent takes two or more). Enter a shorter password.");
        break;
    }
    return false;
}

} // namespace

// ------------------------------------------------------------------------ inputs and marks

void Main::MarkNetworkChanged()
{
    pp::current_target.ip_changed = true;
    PH_Text[3]->SetUnderline(true);
}

void Main::DHCP_BTN_Action(int index)
{
    IP_S_GBox->SetEnabled(index != 1);
    MarkNetworkChanged();
}

void Main::IP_Field_TextChange()
{
    MarkNetworkChanged();
}
void Main::MASK_field_TextChange()
{
    MarkNetworkChanged();
}
void Main::GW_Field_TextChange()
{
    MarkNetworkChanged();
}
void Main::DNS_Field_TextChange()
{
    MarkNetworkChanged();
}

std::string Main::OwnHostName() const
{
    return ListBox1->Cell(pp::current_target.list_index, 1);
}

void Main::Host_Field_TextChange()
{
    // The filter is for the names the user types. The device's own name, as the device reported
    // it, passes as it is: the login fills it in, and a name the device already has is no name
    // the user has to be kept from giving it.
    const std::string text = Host_Field->Text();
    if (text != OwnHostName() && HostNameHasForbiddenCharacter(text)) {
        fw::MsgBox("Only characters 0~9 a~z A~Z and - are allowed.");
        Host_Field->SetText(""); // runs this handler again on the empty text
        return;
    }
    MarkNetworkChanged();
}

// Return or Enter in the password field logs in, as Next does.
bool Main::Pass_Field_KeyDown(int key)
{
    constexpr int kReturn = 13;
    constexpr int kEnter = 3;
    if (key != kReturn && key != kEnter)
        return false;
    NextBTN->Push(); // nothing when Next is disabled (a login is under way)
    return true;
}

bool Main::FTP_SVC_Check_MouseDown(int, int)
{
    return true;
}

void Main::FTP_SVC_Check_MouseUp(int, int)
{
    FTP_SVC_Check->SetValue(!FTP_SVC_Check->Value());
    MarkServiceChanged();
}

// Any change of the box's value marks the section: a click, the space bar, or code.
void Main::FTP_SVC_Check_Action()
{
    MarkServiceChanged();
}

void Main::MarkServiceChanged()
{
    pp::current_target.server_changed = true;
    PH_Text[4]->SetUnderline(true);
}

void Main::raid_mode_btn_Action(int)
{
    if (fw::Left(pp::current_target.RAID_type.str(), 1) == "N") {
        pp::current_target.raid_changed = true;
        PH_Text[5]->SetUnderline(true);
    }
}

// The fixed-address fields, top to bottom as the page shows them: the first one that does not
// hold what the device can be sent, or that would cut the device off, is named in a box and gets
// the cursor. What the device itself reported always passes.
bool Main::AddressesAsTyped()
{
    using Fault = pp::AddressFault;
    const Fault fault = pp::check_addresses({IP_Field->Text(), MASK_field->Text(), GW_Field->Text(), DNS_Field->Text()},
                                            pp::listed_addresses(pp::current_target.list_index));
    struct Refusal
    {
        Fault fault;
        fw::EditField *field;
        std::string message;
    };
    const Refusal refusals[] = {
        {Fault::IPText, IP_Field, "Invalid IP address: enter four numbers from 0 to 255 separated by dots."},
        {Fault::IPReserved, IP_Field,
         "Invalid IP address: an address that starts with 0 or 127, or one from 224.0.0.0 up, cannot be the "
         "device's address."},
        {Fault::IPNotHost, IP_Field,
         "Invalid IP address: this is the network or broadcast address of the subnet (the first or last address "
         "the netmask allows); enter an address between them."},
        {Fault::MaskText, MASK_field, "Invalid netmask: enter a netmask such as 255.255.255.0."},
        {Fault::MaskLength, MASK_field,
         "Invalid netmask: enter a netmask from 128.0.0.0 to 255.255.255.252, such as 255.255.255.0."},
        {Fault::GatewayText, GW_Field, "Invalid gateway IP: enter four numbers from 0 to 255 separated by dots."},
        {Fault::GatewayOutside, GW_Field,
         "Invalid gateway IP: the gateway must be an address of the device's subnet (its IP address and "
         "netmask). Leave the field empty for no gateway."},
        {Fault::GatewayIsDevice, GW_Field, "Invalid gateway IP: the gateway cannot be the device's own IP address."},
        {Fault::DNSText, DNS_Field,
         "Invalid DNS server: enter one server per line, four numbers from 0 to 255 separated by dots."},
        {Fault::DNSTooLong, DNS_Field,
         "Too many DNS servers: the list holds " + std::to_string(decltype(pp::type_target::set_dns)::width()) +
             " characters at most."},
    };
    for (const Refusal &r : refusals) {
        if (r.fault == fault) {
            fw::MsgBox(r.message);
            r.field->SetFocus();
            return false;
        }
    }
    return true;
}

// The network section carries the host name in a field of kHostNameBytes: a longer one is
// refused before anything is stored or sent, with what to do. The device's own longer name
// passes while the network section is not sent (nothing carries it then).
bool Main::HostNameFits()
{
    const std::string name = Host_Field->Text();
    const bool own = name == OwnHostName();
    if (own && !pp::current_target.ip_changed)
        return true;
    if (FitsInBytes(name, kHostNameBytes, own ? FixedField::OwnHostName : FixedField::HostName))
        return true;
    Host_Field->SetFocus();
    return false;
}

// ------------------------------------------------------------------ requests and reply timers

void Main::SendRequest(const std::string &data)
{
    fw::Datagram dg;
    dg.Address = "255.255.255.255";
    dg.Port = pp::kDevicePort;
    dg.Data = data;
    // Out of the interface the device was found on: the default route's may lead elsewhere.
    // Should that interface be gone, the routing table decides as it always did.
    if (deviceInterface_ != 0) {
        const std::vector<int> up = BroadcastInterfaces();
        if (std::find(up.begin(), up.end(), deviceInterface_) != up.end())
            dg.InterfaceIndex = deviceInterface_;
    }
    UDPS->Write(dg);
}

void Main::SendProbe(const std::string &data)
{
    fw::Datagram dg;
    dg.Address = "255.255.255.255";
    dg.Port = pp::kDevicePort;
    dg.Data = data;
    const std::vector<int> interfaces = BroadcastInterfaces();
    if (interfaces.empty()) {
        UDPS->Write(dg); // none that we can name: as the routing table has it
        return;
    }
    for (const int index : interfaces) {
        dg.InterfaceIndex = index;
        UDPS->Write(dg);
    }
}

void Main::ArmTimer1(int periodMs)
{
    Timer1->SetEnabled(true);
    Timer1->SetMode(fw::Timer::ModeSingle);
    Timer1->SetPeriod(periodMs);
    Timer1->Reset();
}

void Main::StartUpgTimer()
{
    upg_timer->SetEnabled(true);
    upg_timer->SetMode(fw::Timer::ModeMultiple);
    upg_timer->SetPeriod(500);
    upg_timer->Reset();
}

// ---------------------------------------------------------------------------------- discovery

void Main::SendDiscovery(int periodMs)
{
    ListBox1->DeleteAllRows();
    if (!BindReplyPort()) {
        // No probe: the list stays empty and usable, and Rescan tries the port again.
        ListBox1->SetEnabled(true);
        control_buttons(1, 0, 1);
        start_browser_1->SetEnabled(false);
        TellReplyPortProblem();
        return;
    }
    ListBox1->SetEnabled(false);
    const std::string request = pp::discovery_request();
    pp::waitfor = pp::kDiscoverReply;
    Timer1->SetPeriod(periodMs);
    PgBar->SetValue(0);
    PgBar->SetMaximum(100);
    PgBar->SetVisible(true);
    pg_thread->Run();
    ArmTimer1(periodMs);
    SendProbe(request);
    control_buttons(0, 0, 1);
    start_browser_1->SetEnabled(false);
}

// A device chosen with the keys (the list's selection moved) enables what a click on its row
// enables. A selection cleared (Rescan, Back) leaves the buttons to the code that cleared it.
void Main::ListBox1_Change()
{
    if (ListBox1->ListIndex() < 0)
        return;
    NextBTN->SetEnabled(true);
    start_browser_1->SetEnabled(true);
}

bool Main::ListBox1_CellClick(int, int, int, int)
{
    NextBTN->SetEnabled(true);
    start_browser_1->SetEnabled(true);
    return false;
}

// -------------------------------------------------------------------------------- Next button

// Next runs the step of the page shown: the page's checks first (a box that tells what is wrong
// ends Next there, with nothing stored or sent), then what the page hands on. The wizard then
// moves to the next page when the step decided so: a step that sent a request or started a
// thread leaves the move to the reply or the progress window.
void Main::NextBTN_Action()
{
    Timer1->SetPeriod(3000);
    if (NextOnPage() == NextStep::MoveOn)
        move_to_phase(NextPhase());
}

Main::NextStep Main::NextOnPage()
{
    switch (current_phase) {
    case Page::DeviceList:
        return NextOnDeviceList();
    case Page::Login:
        return NextOnLogin();
    case Page::Network:
        return NextOnNetworkPage();
    case Page::Service:
        return NextOnServicePage();
    case Page::Raid:
        return NextOnRaidPage();
    case Page::Password:
        return NextOnPasswordPage();
    case Page::Choice:
        return NextOnChoicePage();
    default:
        return NextStep::Stay; // the Complete page has no Next
    }
}

// The page after the one shown: five-bay models (and models missing from the model table) skip
// the service and RAID pages, and one-bay models go from the login to the choice page and from
// there to the network page.
int Main::NextPhase() const
{
    const int bays = pp::current_target.bay_count;
    if (bays == 5 && current_phase == Page::Network)
        return Page::Password;
    if (bays == 1) {
        if (current_phase == Page::Network)
            return Page::Password;
        if (current_phase == Page::Choice)
            return Page::Network;
    }
    return current_phase + 1;
}

// The page before the one shown, for Back: the path that Next takes, retraced.
int Main::PreviousPhase() const
{
    const int bays = pp::current_target.bay_count;
    if (bays == 1) {
        // A one-bay model goes login, choice, network, password.
        if (current_phase == Page::Choice)
            return Page::Login;
        if (current_phase == Page::Network)
            return Page::Choice;
        if (current_phase == Page::Password)
            return Page::Network;
    } else if (current_phase == Page::Password) {
        return bays == 5 ? Page::Network : Page::Raid;
    }
    return current_phase - 1;
}

void Main::SendAndAwait(const std::string &request, std::uint16_t reply, int timeoutMs)
{
    pp::waitfor = reply;
    ArmTimer1(timeoutMs);
    SendRequest(request);
}

Main::NextStep Main::NextOnDeviceList()
{
    auto &t = pp::current_target;
    const int r = ListBox1->ListIndex();
    if (r < 0)
        return NextStep::Stay;
    t.set_byte_mac(pp::str_to_mac(ListBox1->Cell(r, 3)));
    t.str_IP = ListBox1->Cell(r, 2);
    t.list_index = r;
    deviceInterface_ = static_cast<int>(ListBox1->RowTag(r));
    t.set_byte_key(pp::gen_key());
    // A new device starts without an initialise/configure choice: the login reply preselects
    // it for one-bay models, and nothing else may carry it over from an earlier device.
    Upgrade_radio_btn->ClearAll();
    (*Upgrade_radio_btn)(0).SetEnabled(true);
    (*Upgrade_radio_btn)(1).SetEnabled(true);
    return NextStep::MoveOn;
}

Main::NextStep Main::NextOnLogin()
{
    if (Pass_Field->Text().empty()) {
        fw::MsgBox("Please input your password");
        return NextStep::Stay;
    }
    // Every settings section repeats the login's password in a field of its own width: a
    // longer one would go out cut, and the device would refuse every section.
    if (!FitsInBytes(Pass_Field->Text(), kPasswordBytes, FixedField::LoginPassword)) {
        Pass_Field->SetFocus();
        return NextStep::Stay;
    }
    SendAndAwait(pp::info_request(ID_Field->Text(), Pass_Field->Text()), pp::kInfoReply, 3000);
    control_buttons(0, 0, 1);
    return NextStep::Await;
}

Main::NextStep Main::NextOnNetworkPage()
{
    auto &t = pp::current_target;
    if (Host_Field->Text().empty()) {
        fw::MsgBox("Invalid host name");
        return NextStep::Stay;
    }
    if (!HostNameFits())
        return NextStep::Stay;
    // A changed network section is sent with the addresses as typed: each must be one.
    if ((*DHCP_BTN)(0).Value() && t.ip_changed && !AddressesAsTyped())
        return NextStep::Stay;
    if ((*DHCP_BTN)(0).Value()) {
        // Blanks around an address are no part of it, and blank lines are no servers.
        t.set_IP = fw::Trim(IP_Field->Text());
        t.set_mask = fw::Trim(MASK_field->Text());
        t.set_gw = fw::Trim(GW_Field->Text());
        t.set_dns = pp::dns_list(DNS_Field->Text(), fw::EndOfLine());
    } else {
        t.set_IP = "DHCP";
        t.set_mask = "";
        t.set_gw = "";
        t.set_dns = "";
    }
    {
        // The box shows the device's own state again: that is no edit, so the service
        // section keeps the mark it had.
        const bool marked = t.server_changed;
        const bool underlined = PH_Text[4]->Underline();
        FTP_SVC_Check->SetValue(t.ftp_enabled == 1);
        t.server_changed = marked;
        PH_Text[4]->SetUnderline(underlined);
    }
    t.set_hostname = Host_Field->Text();
    return NextStep::MoveOn;
}

// The service page hands on the FTP choice and prepares the RAID page.
Main::NextStep Main::NextOnServicePage()
{
    auto &t = pp::current_target;
    t.ftp_enabled = FTP_SVC_Check->Value() ? 1 : 0;
    control_buttons(1, 1, 1);
    // The RAID page is shown again after Back: the mode the user chose stays chosen, so
    // that the marked section is sent with it.
    const int chosen = t.raid_changed ? raid_mode_btn->SelectedIndex() : -1;
    clear_raid_btn();
    const std::string kind = fw::Left(t.RAID_type.str(), 1);
    const int present = kind == "J" ? 0 : kind == "0" ? 1 : kind == "1" ? 2 : kind == "5" ? 3 : -1;
    if (present >= 0) {
        (*raid_mode_btn)(present).SetValue(true); // shown, not changeable: the buttons stay disabled
    } else {
        for (int i = 0; i < 4; ++i)
            (*raid_mode_btn)(i).SetEnabled(true);
        if (chosen >= 0 && (*raid_mode_btn)(chosen).Visible())
            (*raid_mode_btn)(chosen).SetValue(true);
    }
    if (t.raid_size > 0) {
        Size_text->SetText("Capacity: " + fw::Format(t.raid_size, "###,###,###,###,###") + " KB");
        Status_text->SetText("Status: " + fw::Trim(t.RAID_status.str()));
    } else {
        Size_text->SetText("");
        Status_text->SetText("");
    }
    return NextStep::MoveOn;
}

Main::NextStep Main::NextOnRaidPage()
{
    auto &t = pp::current_target;
    std::string mode{"-"};
    if (fw::Left(t.RAID_type.str(), 1) == "N") {
        static const char *const kModes[] = {"J", "0", "1", "5"};
        for (int i = 0; i < 4; ++i) {
            if ((*raid_mode_btn)(i).Value()) {
                mode = kModes[i];
                break;
            }
        }
    }
    t.raid_change_to = mode;
    return NextStep::MoveOn;
}

// The password page's Next ("End") starts sending the settings; the progress window's OK moves
// on to the Complete page.
Main::NextStep Main::NextOnPasswordPage()
{
    auto &t = pp::current_target;
    if (new_pass_field->Text() != cfm_pass_field1->Text()) {
        fw::MsgBox("Password mismatch!");
        new_pass_field->SetText("");
        cfm_pass_field1->SetText("");
        return NextStep::Stay;
    }
    if (!FitsInBytes(new_pass_field->Text(), kNewPasswordBytes, FixedField::NewPassword)) {
        new_pass_field->SetText("");
        cfm_pass_field1->SetText("");
        new_pass_field->SetFocus();
        return NextStep::Stay;
    }
    if (new_pass_field->Text().empty()) {
        t.str_PW_change_to = "";
    } else {
        t.str_PW_change_to = new_pass_field->Text();
        t.security_changed = true;
        PH_Text[6]->SetUnderline(true);
    }
    // Only a one-bay device can have taken the initialise path (the choice page); any other model
    // always gets its settings applied, whatever the radio buttons show.
    if ((*Upgrade_radio_btn)(0).Value() && t.bay_count == 1) {
        CFG_Thread->Run();
        FW_Window::Get().Show();
    } else {
        Exec_Thread->Run();
        Set_Window::Get().Show();
    }
    control_buttons(0, 0, 1);
    return NextStep::Await;
}

// The choice between initialising and configuring a one-bay device. "Configure system" goes on
// to the network page; "Initialize new system" reboots the device into its initialisation mode,
// or formats a device that waits there once the erase is confirmed, and the initialise reply
// moves on.
Main::NextStep Main::NextOnChoicePage()
{
    if (!(*Upgrade_radio_btn)(0).Value())
        return NextStep::MoveOn;
    // The firmware is uploaded only after the disks are erased: without a file to upload the
    // device would be left erased in its initialisation mode. Nothing is sent without one.
    if (const std::string problem = FirmwareFileProblem(); !problem.empty()) {
        fw::MsgBox(problem);
        return NextStep::Stay;
    }
    if (FirmwareAwaited()) {
        RetryFirmware(); // erased and formatted already: only the firmware steps again
        return NextStep::Await;
    }
    if (pp::current_target.needs_init) {
        fw::Beep();
        fw::Beep();
        // Only "Confirm" erases: cancel, or a dialog closed without a button, goes back.
        if (!ConfirmCaution("This operation will erase all data on your HDD in NAS.", "Do you want to proceed?",
                            "Confirm")) {
            (*Upgrade_radio_btn)(1).SetEnabled(true);
            control_buttons(0, 1, 1);
            move_to_phase(Page::Choice);
            return NextStep::Stay;
        }
        PG2_Text->SetText("Formatting... :");
        PG2_Text->SetVisible(true);
        PG2->SetValue(0);
        PG2->SetVisible(true);
        StartUpgTimer();
        SendAndAwait(pp::upgrade_request(1), pp::kUpgradeReply, 600000);
    } else {
        // The device runs normally: it must first reboot into its initialisation mode.
        SendAndAwait(pp::upgrade_request(0), pp::kUpgradeReply, 60000);
    }
    control_buttons(0, 0, 1);
    (*Upgrade_radio_btn)(1).SetEnabled(false);
    return NextStep::Await;
}

// ---------------------------------------------------------------------- Rescan, Back and Exit

void Main::ReloadBTN_Action()
{
    if (current_phase == Page::DeviceList) {
        SendDiscovery(4000);
        return;
    }
    move_to_phase(PreviousPhase());
    // Back to the login page: log in again (the device may be back after a failed exchange), or
    // go on back to the device list.
    if (current_phase == Page::Login)
        control_buttons(1, 1, 1);
    if (current_phase == Page::DeviceList) {
        ListBox1->SetListIndex(-1);
        NextBTN->SetEnabled(false);
        start_browser_1->SetEnabled(false);
    }
}

void Main::EndBTN_Action()
{
    fw::MessageDialog stop;
    stop.Icon = fw::MessageDialog::GraphicCaution;
    stop.Message = "This action will stop the Setup Wizard.";
    stop.Explanation = "Are you sure you want to stop it?";
    stop.ActionButton.Caption = "OK";
    stop.CancelButton.Visible = true;
    stop.AlternateButton.Visible = false;
    if (stop.ShowModal() == fw::MessageDialog::CancelPressed)
        return;
    pg_thread->Kill();
    if (Tavrin1::Exists())
        Tavrin1::Get().Close();
    Close();
}

// Ends everything the window runs, so that closing it (Exit, or its close button while a
// thread, an upload or a wait is under way) ends the program cleanly.
void Main::ShutDown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    for (fw::Thread *t : {pg_thread.get(), Exec_Thread.get(), CFG_Thread.get()})
        if (t && t != fw::CurrentThread())
            t->Kill();
    if (Timer1)
        Timer1->SetMode(fw::Timer::ModeOff);
    if (upg_timer)
        upg_timer->SetMode(fw::Timer::ModeOff);
    if (FTP1) {
        FTP1->Done = nullptr;
        FTP1->Error = nullptr;
        FTP1->Progress = nullptr;
        FTP1->StatusChange = nullptr;
        FTP1->Disconnect();
        if (FTP1->DataSock)
            FTP1->DataSock->Disconnect();
        if (FTP1->Timeout)
            FTP1->Timeout->SetMode(fw::Timer::ModeOff);
    }
    if (UDPR) {
        UDPR->DataAvailable = nullptr;
        UDPR->Close();
    }
    if (UDPS)
        UDPS->Close();
    pp::waitfor = pp::kNothingAwaited;
    if (Set_Window::Exists())
        Set_Window::Get().Close();
    if (FW_Window::Exists())
        FW_Window::Get().Close();
    if (Tavrin1::Exists())
        Tavrin1::Get().Close();
}

// ------------------------------------------------------------------------ reply reception

void Main::UDPR_DataAvailable()
{
    // A reply handler may hold a modal box; datagrams that arrive meanwhile wait their turn
    // and are handled one after the other when it returns.
    if (receiving_)
        return;
    receiving_ = true;
    ownAddresses_.reset();
    do {
        const fw::Datagram dg = UDPR->Read();
        if (deviceWatch_) {
            // Whatever else comes meanwhile answers nothing the wizard still asks.
            std::string address;
            if (pp::is_discovery_reply_from(dg, pp::current_target.byte_mac, &address)) {
                deviceHeard_ = true;
                if (!address.empty())
                    deviceAddress_ = address;
            }
            continue;
        }
        if (pp::waitfor == pp::kNothingAwaited)
            continue;
        replyInterface_ = dg.InterfaceIndex;
        if (pp::valid_response(dg.Data, static_cast<long long>(dg.Data.size())))
            pp::ProcessPKT(dg);
    } while (!shutDown_ && UDPR && UDPR->PacketsAvailable() > 0);
    ownAddresses_.reset();
    receiving_ = false;
}

bool Main::IsOwnAddress(const std::string &dotted)
{
    if (dotted.empty())
        return false;
    if (dotted == Wizard_IP)
        return true;
    if (!ownAddresses_) {
        ownAddresses_.emplace();
        for (const fw::NetworkInterface &i : fw::IPv4Interfaces())
            ownAddresses_->push_back(i.Address);
    }
    return std::find(ownAddresses_->begin(), ownAddresses_->end(), dotted) != ownAddresses_->end();
}

void Main::Timer1_Action()
{
    // "Operation timeout!" never opens over a box the user has in front of them (the Exit
    // question, a reply's message): it waits until that box is closed, and an answer that comes
    // meanwhile still counts and switches the time-out off.
    if (current_phase != Page::DeviceList && fw::DialogsOpen() > 0) {
        ArmTimer1(kTimeoutRecheckMs);
        return;
    }
    pg_thread->Kill();
    pp::waitfor = pp::kNothingAwaited;
    if (current_phase != Page::DeviceList) {
        fw::MsgBox("Operation timeout!");
        pp::current_target.step_done = false;
        PgBar->SetVisible(false);
        upg_timer->SetMode(fw::Timer::ModeOff);
        PG2->SetValue(0);
        // On the login page Next logs in again: the device may answer this time.
        control_buttons(1, current_phase == Page::Login ? 1 : 0, 1);
    } else {
        ListBox1->SetEnabled(true);
        PgBar->SetVisible(false);
        control_buttons(1, 0, 1);
        pg_thread->Kill();
        ListBox1->SetFocus(); // the first Down chooses a device
    }
}

void Main::pg_thread_Run()
{
    for (;;) {
        if (PgBar->Value() >= PgBar->Maximum()) {
            PgBar->SetVisible(false);
            return;
        }
        PgBar->SetValue(PgBar->Value() + 10);
        const double steps = PgBar->Maximum() / 10.0 - 1.0;
        const int ms = steps > 0 ? static_cast<int>(Timer1->Period() / steps) : Timer1->Period();
        pg_thread->Sleep(ms);
        fw::YieldToNext();
    }
}

void Main::upg_timer_Action()
{
    PG2->SetValue(PG2->Value() + 1);
    if (PG2->Value() == 101)
        PG2->SetValue(0);
}

// ------------------------------------------------------------------------ web-page buttons

std::string Main::BrowserURL()
{
    const auto &t = pp::current_target;
    // Where the firmware steps reached the device, when they ran: it may have been found there by
    // its MAC, away from where the list showed it.
    const std::string host = !t.reached_IP.empty() ? t.reached_IP.str()
                             : t.ip_changed        ? t.set_IP.str()
                                                   : t.str_IP.str();
    if (t.https_only)
        return "https://" + host + (t.https_port != 443 ? ":" + std::to_string(t.https_port) : std::string{});
    return "http://" + host + (t.http_port != 80 ? ":" + std::to_string(t.http_port) : std::string{});
}

void Main::start_browser_1_Action()
{
    std::string address;
    if (current_phase == Page::DeviceList) {
        const int r = ListBox1->ListIndex();
        if (r < 0)
            return;
        address = ListBox1->Cell(r, 2);
    } else {
        address = pp::current_target.set_IP.str();
    }
    fw::MsgBox("You may not be able to connect to the NAS system if these units are not in the same network segment.");
    OpenInBrowser("http://" + address);
}

void Main::Browser_BTN_Action()
{
    OpenInBrowser(BrowserURL());
}

// Without a browser to start the user still gets the address to open by hand; so does a user
// whose browser launcher gave up soon after it started.
void Main::OpenInBrowser(const std::string &url)
{
    const std::string message = "No web browser could be started. Please open " + url + " in your web browser.";
    if (!fw::ShowURL(url, [message] { fw::MsgBox(message); }))
        fw::MsgBox(message);
}

void Main::Setup_other_BTN_Action()
{
    if (pp::init(512) < 512) {
        fw::MsgBox("Packet processor init failed");
        return;
    }
    pp::current_target.bay_count = 0;
    move_to_phase(Page::DeviceList);
    SendDiscovery(4000);
}

} // namespace wizard
