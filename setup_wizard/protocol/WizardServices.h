#pragma once
// What the device protocol module needs of the wizard window and its progress windows.
//
// The protocol library never includes the application: the request builders and reply
// handlers of PacketProcess reach the windows only through this interface. The setup wizard
// implements it over its real windows (Main, Set_Window, FW_Window) and installs it once with
// SetWizardServices() before the wizard window opens; the protocol tests install a recording fake.
//
// Every method is called on the main thread (the receiving socket's data event or the
// apply threads, which are cooperative fibers on that same thread). A window that does not
// exist yet is created through its accessor, hidden where the window says so (Set_Window,
// FW_Window); the implementation does that, the module never asks.
//
// Row and column numbers count from 0. Colours are 24-bit RGB (0x004F00 dark green).
#include <array>
#include <cstdint>
#include <string>

namespace PacketProcess {

// The wizard's pages, by the number Main.current_phase gives each. The choice between
// initialising and configuring a one-bay device comes between the login and the network page;
// its number follows the Complete page's.
struct Page
{
    enum : int {
        DeviceList = 0,
        Login = 1,
        Network = 2,
        Service = 3,
        Raid = 4,
        Password = 5,
        Complete = 6,
        Choice = 7,
    };
};

// Every method has a default that does nothing (and answers "", 0 or false), so a stand-in
// overrides only what it uses.
class WizardServices
{
  public:
    virtual ~WizardServices() = default;

    // ---- Main: identity of this computer -------------------------------------------------

    // Main.Wizard_IP: this computer's IPv4 address as dotted text, read once when the wizard
    // window opened (the address of the interface that holds the default route).
    virtual std::string WizardIP() { return {}; }
    // Whether a reply's addressee (dotted decimal) is an IPv4 address of this computer; replies
    // addressed elsewhere are dropped. A device answers the address that the request came from,
    // which may be that of any interface. By default: equal to WizardIP() (so an empty or
    // non-IPv4 WizardIP drops every reply).
    virtual bool IsOwnAddress(const std::string &dotted) { return !dotted.empty() && dotted == WizardIP(); }

    // ---- Main: device list ListBox1 (12 columns "No" .. "Mode") -----------------------------

    // Number of rows in ListBox1.
    virtual int DeviceRowCount() { return 0; }
    // Appends one row to ListBox1 with these 12 cells (cell 0 is the row's number counted from
    // 1, already filled in by the caller) and gives every cell of the new row a thin dotted
    // bottom and right border (list border style 2).
    virtual void AddDeviceRow(const std::array<std::string, 12> & /*cells*/) {}
    // Text of cell (row, column) of ListBox1; "" when the row or column does not exist.
    virtual std::string DeviceCell(int /*row*/, int /*column*/) { return {}; }

    // ---- Main: disk list HDD_List (5 columns "#", "Capacity", "Model", "Version", "Status") --

    // Removes every row of HDD_List.
    virtual void ClearDiskList() {}
    // Appends a row whose column 0 holds the given text (the disk number in decimal).
    virtual void AddDiskRow(const std::string & /*number*/) {}
    // Number of rows in HDD_List.
    virtual int DiskRowCount() { return 0; }
    // Sets cell (row, column) of HDD_List; does nothing when the row does not exist.
    virtual void SetDiskCell(int /*row*/, int /*column*/, const std::string & /*text*/) {}

    // ---- Main: login and network pages ----------------------------------------------------

    // Main.Old_PW := text (the password of the accepted login).
    virtual void SetOldPW(const std::string & /*text*/) {}
    // Text of Pass_Field (the login password field).
    virtual void SetPassField(const std::string & /*text*/) {}
    // Pass_Field, new_pass_field and cfm_pass_field1 := "" (done by PacketProcess::init).
    virtual void ClearPasswordFields() {}
    // Switches the underline of the side-bar captions PH3_Text, PH4_Text, PH5_Text and
    // PH6_Text off.
    virtual void ClearPhaseUnderlines() {}
    // Network page fields. Setting them runs their text-change handlers, exactly as typing
    // would (these set ip_changed and underline PH3_Text; the host-name handler may refuse
    // characters); the caller clears the marks afterwards.
    virtual void SetHostField(const std::string & /*text*/) {}
    virtual void SetIPField(const std::string & /*text*/) {}
    virtual void SetMaskField(const std::string & /*text*/) {}
    virtual void SetGWField(const std::string & /*text*/) {}
    virtual void SetDNSField(const std::string & /*text*/) {}
    // Selects DHCP_BTN(index) (0 "FixedIP", 1 "DHCP"), running its action handler.
    virtual void SelectDHCPButton(int /*index*/) {}
    // Enabled state of the group box IP_S_GBox (the fixed-address fields).
    virtual void SetIPGroupEnabled(bool /*enabled*/) {}
    // Selects Upgrade_radio_btn(index) (0 "Initialize new system", 1 "Configure system").
    virtual void SelectUpgradeRadio(int /*index*/) {}
    // Enabled state of Upgrade_radio_btn(index).
    virtual void SetUpgradeRadioEnabled(int /*index*/, bool /*enabled*/) {}
    // Enabled state of Browser_BTN (the device's web page).
    virtual void SetBrowserButtonEnabled(bool /*enabled*/) {}

    // ---- Main: page redraw and buttons ----------------------------------------------------

    // Main.move_to_phase(phase).
    virtual void MoveToPhase(int /*phase*/) {}
    // Main.control_buttons(reload, next, end): 0 disables, 1 enables, other values leave the
    // button as it is.
    virtual void ControlButtons(int /*reload*/, int /*next*/, int /*end*/) {}

    // ---- Main: reply time-out Timer1 and the sending socket UDPS ----------------------------

    // Timer1 switched off: Enabled False and mode 0 (off). Cancels a pending expiry.
    virtual void SetTimer1Off() {}
    // Timer1 armed: Enabled True, single-shot, period ms, count restarted (Reset). Callers set
    // waitfor first and send the request afterwards.
    virtual void ArmTimer1(int /*periodMs*/) {}
    // Writes one datagram with these bytes on UDPS, addressed to 255.255.255.255 port 11000.
    virtual void SendRequest(const std::string & /*data*/) {}

    // ---- Main: reboot/format progress (PG2_Text, PG2, upg_timer) ------------------------------

    // PG2_Text made visible with the given text, PG2 value := value, PG2 made visible.
    virtual void ShowUpgradeProgress(const std::string & /*text*/, int /*value*/) {}
    // upg_timer enabled, repeating, period 500 ms, count restarted.
    virtual void StartUpgTimer() {}
    // upg_timer switched off.
    virtual void StopUpgTimer() {}

    // ---- Main: initialise path --------------------------------------------------------------

    // Main.INSTALL_DONE := value (1 while Main.Do_upgrade waits, 0 when the install is done).
    virtual void SetInstallDone(int /*value*/) {}
    // Wakes the settings apply thread Main.Exec_Thread with Resume (does nothing when it is not
    // suspended or not running).
    virtual void ResumeExecThread() {}

    // ---- Progress windows -------------------------------------------------------------------

    // Appends a row to Set_Window.LB1 (the hidden log list), creating Set_Window hidden when
    // it does not exist. Also on the initialise path, where FW_Window is the window shown.
    virtual void AddLogRow(const std::string & /*text*/) {}
    // FW_Window.Install_chk: text, text colour and visibility (creates FW_Window hidden when
    // it does not exist).
    virtual void SetInstallRow(const std::string & /*text*/, std::uint32_t /*color*/, bool /*visible*/) {}

    // ---- Framework services ------------------------------------------------------------------

    // Modal message box (MsgBox); returns when the user has closed it.
    virtual void ShowMessage(const std::string & /*text*/) {}
    // The system beep.
    virtual void Beep() {}
    // Modal message dialog with the caution icon: message, explanation, the action button
    // captioned actionCaption and not default, the cancel button visible, default and with its
    // standard caption, the alternate button hidden. Returns true only when the user chose the
    // action button (a dialog closed without a button, or with cancel, returns false).
    virtual bool ConfirmDialog(const std::string & /*message*/, const std::string & /*explanation*/,
                               const std::string & /*actionCaption*/)
    {
        return false;
    }
    // Lets the other cooperative threads take a turn after each attribute of a reply (the
    // framework's background-task call). Must not dispatch another datagram of UDPR into the
    // handler that is running.
    virtual void GiveWay() {}
};

// Installs the window services used by every builder and handler of the module. The module
// does not own the object; pass nullptr to uninstall. Without services installed, the
// builders still build their bytes and the handlers still update the module state, but
// nothing is shown or sent (and WizardIP() is "" so every reply is dropped).
void SetWizardServices(WizardServices *services);
// The installed services, or a do-nothing instance when none is installed (never null).
WizardServices &Services();

} // namespace PacketProcess
