#include "WizardServices.h"

namespace PacketProcess {
namespace {

// Stands in while no wizard window is there: nothing is shown or sent, every reply is dropped
// (no address of this computer is known), and the erase dialog counts as cancelled.
class NoWindowServices final : public WizardServices
{
  public:
    std::string WizardIP() override { return {}; }
    int DeviceRowCount() override { return 0; }
    void AddDeviceRow(const std::array<std::string, 12> &) override {}
    std::string DeviceCell(int, int) override { return {}; }
    void ClearDiskList() override {}
    void AddDiskRow(const std::string &) override {}
    int DiskRowCount() override { return 0; }
    void SetDiskCell(int, int, const std::string &) override {}
    void SetOldPW(const std::string &) override {}
    void SetPassField(const std::string &) override {}
    void ClearPasswordFields() override {}
    void ClearPhaseUnderlines() override {}
    void SetHostField(const std::string &) override {}
    void SetIPField(const std::string &) override {}
    void SetMaskField(const std::string &) override {}
    void SetGWField(const std::string &) override {}
    void SetDNSField(const std::string &) override {}
    void SelectDHCPButton(int) override {}
    void SetIPGroupEnabled(bool) override {}
    void SelectUpgradeRadio(int) override {}
    void SetUpgradeRadioEnabled(int, bool) override {}
    void SetBrowserButtonEnabled(bool) override {}
    void MoveToPhase(int) override {}
    void ControlButtons(int, int, int) override {}
    void SetTimer1Off() override {}
    void ArmTimer1(int) override {}
    void SendRequest(const std::string &) override {}
    void ShowUpgradeProgress(const std::string &, int) override {}
    void StartUpgTimer() override {}
    void StopUpgTimer() override {}
    void SetInstallDone(int) override {}
    void ResumeExecThread() override {}
    void AddLogRow(const std::string &) override {}
    void SetInstallRow(const std::string &, std::uint32_t, bool) override {}
    void ShowMessage(const std::string &) override {}
    void Beep() override {}
    bool ConfirmDialog(const std::string &, const std::string &, const std::string &) override { return false; }
};

NoWindowServices gNoWindow;
WizardServices *gServices{nullptr};

} // namespace

void SetWizardServices(WizardServices *services)
{
    gServices = services;
}

WizardServices &Services()
{
    return gServices != nullptr ? *gServices : gNoWindow;
}

} // namespace PacketProcess
