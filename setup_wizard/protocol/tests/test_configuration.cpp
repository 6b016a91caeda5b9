// Configuration request and reply.
#include "ProtoTestUtil.h"

#include <random>
#include <utility>
#include <vector>

using namespace PacketProcess;
using namespace prototest;

namespace {

class ConfTest : public ProtoTest
{
  protected:
    void SetUp() override
    {
        ProtoTest::SetUp();
        SelectDevice();
        current_target.str_ID = "admin";
        current_target.str_PW = "s3cret!";
    }
    // The plain payload after the two credential attributes.
    std::string SectionPart(const std::string &section)
    {
        const std::string req = conf_request(section);
        EXPECT_EQ(HexOf(req.substr(0, 2)), "02 03");
        EXPECT_EQ(req.size(), 22 + static_cast<std::size_t>(static_cast<unsigned char>(req[16])) +
                                  256u * static_cast<unsigned char>(req[17]));
        EXPECT_EQ(req.substr(req.size() - 2), Tail(req.substr(20, req.size() - 22)));
        const std::string plain = PlainPayloadOf(req);
        const std::string creds = Attr(0x0003, current_target.str_ID) + Attr(0x0103, current_target.str_PW);
        EXPECT_EQ(plain.substr(0, creds.size()), creds) << "credentials first, in order";
        return plain.substr(creds.size());
    }
};

TEST_F(ConfTest, SectionBytes)
{
    type_target &t = current_target;
    const struct
    {
        const char *name;
        std::function<void()> prepare;
        const char *section;
        std::string expected;
    } cases[] = {
        {"RAID JBOD", [&] { t.raid_change_to = "J"; }, "RAID",
         B({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4A})},
        {"RAID no choice is N", [&] { t.raid_change_to = "-"; }, "RAID", AttrByte(0x0000, 3) + Attr(0x0005, "N")},
        {"RAID-5", [&] { t.raid_change_to = "5"; }, "RAID", AttrByte(0x0000, 3) + AttrByte(0x0005, 0x35)},
        {"SERVER off", [&] { t.ftp_enabled = 0; }, "SERVER", AttrByte(0x0000, 2) + AttrByte(0x0006, 0)},
        {"SERVER on", [&] { t.ftp_enabled = 1; }, "SERVER", AttrByte(0x0000, 2) + AttrByte(0x0006, 1)},
        {"SECURITY", [&] { t.str_PW_change_to = "newpw"; }, "SECURITY",
         AttrByte(0x0000, 4) + Attr(0x0203, "admin") + Attr(0x0303, "newpw")},
        {"IP in DHCP mode ignores the address fields",
         [&] {
             t.set_IP = "DHCP";
             t.set_hostname = "nas";
             t.set_gw = "1.2.3.4";
             t.set_mask = "255.0.0.0";
             t.set_dns = "9.9.9.9";
         },
         "IP", AttrByte(0x0000, 1) + Attr(0x0102, "nas") + AttrByte(0x0001, 1)},
        {"IP fixed: address, gateway, netmask, DNS with CR LF",
         [&] {
             t.set_IP = "192.168.1.20";
             t.set_hostname = "";
             t.set_gw = "192.168.1.1";
             t.set_mask = "255.255.255.0";
             t.set_dns = "1.1.1.1\n8.8.8.8";
         },
         "IP",
         AttrByte(0x0000, 1) + Attr(0x0102, "") + AttrByte(0x0001, 0) + Attr(0x0201, B({0xC0, 0xA8, 0x01, 0x14})) +
             Attr(0x0301, B({0xC0, 0xA8, 0x01, 0x01})) + Attr(0x0401, B({0xFF, 0xFF, 0xFF, 0x00})) +
             Attr(0x0601, "1.1.1.1\r\n8.8.8.8")},
        {"IP fixed with empty DNS still sends it",
         [&] {
             t.set_IP = "10.0.0.5";
             t.set_hostname = "h";
             t.set_gw = "0.0.0.0";
             t.set_mask = "255.0.0.0";
             t.set_dns = "";
         },
         "IP",
         AttrByte(0x0000, 1) + Attr(0x0102, "h") + AttrByte(0x0001, 0) + Attr(0x0201, B({10, 0, 0, 5})) +
             Attr(0x0301, B({0, 0, 0, 0})) + Attr(0x0401, B({0xFF, 0, 0, 0})) + Attr(0x0601, "")},
        {"unknown section: credentials only", [] {}, "FIREWALL", ""},
    };
    for (const auto &c : cases) {
        c.prepare();
        t.step_done = false;
        EXPECT_EQ(HexOf(SectionPart(c.section)), HexOf(c.expected)) << c.name;
        EXPECT_TRUE(t.step_done) << c.name;
    }
}

// A fixed-address section whose texts are not what the device can be sent builds no request at
// all: nothing typed wrongly reaches the device as some other address.
TEST_F(ConfTest, AnAddressThatIsNotOneBuildsNoNetworkRequest)
{
    type_target &t = current_target;
    const struct
    {
        const char *field;
        const char *text;
    } cases[] = {
        {"address", "10.77.0.300"},
        {"address", ""},
        {"gateway", "10.0.0.1.1"},
        {"gateway", "10.0.O.1"},
        {"netmask", "255.255.255.O"},
        {"netmask", "255.0.255.0"},
        {"netmask", ""},
        {"dns", "8.8.8.8\r8.8.8"},
        {"dns", "8.8.8.8,8.8.4.4"},
        // Addresses that would cut the device off.
        {"address", "0.0.0.0"},
        {"address", "127.0.0.1"},
        {"address", "224.0.0.1"},
        {"address", "10.77.0.255"},
        {"address", "10.77.0.0"},
        {"netmask", "0.0.0.0"},
        {"netmask", "255.255.255.255"},
        {"netmask", "255.255.255.254"},
        {"gateway", "10.78.0.1"},
        {"gateway", "10.77.0.30"},
        {"gateway", "10.77.0.255"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string{c.field} + " \"" + c.text + "\"");
        t.set_hostname = "nas";
        t.set_IP = "10.77.0.30";
        t.set_gw = "10.77.0.1";
        t.set_mask = "255.255.255.0";
        t.set_dns = "10.77.0.53";
        const std::string field{c.field};
        if (field == "address")
            t.set_IP = c.text;
        else if (field == "gateway")
            t.set_gw = c.text;
        else if (field == "netmask")
            t.set_mask = c.text;
        else
            t.set_dns = c.text;
        t.step_done = true;
        EXPECT_FALSE(ip_section_sendable());
        EXPECT_EQ(conf_request("IP"), "");
        EXPECT_FALSE(t.step_done) << "the section cannot count as done";
        // The other sections do not carry addresses and are built as ever.
        EXPECT_EQ(HexOf(conf_request("SERVER").substr(0, 2)), "02 03");
    }
    // In DHCP mode the address fields are not sent, whatever they hold.
    t.set_IP = "DHCP";
    t.set_gw = "junk";
    EXPECT_TRUE(ip_section_sendable());
    EXPECT_EQ(HexOf(SectionPart("IP")), HexOf(AttrByte(0x0000, 1) + Attr(0x0102, "nas") + AttrByte(0x0001, 1)));
}

// What the device itself reported goes back as it is: a DNS list that ends with a line ending
// (or has blank lines and blanks around its servers) sends only its servers, and an empty
// gateway (a device that reported none) goes out as 0.0.0.0.
TEST_F(ConfTest, TheDevicesOwnValuesAreSentAsTheDeviceReportedThem)
{
    type_target &t = current_target;
    t.set_hostname = "nas";
    t.set_IP = " 10.77.0.30 ";
    t.set_mask = "255.255.255.0 ";
    t.set_dns = " 10.77.0.53\n\n10.77.0.54 \n";
    const std::string head =
        AttrByte(0x0000, 1) + Attr(0x0102, "nas") + AttrByte(0x0001, 0) + Attr(0x0201, B({10, 77, 0, 30}));
    const std::string tail = Attr(0x0401, B({0xFF, 0xFF, 0xFF, 0})) + Attr(0x0601, "10.77.0.53\r\n10.77.0.54");
    for (const char *gw : {"", " ", "0.0.0.0"}) {
        SCOPED_TRACE(std::string{"gateway \""} + gw + "\"");
        t.set_gw = gw;
        EXPECT_TRUE(ip_section_sendable());
        EXPECT_EQ(HexOf(SectionPart("IP")), HexOf(head + Attr(0x0301, B({0, 0, 0, 0})) + tail));
        EXPECT_TRUE(t.step_done);
    }
    t.set_gw = " 10.77.0.1";
    EXPECT_EQ(HexOf(SectionPart("IP")), HexOf(head + Attr(0x0301, B({10, 77, 0, 1})) + tail));
}

// The record check behind the network page and the "IP" section: a fixed address must be a host
// address of its subnet, the netmask must leave room for hosts, and a gateway, when one is given,
// must be another host of that subnet. Values the device reported itself always pass.
TEST_F(ConfTest, TheAddressCheckRefusesWhatCutsTheDeviceOffButNeverTheDevicesOwnValues)
{
    using F = AddressFault;
    const NetworkAddresses good{"10.77.0.30", "255.255.255.0", "10.77.0.1", "10.77.0.53\n10.77.0.54"};
    const NetworkAddresses none{};
    const struct
    {
        const char *what;
        NetworkAddresses settings;
        NetworkAddresses device;
        F fault;
    } cases[] = {
        {"good", good, none, F::None},
        {"blanks and blank lines",
         {" 10.77.0.30", "255.255.255.0 ", " 10.77.0.1 ", "\n 10.77.0.53 \r\n\r\n"},
         none,
         F::None},
        {"no gateway", {"10.77.0.30", "255.255.255.0", "", ""}, none, F::None},
        {"gateway 0.0.0.0 is none", {"10.77.0.30", "255.255.255.0", "0.0.0.0", ""}, none, F::None},
        {"/30 leaves two hosts", {"10.77.0.1", "255.255.255.252", "10.77.0.2", ""}, none, F::None},
        {"/1", {"10.77.0.1", "128.0.0.0", "", ""}, none, F::None},
        {"223.x is a host", {"223.1.1.1", "255.255.255.0", "", ""}, none, F::None},
        {"no address", {"10.77.0.300", "255.255.255.0", "", ""}, none, F::IPText},
        {"0.0.0.0", {"0.0.0.0", "255.255.255.0", "", ""}, none, F::IPReserved},
        {"0.x", {"0.1.2.3", "255.0.0.0", "", ""}, none, F::IPReserved},
        {"loopback", {"127.0.0.2", "255.0.0.0", "", ""}, none, F::IPReserved},
        {"multicast", {"224.0.0.251", "255.255.255.0", "", ""}, none, F::IPReserved},
        {"above multicast", {"240.0.0.1", "255.255.255.0", "", ""}, none, F::IPReserved},
        {"everyone", {"255.255.255.255", "255.255.255.0", "", ""}, none, F::IPReserved},
        {"broadcast of the subnet", {"10.77.0.255", "255.255.255.0", "", ""}, none, F::IPNotHost},
        {"network of the subnet", {"10.77.0.0", "255.255.255.0", "", ""}, none, F::IPNotHost},
        {"broadcast of a /30", {"10.77.0.3", "255.255.255.252", "", ""}, none, F::IPNotHost},
        {"broadcast of a /16", {"10.77.255.255", "255.255.0.0", "", ""}, none, F::IPNotHost},
        {"no netmask", {"10.77.0.30", "255.255.255.O", "", ""}, none, F::MaskText},
        {"gaps in the netmask", {"10.77.0.30", "255.0.255.0", "", ""}, none, F::MaskText},
        {"netmask 0.0.0.0", {"10.77.0.30", "0.0.0.0", "", ""}, none, F::MaskLength},
        {"netmask /32", {"10.77.0.30", "255.255.255.255", "", ""}, none, F::MaskLength},
        {"netmask /31", {"10.77.0.30", "255.255.255.254", "", ""}, none, F::MaskLength},
        {"no gateway address", {"10.77.0.30", "255.255.255.0", "10.77.0.999", ""}, none, F::GatewayText},
        {"gateway elsewhere", {"10.77.0.30", "255.255.255.0", "10.77.1.1", ""}, none, F::GatewayOutside},
        {"gateway on the broadcast", {"10.77.0.30", "255.255.255.0", "10.77.0.255", ""}, none, F::GatewayOutside},
        {"gateway on the network", {"10.77.0.30", "255.255.255.0", "10.77.0.0", ""}, none, F::GatewayOutside},
        {"gateway is the device", {"10.77.0.30", "255.255.255.0", " 10.77.0.30", ""}, none, F::GatewayIsDevice},
        {"no DNS server", {"10.77.0.30", "255.255.255.0", "", "10.77.0.53\n8.8.8"}, none, F::DNSText},
        {"too many DNS servers",
         {"10.77.0.30", "255.255.255.0", "",
          "10.77.100.101\n10.77.100.102\n10.77.100.103\n10.77.100.104\n10.77.100.105"},
         none,
         F::DNSTooLong},
        {"blank lines do not count against the length",
         {"10.77.0.30", "255.255.255.0", "", "10.77.100.101\n\n\n10.77.100.102\n10.77.100.103\n10.77.100.104\n\n"},
         none,
         F::None},
        // A device's own odd values: resending them changes nothing.
        {"device's own gateway outside its subnet",
         {"10.77.0.30", "255.255.255.0", "10.0.0.1", ""},
         {"10.77.0.30", "255.255.255.0", "10.0.0.1", ""},
         F::None},
        {"device's own /32",
         {"10.77.0.30", "255.255.255.255", "", ""},
         {"10.77.0.30", "255.255.255.255", "", ""},
         F::None},
        {"device's own DNS server",
         {"10.77.0.30", "255.255.255.0", "", "fd00::53\n10.77.0.53"},
         {"10.77.0.30", "255.255.255.0", "", "fd00::53\n10.77.0.53\n"},
         F::None},
        // ... but a value changed by the user is checked with everything it depends on.
        {"device's outside gateway with a new address",
         {"10.77.0.31", "255.255.255.0", "10.0.0.1", ""},
         {"10.77.0.30", "255.255.255.0", "10.0.0.1", ""},
         F::GatewayOutside},
        {"a new gateway outside",
         {"10.77.0.30", "255.255.255.0", "10.0.0.2", ""},
         {"10.77.0.30", "255.255.255.0", "10.0.0.1", ""},
         F::GatewayOutside},
        {"a new address in the device's /32",
         {"10.77.0.31", "255.255.255.255", "", ""},
         {"10.77.0.30", "255.255.255.255", "", ""},
         F::IPNotHost},
        {"another odd DNS server",
         {"10.77.0.30", "255.255.255.0", "", "fd00::54"},
         {"10.77.0.30", "255.255.255.0", "", "fd00::53"},
         F::DNSText},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<int>(check_addresses(c.settings, c.device)), static_cast<int>(c.fault)) << c.what;
}

// The "IP" section is checked against the chosen device's row of the list: what it reported
// passes, the same values typed for another device without them do not.
TEST_F(ConfTest, TheNetworkSectionIsCheckedAgainstTheChosenDevicesListedValues)
{
    ui.deviceRows.push_back({"1", "nas", "10.77.0.30", "02-1B-2C-3D-4E-5F", "10.0.0.1", "255.255.255.0", "",
                             "10.77.0.53,", "LAN1", "QD-27", "1.0", "FixedIP"});
    type_target &t = current_target;
    t.list_index = 0;
    t.set_hostname = "nas";
    t.set_IP = "10.77.0.30";
    t.set_mask = "255.255.255.0";
    t.set_gw = "10.0.0.1";
    t.set_dns = "10.77.0.53\n";
    EXPECT_TRUE(ip_section_sendable());
    EXPECT_NE(conf_request("IP"), "");
    t.set_IP = "10.77.0.31";
    EXPECT_FALSE(ip_section_sendable()) << "the gateway is outside the new address's subnet";
    EXPECT_EQ(conf_request("IP"), "");
    EXPECT_FALSE(t.step_done);
}

TEST_F(ConfTest, SecuritySendsTheLoginIdAndTheFixedAccount)
{
    current_target.str_ID = "operator";
    current_target.str_PW_change_to = "n";
    const std::string plain = PlainPayloadOf(conf_request("SECURITY"));
    EXPECT_EQ(plain.substr(0, 14), Attr(0x0003, "operator"));
    EXPECT_NE(plain.find(Attr(0x0203, "admin")), std::string::npos);
}

TEST_F(ConfTest, FullWidthIdIsSentWhole)
{
    current_target.str_ID = std::string(40, 'i');
    const std::string plain = PlainPayloadOf(conf_request("SERVER"));
    EXPECT_EQ(plain.substr(0, 38), Attr(0x0003, std::string(32, 'i'))) << "32 bytes, nothing beyond the field";
}

TEST_F(ConfTest, LogRowsNeverShowThePassword)
{
    current_target.str_PW = "pä$$w0rd";
    conf_request("SERVER");
    conf_request("RAID");
    ASSERT_EQ(ui.logRows.size(), 4u) << "two rows per request";
    EXPECT_EQ(ui.logRows[0], "ID:admin");
    EXPECT_EQ(ui.logRows[1], "PW:********") << "one asterisk per character";
    for (const auto &row : ui.logRows) {
        EXPECT_EQ(row.find("$$w0"), std::string::npos) << row;
        EXPECT_EQ(row.find("p\xC3\xA4"), std::string::npos) << row;
    }
}

TEST_F(ConfTest, ReplyVerdicts)
{
    const struct
    {
        const char *name;
        std::string reply;
        const char *row;
        bool success;
        const char *setIP; // after the reply (it starts as "10.9.9.9")
    } cases[] = {
        {"accepted with address", AttrByte(0x0203, 1) + AttrByte(0x0100, 1) + Attr(0x0201, B({0xC0, 0xA8, 0, 0x0A})),
         "[Auth OK][1]", true, "192.168.0.10"},
        {"credentials ok, not applied", AttrByte(0x0203, 1) + AttrByte(0x0100, 0), "[Auth OK][0]", false, "10.9.9.9"},
        {"refused credentials", AttrByte(0x0203, 0) + AttrByte(0x0100, 1), "[Auth Fail][1]", false, "10.9.9.9"},
        {"login byte -1", AttrByte(0x0203, 0xFF) + AttrByte(0x0100, 1), "[Auth Fail][1]", false, "10.9.9.9"},
        {"only an address", Attr(0x0201, B({1, 2, 3, 4})), "[Auth Fail][0]", false, "10.9.9.9"},
        {"order does not matter", AttrByte(0x0100, 1) + Attr(0x0A01, "x") + AttrByte(0x0203, 1), "[Auth OK][1]", true,
         ""},
        {"later 0x0203 = 0 wins", AttrByte(0x0203, 1) + AttrByte(0x0100, 1) + AttrByte(0x0203, 0), "[Auth Fail][1]",
         false, "10.9.9.9"},
        {"short address skipped", AttrByte(0x0203, 1) + AttrByte(0x0100, 1) + Attr(0x0201, B({1, 2})), "[Auth OK][1]",
         true, ""},
        {"result byte 200", AttrByte(0x0203, 1) + AttrByte(0x0100, 200), "[Auth OK][200]", false, "10.9.9.9"},
        {"walk ends at length -6", AttrByte(0x0203, 1) + AttrLen(0x0100, 0xFFFFFFFA, "") + AttrByte(0x0100, 1),
         "[Auth OK][0]", false, "10.9.9.9"},
        {"walk ends at length 1000000", AttrByte(0x0100, 1) + AttrLen(0x0203, 1000000, B({1})), "[Auth Fail][1]", false,
         "10.9.9.9"},
        {"payload shorter than 6 bytes", B({1, 2, 3}), "[Auth Fail][0]", false, "10.9.9.9"},
    };
    for (const auto &c : cases) {
        current_target.set_IP = "10.9.9.9";
        current_target.step_done = !c.success;
        ui.logRows.clear();
        ui.browserEnabled = !c.success;
        const int resumes = ui.resumes;
        m_process_conf_resp(ScrambledBlock(c.reply));
        EXPECT_EQ(ui.logRows, std::vector<std::string>{c.row}) << c.name;
        EXPECT_EQ(current_target.step_done, c.success) << c.name;
        EXPECT_EQ(ui.browserEnabled, c.success) << c.name;
        EXPECT_EQ(current_target.set_IP.str(), c.setIP) << c.name;
        EXPECT_EQ(ui.resumes, resumes + 1) << c.name << ": the sending thread is woken";
    }
}

TEST_F(ConfTest, IgnoredReplies)
{
    std::string bad = ScrambledBlock(AttrByte(0x0203, 1) + AttrByte(0x0100, 1)).ToString();
    bad[0] = static_cast<char>(bad[0] ^ 1);
    const fw::MemoryBlock cases[] = {
        fw::MemoryBlock::FromString(bad),
        fw::MemoryBlock::FromString("z"),
        fw::MemoryBlock{},
    };
    for (const auto &block : cases) {
        current_target.step_done = true;
        m_process_conf_resp(block);
        EXPECT_TRUE(ui.calls.empty()) << "block of " << block.Size() << " bytes: " << ui.Calls();
        EXPECT_TRUE(current_target.step_done);
    }
}

TEST_F(ConfTest, TwoIdenticalRepliesRepeatEveryEffect)
{
    const fw::MemoryBlock reply = ScrambledBlock(AttrByte(0x0203, 1) + AttrByte(0x0100, 1));
    m_process_conf_resp(reply);
    m_process_conf_resp(reply);
    EXPECT_EQ(ui.logRows.size(), 2u);
    EXPECT_EQ(ui.resumes, 2);
}

// ------------------------------------------------------- answers to the sections of a run

// The sections sent in one run, and the answers a device gives them: each scrambled with the key
// of the request it answers, as a device does.
class ConfRunTest : public ConfTest
{
  protected:
    // The answer of the section to the request sent for it.
    fw::MemoryBlock AnswerTo(const std::string &request, const std::string &plain)
    {
        return Block(Scramble(plain, KeyOf(request)));
    }
    static std::string Verdict(bool applied)
    {
        return AttrByte(0x0100, applied ? 1 : 0) + AttrByte(0x0203, 1) + Attr(0x0A01, B({0})) +
               Attr(0x0201, B({10, 0, 0, 5}));
    }
    // What the run knows of a section: "-" not answered, "applied" or "refused"; "?" added when
    // doubted.
    static std::string State(const char *name)
    {
        const ConfSection *s = conf_section(name);
        if (s == nullptr)
            return "not sent";
        return std::string(!s->answered ? "-" : s->applied ? "applied" : "refused") + (s->doubted ? "?" : "");
    }
};

// Each request carries a key of its own, and the four keys differ from each other in every byte:
// an answer read with another section's key has every byte but 00 and FF rotated.
TEST_F(ConfRunTest, EachSectionsRequestCarriesAKeyOfItsOwn)
{
    current_target.set_IP = "DHCP";
    std::vector<std::array<std::uint8_t, 8>> keys;
    for (const char *section : {"IP", "SERVER", "RAID", "SECURITY"}) {
        const std::string request = conf_request(section);
        keys.push_back(KeyOf(request));
        for (const std::uint8_t b : keys.back())
            EXPECT_LE(b, 7) << section;
        EXPECT_EQ(PlainPayloadOf(request).substr(0, 6), Attr(0x0003, "admin").substr(0, 6)) << "read with its key";
    }
    for (std::size_t a = 0; a < keys.size(); ++a)
        for (std::size_t b = a + 1; b < keys.size(); ++b)
            for (std::size_t i = 0; i < 8; ++i)
                EXPECT_NE(keys[a][i], keys[b][i]) << "sections " << a << " and " << b << ", byte " << i;
}

// Two sections sent, RAID and then SECURITY: each answer counts for the section whose key it
// carries, in whatever order and at whatever time the answers come; a copy changes nothing; an
// answer that no key reads is nobody's while both wait (both are in doubt), and the answer of
// the one section still waiting once the other has its own. Over many keys: an answer never
// reads as another section's.
TEST_F(ConfRunTest, EachAnswerCountsForTheSectionWhoseKeyItCarries)
{
    enum From { Raid, Security, Nobody };
    const struct
    {
        const char *what;
        std::vector<std::pair<From, std::string>> answers; // in the order they come
        const char *raid;
        const char *security;
        std::size_t rows; // answers acted on
    } cases[] = {
        {"in order", {{Raid, Verdict(true)}, {Security, Verdict(false)}}, "applied", "refused", 2},
        {"the later section first", {{Security, Verdict(false)}, {Raid, Verdict(true)}}, "applied", "refused", 2},
        {"only the later section", {{Security, Verdict(false)}}, "-", "refused", 1},
        {"only the earlier section", {{Raid, Verdict(false)}}, "refused", "-", 1},
        {"a copy of the first answer",
         {{Raid, Verdict(true)}, {Raid, Verdict(true)}, {Security, Verdict(true)}},
         "applied",
         "applied",
         2},
        {"answers in another attribute order",
         {{Security, AttrByte(0x0203, 1) + Attr(0x0201, B({10, 0, 0, 5})) + AttrByte(0x0100, 1)},
          {Raid, Attr(0x0201, B({10, 0, 0, 5})) + AttrByte(0x0203, 1) + AttrByte(0x0100, 0)}},
         "refused",
         "applied",
         2},
        {"an answer that only names the address", {{Security, Attr(0x0201, B({10, 0, 0, 5}))}}, "-", "refused", 1},
        {"an answer no key reads while both wait", {{Nobody, B({1, 2, 3})}}, "-?", "-?", 0},
        {"an answer no key reads once one has its own",
         {{Raid, Verdict(true)}, {Nobody, B({1, 2, 3})}},
         "applied",
         "refused",
         2},
    };
    std::mt19937 draw{20};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 200; ++round) {
            std::string key(8, '\0');
            for (char &k : key)
                k = static_cast<char>(draw() % 8);
            current_target.set_byte_key(key);
            begin_conf_run();
            const std::string raid = conf_request("RAID");
            const std::string security = conf_request("SECURITY");
            ui.logRows.clear();
            for (const auto &[from, plain] : c.answers) {
                if (from == Nobody)
                    m_process_conf_resp(Block(plain));
                else
                    m_process_conf_resp(AnswerTo(from == Raid ? raid : security, plain));
            }
            ASSERT_EQ(State("RAID"), c.raid) << "key " << HexOf(key);
            ASSERT_EQ(State("SECURITY"), c.security) << "key " << HexOf(key);
            ASSERT_EQ(ui.logRows.size(), c.rows) << "one row per answer acted on";
        }
    }
}

// The network answer confirms the address it names, where the firmware goes next; 0.0.0.0 (a
// device still waiting for a lease) confirms none, so the device is looked for instead.
TEST_F(ConfRunTest, TheNetworkAnswerConfirmsTheAddressItNamesAndNoneFor0000)
{
    for (const auto &[octets, confirmed] :
         {std::pair{B({10, 77, 0, 50}), "10.77.0.50"}, std::pair{B({0, 0, 0, 0}), ""}}) {
        SCOPED_TRACE(confirmed);
        current_target.set_IP = "DHCP";
        const std::string request = conf_request("IP");
        m_process_conf_resp(AnswerTo(request, AttrByte(0x0100, 1) + AttrByte(0x0203, 1) + Attr(0x0201, octets)));
        ASSERT_EQ(State("IP"), "applied");
        EXPECT_EQ(conf_section("IP")->address, confirmed);
    }
}

// Sections are noted per device: a request to another device chosen since begins a new run, and
// a section asked again waits for an answer of its own.
TEST_F(ConfRunTest, ARunBelongsToTheDeviceChosenAndASectionAskedAgainWaitsAnew)
{
    const std::string first = conf_request("RAID");
    m_process_conf_resp(AnswerTo(first, Verdict(true)));
    ASSERT_EQ(State("RAID"), "applied");
    const std::string again = conf_request("RAID");
    EXPECT_EQ(State("RAID"), "-");
    m_process_conf_resp(AnswerTo(again, Verdict(false)));
    EXPECT_EQ(State("RAID"), "refused");

    current_target.set_byte_key(B({7, 7, 7, 7, 7, 7, 7, 7}));
    conf_request("SECURITY");
    EXPECT_EQ(State("RAID"), "not sent") << "another device";
    EXPECT_EQ(State("SECURITY"), "-");
}

} // namespace
