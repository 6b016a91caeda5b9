// Login request, model table and the device-information reply.
#include "ProtoTestUtil.h"

using namespace PacketProcess;
using namespace prototest;

namespace {

// The fixture has one chosen device whose list row supplies the hostname, addresses, MAC, DNS
// list, model and address mode used by login requests and replies.
class LoginTest : public ProtoTest
{
  protected:
    void SetUp() override
    {
        ProtoTest::SetUp();
        SelectDevice();
        // Columns used below: 1 hostname, 2 address, 3 MAC (copied into request bytes 2 to 7), 4
        // gateway, 5 mask, 7 comma-separated DNS servers, 9 model, 11 address mode.
        std::array<std::string, 12> row{"1",           "nas-one",       "192.168.1.100", "02-1B-2C-3D-4E-5F",
                                        "192.168.1.1", "255.255.255.0", "192.168.1.255", "1.1.1.1,8.8.8.8",
                                        "LAN1",        "QD-27",         "1.0",           "FixedIP"};
        ui.deviceRows.push_back(row);
        // list_index 0 points the module at this row.
        current_target.list_index = 0;
    }
    void SetModel(const std::string &model) { ui.deviceRows[0][9] = model; }
    // The model must be set before info_request, because that call derives bay_count from it.
    // Later replies are checked against that count.
    void Login(const std::string &model = "QD-27")
    {
        SetModel(model);
        info_request("admin", "secret12");
    }
    // One disk's attributes: 0x0004 is its number as one byte, 0x0104 its capacity as four
    // little-endian bytes, and 0x0204 its model. 0x0304 and 0x0404 fill the last two cells of its
    // row.
    static std::string DiskAttrs(int n, std::int32_t kb, const std::string &model)
    {
        return AttrByte(0x0004, n) + Attr(0x0104, Le32(static_cast<std::uint32_t>(kb))) + Attr(0x0204, model) +
               Attr(0x0304, "V" + std::to_string(n)) + Attr(0x0404, "OK" + std::to_string(n));
    }
};

// Listed names match in any letter case but otherwise only exactly. A blank before or after, an
// extra letter, or an empty model all fall back to five bays.
TEST_F(LoginTest, ModelTableWithDefaultOfFiveBays)
{
    const struct
    {
        const char *listed;
        int bays;
    } cases[] = {
        {"glim-1", 1},  {"GLIM-1", 1},   {"GLIM-1 ", 5}, {"", 5},        {"UNKNOWN-9", 5}, {"QD-27", 4},
        {"luma-8x", 5}, {"Arden-S4", 4}, {"VEXO-31", 4}, {"ORBIQA", 4},  {"TANDRELL", 4},  {"KESTRA2", 2},
        {"PYRN-71", 2}, {"KUBIT", 2},    {"HOLM-93", 5}, {"ZEBU-48", 5}, {"CARRO-7", 5},   {"WISP-3", 5},
        {"FENN-2", 5},  {"RACKO-88", 5}, {"QD-27X", 5},  {" QD-27", 5},
    };
    for (const auto &c : cases) {
        SetModel(c.listed);
        info_request("admin", "x");
        // bay_count is set by info_request itself, before any reply arrives.
        EXPECT_EQ(static_cast<int>(current_target.bay_count), c.bays) << "model \"" << c.listed << "\"";
    }
}

TEST_F(LoginTest, RequestBytes)
{
    const std::string req = info_request("admin", "secret12");
    // The id attribute is 6 header bytes + 5 for "admin" = 11, and the password attribute is 6 + 8
    // = 14. That makes a 25-byte payload, and with 20 header bytes and a 2-byte trailer the
    // request is 47 bytes.
    EXPECT_EQ(req.size(), 47u) << "25-byte payload and 22 bytes of header and trailer";
    EXPECT_EQ(HexOf(req.substr(0, 2)), "02 01");
    EXPECT_EQ(HexOf(req.substr(2, 6)), "02 1B 2C 3D 4E 5F") << "MAC of the chosen device";
    EXPECT_EQ(HexOf(req.substr(8, 8)), "00 05 00 07 01 00 03 02") << "key in clear";
    // The payload length 25 is 0x19, written low byte first.
    EXPECT_EQ(HexOf(req.substr(16, 4)), "19 00 00 00");
    // The trailer is computed over the scrambled payload bytes 20 to 44, not over the plain ones.
    EXPECT_EQ(req.substr(45), Tail(req.substr(20, 25))) << "trailer over the scrambled payload";
    const std::string plain = PlainPayloadOf(req);
    // Each attribute is a 2-byte id written low byte first (03 00 for 0x0003), then a 4-byte
    // length (here 5), then the value ("admin").
    EXPECT_EQ(HexOf(plain.substr(0, 11)), "03 00 05 00 00 00 61 64 6D 69 6E");
    EXPECT_EQ(plain.substr(11), B({3, 1, 8, 0, 0, 0}) + "secret12");
    // Building the request marks step_done and keeps the pair in current_ID and current_PW.
    EXPECT_TRUE(current_target.step_done);
    EXPECT_EQ(current_ID, "admin");
    EXPECT_EQ(current_PW, "secret12");
    EXPECT_TRUE(ui.logRows.empty()) << "the login request writes no log row";
}

TEST_F(LoginTest, RequestCountsBytesAndKeepsTheLastPair)
{
    // An empty id gives an attribute of its 6 header bytes only. "pässwörd" is 8 characters but 10
    // UTF-8 bytes, because ä and ö take two bytes each. The request is therefore 22 + (6 + 6) + 10
    // = 44 bytes.
    const std::string req = info_request("", "pässwörd");
    const std::string plain = PlainPayloadOf(req);
    EXPECT_EQ(HexOf(plain.substr(0, 6)), "03 00 00 00 00 00") << "empty id: head only";
    EXPECT_EQ(HexOf(plain.substr(6, 6)), "03 01 0A 00 00 00") << "UTF-8 bytes, not characters";
    EXPECT_EQ(req.size(), 22u + 12u + 10u);
    // A second request overwrites the kept pair. str_PW stays empty because no reply was accepted.
    info_request("admin", "second");
    EXPECT_EQ(current_PW, "second") << "the last request's pair is kept";
    EXPECT_EQ(current_target.str_PW.str(), "") << "only an accepted login changes str_PW";
}

// An accepted reply (login flag 0x0203 = 1) must fill the disk rows, the target fields and the
// network fields from the list row. It then moves to the next page with Timer1 off and step_done
// cleared.
TEST_F(LoginTest, AcceptedLoginFillsDisksAndMovesOn)
{
    Login("QD-27");
    ui.calls.clear();
    ui.timer1On = true;
    const std::string reply = Attr(0x0100, "x") + AttrByte(0x0203, 1) + DiskAttrs(1, 976760000, "HD-A") +
                              DiskAttrs(2, 0, "HD-B") + AttrByte(0x0004, 3) + Attr(0x0204, "early") +
                              Attr(0x0104, Le32(1953510000)) + Attr(0x0005, "5") + Attr(0x0105, Le32(2000)) +
                              Attr(0x0205, "Healthy") + Attr(0x0006, "1") + Attr(0x0007, "7") + Attr(0x0D01, "8080") +
                              Attr(0x0F01, "8443") + AttrByte(0x0E01, 1) + AttrByte(0x010B, '1');
    m_process_info_resp(ScrambledBlock(reply));

    const type_target &t = current_target;
    ASSERT_EQ(ui.diskRows.size(), 3u) << ui.Calls();
    // Capacity text is the stored value divided by 1,000,000 with one decimal: 976760000 gives
    // 976.76, shown as 976.8GB.
    const std::array<std::string, 5> row0{"1", "976.8GB", "HD-A", "V1", "OK1"};
    const std::array<std::string, 5> row1{"2", "-", "N/A", "V2", "OK2"};
    // Disk 3's model arrives before its capacity, so the row shows N/A. Its 0x0304 and 0x0404
    // never arrive, so the last two cells stay empty. 1953510000 gives 1953.51, shown with a
    // thousands comma.
    const std::array<std::string, 5> row2{"3", "1,953.5GB", "N/A", "", ""};
    EXPECT_EQ(ui.diskRows[0], row0);
    EXPECT_EQ(ui.diskRows[1], row1) << "capacity 0 shows - and N/A";
    EXPECT_EQ(ui.diskRows[2], row2) << "a model before its capacity shows N/A";
    EXPECT_EQ(t.hdds.at(1).hdd_size, 976760000);
    EXPECT_EQ(t.hdds.at(3).hdd_type.str(), "early") << "stored even when N/A is shown";
    EXPECT_EQ(t.RAID_type.str(), "5");
    EXPECT_EQ(t.raid_size, 2000);
    EXPECT_EQ(t.RAID_status.str(), "Healthy");
    // 0x0006 "1" and 0x0007 "7" are read as numbers. 0x0E01 = 1 leaves https_only off. 0x010B =
    // '1' leaves needs_init off and sets upgradeRadio to 1.
    EXPECT_EQ(t.ftp_enabled, 1u);
    EXPECT_EQ(t.service7_enabled, 7u);
    EXPECT_EQ(t.http_port, 8080);
    EXPECT_EQ(t.https_port, 8443);
    EXPECT_FALSE(t.https_only);
    EXPECT_FALSE(t.needs_init);
    EXPECT_EQ(ui.upgradeRadio, 1) << "initialised device: Configure system";
    // On acceptance, the pair moves from current_ID and current_PW into str_ID, str_PW and the
    // old-password field.
    EXPECT_EQ(t.str_ID.str(), "admin");
    EXPECT_EQ(t.str_PW.str(), "secret12");
    EXPECT_EQ(ui.oldPW, "secret12");

    EXPECT_EQ(ui.hostField, "nas-one");
    EXPECT_EQ(ui.ipField, "192.168.1.100");
    EXPECT_EQ(ui.maskField, "255.255.255.0");
    EXPECT_EQ(ui.gwField, "192.168.1.1");
    // The comma-separated list from the row becomes one server per line.
    EXPECT_EQ(ui.dnsField, "1.1.1.1\n8.8.8.8") << "one server per line, as the field holds them";
    EXPECT_EQ(ui.dhcpButton, 0) << "FixedIP row";
    EXPECT_TRUE(ui.ipGroupEnabled);
    EXPECT_EQ(t.raid_change_to.str(), "-");
    EXPECT_FALSE(t.ip_changed) << "the marks set while filling the fields are cleared afterwards";
    EXPECT_FALSE(t.server_changed || t.raid_changed || t.security_changed);
    // The DNS field is filled before ClearPhaseUnderlines is called.
    EXPECT_LT(ui.IndexOf("SetDNSField(1.1.1.1\n8.8.8.8)"), ui.IndexOf("ClearPhaseUnderlines"));
    // A four-bay model leads to page 2.
    EXPECT_EQ(ui.phase, 2);
    EXPECT_TRUE(ui.Called("ControlButtons(0,1,1)")) << ui.Calls();
    EXPECT_FALSE(ui.timer1On);
    EXPECT_FALSE(t.step_done);
    EXPECT_TRUE(ui.messages.empty());

    // A user who changes only the address sends the device its two servers, not one joined text.
    current_target.set_IP = "192.168.1.101";
    // conf_request("IP") reads these fields and sends attribute 0x0601 with the field's lines
    // joined by \r\n.
    current_target.set_mask = ui.maskField;
    current_target.set_gw = ui.gwField;
    current_target.set_dns = ui.dnsField;
    EXPECT_NE(PlainPayloadOf(conf_request("IP")).find(Attr(0x0601, "1.1.1.1\r\n8.8.8.8")), std::string::npos);
}

// A one-bay model, matched in any letter case, goes to page 7 after login. Every other count,
// including the five-bay default, goes to page 2.
TEST_F(LoginTest, PhaseAfterAcceptedLoginFollowsTheBayCount)
{
    const struct
    {
        const char *model;
        int phase;
    } cases[] = {{"GLIM-1", 7}, {"glim-1", 7}, {"KUBIT", 2}, {"NOT-LISTED", 2}};
    for (const auto &c : cases) {
        Login(c.model);
        m_process_info_resp(ScrambledBlock(AttrByte(0x0203, 1)));
        EXPECT_EQ(ui.phase, c.phase) << c.model;
    }
}

// Address mode "DHCP" in column 11 sets dhcpButton to 1 and disables the address group. "FixedIP"
// gave 0 and left the group enabled.
TEST_F(LoginTest, DhcpRowSelectsDhcpAndDisablesTheGroup)
{
    ui.deviceRows[0][11] = "DHCP";
    Login();
    m_process_info_resp(ScrambledBlock(AttrByte(0x0203, 1)));
    EXPECT_EQ(ui.dhcpButton, 1);
    EXPECT_FALSE(ui.ipGroupEnabled);
}

// Every reply without a login flag of 1 is treated as a refusal. The cases are an empty payload, a
// flag of 0 or 0xFF, and a 0x0203 of length 0, which is skipped as if absent. Each refusal shows
// the message, empties the password field, restores the buttons and stays on the login page.
// Timer1 goes off last; when a 0x0203 value is read, it also goes off during the walk, before the
// message.
TEST_F(LoginTest, RefusedOrSilentLoginAttribute)
{
    const struct
    {
        const char *name;
        std::string reply;
        bool timerOffDuringWalk;
    } cases[] = {
        {"empty payload", "", false},
        {"0x0203 = 0", AttrByte(0x0203, 0), true},
        {"0x0203 with length 0 is skipped", Attr(0x0203, ""), false},
        {"0x0203 = 0xFF", AttrByte(0x0203, 0xFF), true},
    };
    for (const auto &c : cases) {
        Login();
        ui.calls.clear();
        ui.messages.clear();
        ui.passField = "typed";
        m_process_info_resp(ScrambledBlock(c.reply));
        EXPECT_EQ(ui.messages, std::vector<std::string>{"Authentication failed"}) << c.name;
        EXPECT_EQ(ui.passField, "") << c.name;
        EXPECT_TRUE(ui.Called("ControlButtons(1,1,1)")) << c.name;
        EXPECT_EQ(ui.phase, -1) << c.name << ": stays in the login phase";
        EXPECT_FALSE(current_target.step_done) << c.name;
        EXPECT_EQ(ui.calls.back(), "SetTimer1Off") << c.name << ": the timer goes off last";
        const bool offBeforeMessage = ui.IndexOf("SetTimer1Off") < ui.IndexOf("ShowMessage(Authentication failed)");
        EXPECT_EQ(offBeforeMessage, c.timerOffDuringWalk) << c.name;
        EXPECT_EQ(current_target.str_PW.str(), "") << c.name;
    }
}

// Before each reply is read, the ports return to 80 and 443, and https_only, needs_init and
// ftp_enabled return to off or 0. raid_size changes only when 0x0105 arrives, and upgradeRadio
// only with 0x010B.
TEST_F(LoginTest, ResetsBeforeEveryReplyButKeepsRaidSize)
{
    current_target.raid_size = 1234;
    current_target.http_port = 1;
    current_target.https_only = true;
    current_target.needs_init = true;
    current_target.ftp_enabled = 9;
    Login();
    m_process_info_resp(ScrambledBlock(""));
    EXPECT_EQ(current_target.raid_size, 1234) << "not reset without 0x0105";
    EXPECT_EQ(current_target.http_port, 80);
    EXPECT_EQ(current_target.https_port, 443);
    EXPECT_FALSE(current_target.https_only);
    EXPECT_FALSE(current_target.needs_init);
    EXPECT_EQ(current_target.ftp_enabled, 0u);
    EXPECT_EQ(ui.upgradeRadio, -1) << "without 0x010B neither radio button is touched";
}

// 0x0E01 values of 0 and 2 both turn https_only on, where 1 above left it off. 0x010B turns
// needs_init on for the number 1 and for '0', while the character '1' leaves it off. RAID type
// text keeps 8 bytes. A port keeps its leading digits, or becomes 0 when there are none. A
// capacity shorter than four bytes is skipped.
TEST_F(LoginTest, AttributeValueTable)
{
    const struct
    {
        const char *name;
        std::string reply;
        std::function<bool()> holds;
    } cases[] = {
        {"https_only 0 -> true", AttrByte(0x0E01, 0), [] { return current_target.https_only; }},
        {"https_only 2 -> true", AttrByte(0x0E01, 2), [] { return current_target.https_only; }},
        {"needs_init for the number 1", AttrByte(0x010B, 1), [] { return current_target.needs_init; }},
        {"needs_init for 0", AttrByte(0x010B, '0'), [] { return current_target.needs_init; }},
        {"RAID size before N type is kept", Attr(0x0105, Le32(500)) + Attr(0x0005, "None"),
         [] { return current_target.raid_size == 500; }},
        {"RAID size after N type is 0", Attr(0x0005, "N") + Attr(0x0105, Le32(500)),
         [] { return current_target.raid_size == 0; }},
        {"RAID type cut to 8 bytes", Attr(0x0005, "123456789"),
         [] { return current_target.RAID_type.str() == "12345678"; }},
        {"port text with trailing junk", Attr(0x0D01, "81abc"), [] { return current_target.http_port == 81; }},
        {"port text without a number", Attr(0x0D01, "web"), [] { return current_target.http_port == 0; }},
        {"short capacity skipped", AttrByte(0x0004, 1) + Attr(0x0104, B({1, 2})),
         [] { return current_target.hdds.at(1).hdd_size == 0; }},
    };
    for (const auto &c : cases) {
        Login();
        // -1 is set after login so the RAID cases show whether the reply wrote raid_size. A size
        // that comes before any type is kept as 500, while a size read after type "N" becomes 0.
        current_target.raid_size = -1;
        m_process_info_resp(ScrambledBlock(c.reply));
        EXPECT_TRUE(c.holds()) << c.name;
    }
}

// Every disk of the reply within the bays is listed once, in the order of its first report; any
// other disk number adds no row. A reply may be as long as a datagram and repeat its disks.
TEST_F(LoginTest, DiskNumbersOutsideTheBaysAreIgnoredAndEachDiskIsListedOnce)
{
    // Four disks are repeated until the text reaches at least 64000 bytes. The parser therefore
    // walks a reply close to datagram size, with every disk reported many times.
    std::string repeated; // the four disks of a four-bay model, over and over, to nearly 64 KB
    while (repeated.size() < 64000)
        repeated += DiskAttrs(1, 5, "a") + DiskAttrs(2, 5, "b") + DiskAttrs(3, 5, "c") + DiskAttrs(4, 5, "d");
    // A disk number adds a row when it lies in 1..bay_count and has not been listed yet. 0, -1,
    // numbers above the count, and a model before any number add nothing. Rows keep the order of
    // first report, so 3 then 1 stays 3, 1.
    const struct
    {
        const char *what;
        const char *model;
        std::string reply;
        std::vector<std::string> numbers;
    } cases[] = {
        {"a bay left out",
         "QD-27",
         DiskAttrs(1, 5, "a") + DiskAttrs(2, 5, "b") + DiskAttrs(4, 5, "d"),
         {"1", "2", "4"}},
        {"beyond the bays", "KUBIT", DiskAttrs(5, 5, "x") + DiskAttrs(1, 5, "a"), {"1"}},
        {"none in range", "HOLM-93", DiskAttrs(6, 5, "x") + DiskAttrs(0, 5, "y") + DiskAttrs(-1, 5, "z"), {}},
        {"one bay, disk 2", "GLIM-1", DiskAttrs(2, 5, "x"), {}},
        {"the same disk twice",
         "QD-27",
         Attr(0x0204, "before any number") + DiskAttrs(2, 5, "b") + DiskAttrs(2, 7, "c"),
         {"2"}},
        {"a disk again after another",
         "QD-27",
         DiskAttrs(3, 5, "c") + DiskAttrs(1, 5, "a") + DiskAttrs(3, 7, "c") + DiskAttrs(6, 5, "x"),
         {"3", "1"}},
        {"four disks over and over", "QD-27", AttrByte(0x0203, 1) + repeated, {"1", "2", "3", "4"}},
        {"one bay, four disks over and over", "GLIM-1", repeated, {"1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Login(c.model);
        m_process_info_resp(ScrambledBlock(c.reply));
        std::vector<std::string> numbers;
        for (const auto &r : ui.diskRows)
            numbers.push_back(r[0]);
        EXPECT_EQ(numbers, c.numbers) << c.model;
    }
    // Disks 1, 2 and 4: the details of disk 4 belong to row 3, which does not exist.
    Login("QD-27");
    m_process_info_resp(ScrambledBlock(DiskAttrs(1, 5, "a") + DiskAttrs(2, 5, "b") + DiskAttrs(4, 5, "d")));
    ASSERT_EQ(ui.diskRows.size(), 3u);
    // The row numbered 4 sits at index 2. Its model cell stays empty, although the model is
    // stored.
    EXPECT_EQ(ui.diskRows[2][2], "") << "row numbered 4 keeps empty cells";
    EXPECT_EQ(current_target.hdds.at(4).hdd_type.str(), "d");
    // A disk reported again is not listed again; what it reports then goes to row n - 1 as before.
    Login("QD-27");
    m_process_info_resp(ScrambledBlock(DiskAttrs(1, 5, "a") + DiskAttrs(2, 5, "b") + DiskAttrs(2, 7, "c")));
    ASSERT_EQ(ui.diskRows.size(), 2u);
    EXPECT_EQ(ui.diskRows[1][2], "c") << "details of disk 2 go to row 1";
    // The stored capacity is the last one reported, 7, not the earlier 5.
    EXPECT_EQ(current_target.hdds.at(2).hdd_size, 7);
}

// A reply whose trailer does not match, or that is too short to hold one, is dropped before any UI
// call. When an attribute's length runs past the end of the block, the walk stops there. This
// holds for 0xFFFFFFFA (6 below 2^32) and for 1000000: the earlier login flag counts, but the RAID
// status after it is not read.
TEST_F(LoginTest, MalformedRepliesAreIgnoredOrCutShort)
{
    Login();
    ui.calls.clear();
    ui.timer1On = true;
    std::string bad = ScrambledBlock(AttrByte(0x0203, 1)).ToString();
    // The last byte belongs to the 2-byte trailer, so flipping one of its bits makes it disagree
    // with the payload.
    bad.back() = static_cast<char>(bad.back() ^ 0x10);
    m_process_info_resp(fw::MemoryBlock::FromString(bad));
    m_process_info_resp(fw::MemoryBlock::FromString("x"));
    EXPECT_TRUE(ui.calls.empty()) << "ignored as a whole: " << ui.Calls();
    EXPECT_TRUE(current_target.step_done) << "step_done untouched";

    for (std::uint32_t len : {0xFFFFFFFAu, 1000000u}) {
        ui.calls.clear();
        m_process_info_resp(ScrambledBlock(AttrByte(0x0203, 1) + AttrLen(0x0005, len, "J") + Attr(0x0205, "later")));
        EXPECT_EQ(ui.phase, 2) << "login before the bad attribute still counts, len " << len;
        EXPECT_EQ(current_target.RAID_status.str(), "") << "nothing after it is read";
    }
}

// Every accepted reply refills the network fields from the list row and clears the change marks.
// Text the user typed in between is overwritten.
TEST_F(LoginTest, SecondAcceptedReplyIsHandledAgainInFull)
{
    Login();
    m_process_info_resp(ScrambledBlock(AttrByte(0x0203, 1)));
    ui.ipField = "user typed this";
    current_target.ip_changed = true;
    m_process_info_resp(ScrambledBlock(AttrByte(0x0203, 1)));
    EXPECT_EQ(ui.ipField, "192.168.1.100");
    EXPECT_FALSE(current_target.ip_changed);
}

TEST_F(LoginTest, CapacityTexts)
{
    EXPECT_EQ(capacity_text(976760000), "976.8GB");
    EXPECT_EQ(capacity_text(1953510000), "1,953.5GB");
}

} // namespace
