/*
 * Carries out the protocol module's window requests on the real windows. Almost every method
 * forwards to a control or method of the Main window, fetched anew each time through M(), while
 * log rows go to Set_Window and the install row goes to FW_Window. InstallWizardServices hands
 * PacketProcess one static instance, so the services are in place only after that call. The radio
 * selections and SetDiskCell's row check their index against the control's count and do nothing
 * when it is out of range.
 */
#include "WizardServicesImpl.h"

#include "FW_Window.h"
#include "Main.h"
#include "Set_Window.h"

#include "PacketProcess.h"

#include "fw/dialogs.h"
#include "fw/thread.h"

namespace wizard {

namespace {
Main &M()
{
    return Main::Get();
}
} // namespace

std::string WizardServicesImpl::WizardIP()
{
    return M().Wizard_IP;
}

// A device answers whichever of our addresses its request came from, so any current IPv4
// address of this computer is ours, as is the one taken when the window opened.
bool WizardServicesImpl::IsOwnAddress(const std::string &dotted)
{
    return M().IsOwnAddress(dotted);
}

int WizardServicesImpl::DeviceRowCount()
{
    return M().ListBox1->ListCount();
}

void WizardServicesImpl::AddDeviceRow(const std::array<std::string, 12> &cells)
{
    fw::ListBox &list = *M().ListBox1;
    list.AddRow(std::vector<std::string>(cells.begin(), cells.end()));
    // AddRow appends, so the new row is the last one: with 3 rows before the call, it is row 3.
    const int row = list.ListCount() - 1;
    // Later requests to this device go out by the interface its answer came in by.
    list.SetRowTag(row, M().ReplyInterface());
    // 12 matches the cell count of the array, so every cell of the new row gets both dotted
    // borders.
    for (int col = 0; col < 12; ++col) {
        list.SetCellBorderBottom(row, col, fw::ListBox::BorderThinDotted);
        list.SetCellBorderRight(row, col, fw::ListBox::BorderThinDotted);
    }
}

std::string WizardServicesImpl::DeviceCell(int row, int column)
{
    return M().ListBox1->Cell(row, column);
}

void WizardServicesImpl::ClearDiskList()
{
    M().HDD_List->DeleteAllRows();
}
void WizardServicesImpl::AddDiskRow(const std::string &number)
{
    M().HDD_List->AddRow(number);
}
int WizardServicesImpl::DiskRowCount()
{
    return M().HDD_List->ListCount();
}

void WizardServicesImpl::SetDiskCell(int row, int column, const std::string &text)
{
    fw::ListBox &list = *M().HDD_List;
    // Only the row is checked; a row that no longer exists, for example after ClearDiskList, is
    // skipped.
    if (row >= 0 && row < list.ListCount())
        list.SetCell(row, column, text);
}

void WizardServicesImpl::SetOldPW(const std::string &text)
{
    M().Old_PW = text;
}
void WizardServicesImpl::SetPassField(const std::string &text)
{
    M().Pass_Field->SetText(text);
}

void WizardServicesImpl::ClearPasswordFields()
{
    M().Pass_Field->SetText("");
    M().new_pass_field->SetText("");
    M().cfm_pass_field1->SetText("");
}

void WizardServicesImpl::ClearPhaseUnderlines()
{
    // Only phases 3 to 6 lose their underline; lower entries of PH_Text keep theirs.
    for (int n = 3; n <= 6; ++n)
        M().PH_Text[n]->SetUnderline(false);
}

void WizardServicesImpl::SetHostField(const std::string &text)
{
    M().Host_Field->SetText(text);
}
void WizardServicesImpl::SetIPField(const std::string &text)
{
    M().IP_Field->SetText(text);
}
void WizardServicesImpl::SetMaskField(const std::string &text)
{
    M().MASK_field->SetText(text);
}
void WizardServicesImpl::SetGWField(const std::string &text)
{
    M().GW_Field->SetText(text);
}
void WizardServicesImpl::SetDNSField(const std::string &text)
{
    M().DNS_Field->SetText(text);
}

void WizardServicesImpl::SelectDHCPButton(int index)
{
    // An index below 0, or of Count() or more, selects nothing and leaves the current choice as it
    // is.
    if (index >= 0 && index < M().DHCP_BTN->Count())
        (*M().DHCP_BTN)(index).SetValue(true);
}

void WizardServicesImpl::SetIPGroupEnabled(bool enabled)
{
    M().IP_S_GBox->SetEnabled(enabled);
}

void WizardServicesImpl::SelectUpgradeRadio(int index)
{
    if (index >= 0 && index < M().Upgrade_radio_btn->Count())
        (*M().Upgrade_radio_btn)(index).SetValue(true);
}

void WizardServicesImpl::SetUpgradeRadioEnabled(int index, bool enabled)
{
    if (index >= 0 && index < M().Upgrade_radio_btn->Count())
        (*M().Upgrade_radio_btn)(index).SetEnabled(enabled);
}

void WizardServicesImpl::SetBrowserButtonEnabled(bool enabled)
{
    M().Browser_BTN->SetEnabled(enabled);
}
void WizardServicesImpl::MoveToPhase(int phase)
{
    M().move_to_phase(phase);
}
void WizardServicesImpl::ControlButtons(int reload, int next, int end)
{
    M().control_buttons(reload, next, end);
}

void WizardServicesImpl::SetTimer1Off()
{
    // The timer is both disabled and set to ModeOff, as Tavrin1 does when its own timer ends.
    M().Timer1->SetEnabled(false);
    M().Timer1->SetMode(fw::Timer::ModeOff);
}

void WizardServicesImpl::ArmTimer1(int periodMs)
{
    M().ArmTimer1(periodMs);
}

void WizardServicesImpl::SendRequest(const std::string &data)
{
    M().SendRequest(data);
}

void WizardServicesImpl::ShowUpgradeProgress(const std::string &text, int value)
{
    // Text and value are set before the controls are made visible, so they never appear with old
    // contents.
    M().PG2_Text->SetText(text);
    M().PG2_Text->SetVisible(true);
    M().PG2->SetValue(value);
    M().PG2->SetVisible(true);
}

void WizardServicesImpl::StartUpgTimer()
{
    M().StartUpgTimer();
}

void WizardServicesImpl::StopUpgTimer()
{
    M().upg_timer->SetMode(fw::Timer::ModeOff);
}
void WizardServicesImpl::SetInstallDone(int value)
{
    M().INSTALL_DONE = value;
}

void WizardServicesImpl::ResumeExecThread()
{
    // Resume is asked only of a suspended thread; in any other state the call does nothing.
    if (M().Exec_Thread->State() == fw::Thread::Suspended)
        M().Exec_Thread->Resume();
}

void WizardServicesImpl::AddLogRow(const std::string &text)
{
    // Set_Window::Get is asked on each call, so log rows go to the current progress window.
    Set_Window::Get().LB1->AddRow(text);
}

void WizardServicesImpl::SetInstallRow(const std::string &text, std::uint32_t color, bool visible)
{
    fw::StaticText &row = *FW_Window::Get().Install_chk;
    row.SetTextColor(color);
    row.SetText(text);
    row.SetVisible(visible);
    // Only the exact text "Starting..." records the start of an install; any other text just
    // updates the row.
    if (text == "Starting...")
        M().NoteInstallStarted();
}

void WizardServicesImpl::ShowMessage(const std::string &text)
{
    fw::MsgBox(text);
}
void WizardServicesImpl::Beep()
{
    fw::Beep();
}

bool ConfirmCaution(const std::string &message, const std::string &explanation, const std::string &actionCaption)
{
    fw::MessageDialog d;
    d.Icon = fw::MessageDialog::GraphicCaution;
    d.Message = message;
    d.Explanation = explanation;
    d.ActionButton.Caption = actionCaption;
    // With cancel as the default button, accepting the dialog by its default declines the action.
    d.ActionButton.Default = false;
    d.CancelButton.Visible = true;
    d.CancelButton.Default = true;
    d.AlternateButton.Visible = false;
    // Only the confirming button goes ahead; a dialog closed any other way does not.
    return d.ShowModal() == fw::MessageDialog::ActionPressed;
}

bool WizardServicesImpl::ConfirmDialog(const std::string &message, const std::string &explanation,
                                       const std::string &actionCaption)
{
    return ConfirmCaution(message, explanation, actionCaption);
}

// Reply handlers run on the main thread inside the receiving socket's event; giving way there
// would dispatch further datagrams into the running handler, so only a worker thread yields.
void WizardServicesImpl::GiveWay()
{
    if (fw::CurrentThread() != nullptr)
        fw::YieldToNext();
}

void InstallWizardServices()
{
    // The static lives until the program ends, so the pointer PacketProcess keeps stays valid;
    // calling again installs the same object.
    static WizardServicesImpl services;
    PacketProcess::SetWizardServices(&services);
}

} // namespace wizard
