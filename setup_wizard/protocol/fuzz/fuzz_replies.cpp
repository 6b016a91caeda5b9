// Fuzzes reply validation, dispatch and the four reply handlers with hostile datagrams.
//
// Input: byte 0 selects the exchange (bits 0-1: discovery, information, configuration,
// initialise/upgrade), the last upgrade phase (bits 2-3), the answer to the erase dialog
// (bit 4) and the bay count (bits 5-7); bytes 1-8 are the key; the rest is a reply payload.
// Each input is sent twice: as a raw datagram (so header checks see arbitrary bytes) and with a
// correct header and trailer around the payload (so the handlers' walks see arbitrary payloads).
#include "PacketProcess.h"
#include "fw/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace PacketProcess;

namespace {

[[noreturn]] void Broken()
{
    __builtin_trap();
}

// A window that checks what the handlers ask of it.
class FuzzWindow final : public WizardServices
{
  public:
    bool confirm{false};
    int deviceRows{0};
    int diskRows{0};
    std::string WizardIP() override { return "10.1.2.3"; }
    int DeviceRowCount() override { return deviceRows; }
    void AddDeviceRow(const std::array<std::string, 12> &cells) override
    {
        if (cells[0] != std::to_string(deviceRows + 1))
            Broken();
        ++deviceRows;
    }
    std::string DeviceCell(int row, int column) override
    {
        if (row != 0 || column < 0 || column > 11)
            return {};
        static const char *cells[12] = {"1",        "nas",           "10.1.2.50", "02-00-00-00-00-01",
                                        "10.1.2.1", "255.255.255.0", "",          "1.1.1.1,",
                                        "LAN1",     "QD-27",         "1.0",       "DHCP"};
        return cells[column];
    }
    void ClearDiskList() override { diskRows = 0; }
    void AddDiskRow(const std::string &number) override
    {
        const int n = std::atoi(number.c_str());
        if (n < 1 || n > current_target.bay_count)
            Broken();
        ++diskRows;
    }
    int DiskRowCount() override { return diskRows; }
    void SetDiskCell(int row, int column, const std::string &) override
    {
        if (row < 0 || row >= diskRows || column < 1 || column > 4)
            Broken();
    }
    void SelectDHCPButton(int index) override
    {
        if (index != 0 && index != 1)
            Broken();
    }
    void SelectUpgradeRadio(int index) override
    {
        if (index != 0 && index != 1)
            Broken();
    }
    void MoveToPhase(int phase) override
    {
        if (phase != 2 && phase != 7)
            Broken();
    }
    void SendRequest(const std::string &data) override
    {
        if (data.size() < 22)
            Broken();
    }
    void AddLogRow(const std::string &text) override
    {
        // The password of the login must never reach the log.
        if (text.find("fuzz-secret") != std::string::npos)
            Broken();
    }
    bool ConfirmDialog(const std::string &, const std::string &, const std::string &) override { return confirm; }
};

FuzzWindow window;

std::string Framed(std::uint16_t code, const std::string &payload)
{
    std::string d;
    d += static_cast<char>(code & 0xFF);
    d += static_cast<char>(code >> 8);
    d += std::string{"\x0A\x01\x02\x03", 4};
    d += std::string(10, '\0');
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i)
        d += static_cast<char>((n >> (8 * i)) & 0xFF);
    d += payload;
    d += fw::MD5(payload).substr(14, 2);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 9)
        return 0;
    static const std::uint16_t codes[4] = {kDiscoverReply, kInfoReply, kConfReply, kUpgradeReply};
    const std::uint8_t mode = data[0];
    const std::uint16_t code = codes[mode & 3];

    reset_to_program_start();
    LittleEndian = true;
    SetWizardServices(&window);
    window.confirm = (mode & 0x10) != 0;
    window.deviceRows = 1;
    window.diskRows = 0;
    current_target.str_IP = "10.1.2.50";
    current_target.list_index = 0;
    std::string key(reinterpret_cast<const char *>(data + 1), 8);
    for (auto &k : key)
        k = static_cast<char>(k & 7);
    current_target.set_byte_key(key);
    current_target.str_ID = "admin";
    current_target.str_PW = "fuzz-secret";
    current_ID = "admin";
    current_PW = "fuzz-secret";
    upg_phase = (mode >> 2) & 3;
    current_target.bay_count = static_cast<std::uint8_t>(mode >> 5);
    waitfor = code;

    const std::string body(reinterpret_cast<const char *>(data + 9), size - 9);
    // Each datagram as the answer to a request of its own: a login or configuration request
    // takes only one.
    const auto dispatch = [code](const std::string &datagram) {
        unanswered = code;
        if (code == kConfReply) {
            // Two sections awaiting their answers: the answer is told apart by their keys.
            begin_conf_run();
            conf_request("RAID");
            conf_request("SECURITY");
        }
        ProcessPKT(fw::Datagram{"10.1.2.50", 11000, datagram});
    };

    // Raw: the body is the whole datagram.
    if (valid_response(body, static_cast<long long>(body.size())))
        dispatch(body);
    dispatch(body); // must hold even without validation

    // Framed: a correct header and trailer around the body.
    const std::string framed = Framed(code, body);
    if (!valid_response(framed, static_cast<long long>(framed.size())))
        Broken();
    waitfor = code;
    dispatch(framed);
    dispatch(framed + body); // bytes after the trailer

    // Configuration requests built from whatever the replies left in the record.
    for (const char *section : {"IP", "SERVER", "RAID", "SECURITY"}) {
        const bool sendable = std::string{section} != "IP" || ip_section_sendable();
        const std::string req = conf_request(section);
        if (sendable ? req.size() < 22 : !req.empty())
            Broken();
    }
    SetWizardServices(nullptr);
    return 0;
}
