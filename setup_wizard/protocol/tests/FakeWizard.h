/*
 * Implements the wizard window the protocol module drives, keeping each thing the module sets in a
 * public field and appending a readable line to calls for each change or message, so a test can
 * check both the final state and the order of effects. The handlers read back from the same
 * fields: the device and disk lists hold what AddDeviceRow and AddDiskRow added, or whatever a
 * test pushed in first. Filling a network text field or choosing a DHCP button also sets
 * current_target.ip_changed while changeHandlersMark is true. ConfirmDialog answers with
 * confirmAnswer. Queries such as WizardIP, IsOwnAddress, the row counts and DeviceCell leave no
 * line in calls.
 */
#pragma once
// A wizard window stand-in that records what the protocol module does to it: the lists and
// fields as state, and every call in order as a readable line ("MoveToPhase(2)").
#include "PacketProcess.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace prototest {

class FakeWizard : public PacketProcess::WizardServices
{
  public:
    // ---- state the handlers read or fill ----
    std::string wizardIP{"192.168.1.10"};
    // IsOwnAddress checks these after the base class's own check, so a test can make further
    // addresses count as this computer's.
    std::vector<std::string> otherOwnAddresses; // further addresses of this computer
    // Twelve cells per row, as AddDeviceRow receives them; DeviceCell reads these rows back, so a
    // test can push a row to stand for a device already listed.
    std::vector<std::array<std::string, 12>> deviceRows;
    // Column 0 holds the number AddDiskRow was given; SetDiskCell fills columns 1 to 4.
    std::vector<std::array<std::string, 5>> diskRows;
    std::vector<std::string> logRows;
    std::vector<std::string> sent;     // datagrams written on UDPS
    std::vector<std::string> messages; // message boxes
    std::string oldPW, passField{"typed"}, hostField, ipField, maskField, gwField, dnsField;
    // -1 means the module never set the value; each setter overwrites it with the latest index or
    // phase.
    int dhcpButton{-1}, upgradeRadio{-1}, phase{-1}, installDone{-1};
    bool ipGroupEnabled{false}, browserEnabled{false}, timer1On{false}, upgTimerOn{false};
    int timer1Period{0};
    std::string installText;
    std::uint32_t installColor{0};
    bool installVisible{false};
    std::string progressText;
    int progressValue{-1};
    // Returned by every ConfirmDialog call; set it false to take the "no" path of a dialog.
    bool confirmAnswer{true};
    int beeps{0}, resumes{0};
    // What a field's change handler does when code fills it (sets the marks, as the wizard's do).
    bool changeHandlersMark{true};
    // One entry per recorded call, with its arguments inlined, for example "SetDiskCell(0,2,OK)"
    // or "MoveToPhase(7)".
    std::vector<std::string> calls;

    bool Called(const std::string &line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }
    // Position of the first call equal to line, or -1.
    int IndexOf(const std::string &line) const
    {
        auto it = std::find(calls.begin(), calls.end(), line);
        return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    }
    // Joins the calls with "; " so a failing expectation can print the whole sequence, e.g. "Beep;
    // AddDeviceRow; ".
    std::string Calls() const
    {
        std::ostringstream out;
        for (const auto &c : calls)
            out << c << "; ";
        return out.str();
    }

    // ---- WizardServices ----
    std::string WizardIP() override { return wizardIP; }
    bool IsOwnAddress(const std::string &dotted) override
    {
        // Either the base class's answer or the test's extra list makes an address this
        // computer's.
        return WizardServices::IsOwnAddress(dotted) ||
               std::find(otherOwnAddresses.begin(), otherOwnAddresses.end(), dotted) != otherOwnAddresses.end();
    }
    int DeviceRowCount() override { return static_cast<int>(deviceRows.size()); }
    void AddDeviceRow(const std::array<std::string, 12> &cells) override
    {
        deviceRows.push_back(cells);
        calls.push_back("AddDeviceRow");
    }
    std::string DeviceCell(int row, int column) override
    {
        // A row or column outside the list yields an empty string, the same as the list having no
        // such cell.
        if (row < 0 || row >= static_cast<int>(deviceRows.size()) || column < 0 || column >= 12)
            return {};
        return deviceRows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    }
    void ClearDiskList() override
    {
        diskRows.clear();
        calls.push_back("ClearDiskList");
    }
    void AddDiskRow(const std::string &number) override
    {
        // A new disk row starts with only its number; the other four cells stay empty until
        // SetDiskCell writes them.
        diskRows.push_back({number, "", "", "", ""});
        calls.push_back("AddDiskRow(" + number + ")");
    }
    int DiskRowCount() override { return static_cast<int>(diskRows.size()); }
    void SetDiskCell(int row, int column, const std::string &text) override
    {
        // The call is recorded before the range check, so an out-of-range write still shows in
        // calls while changing no row.
        calls.push_back("SetDiskCell(" + std::to_string(row) + "," + std::to_string(column) + "," + text + ")");
        if (row >= 0 && row < static_cast<int>(diskRows.size()) && column >= 0 && column < 5)
            diskRows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
    }
    void SetOldPW(const std::string &text) override
    {
        oldPW = text;
        calls.push_back("SetOldPW");
    }
    void SetPassField(const std::string &text) override
    {
        passField = text;
        calls.push_back("SetPassField(" + text + ")");
    }
    void ClearPasswordFields() override
    {
        passField.clear();
        calls.push_back("ClearPasswordFields");
    }
    void ClearPhaseUnderlines() override { calls.push_back("ClearPhaseUnderlines"); }
    void SetHostField(const std::string &t) override { fill(hostField, t, "SetHostField"); }
    void SetIPField(const std::string &t) override { fill(ipField, t, "SetIPField"); }
    void SetMaskField(const std::string &t) override { fill(maskField, t, "SetMaskField"); }
    void SetGWField(const std::string &t) override { fill(gwField, t, "SetGWField"); }
    void SetDNSField(const std::string &t) override { fill(dnsField, t, "SetDNSField"); }
    void SelectDHCPButton(int index) override
    {
        dhcpButton = index;
        calls.push_back("SelectDHCPButton(" + std::to_string(index) + ")");
        // Mirrors the wizard's change handler: with changeHandlersMark false, ip_changed stays as
        // the module left it.
        if (changeHandlersMark)
            PacketProcess::current_target.ip_changed = true;
    }
    void SetIPGroupEnabled(bool enabled) override
    {
        ipGroupEnabled = enabled;
        calls.push_back(std::string("SetIPGroupEnabled(") + (enabled ? "1" : "0") + ")");
    }
    void SelectUpgradeRadio(int index) override
    {
        upgradeRadio = index;
        calls.push_back("SelectUpgradeRadio(" + std::to_string(index) + ")");
    }
    void SetUpgradeRadioEnabled(int index, bool enabled) override
    {
        // Only recorded; no state is kept for the enabled radios.
        calls.push_back("SetUpgradeRadioEnabled(" + std::to_string(index) + "," + (enabled ? "1" : "0") + ")");
    }
    void SetBrowserButtonEnabled(bool enabled) override
    {
        browserEnabled = enabled;
        calls.push_back(std::string("SetBrowserButtonEnabled(") + (enabled ? "1" : "0") + ")");
    }
    void MoveToPhase(int p) override
    {
        phase = p;
        calls.push_back("MoveToPhase(" + std::to_string(p) + ")");
    }
    void ControlButtons(int r, int n, int e) override
    {
        // The three arguments are recorded as given, in order r, n, e.
        calls.push_back("ControlButtons(" + std::to_string(r) + "," + std::to_string(n) + "," + std::to_string(e) +
                        ")");
    }
    void SetTimer1Off() override
    {
        timer1On = false;
        calls.push_back("SetTimer1Off");
    }
    void ArmTimer1(int periodMs) override
    {
        timer1On = true;
        timer1Period = periodMs;
        calls.push_back("ArmTimer1(" + std::to_string(periodMs) + ")");
    }
    void SendRequest(const std::string &data) override
    {
        sent.push_back(data);
        calls.push_back("SendRequest");
    }
    void ShowUpgradeProgress(const std::string &text, int value) override
    {
        progressText = text;
        progressValue = value;
        calls.push_back("ShowUpgradeProgress(" + text + "," + std::to_string(value) + ")");
    }
    void StartUpgTimer() override
    {
        upgTimerOn = true;
        calls.push_back("StartUpgTimer");
    }
    void StopUpgTimer() override
    {
        upgTimerOn = false;
        calls.push_back("StopUpgTimer");
    }
    void SetInstallDone(int value) override
    {
        installDone = value;
        calls.push_back("SetInstallDone(" + std::to_string(value) + ")");
    }
    void ResumeExecThread() override
    {
        ++resumes;
        calls.push_back("ResumeExecThread");
    }
    void AddLogRow(const std::string &text) override
    {
        logRows.push_back(text);
        calls.push_back("AddLogRow(" + text + ")");
    }
    void SetInstallRow(const std::string &text, std::uint32_t color, bool visible) override
    {
        installText = text;
        installColor = color;
        installVisible = visible;
        calls.push_back("SetInstallRow(" + text + ")");
    }
    void ShowMessage(const std::string &text) override
    {
        messages.push_back(text);
        calls.push_back("ShowMessage(" + text + ")");
    }
    void Beep() override
    {
        ++beeps;
        calls.push_back("Beep");
    }
    bool ConfirmDialog(const std::string &message, const std::string &, const std::string &) override
    {
        // Only the message enters the record; the other two texts are ignored.
        calls.push_back("ConfirmDialog(" + message + ")");
        return confirmAnswer;
    }

  private:
    // Shared by the five network text-field setters: stores the text, records "Name(text)" and,
    // like SelectDHCPButton, marks ip_changed while changeHandlersMark is true.
    void fill(std::string &field, const std::string &text, const char *name)
    {
        field = text;
        calls.push_back(std::string(name) + "(" + text + ")");
        if (changeHandlersMark)
            PacketProcess::current_target.ip_changed = true;
    }
};

} // namespace prototest
