#include "PacketProcess.h"

#include "Wire.h"
#include "fw/text.h"

#include <algorithm>
#include <new>
#include <optional>

namespace PacketProcess {
namespace {

// The four numbers of a dotted IPv4 text, or nothing when the text is not exactly four decimal
// numbers from 0 to 255 (one to three digits each, nothing else around them).
std::optional<std::array<std::uint8_t, 4>> ip_octets(const std::string &text)
{
    std::array<std::uint8_t, 4> out{};
    std::size_t i{0};
    for (std::size_t part = 0; part < out.size(); ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        unsigned value{0};
        std::size_t digits{0};
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (i != text.size())
        return std::nullopt;
    return out;
}

// The address as one number, first octet highest.
std::optional<std::uint32_t> ip_value(const std::string &text)
{
    const auto octets = ip_octets(text);
    if (!octets)
        return std::nullopt;
    return (std::uint32_t{(*octets)[0]} << 24) | (std::uint32_t{(*octets)[1]} << 16) |
           (std::uint32_t{(*octets)[2]} << 8) | std::uint32_t{(*octets)[3]};
}

// A netmask as one number: an address whose ones come from the left, then only zeros (the
// inverted mask plus one is a power of two).
std::optional<std::uint32_t> mask_value(const std::string &text)
{
    const auto value = ip_value(text);
    if (!value)
        return std::nullopt;
    const std::uint32_t hostPart = ~*value;
    if ((hostPart & (hostPart + 1)) != 0)
        return std::nullopt;
    return value;
}

// Neither the subnet's own (network) address nor its broadcast address.
bool is_host_of_subnet(std::uint32_t address, std::uint32_t mask)
{
    const std::uint32_t host = address & ~mask;
    return host != 0 && host != ~mask;
}

// Leading hexadecimal digits of a text (after blanks), 0 when there are none.
std::uint8_t low8_of_hex(const std::string &text)
{
    std::size_t i{0};
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    unsigned value{0};
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit{-1};
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = ((value << 4) | static_cast<unsigned>(digit)) & 0xFFFFu;
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::string scramble(const std::string &s, const wire::Key &key, bool encode)
{
    std::string out(s.size(), '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        const int n = key[i % 8];
        out[i] = static_cast<char>(encode ? rotate_r(b, n) : rotate_l(b, n));
    }
    return out;
}

// One asterisk per character (not per byte) of a UTF-8 text.
std::string masked(const std::string &secret)
{
    std::string stars;
    for (char c : secret)
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80)
            stars += '*';
    return stars;
}

} // namespace

void type_target::set_byte_mac(const std::string &raw)
{
    byte_mac.fill(0);
    for (std::size_t i = 0; i < byte_mac.size() && i < raw.size(); ++i)
        byte_mac[i] = static_cast<std::uint8_t>(raw[i]);
}

void type_target::set_byte_key(const std::string &raw)
{
    byte_key.fill(0);
    for (std::size_t i = 0; i < byte_key.size() && i < raw.size(); ++i)
        byte_key[i] = static_cast<std::uint8_t>(raw[i]);
}

const std::array<ModelEntry, 16> model_table{{
    {"QD-27", 4},
    {"LUMA-8X", 5},
    {"ARDEN-S4", 4},
    {"VEXO-31", 4},
    {"ORBIQA", 4},
    {"TANDRELL", 4},
    {"KESTRA2", 2},
    {"PYRN-71", 2},
    {"KUBIT", 2},
    {"HOLM-93", 5},
    {"ZEBU-48", 5},
    {"CARRO-7", 5},
    {"WISP-3", 5},
    {"FENN-2", 5},
    {"GLIM-1", 1},
    {"RACKO-88", 5},
}};

std::uint8_t bay_count_for_model(const std::string &listedModel)
{
    const std::string upper = fw::Uppercase(listedModel);
    for (const auto &entry : model_table)
        if (upper == entry.id)
            return entry.bays;
    // Unknown models are treated like the five-bay ones.
    return 5;
}

std::uint8_t rotate_r(std::uint8_t b, int n)
{
    n &= 7;
    if (n == 0)
        return b;
    return static_cast<std::uint8_t>((b >> n) | (b << (8 - n)));
}

std::uint8_t rotate_l(std::uint8_t b, int n)
{
    n &= 7;
    if (n == 0)
        return b;
    return static_cast<std::uint8_t>((b << n) | (b >> (8 - n)));
}

std::string pkt_encode(const std::string &s)
{
    return scramble(s, current_target.byte_key, true);
}

std::string pkt_decode(const std::string &s)
{
    return scramble(s, current_target.byte_key, false);
}

namespace wire {
std::string scramble_with(const std::string &s, const Key &key)
{
    return scramble(s, key, true);
}

std::string unscramble_with(const std::string &s, const Key &key)
{
    return scramble(s, key, false);
}
} // namespace wire

std::string gen_key()
{
    fw::Random rng;
    std::string key(8, '\0');
    for (auto &b : key)
        b = static_cast<char>(rng.InRange(0, 7));
    return key;
}

std::string str_to_mac(const std::string &s)
{
    const std::vector<std::string> parts = fw::Split(s, "-");
    std::string out(6, '\0');
    for (std::size_t i = 0; i < 6 && i < parts.size(); ++i)
        out[i] = static_cast<char>(low8_of_hex(parts[i]));
    return out;
}

std::string str_to_ip(const std::string &s)
{
    // A number cut to its low byte, or a letter read as 0, would send the device somewhere the
    // user never typed: a text that is not an address gives no bytes at all.
    const auto octets = ip_octets(fw::Trim(s));
    if (!octets)
        return {};
    return std::string(octets->begin(), octets->end());
}

bool is_ip_text(const std::string &s)
{
    return ip_octets(fw::Trim(s)).has_value();
}

bool is_mask_text(const std::string &s)
{
    return mask_value(fw::Trim(s)).has_value();
}

std::vector<std::string> dns_servers(const std::string &s)
{
    std::vector<std::string> servers;
    for (const std::string &line : fw::Split(fw::ReplaceLineEndings(s, "\n"), "\n")) {
        std::string server = fw::Trim(line);
        if (!server.empty())
            servers.push_back(std::move(server));
    }
    return servers;
}

std::string dns_list(const std::string &s, const std::string &eol)
{
    return fw::Join(dns_servers(s), eol);
}

bool is_dns_text(const std::string &s)
{
    for (const std::string &server : dns_servers(s))
        if (!is_ip_text(server))
            return false;
    return true;
}

bool gateway_is_none(const std::string &s)
{
    const std::string text = fw::Trim(s);
    return text.empty() || text == "0.0.0.0";
}

AddressFault check_addresses(const NetworkAddresses &settings, const NetworkAddresses &device)
{
    const std::string ipText = fw::Trim(settings.ip);
    const std::string maskText = fw::Trim(settings.mask);
    const std::string gwText = fw::Trim(settings.gw);
    const bool ownIP = ipText == fw::Trim(device.ip);
    const bool ownMask = maskText == fw::Trim(device.mask);
    const bool ownGW = gwText == fw::Trim(device.gw) || (gateway_is_none(gwText) && gateway_is_none(device.gw));

    const auto ip = ip_value(ipText);
    if (!ip)
        return AddressFault::IPText;
    const std::uint32_t first = *ip >> 24;
    if (!ownIP && (first == 0 || first == 127 || first >= 224))
        return AddressFault::IPReserved;

    const auto mask = mask_value(maskText);
    if (!mask)
        return AddressFault::MaskText;
    // 0.0.0.0 makes every address local; /31 and /32 leave no host beside the device's own.
    if (!ownMask && (*mask == 0 || (~*mask) < 3))
        return AddressFault::MaskLength;
    if (!(ownIP && ownMask) && !is_host_of_subnet(*ip, *mask))
        return AddressFault::IPNotHost;

    if (!gateway_is_none(gwText)) {
        const auto gw = ip_value(gwText);
        if (!gw)
            return AddressFault::GatewayText;
        if (!(ownIP && ownMask && ownGW)) {
            if (*gw == *ip)
                return AddressFault::GatewayIsDevice;
            if ((*gw & *mask) != (*ip & *mask) || !is_host_of_subnet(*gw, *mask))
                return AddressFault::GatewayOutside;
        }
    }

    const std::vector<std::string> own = dns_servers(device.dns);
    for (const std::string &server : dns_servers(settings.dns))
        if (!is_ip_text(server) && std::find(own.begin(), own.end(), server) == own.end())
            return AddressFault::DNSText;
    // The record holds a fixed number of bytes of the list; more would be cut off unseen.
    if (dns_list(settings.dns, fw::EndOfLine()).size() > decltype(type_target::set_dns)::width())
        return AddressFault::DNSTooLong;
    return AddressFault::None;
}

NetworkAddresses listed_addresses(int row)
{
    WizardServices &ui = Services();
    // The list joins the servers with ","; one a line, as the network page shows them.
    return {ui.DeviceCell(row, 2), ui.DeviceCell(row, 5), ui.DeviceCell(row, 4),
            fw::ReplaceAll(ui.DeviceCell(row, 7), ",", fw::EndOfLine())};
}

bool ip_section_sendable()
{
    const auto &t = current_target;
    if (t.set_IP.str().compare(0, 4, "DHCP") == 0)
        return true;
    return check_addresses({t.set_IP, t.set_mask, t.set_gw, t.set_dns}, listed_addresses(t.list_index)) ==
           AddressFault::None;
}

int init(int len)
{
    mblock_len = len;
    try {
        mblock = fw::MemoryBlock(static_cast<std::size_t>(len > 0 ? len : 0));
    } catch (const std::bad_alloc &) {
        mblock = fw::MemoryBlock{};
    }
    mblock.LittleEndian = LittleEndian;

    current_target.byte_key.fill(0);
    current_target.byte_mac.fill(0);
    current_target.str_ID = "";
    current_target.str_PW = "";
    current_target.str_IP = "";
    current_target.set_dns = "";
    current_target.set_gw = "";
    current_target.set_hostname = "";
    current_target.set_IP = "";
    current_target.reached_IP = "";
    current_target.set_mask = "";
    current_target.str_PW_change_to = "";
    current_target.ip_changed = false;
    current_target.security_changed = false;
    current_target.raid_changed = false;
    current_target.server_changed = false;
    begin_conf_run();

    Services().ClearPhaseUnderlines();
    Services().ClearPasswordFields();
    return static_cast<int>(mblock.Size());
}

void reset_to_program_start()
{
    waitfor = 0;
    LittleEndian = false;
    current_ID.clear();
    current_PW.clear();
    upg_phase = 0;
    mblock_len = 512;
    mblock = fw::MemoryBlock{};
    current_target = type_target{};
    unanswered = 0;
    install_answer = InstallAnswer{};
    begin_conf_run();
}

void begin_conf_run()
{
    conf_sections.clear();
    conf_sections_base = current_target.byte_key;
}

const ConfSection *conf_section(const std::string &name)
{
    for (const ConfSection &s : conf_sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string discovery_request()
{
    // Symmetric or zero fields only: no byte-order conversion is needed.
    std::string probe(22, '\0');
    probe[0] = 0x01;
    probe[1] = 0x01;
    return probe;
}

std::string info_request(const std::string &id, const std::string &password)
{
    current_target.bay_count = bay_count_for_model(Services().DeviceCell(current_target.list_index, 9));

    std::string payload;
    wire::put_attr(payload, 0x0003, id);
    current_ID = id;
    wire::put_attr(payload, 0x0103, password);
    current_PW = password;

    std::string packet = wire::frame_request(0x02, 0x01, payload);
    current_target.step_done = true;
    unanswered = kInfoReply;
    return packet;
}

std::string conf_request(const std::string &section)
{
    // Addresses that do not read as the user typed them are never sent: no request at all.
    if (section == "IP" && !ip_section_sendable()) {
        current_target.step_done = false;
        return {};
    }

    const std::string id = current_target.str_ID;
    const std::string pw = current_target.str_PW;

    std::string payload;
    wire::put_attr(payload, 0x0003, id);
    Services().AddLogRow("ID:" + id);
    wire::put_attr(payload, 0x0103, pw);
    // The password itself never goes into the log.
    Services().AddLogRow("PW:" + masked(pw));

    int selector{0};
    if (section == "IP") {
        selector = 1;
        wire::put_attr_byte(payload, 0x0000, 1);
        wire::put_attr(payload, 0x0102, current_target.set_hostname);
        const bool dhcp = current_target.set_IP.str().compare(0, 4, "DHCP") == 0;
        wire::put_attr_byte(payload, 0x0001, dhcp ? 1 : 0);
        if (!dhcp) {
            wire::put_attr(payload, 0x0201, str_to_ip(current_target.set_IP));
            // No gateway goes out as 0.0.0.0.
            const std::string gw = current_target.set_gw;
            wire::put_attr(payload, 0x0301, gateway_is_none(gw) ? std::string(4, '\0') : str_to_ip(gw));
            wire::put_attr(payload, 0x0401, str_to_ip(current_target.set_mask));
            // Blank lines are no servers.
            wire::put_attr(payload, 0x0601, dns_list(current_target.set_dns, "\r\n"));
        }
    } else if (section == "SERVER") {
        selector = 2;
        wire::put_attr_byte(payload, 0x0000, 2);
        wire::put_attr_byte(payload, 0x0006, static_cast<std::uint8_t>(current_target.ftp_enabled & 0xFF));
    } else if (section == "RAID") {
        selector = 3;
        wire::put_attr_byte(payload, 0x0000, 3);
        std::string mode = current_target.raid_change_to;
        // "-" means no mode was chosen; the device reads that as "N". An unset field is the same.
        if (mode.empty() || mode == "-")
            mode = "N";
        wire::put_attr(payload, 0x0005, mode);
    } else if (section == "SECURITY") {
        selector = 4;
        wire::put_attr_byte(payload, 0x0000, 4);
        wire::put_attr(payload, 0x0203, "admin");
        wire::put_attr(payload, 0x0303, current_target.str_PW_change_to);
    }

    // The section's own key: its selector added to every byte of byte_key. Keys that differ by
    // the same amount in every byte never read one another's answers (a rotation by a different
    // width changes every byte but 00 and FF).
    wire::Key key = current_target.byte_key;
    for (std::uint8_t &b : key)
        b = static_cast<std::uint8_t>((b + selector) & 7);
    std::string packet = wire::frame_request(0x02, 0x03, payload, key);
    current_target.step_done = true;
    if (conf_sections_base != current_target.byte_key)
        begin_conf_run(); // another device chosen since
    const auto asked = std::find_if(conf_sections.begin(), conf_sections.end(),
                                    [&](const ConfSection &s) { return s.name == section; });
    if (asked != conf_sections.end())
        conf_sections.erase(asked);
    conf_sections.push_back(ConfSection{section, key});
    return packet;
}

std::string upgrade_request(int phase)
{
    std::string payload;
    wire::put_attr(payload, 0x0003, current_ID);
    wire::put_attr(payload, 0x0103, current_PW);
    wire::put_attr_byte(payload, 0x000B, static_cast<std::uint8_t>(phase & 0xFF));

    std::string packet = wire::frame_request(0x05, 0x01, payload);
    upg_phase = phase;
    current_target.step_done = true;
    if (phase == 2)
        install_answer = InstallAnswer{}; // an install asked for (again) awaits its own answer
    return packet;
}

bool valid_response(const std::string &data, long long len)
{
    if (len < kHeaderSize + kTrailerSize)
        return false;
    if (static_cast<unsigned long long>(len) > data.size())
        return false; // a length beyond the bytes given would read past the datagram
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.data());
    const std::uint16_t cmd = wire::get16(p);
    if (cmd != waitfor)
        return false;
    const std::uint32_t payloadLen = wire::get32(p + 16);
    if (static_cast<unsigned long long>(payloadLen) > static_cast<unsigned long long>(len - 22))
        return false;
    const std::string payload = data.substr(20, payloadLen);
    return wire::trailer_matches(payload, data.substr(20 + payloadLen, 2));
}

void ProcessPKT(const fw::Datagram &dg)
{
    const std::string &data = dg.Data;
    if (data.size() < 22)
        return;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.data());
    const std::uint32_t payloadLen = wire::get32(p + 16);
    if (static_cast<std::size_t>(payloadLen) > data.size() - 22)
        return;
    const std::uint16_t cmd = wire::get16(p);

    fw::MemoryBlock block = fw::MemoryBlock::FromString(data.substr(20, static_cast<std::size_t>(payloadLen) + 2));
    block.LittleEndian = LittleEndian;

    // The addressee is all that is checked: a device may answer from any of its addresses
    // (two interfaces, or a new lease after the network section switched it to DHCP), and it
    // answers whichever of our addresses the request came from.
    if (!Services().IsOwnAddress(wire::dotted(p + 2)))
        return;
    // A login request has one answer, and so has each configuration section; a copy of it, or a
    // stray reply after it, answers nothing the wizard still asks.
    if (cmd == kInfoReply && cmd != unanswered)
        return;
    if (cmd == kConfReply &&
        std::none_of(conf_sections.begin(), conf_sections.end(), [](const ConfSection &s) { return !s.answered; }))
        return;

    switch (cmd) {
    case kDiscoverReply:
        m_process_discover(block);
        break;
    case kInfoReply:
        m_process_info_resp(block);
        break;
    case kConfReply:
        m_process_conf_resp(block);
        break;
    case kUpgradeReply:
        m_process_upgrade_resp(block);
        break;
    default:
        break;
    }
}

std::string capacity_text(std::int32_t kb)
{
    // Held in single precision as the device list always showed it.
    const float gb = static_cast<float>(kb) / 1000000.0f;
    return fw::Format(static_cast<double>(gb), "#,###.#") + "GB";
}

} // namespace PacketProcess
