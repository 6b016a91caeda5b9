// The four reply handlers. Each gets the payload as received followed by the 2-byte trailer.
#include "PacketProcess.h"
#include "Wire.h"

#include "fw/text.h"

#include <array>
#include <cstdio>
#include <vector>

namespace PacketProcess {
namespace {

std::string text_of(const std::uint8_t *value, std::uint32_t len)
{
    return std::string(reinterpret_cast<const char *>(value), len);
}

std::int32_t get_i32(const std::uint8_t *v)
{
    return static_cast<std::int32_t>(wire::get32(v));
}

// Trailer check and unscrambling, shared by the handlers of the scrambled exchanges. False when
// the reply is to be ignored as a whole. The payload is taken whole, whatever its length: a
// device with five disks answers its login with more than 512 bytes.
bool unscramble_checked(const fw::MemoryBlock &attrs, std::string &plain)
{
    std::string payload;
    if (!wire::split_checked(attrs.ToString(), payload))
        return false;
    plain = pkt_decode(payload);
    return true;
}

void walk_plain(const std::string &plain,
                const std::function<void(std::uint16_t, std::uint32_t, const std::uint8_t *)> &act)
{
    wire::walk(reinterpret_cast<const std::uint8_t *>(plain.data()), plain.size(), act);
}

std::string auth_row(bool loginOk, unsigned result)
{
    return std::string(loginOk ? "[Auth OK][" : "[Auth Fail][") + std::to_string(result) + "]";
}

// The initialise exchange has ended without a format: refused, an unknown init status, the erase
// not confirmed, or the format failed. Nothing more is awaited (a time-out would only follow the
// box), the message is shown, and the choice page comes back with every way out open: Next tries
// again, Back leads to the login and from there to the device list, and "Configure system" can be
// chosen.
void back_to_the_choice(WizardServices &ui, const std::string &message)
{
    ui.StopUpgTimer();
    ui.SetTimer1Off();
    waitfor = kNothingAwaited;
    current_target.step_done = false;
    if (!message.empty())
        ui.ShowMessage(message);
    ui.SetUpgradeRadioEnabled(1, true);
    ui.MoveToPhase(Page::Choice);
    ui.ControlButtons(1, 1, 1);
}

// The device waits in its initialisation mode: its disks are formatted once the user has
// confirmed that all data on them will be erased. From now on Next on the choice page asks this
// again and formats, as for a device that reported itself not initialised at the login: a further
// reboot request would only be answered "already waiting".
void ask_and_format(WizardServices &ui)
{
    current_target.needs_init = true;
    ui.Beep();
    ui.Beep();
    const bool confirmed = ui.ConfirmDialog("This operation will erase all data on your HDD in NAS.",
                                            "Are you sure to proceed?", "Confirm");
    if (!confirmed) {
        back_to_the_choice(ui, {});
        return;
    }
    ui.ShowUpgradeProgress("Formatting... :", 0);
    ui.StartUpgTimer();
    const std::string format = upgrade_request(1);
    waitfor = kUpgradeReply;
    ui.ArmTimer1(600000);
    ui.SendRequest(format);
    current_target.step_done = false;
}

} // namespace

void m_process_discover(const fw::MemoryBlock &attrs)
{
    const std::string block = attrs.ToString();
    const std::size_t n = block.size() >= 2 ? block.size() - 2 : 0;
    std::array<std::string, 12> cells{};

    wire::walk(
        reinterpret_cast<const std::uint8_t *>(block.data()), n,
        [&](std::uint16_t id, std::uint32_t len, const std::uint8_t *v) {
            switch (id) {
            case 0x0102:
                cells[1] = text_of(v, len);
                break;
            case 0x0201:
                if (len >= 4)
                    cells[2] = wire::dotted(v);
                break;
            case 0x0101:
                if (len >= 6)
                    cells[3] = mac_text(v);
                break;
            case 0x0301:
                if (len >= 4)
                    cells[4] = wire::dotted(v);
                break;
            case 0x0401:
                if (len >= 4)
                    cells[5] = wire::dotted(v);
                break;
            case 0x0501:
                if (len >= 4)
                    cells[6] = wire::dotted(v);
                break;
            case 0x0601:
                cells[7] = fw::ReplaceLineEndings(text_of(v, len), ",");
                break;
            case 0x0801: {
                const std::string port = text_of(v, len);
                if (fw::Lowercase(port) == "eth0")
                    cells[8] = "LAN1";
                else if (fw::Lowercase(port) == "eth1")
                    cells[8] = "LAN2";
                else
                    cells[8] = port;
                break;
            }
            case 0x0002:
                cells[9] = text_of(v, len);
                break;
            case 0x0202:
                cells[10] = text_of(v, len);
                break;
            case 0x0001:
                if (len >= 1)
                    cells[11] = v[0] == 1 ? "DHCP" : v[0] == 0 ? "FixedIP" : std::string(1, static_cast<char>(v[0]));
                break;
            default:
                break;
            }
        });

    // One device, one row: a computer with two ways into the device's network (Wi-Fi and a cable
    // to the same LAN) hears each device once by each, and a device may answer twice. An answer
    // from a MAC already listed in this scan adds nothing, so the row, and the way requests to the
    // device go out by, are those of its first answer. Rescan empties the list. A reply without a
    // MAC names no device and always gets a row of its own.
    if (!cells[3].empty()) {
        for (int row = 0; row < Services().DeviceRowCount(); ++row)
            if (Services().DeviceCell(row, 3) == cells[3])
                return;
    }

    cells[0] = std::to_string(Services().DeviceRowCount() + 1);
    Services().AddDeviceRow(cells);
}

void m_process_info_resp(const fw::MemoryBlock &attrs)
{
    std::string plain;
    if (!unscramble_checked(attrs, plain))
        return;
    if (unanswered == kInfoReply)
        unanswered = 0; // this is the answer: further copies are dropped
    WizardServices &ui = Services();
    type_target &t = current_target;

    t.RAID_type = "";
    t.RAID_status = "";
    t.ftp_enabled = 0;
    t.service7_enabled = 0;
    t.http_port = 80;
    t.https_port = 443;
    t.https_only = false;
    t.needs_init = false;
    ui.ClearDiskList();
    for (int slot = 0; slot <= 7; ++slot) {
        t.hdds.at(slot) = P_type_hdd{};
        ui.GiveWay();
    }

    bool loginOk{false};
    int disk{0};
    // A disk is listed once, however often its number comes: the list holds at most the bays.
    std::array<bool, 9> listed{};
    const auto inRange = [&] { return disk >= 1 && disk <= static_cast<int>(t.bay_count) && disk <= 8; };
    const auto setCell = [&](int column, const std::string &text) {
        // Disk numbers may skip: a row that does not exist is not written.
        if (disk - 1 < ui.DiskRowCount())
            ui.SetDiskCell(disk - 1, column, text);
    };

    walk_plain(plain, [&](std::uint16_t id, std::uint32_t len, const std::uint8_t *v) {
        switch (id) {
        case 0x0203:
            if (len < 1)
                break;
            if (static_cast<std::int8_t>(v[0]) == 1) {
                t.str_ID = current_ID;
                t.str_PW = current_PW;
                ui.SetOldPW(current_PW);
                loginOk = true;
            } else {
                ui.SetTimer1Off();
            }
            break;
        case 0x0004:
            if (len < 1)
                break;
            disk = static_cast<std::int8_t>(v[0]);
            if (inRange() && !listed.at(static_cast<std::size_t>(disk))) {
                listed.at(static_cast<std::size_t>(disk)) = true;
                ui.AddDiskRow(std::to_string(disk));
            }
            break;
        case 0x0104:
            if (len < 4 || !inRange())
                break;
            t.hdds.at(disk).hdd_size = get_i32(v);
            setCell(1, t.hdds.at(disk).hdd_size > 0 ? capacity_text(t.hdds.at(disk).hdd_size) : "-");
            break;
        case 0x0204:
            if (!inRange())
                break;
            t.hdds.at(disk).hdd_type = text_of(v, len);
            setCell(2, t.hdds.at(disk).hdd_size > 0 ? t.hdds.at(disk).hdd_type.str() : "N/A");
            break;
        case 0x0304:
            if (!inRange())
                break;
            t.hdds.at(disk).hdd_version = text_of(v, len);
            setCell(3, t.hdds.at(disk).hdd_version);
            break;
        case 0x0404:
            if (!inRange())
                break;
            t.hdds.at(disk).hdd_status = text_of(v, len);
            setCell(4, t.hdds.at(disk).hdd_status);
            break;
        case 0x0005:
            t.RAID_type = text_of(v, len);
            break;
        case 0x0105:
            if (len < 4)
                break;
            t.raid_size = t.RAID_type.str().compare(0, 1, "N") == 0 ? 0 : get_i32(v);
            t.raid_aux = 0;
            break;
        case 0x0205:
            t.RAID_status = text_of(v, len);
            break;
        case 0x0006:
            t.ftp_enabled = wire::val_u32(text_of(v, len));
            break;
        case 0x0007:
            t.service7_enabled = wire::val_u32(text_of(v, len));
            break;
        case 0x0D01:
            t.http_port = static_cast<std::int32_t>(wire::val_u32(text_of(v, len)));
            break;
        case 0x0F01:
            t.https_port = static_cast<std::int32_t>(wire::val_u32(text_of(v, len)));
            break;
        case 0x0E01:
            if (len < 1)
                break;
            t.https_only = static_cast<std::int8_t>(v[0]) != 1;
            break;
        case 0x010B:
            if (len < 1)
                break;
            if (v[0] == '1') {
                t.needs_init = false;
                ui.SelectUpgradeRadio(1);
            } else {
                t.needs_init = true;
                ui.SelectUpgradeRadio(0);
            }
            break;
        default:
            break;
        }
    });

    if (loginOk) {
        const int row = t.list_index;
        ui.SetHostField(ui.DeviceCell(row, 1));
        if (ui.DeviceCell(row, 11) == "DHCP") {
            ui.SelectDHCPButton(1);
            ui.SetIPGroupEnabled(false);
        } else {
            ui.SelectDHCPButton(0);
            ui.SetIPGroupEnabled(true);
        }
        // The fields show the device's own values as its row lists them.
        const NetworkAddresses own = listed_addresses(row);
        ui.SetIPField(own.ip);
        ui.SetMaskField(own.mask);
        ui.SetGWField(own.gw);
        ui.SetDNSField(own.dns);
        // Filling the fields ran their change handlers; nothing has been edited yet.
        t.raid_change_to = "-";
        t.str_PW_change_to = "";
        t.ip_changed = false;
        t.server_changed = false;
        t.raid_changed = false;
        t.security_changed = false;
        ui.ClearPhaseUnderlines();
        ui.MoveToPhase(t.bay_count == 1 ? Page::Choice : Page::Network);
        ui.ControlButtons(0, 1, 1);
    } else {
        ui.ShowMessage("Authentication failed");
        ui.SetPassField("");
        ui.ControlButtons(1, 1, 1);
    }
    ui.SetTimer1Off();
    t.step_done = false;
}

namespace {

// True when a plain payload reads as a configuration answer: every attribute fits in it (fewer
// than the 6 bytes of an attribute head may be left at its end), and it holds one that the
// handler acts on, as wide as it reads it. Under another section's key the bytes come out
// rotated, and the attribute heads no longer fit together.
bool reads_as_conf_answer(const std::string &plain)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(plain.data());
    std::size_t offset{0};
    std::size_t rest{plain.size()};
    bool known{false};
    while (rest >= 6) {
        const std::uint16_t id = wire::get16(p + offset);
        const std::uint32_t len = wire::get32(p + offset + 2);
        if (static_cast<std::uint64_t>(len) > rest - 6)
            return false;
        known = known || ((id == 0x0100 || id == 0x0203) && len >= 1) || (id == 0x0201 && len >= 4);
        offset += static_cast<std::size_t>(len) + 6;
        rest -= static_cast<std::size_t>(len) + 6;
    }
    return known;
}

// The section of this run that a configuration answer (its payload as sent) is for: the one
// whose key reads it, when exactly one does; when none or several do, the only section still
// awaited. Null for a copy of an answer already read, and for an answer that no key tells apart
// between sections still awaited: those are marked doubted.
ConfSection *section_answered(const std::string &payload)
{
    std::vector<ConfSection *> reading;
    std::vector<ConfSection *> awaited;
    for (ConfSection &s : conf_sections) {
        if (!s.answered)
            awaited.push_back(&s);
        if (conf_sections.size() > 1 && reads_as_conf_answer(wire::unscramble_with(payload, s.key)))
            reading.push_back(&s);
    }
    if (reading.size() == 1)
        return reading.front()->answered ? nullptr : reading.front();
    if (awaited.size() == 1)
        return awaited.front();
    for (ConfSection *s : awaited)
        s->doubted = true;
    return nullptr;
}

} // namespace

void m_process_conf_resp(const fw::MemoryBlock &attrs)
{
    std::string payload;
    if (!wire::split_checked(attrs.ToString(), payload))
        return;
    ConfSection *section = nullptr;
    if (!conf_sections.empty()) {
        section = section_answered(payload);
        if (section == nullptr)
            return;
    }
    const std::string plain = section != nullptr ? wire::unscramble_with(payload, section->key) : pkt_decode(payload);
    WizardServices &ui = Services();

    unsigned result{0};
    bool loginOk{false};
    std::string address;
    std::string confirmed; // the address, where it names one (0.0.0.0 names none)
    walk_plain(plain, [&](std::uint16_t id, std::uint32_t len, const std::uint8_t *v) {
        switch (id) {
        case 0x0100:
            if (len >= 1)
                result = v[0];
            break;
        case 0x0203:
            if (len >= 1)
                loginOk = static_cast<std::int8_t>(v[0]) == 1;
            break;
        case 0x0201:
            if (len >= 4) {
                address = wire::dotted(v);
                confirmed = wire::named_address(v);
            }
            break;
        default:
            break;
        }
    });

    ui.AddLogRow(auth_row(loginOk, result));
    const bool applied = loginOk && result == 1;
    if (applied) {
        current_target.step_done = true;
        ui.SetBrowserButtonEnabled(true);
        current_target.set_IP = address;
    } else {
        current_target.step_done = false;
        ui.SetBrowserButtonEnabled(false);
    }
    if (section != nullptr) {
        // This is the section's answer: further copies are dropped.
        section->answered = true;
        section->applied = applied;
        section->address = applied ? confirmed : std::string{};
    }
    ui.ResumeExecThread();
}

void m_process_upgrade_resp(const fw::MemoryBlock &attrs)
{
    std::string plain;
    if (!unscramble_checked(attrs, plain))
        return;
    WizardServices &ui = Services();
    type_target &t = current_target;

    unsigned result{0};
    bool loginOk{false};
    int initStatus{0};
    int formatStatus{0};
    int installStatus{0};
    // Which statuses the reply reports: that of the phase last asked for (0 reboot, 1 format,
    // 2 install), or another's.
    bool reportsAskedPhase{false};
    bool reportsOtherPhase{false};
    walk_plain(plain, [&](std::uint16_t id, std::uint32_t len, const std::uint8_t *v) {
        if (len < 1)
            return;
        const auto report = [&](int phase) { (phase == upg_phase ? reportsAskedPhase : reportsOtherPhase) = true; };
        switch (id) {
        case 0x0100:
            result = v[0];
            break;
        case 0x0203:
            loginOk = static_cast<std::int8_t>(v[0]) == 1;
            break;
        case 0x020B:
            initStatus = static_cast<std::int8_t>(v[0]);
            report(0);
            break;
        case 0x030B:
            formatStatus = static_cast<std::int8_t>(v[0]);
            report(1);
            break;
        case 0x050B:
            installStatus = static_cast<std::int8_t>(v[0]);
            report(2);
            break;
        default:
            break;
        }
    });

    // A reply counts only for the request it answers. One that reports another phase's status
    // and not the one asked for answers another request: a late or repeated reboot report is
    // never a format report. An accepted reply without any status reads as status 0 where that
    // is the device's progress report (rebooting, install started), which devices may send
    // bare; it is never taken for "format done". A refusal answers the request it refuses. The
    // acknowledgement (phase 3) asks for nothing.
    if (upg_phase < 0 || upg_phase > 2)
        return;
    if (!reportsAskedPhase && (reportsOtherPhase || (result == 1 && upg_phase == 1)))
        return;

    // The install's answer is final once it is done, failed or refused: a late or repeated
    // report after it (the device's "started" again) changes nothing.
    if (upg_phase == 2 && install_answer.answered && (install_answer.result != 1 || install_answer.status != 0))
        return;
    ui.AddLogRow(auth_row(loginOk, result));
    if (upg_phase == 2)
        install_answer = InstallAnswer{true, result, installStatus};
    if (result != 1) {
        // A refused reboot or format request ends that exchange: no report follows it.
        if (upg_phase == 0 || upg_phase == 1) {
            back_to_the_choice(ui, "Authentication failed");
            return;
        }
        ui.ShowMessage("Authentication failed");
        t.step_done = false;
        return;
    }
    t.step_done = true;
    ui.SetTimer1Off();

    switch (upg_phase) {
    case 0:
        if (initStatus == 0) {
            // The device is rebooting; it reports by itself once it is back.
            ui.ShowUpgradeProgress("NAS rebooting... :", 0);
            ui.StartUpgTimer();
            waitfor = kUpgradeReply;
            ui.ArmTimer1(120000);
            t.step_done = false;
        } else if (initStatus == 1) {
            ui.ShowUpgradeProgress("NAS reboot OK", 100);
            ui.StopUpgTimer();
            ui.SendRequest(upgrade_request(3));
            ui.SetTimer1Off();
            ask_and_format(ui);
        } else if (initStatus == 2) {
            // The device already waits in its initialisation mode (an earlier run rebooted it and
            // ended before its disks were formatted): it needs no reboot and no acknowledgement of
            // one, only the format.
            ui.StopUpgTimer();
            ask_and_format(ui);
        } else {
            back_to_the_choice(ui, "Init status response error, value=" +
                                       fw::Hex(static_cast<std::uint32_t>(static_cast<std::int32_t>(initStatus))));
        }
        break;
    case 1:
        if (formatStatus == 0) {
            // The format run has its answer: a copy of the report (the device sent it twice, or
            // it came again while the box below is open) answers nothing more. A new format run
            // awaits its own report again.
            waitfor = kNothingAwaited;
            ui.ShowUpgradeProgress("HDD format OK", 100);
            ui.StopUpgTimer();
            ui.SetTimer1Off();
            ui.ControlButtons(0, 1, 1);
            ui.ShowMessage("Please make sure the IP address of NAS will be reachable from your MAC");
            ui.MoveToPhase(Page::Network);
            t.step_done = false;
        } else {
            // The device stays in its initialisation mode with its disks not formatted: the user
            // is told, and can format again or leave.
            ui.ShowUpgradeProgress("HDD format failed", 0);
            back_to_the_choice(ui, "HDD format failed (status " + std::to_string(formatStatus) +
                                       "). Press Next to format again, or Back to log in again or choose another "
                                       "device.");
        }
        break;
    case 2:
        if (installStatus == 1) {
            ui.SetInstallDone(0);
        } else if (installStatus == 0) {
            ui.SetInstallRow("Starting...", kColorOK, true);
        } else {
            ui.SetInstallRow("Failed", kColorFailed, true);
            t.step_done = false;
        }
        break;
    default:
        break;
    }
}

std::string mac_text(const std::uint8_t *v)
{
    std::string out;
    for (int i = 0; i < 6; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", v[i]);
        if (i > 0)
            out += '-';
        out += hex;
    }
    return out;
}

} // namespace PacketProcess
