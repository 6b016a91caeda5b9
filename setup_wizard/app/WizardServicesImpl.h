#pragma once
// The protocol module's window services, carried out on the real windows.
#include "WizardServices.h"

namespace wizard {

class WizardServicesImpl : public PacketProcess::WizardServices
{
  public:
    std::string WizardIP() override;
    bool IsOwnAddress(const std::string &dotted) override;
    int DeviceRowCount() override;
    void AddDeviceRow(const std::array<std::string, 12> &cells) override;
    std::string DeviceCell(int row, int column) override;
    void ClearDiskList() override;
    void AddDiskRow(const std::string &number) override;
    int DiskRowCount() override;
    void SetDiskCell(int row, int column, const std::string &text) override;
    void SetOldPW(const std::string &text) override;
    void SetPassField(const std::string &text) override;
    void ClearPasswordFields() override;
    void ClearPhaseUnderlines() override;
    void SetHostField(const std::string &text) override;
    void SetIPField(const std::string &text) override;
    void SetMaskField(const std::string &text) override;
    void SetGWField(const std::string &text) override;
    void SetDNSField(const std::string &text) override;
    void SelectDHCPButton(int index) override;
    void SetIPGroupEnabled(bool enabled) override;
    void SelectUpgradeRadio(int index) override;
    void SetUpgradeRadioEnabled(int index, bool enabled) override;
    void SetBrowserButtonEnabled(bool enabled) override;
    void MoveToPhase(int phase) override;
    void ControlButtons(int reload, int next, int end) override;
    void SetTimer1Off() override;
    void ArmTimer1(int periodMs) override;
    void SendRequest(const std::string &data) override;
    void ShowUpgradeProgress(const std::string &text, int value) override;
    void StartUpgTimer() override;
    void StopUpgTimer() override;
    void SetInstallDone(int value) override;
    void ResumeExecThread() override;
    void AddLogRow(const std::string &text) override;
    void SetInstallRow(const std::string &text, std::uint32_t color, bool visible) override;
    void ShowMessage(const std::string &text) override;
    void Beep() override;
    bool ConfirmDialog(const std::string &message, const std::string &explanation,
                       const std::string &actionCaption) override;
    void GiveWay() override;
};

// The caution dialog that asks before a step that cannot be undone: message, explanation, the
// action button captioned actionCaption and not default, the cancel button default, no
// alternate button. True only when the user chose the action button.
bool ConfirmCaution(const std::string &message, const std::string &explanation, const std::string &actionCaption);

// Installs one WizardServicesImpl for the whole program.
void InstallWizardServices();

} // namespace wizard
