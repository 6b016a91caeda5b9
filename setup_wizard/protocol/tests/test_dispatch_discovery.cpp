// Reply validation, dispatch and the discovery exchange.
#include "ProtoTestUtil.h"
#include "Wire.h"

#include <algorithm>
#include <functional>

using namespace PacketProcess;
using namespace prototest;

namespace {

// The addressee field of every Reply built here. Receive passes a reply on only when these octets,
// written as dotted decimal, equal ui.wizardIP or another address of this computer.
const std::string kMe = B({192, 168, 1, 10}); // addressee octets of this computer (ui.wizardIP)

// Each test sets waitfor itself before receiving, because the awaited code is part of what
// valid_response checks.
class DispatchTest : public ProtoTest
{
  protected:
    // Runs one datagram through the receive path the wizard uses.
    void Receive(const std::string &data, const std::string &from = "192.168.1.100")
    {
        // The length is passed apart from the bytes, so the check can refuse a length larger than
        // what was received. Only replies it accepts reach ProcessPKT.
        if (valid_response(data, static_cast<long long>(data.size())))
            ProcessPKT(fw::Datagram{from, 11000, data});
    }
};

TEST_F(DispatchTest, ValidResponseTable)
{
    // The discovery code is awaited, so a reply with another code, such as 0x0202 below, is
    // refused.
    waitfor = kDiscoverReply;
    // A reply is laid out as: 2-byte code, 4 addressee octets, 10 bytes, a 4-byte little-endian
    // payload length at offset 16, the payload, then a 2-byte trailer. With no payload that is 22
    // bytes, the smallest accepted.
    const std::string emptyOk = Reply(0x0201, kMe, "");
    const std::string payload = Attr(0x0102, "NAS1");
    // The attribute head takes 6 bytes and "NAS1" takes 4, giving a 10-byte payload, so good is 20
    // + 10 + 2 = 32 bytes.
    const std::string good = Reply(0x0201, kMe, payload);
    std::string tooLong = good;
    // The length is under 256, so its low byte alone sets it. Declaring 11 against the 10 bytes
    // present asks for 33 bytes of a 32-byte reply.
    tooLong[16] = static_cast<char>(payload.size() + 1); // payload_len one past what fits
    std::string badTrailer = good;
    // Only the last trailer byte changes. The code, addressee and length stay as in good.
    badTrailer.back() = static_cast<char>(badTrailer.back() ^ 1);
    std::string hugeLen = good;
    // Overwrites all four length bytes with a value whose top bit is set.
    hugeLen.replace(16, 4, Le32(0xFFFFFFFA));

    const struct
    {
        const char *name;
        std::string data;
        bool accepted;
    } cases[] = {
        {"21 bytes", emptyOk.substr(0, 21), false},
        {"22 bytes, empty payload, trailer of no bytes", emptyOk, true},
        {"payload_len equal to len - 22", good, true},
        {"payload_len one more than fits", tooLong, false},
        {"payload_len with the top bit set", hugeLen, false},
        {"trailer off by one bit", badTrailer, false},
        {"10 extra bytes after a matching trailer", good + std::string(10, '\x7F'), true},
        {"other reply code of the protocol", Reply(0x0202, kMe, payload), false},
    };
    // Bytes 20 and 21 of the empty reply are its whole trailer.
    EXPECT_EQ(HexOf(emptyOk.substr(20)), "42 7E") << "MD5 of no bytes ends 42 7E";
    for (const auto &c : cases)
        EXPECT_EQ(valid_response(c.data, static_cast<long long>(c.data.size())), c.accepted) << c.name;

    // Claims 37 bytes for a 32-byte buffer.
    EXPECT_FALSE(valid_response(good, static_cast<long long>(good.size()) + 5))
        << "a length beyond the bytes given must never be trusted";
    // With nothing awaited, the same good reply is refused.
    waitfor = kNothingAwaited;
    EXPECT_FALSE(valid_response(good, static_cast<long long>(good.size())));
}

TEST_F(DispatchTest, AddresseeIsComparedAsPlainDecimalText)
{
    waitfor = kDiscoverReply;
    // One octet differs from kMe, so nothing is listed.
    Receive(Reply(0x0201, B({192, 168, 1, 11}), ""));
    EXPECT_TRUE(ui.deviceRows.empty()) << "a reply addressed to another computer is dropped";
    Receive(Reply(0x0201, kMe, ""));
    EXPECT_EQ(ui.deviceRows.size(), 1u);

    // The comparison uses ui.wizardIP as it is when each reply arrives, so changing it between
    // receives changes what passes.
    ui.wizardIP = "10.0.0.1";
    Receive(Reply(0x0201, B({10, 0, 0, 1}), ""));
    EXPECT_EQ(ui.deviceRows.size(), 2u) << "octets 10 0 0 1 read as 10.0.0.1";
    // Leading zeros name the same address but never equal the decimal text built from the octets.
    ui.wizardIP = "010.000.000.001";
    Receive(Reply(0x0201, B({10, 0, 0, 1}), ""));
    EXPECT_EQ(ui.deviceRows.size(), 2u) << "never compared with leading zeros";
    // An empty wizardIP matches nothing, not even four zero octets.
    ui.wizardIP = "";
    Receive(Reply(0x0201, B({0, 0, 0, 0}), ""));
    EXPECT_EQ(ui.deviceRows.size(), 2u) << "no address of this computer: every reply is dropped";
}

TEST_F(DispatchTest, RepliesToAnyAddressOfThisComputerPass)
{
    // A device answers the address the request left from: that of whichever interface it went out by.
    ui.otherOwnAddresses = {"10.0.0.7"};
    waitfor = kDiscoverReply;
    // Rows keep arrival order, so CABLE becomes row 0 even though it answers the second address.
    Receive(Reply(0x0201, B({10, 0, 0, 7}), Attr(0x0102, "CABLE")));
    Receive(Reply(0x0201, kMe, Attr(0x0102, "WIFI")));
    Receive(Reply(0x0201, B({10, 0, 0, 8}), Attr(0x0102, "ELSEWHERE")));
    ASSERT_EQ(ui.deviceRows.size(), 2u) << "replies to either address of this computer are listed, no other";
    EXPECT_EQ(ui.deviceRows[0][1], "CABLE");
    EXPECT_EQ(ui.deviceRows[1][1], "WIFI");
}

// Each login or configuration request has one answer: the first reply its handler acts on.
TEST_F(DispatchTest, ALoginOrConfigurationRequestIsAnsweredOnce)
{
    SelectDevice();
    current_target.bay_count = 4;
    // Counts the recorded calls that begin with prefix. rfind from position 0 matches only at the
    // start.
    const auto count = [this](const std::string &prefix) {
        return std::count_if(ui.calls.begin(), ui.calls.end(),
                             [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
    };
    // Each entry pairs a request builder with the reply code it is answered by and the call its
    // handler records.
    const struct
    {
        const char *what;
        std::function<std::string()> ask;
        unsigned code;
        std::string handledCall; // what its handler does once for each reply it acts on
    } cases[] = {
        {"login", [] { return info_request("admin", "pw"); }, kInfoReply, "ClearDiskList"},
        {"configuration", [] { return conf_request("SERVER"); }, kConfReply, "AddLogRow([Auth"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ui.calls.clear();
        // Has the right code and addressee, but its bytes are not scrambled with the request's
        // key.
        const std::string junk = Reply(c.code, kMe, B({0x13, 0x37, 0xFE, 0xED, 0x00, 0x42, 0x99}));
        const std::string request = c.ask();
        // Scrambled with the key taken from this request's bytes, so the handler can read it back.
        const std::string answer =
            Reply(c.code, kMe, Scramble(AttrByte(0x0203, 1) + AttrByte(0x0100, 1), KeyOf(request)));
        waitfor = static_cast<std::uint16_t>(c.code);
        Receive(answer);
        EXPECT_EQ(count(c.handledCall), 1) << ui.Calls();
        Receive(answer);
        Receive(junk);
        EXPECT_EQ(count(c.handledCall), 1) << "a copy and a stray after the answer are dropped: " << ui.Calls();
        // unanswered returns to zero once the answer is acted on.
        EXPECT_EQ(unanswered, 0);

        // A fresh request reopens the exchange. Its bytes are not needed, since only junk and the
        // earlier answer follow.
        c.ask();
        // Junk now arrives first and is acted on, and the real answer behind it is dropped. For
        // the login this is what produces the failure message checked below.
        Receive(junk);
        Receive(answer);
        EXPECT_EQ(count(c.handledCall), 2) << "a new request takes the first reply that comes: " << ui.Calls();
    }
    // ui.messages is not cleared inside the loop, so it holds what both cases showed. Exactly one
    // message appears.
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Authentication failed"}) << "only the second login's junk";
}

// A reply is read whole, up to the largest datagram: what it carries past its 512th byte counts
// as the rest does (a device with five disks answers its login with more than 512 bytes).
TEST_F(DispatchTest, RepliesLongerThan512BytesAreReadWhole)
{
    SelectDevice();
    // 65507 is the largest UDP payload over IPv4. Less the 22 bytes of reply framing, that leaves
    // 65485 bytes.
    const std::size_t kLargestPayload = 65507 - 22; // the largest UDP datagram less header and trailer
    // Each case checks its handler's effect through acted, which can only pass if the attributes
    // after the filler were read.
    const struct
    {
        const char *what;
        std::function<std::string()> ask;
        unsigned code;
        bool scrambled;
        std::string attributes; // what counts, after the filler
        std::function<bool()> acted;
    } cases[] = {
        {"login", [] { return info_request("admin", "pw"); }, kInfoReply, true,
         AttrByte(0x0203, 1) + Attr(0x0205, "Healthy"),
         [this] { return ui.phase == 2 && current_target.RAID_status.str() == "Healthy"; }},
        {"configuration", [] { return conf_request("SERVER"); }, kConfReply, true,
         AttrByte(0x0100, 1) + AttrByte(0x0203, 1) + Attr(0x0201, B({10, 0, 0, 9})),
         [] { return current_target.step_done && current_target.set_IP.str() == "10.0.0.9"; }},
        {"install", [] { return upgrade_request(2); }, kUpgradeReply, true,
         AttrByte(0x0100, 1) + AttrByte(0x0203, 1) + AttrByte(0x050B, 1), [this] { return ui.installDone == 0; }},
        {"discovery", [] { return discovery_request(); }, kDiscoverReply, false, Attr(0x0102, "NAS-LONG"),
         [this] { return !ui.deviceRows.empty() && ui.deviceRows.back()[1] == "NAS-LONG"; }},
    };
    for (const auto &c : cases) {
        // 513 is one byte past 512, 4000 is a middle size, and kLargestPayload fills a whole
        // datagram.
        for (const std::size_t size : {std::size_t{513}, std::size_t{4000}, kLargestPayload}) {
            SCOPED_TRACE(std::string(c.what) + ", payload of " + std::to_string(size) + " bytes");
            // Resets every effect the acted checks look at, so a pass cannot carry over from an
            // earlier size.
            ui.phase = -1;
            ui.installDone = -1;
            ui.deviceRows.clear();
            current_target.RAID_status = "";
            current_target.set_IP = "";
            current_target.step_done = false;
            // An attribute the handlers do not know first, so that what counts lies past byte 512.
            const std::string plain = Attr(0x7F7F, std::string(size - c.attributes.size() - 6, '\x5A')) + c.attributes;
            ASSERT_EQ(plain.size(), size);
            const std::string request = c.ask();
            waitfor = static_cast<std::uint16_t>(c.code);
            // Discovery replies stay plain. The other three are scrambled with the key of the
            // request just built.
            const std::string reply = Reply(c.code, kMe, c.scrambled ? Scramble(plain, KeyOf(request)) : plain);
            // At the largest size, 65485 + 22 = 65507, exactly the limit.
            ASSERT_LE(reply.size(), 65507u);
            Receive(reply);
            EXPECT_TRUE(c.acted()) << ui.Calls();
        }
    }
}

// After its restart the device is known by its MAC: a discovery reply is its answer only when it
// carries that MAC, whatever else answers the probe.
TEST_F(DispatchTest, ADiscoveryReplyIsTheDevicesAnswerOnlyWithItsMAC)
{
    const std::array<std::uint8_t, 6> mac{0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    const std::string own = Attr(0x0102, "NAS1") + Attr(0x0101, B({0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    // Would match in every way except for one trailer bit.
    std::string badTrailer = Reply(0x0201, kMe, own);
    badTrailer.back() = static_cast<char>(badTrailer.back() ^ 1);
    // from is whether is_discovery_reply_from should call the datagram this device's answer.
    const struct
    {
        const char *what;
        std::string data;
        bool from;
    } cases[] = {
        {"its own MAC", Reply(0x0201, kMe, own), true},
        {"another device's MAC", Reply(0x0201, kMe, Attr(0x0101, B({0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x60}))), false},
        {"no MAC", Reply(0x0201, kMe, Attr(0x0102, "NAS1")), false},
        {"a MAC of five bytes", Reply(0x0201, kMe, Attr(0x0101, B({0x02, 0x1B, 0x2C, 0x3D, 0x4E}))), false},
        {"addressed to another computer", Reply(0x0201, B({192, 168, 1, 11}), own), false},
        {"a login reply", Reply(0x0202, kMe, own), false},
        {"a trailer that does not match", badTrailer, false},
    };
    waitfor = kNothingAwaited; // the restart wait reads replies whatever is awaited
    for (const auto &c : cases)
        EXPECT_EQ(is_discovery_reply_from(fw::Datagram{"192.168.1.100", 11000, c.data}, mac), c.from) << c.what;
    // The check only answers. It never adds a row, not even for the matching case.
    EXPECT_TRUE(ui.deviceRows.empty()) << "nothing is listed";

    // The answer tells where the device is now, as its row in the list would.
    std::string address{"unchanged"};
    // The address attribute comes before the name and MAC, and its octets are written out as
    // dotted text.
    EXPECT_TRUE(is_discovery_reply_from(
        fw::Datagram{"192.168.1.100", 11000, Reply(0x0201, kMe, Attr(0x0201, B({10, 77, 0, 50})) + own)}, mac,
        &address));
    EXPECT_EQ(address, "10.77.0.50");
    // A matching reply always writes address, here as empty because it carries none.
    EXPECT_TRUE(is_discovery_reply_from(fw::Datagram{"192.168.1.100", 11000, Reply(0x0201, kMe, own)}, mac, &address));
    EXPECT_EQ(address, "") << "a reply without its address";
    address = "unchanged";
    EXPECT_TRUE(is_discovery_reply_from(
        fw::Datagram{"192.168.1.100", 11000, Reply(0x0201, kMe, Attr(0x0201, B({0, 0, 0, 0})) + own)}, mac, &address));
    EXPECT_EQ(address, "") << "0.0.0.0, a device waiting for an address, names none";
    address = "unchanged";
    // A reply whose MAC does not match leaves address as it was, even though it carries an
    // address.
    EXPECT_FALSE(is_discovery_reply_from(
        fw::Datagram{"192.168.1.100", 11000,
                     Reply(0x0201, kMe, Attr(0x0201, B({10, 1, 1, 1})) + Attr(0x0101, B({2, 0, 0, 0, 0, 9})))},
        mac, &address));
    EXPECT_EQ(address, "unchanged") << "another device's address is none of ours";
}

TEST_F(DispatchTest, ExtraBytesNeverReachTheHandler)
{
    waitfor = kDiscoverReply;
    const std::string payload = Attr(0x0102, "NAS1");
    // The appended bytes form a whole attribute for column 9 past the trailer. Only payload_len
    // bytes are walked, so column 9 stays empty.
    Receive(Reply(0x0201, kMe, payload) + Attr(0x0002, "EVIL-MODEL"));
    ASSERT_EQ(ui.deviceRows.size(), 1u);
    EXPECT_EQ(ui.deviceRows[0][1], "NAS1");
    EXPECT_EQ(ui.deviceRows[0][9], "") << "bytes after the trailer must not be walked";
}

TEST_F(DispatchTest, DuplicatesAreHandledTwiceAndWaitforStays)
{
    waitfor = kDiscoverReply;
    // This reply carries no MAC, so it is not merged with a copy of itself.
    const std::string r = Reply(0x0201, kMe, Attr(0x0102, "NAS1"));
    Receive(r);
    Receive(r);
    EXPECT_EQ(ui.deviceRows.size(), 2u) << "two identical replies give two rows";
    EXPECT_EQ(waitfor, kDiscoverReply) << "no handler changes waitfor";
}

TEST_F(DispatchTest, UnknownAwaitedCodeReachesNoHandler)
{
    // The awaited code equals the reply's code, yet no handler records any call.
    waitfor = 0x0303;
    Receive(Reply(0x0303, kMe, Attr(0x0102, "X")));
    EXPECT_TRUE(ui.calls.empty()) << ui.Calls();
}

TEST_F(DispatchTest, RepliesAreTakenFromAnySenderAddress)
{
    // A device may answer from another of its addresses (a second interface, a new lease):
    // only the addressee, the code and the trailer decide.
    SelectDevice("192.168.1.100");
    // The refusal below is scrambled with current_target.byte_key as it stands after this login
    // request.
    info_request("admin", "pw");
    current_target.bay_count = 4;
    waitfor = kInfoReply;
    const std::string refusal = Reply(0x0202, kMe, Scramble(AttrByte(0x0203, 0), current_target.byte_key));
    // Sent from an address other than the selected device's. Only the addressee, code and trailer
    // are checked.
    Receive(refusal, "192.168.1.66");
    EXPECT_EQ(ui.messages.size(), 1u) << "a login reply from another address is handled";

    current_target.set_IP = "DHCP";
    // The configuration reply is scrambled with the key taken from these request bytes.
    const std::string request = conf_request("IP");
    ui.logRows.clear();
    waitfor = kConfReply;
    const std::string conf = Reply(
        0x0402, kMe,
        Scramble(AttrByte(0x0100, 1) + AttrByte(0x0203, 1) + Attr(0x0201, B({192, 168, 1, 150})), KeyOf(request)));
    // Sent from the new lease and carrying that address in attribute 0x0201, which the handler
    // stores in set_IP.
    Receive(conf, "192.168.1.150");
    ASSERT_EQ(ui.logRows.size(), 1u) << "a configuration reply from the device's new lease is handled";
    EXPECT_EQ(current_target.set_IP.str(), "192.168.1.150") << "the new address is learnt";

    current_target.str_IP = "";
    current_target.set_IP = "";
    current_target.set_byte_key(std::string(8, '\0'));
    waitfor = kUpgradeReply;
    Receive(Reply(0x0205, kMe, AttrByte(0x0100, 0)), "10.9.9.9");
    EXPECT_EQ(ui.logRows.size(), 2u) << "an initialise reply is handled whatever its source";
}

TEST_F(DispatchTest, WithoutADigestNoTrailerMatches)
{
    // A digest routine that gives nothing must not make the zero trailer a valid one.
    SetDigestRoutine([](const std::string &) { return std::string{}; });
    waitfor = kDiscoverReply;
    const std::string payload = Attr(0x0102, "NAS1");
    // Built by hand to the reply layout: code, addressee, 10 zero bytes, 4-byte length, payload,
    // and a trailer of two zero bytes.
    const std::string zeroTrailer = Le16(0x0201) + kMe + std::string(10, '\0') +
                                    Le32(static_cast<std::uint32_t>(payload.size())) + payload + std::string(2, '\0');
    EXPECT_FALSE(valid_response(zeroTrailer, static_cast<long long>(zeroTrailer.size())));
    std::string rest;
    // split_checked separates the payload from its trailer and must refuse the zero trailer too,
    // which also covers handlers that are called directly.
    EXPECT_FALSE(wire::split_checked(payload + std::string(2, '\0'), rest)) << "the handlers' own check";
    EXPECT_FALSE(wire::split_checked(std::string(2, '\0'), rest)) << "an empty payload with a zero trailer";

    SelectDevice();
    current_target.bay_count = 4;
    // Called directly, bypassing valid_response, with a payload that is nothing but a zero
    // trailer.
    m_process_info_resp(fw::MemoryBlock::FromString(std::string(2, '\0')));
    EXPECT_TRUE(ui.messages.empty()) << "no handler acts on a zero trailer";
    // The payload is scrambled correctly, so the zero trailer alone must be what stops the
    // handler.
    m_process_conf_resp(
        fw::MemoryBlock::FromString(Scramble(AttrByte(0x0100, 1), current_target.byte_key) + std::string(2, '\0')));
    EXPECT_TRUE(ui.logRows.empty());
    SelectDevice();
    const std::string req = upgrade_request(2);
    // Even with an empty digest, the request still ends in two trailer bytes, here both zero.
    EXPECT_EQ(HexOf(req.substr(req.size() - 2)), "00 00") << "a request keeps its length";
}

TEST_F(DispatchTest, TrailersUseTheInstalledDigestRoutine)
{
    waitfor = kDiscoverReply;
    const std::string good = Reply(0x0201, kMe, Attr(0x0102, "NAS1"));
    SetDigestRoutine([](const std::string &) { return std::string{}; });
    EXPECT_FALSE(valid_response(good, static_cast<long long>(good.size())))
        << "without a digest routine no reply can be trusted";
    // The routine returns 16 bytes, and the trailer is their last two, just as the empty-payload
    // reply above ends 42 7E.
    SetDigestRoutine([](const std::string &) { return std::string(14, '\0') + "\xAB\xCD"; });
    SelectDevice();
    const std::string req = upgrade_request(2);
    EXPECT_EQ(HexOf(req.substr(req.size() - 2)), "AB CD") << "the installed routine makes the trailer";
    // nullptr puts back the default routine, under which good validates again.
    SetDigestRoutine(nullptr);
    EXPECT_TRUE(valid_response(good, static_cast<long long>(good.size()))) << "default routine restored";
}

// ---- discovery ----

TEST_F(DispatchTest, ProbeIsCommandAndTwentyZeroBytes)
{
    // 22 bytes: a 2-byte command followed by 20 zero bytes.
    EXPECT_EQ(discovery_request(), B({1, 1}) + std::string(20, '\0'));
}

TEST_F(DispatchTest, ExampleDiscoveryRow)
{
    waitfor = kDiscoverReply;
    Receive(Reply(0x0201, kMe,
                  Attr(0x0102, "NAS1") + Attr(0x0201, B({0xC0, 0xA8, 0x01, 0x64})) +
                      Attr(0x0101, B({0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F})) + AttrByte(0x0001, 1)));
    // Columns 0 to 3 hold row number, host name, address and MAC. Mode byte 1 shows as DHCP in
    // column 11, and columns with no attribute stay empty.
    ASSERT_EQ(ui.deviceRows.size(), 1u);
    const std::array<std::string, 12> expected{"1", "NAS1", "192.168.1.100", "02-1B-2C-3D-4E-5F", "", "", "", "", "",
                                               "",  "",     "DHCP"};
    EXPECT_EQ(ui.deviceRows[0], expected);
}

TEST_F(DispatchTest, DiscoveryColumnTexts)
{
    // Each case gives one payload and checks one column of the single row it produces.
    const struct
    {
        const char *name;
        std::string payload;
        int column;
        std::string text;
    } cases[] = {
        {"MAC octets as two upper-case digits", Attr(0x0101, B({0x0A, 0xFF, 0, 1, 2, 3})), 3, "0A-FF-00-01-02-03"},
        {"address octet 0 as one digit", Attr(0x0301, B({10, 0, 0, 1})), 4, "10.0.0.1"},
        {"netmask", Attr(0x0401, B({255, 255, 255, 0})), 5, "255.255.255.0"},
        {"broadcast", Attr(0x0501, B({10, 0, 0, 255})), 6, "10.0.0.255"},
        {"DNS lines joined by commas", Attr(0x0601, "1.1.1.1\r\n8.8.8.8"), 7, "1.1.1.1,8.8.8.8"},
        {"DNS final line ending", Attr(0x0601, "1.1.1.1\n8.8.8.8\r"), 7, "1.1.1.1,8.8.8.8,"},
        {"eth0 is LAN1", Attr(0x0801, "eth0"), 8, "LAN1"},
        {"eth1 is LAN2", Attr(0x0801, "eth1"), 8, "LAN2"},
        {"eth2 unchanged", Attr(0x0801, "eth2"), 8, "eth2"},
        {"model", Attr(0x0002, "GLIM-1"), 9, "GLIM-1"},
        {"firmware", Attr(0x0202, "2.0.1"), 10, "2.0.1"},
        {"mode 0", AttrByte(0x0001, 0), 11, "FixedIP"},
        {"mode 2 as that byte", AttrByte(0x0001, 2), 11, std::string(1, '\x02')},
        {"address with length 0 skipped", Attr(0x0201, "") + Attr(0x0102, "after"), 1, "after"},
        {"second address wins", Attr(0x0201, B({1, 1, 1, 1})) + Attr(0x0201, B({2, 2, 2, 2})), 2, "2.2.2.2"},
        {"short address keeps the earlier one", Attr(0x0201, B({1, 1, 1, 1})) + Attr(0x0201, B({2, 2})), 2, "1.1.1.1"},
        {"mode without a byte skipped", Attr(0x0001, "") + AttrByte(0x0001, 0), 11, "FixedIP"},
        {"ids 0x0901 and unknown skipped", Attr(0x0901, "zz") + Attr(0x7777, "q") + Attr(0x0102, "h"), 1, "h"},
        {"only the first 4 octets of an address", Attr(0x0201, B({9, 8, 7, 6, 5})), 2, "9.8.7.6"},
    };
    // In the DNS text, line breaks become commas, so a final \r leaves a trailing comma. For the
    // address column, a later 4-octet value replaces an earlier one, while a shorter one is
    // skipped.
    waitfor = kDiscoverReply;
    for (const auto &c : cases) {
        ui.deviceRows.clear();
        Receive(Reply(0x0201, kMe, c.payload));
        // ASSERT ends the test when a case gives no row, so the column below is never read from an
        // empty list.
        ASSERT_EQ(ui.deviceRows.size(), 1u) << c.name;
        EXPECT_EQ(ui.deviceRows[0][static_cast<std::size_t>(c.column)], c.text) << c.name;
    }
}

TEST_F(DispatchTest, RowsAreNumberedFromOneAndEmptyRepliesStillCount)
{
    waitfor = kDiscoverReply;
    // Replies with empty payloads still make rows, numbered by their position.
    for (int i = 0; i < 3; ++i)
        Receive(Reply(0x0201, kMe, ""));
    ASSERT_EQ(ui.deviceRows.size(), 3u);
    EXPECT_EQ(ui.deviceRows[2][0], "3");
    EXPECT_EQ(ui.deviceRows[2][1], "") << "an empty reply holds only its number";
    ui.deviceRows.clear(); // Rescan empties the list
    Receive(Reply(0x0201, kMe, ""));
    EXPECT_EQ(ui.deviceRows[0][0], "1") << "numbering starts again after the list is emptied";
}

// A computer with two ways into the device's network hears each device twice: one device (one
// MAC) is one row per scan, the row of its first answer; another MAC is another device, whatever
// its name; a reply without a MAC names no device and always counts.
TEST_F(DispatchTest, EachDeviceIsOneRowPerScan)
{
    const std::string macA = Attr(0x0101, B({0x02, 0, 0, 0, 0, 0x0A}));
    const std::string macB = Attr(0x0101, B({0x02, 0, 0, 0, 0, 0x0B}));
    waitfor = kDiscoverReply;
    // Row 0 is NAS1 with macA at 10.0.0.2. The second macA reply is dropped, and macB is new as
    // row 1. macB again, with its attributes in another order, is dropped. Both NO-MAC replies are
    // listed, as rows 2 and 3.
    Receive(Reply(0x0201, kMe, Attr(0x0102, "NAS1") + macA + Attr(0x0201, B({10, 0, 0, 2}))));
    Receive(Reply(0x0201, kMe, Attr(0x0102, "NAS1-AGAIN") + macA + Attr(0x0201, B({10, 0, 0, 9}))));
    Receive(Reply(0x0201, kMe, Attr(0x0102, "NAS1") + macB));
    Receive(Reply(0x0201, kMe, macB + Attr(0x0102, "NAS1")));
    Receive(Reply(0x0201, kMe, Attr(0x0102, "NO-MAC")));
    Receive(Reply(0x0201, kMe, Attr(0x0102, "NO-MAC")));
    ASSERT_EQ(ui.deviceRows.size(), 4u) << ui.Calls();
    EXPECT_EQ(ui.deviceRows[0][1], "NAS1") << "the first answer's row is kept";
    EXPECT_EQ(ui.deviceRows[0][2], "10.0.0.2");
    EXPECT_EQ(ui.deviceRows[1][3], "02-00-00-00-00-0B") << "the same name with another MAC is another device";
    EXPECT_EQ(ui.deviceRows[1][0], "2");
    EXPECT_EQ(ui.deviceRows[3][0], "4") << "replies without a MAC are listed each";

    // Only deviceRows is emptied, yet macA and macB are each listed again, once. The repeated macB
    // is dropped.
    ui.deviceRows.clear(); // Rescan empties the list
    Receive(Reply(0x0201, kMe, macB));
    Receive(Reply(0x0201, kMe, macA));
    Receive(Reply(0x0201, kMe, macB));
    ASSERT_EQ(ui.deviceRows.size(), 2u) << "a new scan lists each device again, once";
    EXPECT_EQ(ui.deviceRows[0][3], "02-00-00-00-00-0B");
    // macA arrives second, so it is numbered 2.
    EXPECT_EQ(ui.deviceRows[1][0], "2");
}

// The walk, through the discovery handler: what is acted on and where it stops.
TEST_F(DispatchTest, WalkBoundaries)
{
    // host is a 7-byte attribute that fills column 1, so each case shows whether the walk reached
    // the column-9 attribute after it.
    const std::string host = Attr(0x0102, "H");
    const struct
    {
        const char *name;
        std::string payload;
        std::string hostColumn;
        std::string modelColumn;
    } cases[] = {
        {"5 bytes hold no attribute", std::string(5, '\x02'), "", ""},
        {"length 0 takes 6 bytes", Attr(0x0102, "") + Attr(0x0002, "M"), "", "M"},
        {"length equal to rest - 6 is the last one acted on", host + Attr(0x0002, "MODEL"), "H", "MODEL"},
        {"one byte more ends the walk before it", host + AttrLen(0x0002, 6, "MODEL"), "H", ""},
        {"length -6 ends the walk", host + AttrLen(0x0002, 0xFFFFFFFA, "") + Attr(0x0002, "X"), "H", ""},
        {"length 1000000 ends the walk", host + AttrLen(0x0002, 1000000, "abc"), "H", ""},
        {"head cut short", host + B({0x02, 0x00, 0x01}), "H", ""},
    };
    // An attribute is acted on only if its 6-byte head plus its declared length fit in what
    // remains. AttrLen lets the declared length differ from the bytes present, for example 6
    // declared for the 5 bytes of MODEL.
    waitfor = kDiscoverReply;
    for (const auto &c : cases) {
        ui.deviceRows.clear();
        Receive(Reply(0x0201, kMe, c.payload));
        ASSERT_EQ(ui.deviceRows.size(), 1u) << c.name << ": the row is added even when the walk stops";
        EXPECT_EQ(ui.deviceRows[0][1], c.hostColumn) << c.name;
        EXPECT_EQ(ui.deviceRows[0][9], c.modelColumn) << c.name;
    }
}

TEST_F(DispatchTest, WalkVisitsEveryFittingAttributeOnce)
{
    // Lengths 0 to 49 give 1225 text bytes plus 50 heads of 6 bytes, so the payload is 1525 bytes.
    std::string payload;
    for (int i = 0; i < 50; ++i)
        payload += Attr(static_cast<unsigned>(0x1000 + i), std::string(static_cast<std::size_t>(i), 'v'));
    int visited{0};
    std::size_t bytes{0};
    // walk hands the callback each attribute's id, length and a pointer to its text, in payload
    // order.
    wire::walk(reinterpret_cast<const std::uint8_t *>(payload.data()), payload.size(),
               [&](std::uint16_t id, std::uint32_t len, const std::uint8_t *) {
                   EXPECT_EQ(id, 0x1000 + visited);
                   EXPECT_EQ(len, static_cast<std::uint32_t>(visited));
                   ++visited;
                   // Heads plus lengths must add up to every payload byte, so no attribute is
                   // skipped or read twice.
                   bytes += len + 6;
               });
    EXPECT_EQ(visited, 50);
    EXPECT_EQ(bytes, payload.size());
}

} // namespace

// A stand-in overrides only what it uses; everything else is the interface's do-nothing
// default, which is also what the module uses while no window services are installed.
TEST(WizardServicesDefaults, UnusedCallsDoNothingAndAnswerEmpty)
{
    // Overrides only SendRequest. Every other call runs the do-nothing default of WizardServices.
    struct OnlySends final : WizardServices
    {
        std::vector<std::string> sent;
        void SendRequest(const std::string &data) override { sent.push_back(data); }
    } window;
    WizardServices &services = window;
    services.SendRequest("probe");
    // Neither call is overridden, so neither records anything or changes sent.
    services.MoveToPhase(2);
    services.AddLogRow("row");
    EXPECT_EQ(window.sent, std::vector<std::string>{"probe"}) << "the one override is the one that runs";
    EXPECT_EQ(services.WizardIP(), "") << "no address known: every reply is dropped";
    EXPECT_EQ(services.DeviceRowCount(), 0);
    EXPECT_EQ(services.DeviceCell(0, 0), "");
    // The default ConfirmDialog answers false.
    EXPECT_FALSE(services.ConfirmDialog("erase?", "", "Confirm")) << "an unanswered dialog counts as cancelled";

    // With no services installed, Services() still answers with the same defaults.
    SetWizardServices(nullptr);
    EXPECT_EQ(Services().WizardIP(), "") << "without installed services";
    EXPECT_FALSE(Services().ConfirmDialog("erase?", "", "Confirm"));
}
