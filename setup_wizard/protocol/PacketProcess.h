#pragma once
// The device protocol: packet format, module state, request builders and reply handlers.
//
// The module keeps its state in namespace-level variables, shared by the main thread and the
// wizard's cooperative threads (fibers on that same thread), so nothing is locked.
// Everything it needs of the windows goes through WizardServices (WizardServices.h).
#include "WizardServices.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fw/memoryblock.h"
#include "fw/net.h"

namespace PacketProcess {

// A text field of fixed width N: holds the text's first N bytes, NUL-padded. Reading gives the
// bytes before the first NUL (all N when there is none).
template <std::size_t N> class FixedText
{
  public:
    FixedText() = default;
    FixedText(const std::string &s) { assign(s); } // NOLINT(google-explicit-constructor)
    FixedText &operator=(const std::string &s)
    {
        assign(s);
        return *this;
    }
    FixedText &operator=(const char *s) { return *this = std::string{s}; }
    std::string str() const
    {
        std::size_t n{0};
        while (n < N && bytes_[n] != '\0')
            ++n;
        return std::string(bytes_.data(), n);
    }
    operator std::string() const { return str(); } // NOLINT(google-explicit-constructor)
    bool empty() const { return bytes_[0] == '\0'; }
    static constexpr std::size_t width() { return N; }
    bool operator==(const std::string &s) const { return str() == s; }

  private:
    void assign(const std::string &s)
    {
        bytes_.fill('\0');
        std::memcpy(bytes_.data(), s.data(), s.size() < N ? s.size() : N);
    }
    std::array<char, N> bytes_{};
};

// One disk slot.
struct P_type_hdd
{
    std::int32_t hdd_size{0}; // KB; 0 when no disk is known
    FixedText<64> hdd_type;
    FixedText<64> hdd_version;
    FixedText<64> hdd_status;
};

// The chosen device and the settings pending for it.
struct type_target
{
    FixedText<16> str_IP;                   // address at which the device was found (list column "IP")
    FixedText<32> str_ID;                   // user id of the accepted login
    FixedText<32> str_PW;                   // password of the accepted login
    std::array<std::uint8_t, 6> byte_mac{}; // raw MAC, first octet first
    std::array<std::uint8_t, 8> byte_key{}; // scrambling key, each byte 0 to 7
    bool step_done{false};
    std::int32_t list_index{0};       // row of the chosen device in ListBox1
    std::array<P_type_hdd, 9> hdds{}; // slot n = disk n (1 to bay_count); use hdds.at(i)
    FixedText<8> RAID_type;
    std::int32_t raid_size{0};
    std::int32_t raid_aux{0};
    FixedText<64> RAID_status;
    std::uint32_t ftp_enabled{0};
    std::uint32_t service7_enabled{0};
    FixedText<16> set_IP; // "DHCP" or a dotted address
    FixedText<16> set_mask;
    FixedText<16> set_gw;
    FixedText<64> set_dns; // one server per line
    FixedText<32> set_hostname;
    std::uint8_t bay_count{0};
    FixedText<1> raid_change_to;    // "J", "0", "1", "5" or "-" (no change)
    FixedText<32> str_PW_change_to; // "" for no change
    bool ip_changed{false};
    bool server_changed{false};
    bool raid_changed{false};
    bool security_changed{false};
    std::int32_t http_port{0};
    std::int32_t https_port{0};
    bool https_only{false};
    bool needs_init{false};
    // Where the firmware steps of the initialise path reached the device: the address they used
    // ("" when none ran for this login). The device's web page is there.
    FixedText<16> reached_IP;

    // Whole-array writes from the raw byte strings that str_to_mac and gen_key return
    // (missing bytes become 0, extra bytes are ignored).
    void set_byte_mac(const std::string &raw);
    void set_byte_key(const std::string &raw);
};

// ---- Reply and request codes (value of the two wire bytes read little-endian) -------------
constexpr std::uint16_t kDiscoverRequest = 0x0101;
constexpr std::uint16_t kDiscoverReply = 0x0201;
constexpr std::uint16_t kInfoRequest = 0x0102;
constexpr std::uint16_t kInfoReply = 0x0202;
constexpr std::uint16_t kConfRequest = 0x0302;
constexpr std::uint16_t kConfReply = 0x0402;
constexpr std::uint16_t kUpgradeRequest = 0x0105;
constexpr std::uint16_t kUpgradeReply = 0x0205;
constexpr std::uint16_t kNothingAwaited = 0xFFFF;

constexpr int kDevicePort = 11000; // requests go to 255.255.255.255 on this port
constexpr int kReplyPort = 11001;  // replies arrive here
constexpr int kHeaderSize = 20;
constexpr int kTrailerSize = 2;

// Status colours of the progress windows.
constexpr std::uint32_t kColorOK = 0x004F00;
constexpr std::uint32_t kColorFailed = 0xFF0000;
constexpr std::uint32_t kColorSkipped = 0x00009B;
// A section sent without any reply within its wait or as long again after it: the device may
// never have had it.
constexpr std::uint32_t kColorNoReply = 0x9A4D00;
// A section during whose wait an answer came that no section's key tells apart from another
// one's still awaited: it may be this section's answer or that one's.
constexpr std::uint32_t kColorUnconfirmed = kColorNoReply;

// ---- Module variables ------------------------------------------------------------------------
inline std::uint16_t waitfor{0};     // reply code awaited; kNothingAwaited drops every reply
inline bool LittleEndian{false};     // set True by the wizard window after a successful init
inline std::string current_ID;       // user id of the last login request
inline std::string current_PW;       // password of the last login request
inline std::int32_t upg_phase{0};    // phase of the last initialise/upgrade request
inline std::int32_t mblock_len{512}; // length asked of the work buffer
// Work buffer made by init; only its size is used (the wizard's check that the module is ready).
// A reply is never cut to it: each handler unscrambles the whole payload, as long as a datagram
// can carry, into a buffer of its own length.
inline fw::MemoryBlock mblock;
inline type_target current_target{};
// kInfoReply while the login request waits for its answer; 0 once it has been answered. A request
// is answered once: by the first reply that its handler acts on. Later replies with that code
// are copies or strays and are dropped before any handler, as replies of another code are. Set
// by info_request. (The configuration requests keep their own account: conf_sections.)
inline std::uint16_t unanswered{0};
// The device's answer to the install request (upgrade phase 2) since it was last cleared: whether
// an answer counted for it, its result (1: accepted) and its install status (0 started, 1 done,
// any other: the install failed). Building the install request clears it; once the install is
// done, failed or refused, later answers leave it as it is.
struct InstallAnswer
{
    bool answered{false};
    unsigned result{0};
    int status{0};
};
inline InstallAnswer install_answer{};

// The configuration sections sent to the chosen device in the current run of an apply thread.
// Each request carries a key of its own: byte_key with the section's selector (1 to 4) added to
// every byte, modulo 8. The device scrambles its answer with the key of the request it answers,
// so an answer tells which section it is for, whenever it comes: a late answer of one section
// counts for that section and never ends another's wait.
struct ConfSection
{
    std::string name;                  // "IP", "SERVER", "RAID", "SECURITY"
    std::array<std::uint8_t, 8> key{}; // the key its request carried
    bool answered{false};              // its answer came
    bool applied{false};               // that answer: credentials accepted and result 1
    std::string address{};             // the device's address as that accepted answer named it
    // While it was awaited, an answer came that no key tells apart from another awaited
    // section's (one that does not read as an answer under any of their keys, or under several):
    // it may have been this section's.
    bool doubted{false};
};
inline std::vector<ConfSection> conf_sections;
inline std::array<std::uint8_t, 8> conf_sections_base{}; // the byte_key their keys come from
// A new run: no section sent yet.
void begin_conf_run();
// The section of that name sent in this run; null when none was.
const ConfSection *conf_section(const std::string &name);

// ---- Model table -----------------------------------------------------------------------------
struct ModelEntry
{
    const char *id;
    std::uint8_t bays;
};
extern const std::array<ModelEntry, 16> model_table;
// Bay count of a model name as listed: upper-cased, then compared for equality in table order;
// 5 when no entry is equal (also for an empty name).
std::uint8_t bay_count_for_model(const std::string &listedModel);

// ---- Conversions and scrambling ---------------------------------------------------------------
std::uint8_t rotate_r(std::uint8_t b, int n);
std::uint8_t rotate_l(std::uint8_t b, int n);
std::string pkt_encode(const std::string &s); // with current_target.byte_key
std::string pkt_decode(const std::string &s);
std::string gen_key();                        // 8 bytes, each 0 to 7
std::string str_to_mac(const std::string &s); // "02-1B-2C-3D-4E-5F" -> 6 raw bytes
std::string mac_text(const std::uint8_t *v);  // 6 raw bytes -> "02-1B-2C-3D-4E-5F", as the list shows it
// "192.168.1.20" -> 4 raw bytes; "" for a text that is not four decimal numbers 0 to 255
// joined by dots (nothing is cut to 8 bits or read as 0). Blanks around the address are no
// part of it.
std::string str_to_ip(const std::string &s);
// Checks of the address texts that the network section sends (blanks around them ignored).
bool is_ip_text(const std::string &s);   // four decimal numbers 0 to 255 joined by dots
bool is_mask_text(const std::string &s); // an address whose one bits come first, without gaps
// One server per line (CR, LF or CR LF), each an address; blank lines are no servers.
bool is_dns_text(const std::string &s);
// The servers of a DNS list: each line without its blanks, blank lines left out.
std::vector<std::string> dns_servers(const std::string &s);
// The servers of a DNS list joined by eol (the network section sends them joined by CR LF).
std::string dns_list(const std::string &s, const std::string &eol);
// True for a gateway text that means "no gateway": blank, or 0.0.0.0. It goes out as 0.0.0.0.
bool gateway_is_none(const std::string &s);

// The addresses of a fixed-address network section: as typed, or as the device reported them.
struct NetworkAddresses
{
    std::string ip, mask, gw, dns;
};
// What is wrong with a fixed-address network section, in the order the page shows its fields.
enum class AddressFault {
    None,
    IPText,          // the address is not four numbers 0 to 255
    IPReserved,      // 0.x.x.x, 127.x.x.x, or 224.0.0.0 and above
    IPNotHost,       // the network or broadcast address of its subnet
    MaskText,        // not a netmask (not an address, or its one bits not together from the left)
    MaskLength,      // 0.0.0.0, or longer than 255.255.255.252 (/30)
    GatewayText,     // given, and not four numbers 0 to 255
    GatewayOutside,  // given, and not a host address of the device's subnet
    GatewayIsDevice, // given, and the device's own address
    DNSText,         // a server that is not four numbers 0 to 255
    DNSTooLong,      // more servers than set_dns holds
};
// Checks the settings; `device` holds what the device itself reported (its row in the device
// list). The device's own values pass: a check whose values are all the device's own is not made
// (resending what the device has cannot cut it off), so a device that reports an unusual gateway
// can still be given a new host name, and a DNS server of its own that is not an address passes.
// Refused even when they are the device's own are: an address, netmask or gateway (one given: not
// blank, not 0.0.0.0) that is not four numbers 0 to 255 (IPText, MaskText, GatewayText), a
// netmask whose one bits are not together from the left (MaskText), and a DNS list longer than
// set_dns holds (DNSTooLong: it could not be sent whole).
AddressFault check_addresses(const NetworkAddresses &settings, const NetworkAddresses &device);
// The addresses the device reported, from its row of the device list.
NetworkAddresses listed_addresses(int row);
// True when the "IP" section can be built from current_target: DHCP, or a fixed address that
// passes check_addresses against the chosen device's listed values.
bool ip_section_sendable();

// ---- Module set-up ---------------------------------------------------------------------------
// Prepares for a new device; returns the work buffer's size (0 when len <= 0).
int init(int len);

// ---- Request builders (return the whole datagram; send nothing) -------------------------------
std::string discovery_request();
std::string info_request(const std::string &id, const std::string &password);
// "IP", "SERVER", "RAID", "SECURITY". An "IP" section whose addresses do not pass
// ip_section_sendable gives "" (nothing to send) and leaves step_done False. A request built is
// noted in conf_sections, with its key, as awaiting its answer (a section asked again awaits
// anew); a key other than the one the sections noted so far came from begins a new run.
std::string conf_request(const std::string &section);
std::string upgrade_request(int phase); // 0 reboot, 1 format, 2 install, 3 ack

// ---- Reply validation and dispatch ----------------------------------------------------------
// True when the datagram's code equals waitfor and its trailer matches (data.size() must be at
// least len; bytes past len are never read).
bool valid_response(const std::string &data, long long len);
// Checks the addressee (any IPv4 address of this computer) and calls the handler of the reply
// code; a login reply only while its request is unanswered, a configuration reply only while a
// section of conf_sections awaits its answer. The sender's address is not looked at.
void ProcessPKT(const fw::Datagram &dg);
// True for a discovery reply (code 0x0201, trailer, addressed to this computer, as ProcessPKT
// takes them) that carries this MAC: the device answers again. Looks only at the datagram, whatever
// waitfor awaits, and lists nothing. *address (when given) then gets the address the reply reports
// (its "IP", as the device list shows it; "" when the reply has none, or 0.0.0.0).
bool is_discovery_reply_from(const fw::Datagram &dg, const std::array<std::uint8_t, 6> &mac,
                             std::string *address = nullptr);

// ---- Reply handlers (payload as received followed by the 2-byte trailer) ------------------
// Adds one row to the device list per device (per MAC) answering in this scan.
void m_process_discover(const fw::MemoryBlock &attrs);
void m_process_info_resp(const fw::MemoryBlock &attrs);
// With sections in conf_sections, the answer counts for the section whose key reads it (see
// there); a copy of an answer already read, and an answer that no key tells apart between
// sections still awaited, change nothing (those sections are marked doubted). With none, it is
// read with byte_key.
void m_process_conf_resp(const fw::MemoryBlock &attrs);
void m_process_upgrade_resp(const fw::MemoryBlock &attrs);

// ---- Trailer digest ----------------------------------------------------------------------------
// The MD5 routine behind every trailer (16 raw bytes, "" when it is unavailable). fw::MD5 by
// default; nullptr restores the default. Without a digest no reply passes its trailer check.
using DigestRoutine = std::string (*)(const std::string &);
void SetDigestRoutine(DigestRoutine routine);

// ---- Helpers shared with the wizard ---------------------------------------------------------
// Capacity in KB as the disk list shows it: decimal gigabytes, "#,###.#" then "GB".
std::string capacity_text(std::int32_t kb);
// Resets the module variables and current_target to their values at program start (tests and
// program start-up).
void reset_to_program_start();

} // namespace PacketProcess
