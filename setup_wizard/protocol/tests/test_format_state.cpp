// Packet format, scrambling, conversions and the module's state.
#include "ProtoTestUtil.h"

using namespace PacketProcess;
using namespace prototest;

namespace {

// All setup comes from ProtoTest. The tests share module globals such as current_target, upg_phase
// and waitfor, so each test sets the fields its checks depend on.
class FormatTest : public ProtoTest
{
};

// rotate_r and rotate_l turn an 8-bit value, so a bit pushed out at one end comes back in at the
// other. Every byte value is checked with a zero shift and with a round trip through both
// directions.
TEST_F(FormatTest, RotationsWrapWithinOneByte)
{
    // 0x81 is 1000 0001. One step right gives 1100 0000, which is 0xC0. One step left gives 0000
    // 0011, which is 0x03.
    EXPECT_EQ(rotate_r(0x81, 1), 0xC0) << "rotate right re-enters the low bit at the top";
    EXPECT_EQ(rotate_l(0x81, 1), 0x03) << "rotate left re-enters the top bit at the bottom";
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        ASSERT_EQ(rotate_r(byte, 0), byte) << "rotation by 0 must return the byte, b=" << b;
        ASSERT_EQ(rotate_l(byte, 0), byte) << "rotation by 0 must return the byte, b=" << b;
        // For each shift from 1 to 7, turning right and then left by the same count must give back
        // the original byte.
        for (int n = 1; n < 8; ++n)
            ASSERT_EQ(rotate_l(rotate_r(byte, n), n), byte) << "b=" << b << " n=" << n;
    }
}

// Only the first key byte is non-zero, so only positions whose index is a multiple of eight
// change. In ten bytes those are positions 0 and 8.
TEST_F(FormatTest, EncodeUsesTheKeyEveryEightBytes)
{
    current_target.set_byte_key(B({1, 0, 0, 0, 0, 0, 0, 0}));
    const std::string plain(10, '\x03');
    // 0x03 is 0000 0011. Turned right by key byte 1 it becomes 1000 0001, which is 0x81. The bytes
    // paired with key 0 stay 0x03.
    EXPECT_EQ(HexOf(pkt_encode(plain)), "81 03 03 03 03 03 03 03 81 03");
    EXPECT_EQ(pkt_encode(""), "") << "an empty text scrambles to an empty text";
}

// The round trip covers three keys and four texts: empty, one byte, every byte value once, and 516
// bytes (256 + 256 + 4). In the last text, the final four bytes start a new eight-byte key cycle
// at position 512.
TEST_F(FormatTest, DecodeUndoesEncodeForEveryKeyAndText)
{
    const std::string keys[] = {B({0, 0, 0, 0, 0, 0, 0, 0}), B({7, 6, 5, 4, 3, 2, 1, 0}), B({0, 5, 0, 7, 1, 0, 3, 2})};
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (const auto &key : keys) {
        current_target.set_byte_key(key);
        for (const std::string &text : {std::string{}, std::string{"x"}, all, all + all + "tail"}) {
            const std::string enc = pkt_encode(text);
            // Scrambling maps each byte to exactly one byte, so the scrambled text must be as long
            // as the plain one.
            ASSERT_EQ(enc.size(), text.size()) << "scrambling keeps the length";
            ASSERT_EQ(pkt_decode(enc), text) << "key " << HexOf(key);
        }
    }
}

// 200 keys of eight bytes give 1600 draws. Each draw must lie in 0..7, and each of the eight
// values must appear at least once.
TEST_F(FormatTest, GenKeyDrawsEightBytesFromZeroToSeven)
{
    // The array is indexed by the drawn byte. The ASSERT_LE before the store ends the test on any
    // byte above 7, so the index stays within the array.
    bool seen[8]{};
    for (int round = 0; round < 200; ++round) {
        const std::string key = gen_key();
        ASSERT_EQ(key.size(), 8u);
        for (unsigned char b : key) {
            ASSERT_LE(b, 7) << "key byte out of range in " << HexOf(key);
            seen[b] = true;
        }
    }
    for (int v = 0; v < 8; ++v)
        EXPECT_TRUE(seen[v]) << "value " << v << " never drawn in 1600 draws";
}

// Valid text gives four bytes. Text that is not an address gives an empty string, which HexOf
// shows as "". Each part is read as decimal, with at most three digits and a value of at most 255,
// so "010" is 10. Blanks are allowed only around the whole address.
TEST_F(FormatTest, StrToIpTable)
{
    const struct
    {
        const char *text;
        const char *hex;
    } cases[] = {
        {"192.168.1.20", "C0 A8 01 14"},
        {"0.0.0.0", "00 00 00 00"},
        {"255.255.255.255", "FF FF FF FF"},
        {"010.001.000.009", "0A 01 00 09"}, // decimal, leading zeros and all
        // Blanks around an address are no part of it.
        {" 1.2.3.4", "01 02 03 04"},
        {"1.2.3.4 ", "01 02 03 04"},
        {"\t1.2.3.4\r", "01 02 03 04"},
        // Anything else is no address: no bytes, rather than a number cut to 8 bits or a
        // letter read as 0.
        {"10.0.0.300", ""},
        {"10.77.0.256", ""},
        {"255.255.255.O", ""},
        {"192.168.1", ""},
        {"1.2.3.4.5", ""},
        {"1..3.4", ""},
        {"1.2.3.", ""},
        {".1.2.3", ""},
        {"", ""},
        {"abc.7x.-1.255", ""},
        {"1. 2.3.4", ""},
        {"1.2.3.0004", ""},
        {"+1.2.3.4", ""},
        {"   ", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexOf(str_to_ip(c.text)), c.hex) << "str_to_ip(\"" << c.text << "\")";
}

TEST_F(FormatTest, AddressChecksOfTheNetworkSection)
{
    for (const char *mask :
         {"255.255.255.0", "255.255.255.255", "255.255.254.0", "255.0.0.0", "128.0.0.0", "0.0.0.0", "255.255.255.252"})
        EXPECT_TRUE(is_mask_text(mask)) << mask;
    for (const char *mask : {"255.255.0.255", "255.255.255.1", "0.255.255.255", "255.254.255.0", "255.255.255.O",
                             "255.255.255", "256.0.0.0", ""})
        EXPECT_FALSE(is_mask_text(mask)) << mask;
    // Blank lines are no servers (a list that ends with a line ending, Enter after the last
    // server), and blanks around a server are no part of it.
    for (const char *dns :
         {"", "8.8.8.8", "1.1.1.1\r8.8.8.8", "1.1.1.1\n8.8.8.8", "1.1.1.1\r\n8.8.8.8\r9.9.9.9", "8.8.8.8\r",
          "8.8.8.8\r\n", "\r8.8.8.8", "1.1.1.1\r\r8.8.8.8", " 8.8.8.8 \n\t8.8.4.4\n \n", "\r\n"})
        EXPECT_TRUE(is_dns_text(dns)) << dns;
    // Servers are separated by line endings. A comma or a blank between two servers, an address
    // with three parts, or a host name each fails the whole list.
    for (const char *dns : {"8.8.8.800", "1.1.1.1,8.8.8.8", "1.1.1.1 8.8.8.8", "8.8.8.8\r8.8.4", "dns.example"})
        EXPECT_FALSE(is_dns_text(dns)) << dns;
    // dns_list trims each server, drops blank lines and joins what remains with the given
    // separator. No separator follows the last server.
    EXPECT_EQ(dns_list(" 1.1.1.1 \r\n\r\n8.8.8.8\r\n", "\r\n"), "1.1.1.1\r\n8.8.8.8");
    // A text made only of blank lines yields no servers, so the result is an empty string.
    EXPECT_EQ(dns_list("\n \n", "\r\n"), "");
    for (const char *gw : {"", "  ", "0.0.0.0", " 0.0.0.0 "})
        EXPECT_TRUE(gateway_is_none(gw)) << gw;
    for (const char *gw : {"10.0.0.1", "0.0.0.1", "junk"})
        EXPECT_FALSE(gateway_is_none(gw)) << gw;
}

// Unlike str_to_ip, str_to_mac always yields six bytes and refuses nothing. Missing parts become
// 0, a part that is not hex becomes 0, a seventh part is dropped, and 1FF comes out as FF.
TEST_F(FormatTest, StrToMacTable)
{
    const struct
    {
        const char *text;
        const char *hex;
    } cases[] = {
        {"02-1B-2C-3D-4E-5F", "02 1B 2C 3D 4E 5F"},
        {"", "00 00 00 00 00 00"},
        {"0a-ff", "0A FF 00 00 00 00"},
        {"zz-1-2-3-4-5-6", "00 01 02 03 04 05"},
        {"1FF-02-03-04-05-06", "FF 02 03 04 05 06"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexOf(str_to_mac(c.text)), c.hex) << "str_to_mac(\"" << c.text << "\")";
}

TEST_F(FormatTest, RequestOf300BytesCarriesItsLength)
{
    SelectDevice();
    current_ID = "admin";
    // The payload is 19 + 5 + 276 = 300 bytes. 300 is 0x012C, which is written low byte first as
    // 2C 01 00 00 at offset 16.
    current_PW = std::string(300 - 19 - 5, 'p'); // upgrade payload: 19 + id + password bytes
    const std::string req = upgrade_request(2);
    EXPECT_EQ(HexOf(req.substr(16, 4)), "2C 01 00 00") << "payload_len of a 300-byte payload";
    // 322 is 20 header bytes (command 2, MAC 6, key 8, length 4), plus the 300-byte payload, plus
    // a 2-byte trailer.
    EXPECT_EQ(req.size(), 322u);
}

// ---- module state ----

TEST_F(FormatTest, ProgramStartValues)
{
    // After reset_to_program_start: nothing is awaited, LittleEndian is off, no upgrade phase is
    // set, blocks are 512 bytes and no bays are known.
    reset_to_program_start();
    EXPECT_EQ(waitfor, 0);
    EXPECT_FALSE(LittleEndian);
    EXPECT_EQ(upg_phase, 0);
    EXPECT_EQ(mblock_len, 512);
    EXPECT_EQ(current_target.bay_count, 0);
}

// init clears the device identity (key, MAC, login texts, address texts) and the pending settings
// with their change marks. It leaves the bay count, list selection, RAID and port values, upgrade
// phase, last login pair and awaited reply as they were.
TEST_F(FormatTest, InitClearsIdentityAndPendingSettingsOnly)
{
    type_target &t = current_target;
    t.set_byte_key(B({1, 2, 3, 4, 5, 6, 7, 0}));
    t.set_byte_mac(B({1, 2, 3, 4, 5, 6}));
    t.str_ID = "admin";
    t.str_PW = "pw";
    t.str_IP = "1.2.3.4";
    t.set_dns = "d";
    t.set_gw = "g";
    t.set_hostname = "h";
    t.set_IP = "DHCP";
    t.set_mask = "m";
    t.str_PW_change_to = "new";
    t.ip_changed = t.server_changed = t.raid_changed = t.security_changed = true;
    t.bay_count = 4;
    t.step_done = true;
    t.list_index = 3;
    t.raid_size = 77;
    t.http_port = 8080;
    t.RAID_type = "J";
    upg_phase = 2;
    current_PW = "kept";
    waitfor = 0x0202;

    // A second call to init must find the same cleared state and make the same two UI calls.
    for (int round = 0; round < 2; ++round) { // twice in a row is the same as once
        ui.calls.clear();
        // For a positive length, init returns that length.
        ASSERT_EQ(init(512), 512);
        EXPECT_EQ(t.byte_key, (std::array<std::uint8_t, 8>{})) << "round " << round;
        EXPECT_EQ(t.byte_mac, (std::array<std::uint8_t, 6>{}));
        for (const std::string &s : {t.str_ID.str(), t.str_PW.str(), t.str_IP.str(), t.set_dns.str(), t.set_gw.str(),
                                     t.set_hostname.str(), t.set_IP.str(), t.set_mask.str(), t.str_PW_change_to.str()})
            EXPECT_EQ(s, "") << "a cleared text field";
        EXPECT_FALSE(t.ip_changed || t.server_changed || t.raid_changed || t.security_changed);
        EXPECT_EQ(t.bay_count, 4);
        EXPECT_TRUE(t.step_done);
        EXPECT_EQ(t.list_index, 3);
        EXPECT_EQ(t.raid_size, 77);
        EXPECT_EQ(t.http_port, 8080);
        EXPECT_EQ(t.RAID_type.str(), "J");
        EXPECT_EQ(upg_phase, 2);
        EXPECT_EQ(current_PW, "kept");
        EXPECT_EQ(waitfor, 0x0202);
        EXPECT_TRUE(ui.Called("ClearPhaseUnderlines") && ui.Called("ClearPasswordFields")) << ui.Calls();
    }
    EXPECT_EQ(init(0), 0) << "a zero length is a failure the callers see";
    EXPECT_EQ(init(-5), 0);
}

// Text fields have fixed widths: 32 bytes for the hostname and password, one byte for
// raid_change_to. Longer text is cut, a full-width value reads back whole, and an empty value
// reads back empty.
TEST_F(FormatTest, TextFieldsKeepTheirWidth)
{
    type_target &t = current_target;
    t.set_hostname = std::string(40, 'h');
    EXPECT_EQ(t.set_hostname.str(), std::string(32, 'h')) << "cut to 32 bytes";
    t.set_hostname = std::string(32, 'k');
    EXPECT_EQ(t.set_hostname.str(), std::string(32, 'k')) << "exactly 32 bytes need no NUL";
    t.set_hostname = "";
    EXPECT_EQ(t.set_hostname.str(), "") << "empty reads back empty, not as NULs";
    t.str_PW = std::string(40, 'p');
    EXPECT_EQ(t.str_PW.str().size(), 32u);
    t.raid_change_to = "-x";
    EXPECT_EQ(t.raid_change_to.str(), "-");
}

// byte_key stores the eight bytes as given, zeros included. The request header copies them
// unscrambled into bytes 8 to 15, even when the id and password are empty.
TEST_F(FormatTest, KeyBytesAreRawIncludingZeros)
{
    current_target.set_byte_key(B({0x00, 0x05, 0x00, 0x07, 0x01, 0x00, 0x03, 0x02}));
    std::string back;
    for (auto b : current_target.byte_key)
        back += static_cast<char>(b);
    EXPECT_EQ(HexOf(back), "00 05 00 07 01 00 03 02");
    current_ID = "";
    current_PW = "";
    const std::string req = upgrade_request(3);
    EXPECT_EQ(HexOf(req.substr(8, 8)), "00 05 00 07 01 00 03 02") << "key travels whole in the header";
}

// 8 is the last index that hdds.at accepts; index 9 throws std::out_of_range.
TEST_F(FormatTest, DiskSlotAccessorRefusesOutOfRange)
{
    EXPECT_NO_THROW(current_target.hdds.at(8));
    EXPECT_THROW(current_target.hdds.at(9), std::out_of_range);
}

} // namespace
