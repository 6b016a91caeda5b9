/*
 * Tests fw::MemoryBlock for typed reads and writes in both byte orders, for out-of-range access
 * that reads zero and changes nothing, and for byte strings with their clamping and resizing. The
 * helper hexOf prints bytes as spaced hex, so expected layouts can be compared as strings. Each
 * test builds its own block, so no state is shared between them.
 */
#include "fw/memoryblock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Prints n bytes from off as two uppercase hex digits each, separated by single spaces; bytes 0x2C
// and 0x01 give "2C 01", and n of 0 gives an empty string.
std::string hexOf(const fw::MemoryBlock &mb, std::size_t off, std::size_t n)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        // The high nibble comes first, then the low nibble.
        out += kDigits[mb.Byte(off + i) >> 4];
        out += kDigits[mb.Byte(off + i) & 0xF];
    }
    return out;
}

// One typed value under test: its width in bytes, a writer and a reader that both use offset 1,
// and the expected hex for each byte order.
struct EndianCase
{
    const char *what;
    std::size_t width;
    std::function<void(fw::MemoryBlock &)> write;
    std::function<bool(const fw::MemoryBlock &)> readsBack;
    const char *little;
    const char *big;
};

TEST(MemoryBlock, TypedAccessWritesTheBytesOfTheChosenByteOrder)
{
    // Expected bytes follow from the value; 300 is 0x12C, so little-endian gives "2C 01 00 00" and
    // big-endian reverses it.
    const std::vector<EndianCase> cases{
        {"UInt16 0x1234", 2, [](fw::MemoryBlock &m) { m.SetUInt16Value(1, 0x1234); },
         [](const fw::MemoryBlock &m) { return m.UInt16Value(1) == 0x1234; }, "34 12", "12 34"},
        {"Short -2", 2, [](fw::MemoryBlock &m) { m.SetShort(1, -2); },
         [](const fw::MemoryBlock &m) { return m.Short(1) == -2; }, "FE FF", "FF FE"},
        {"UInt32 payload length 300", 4, [](fw::MemoryBlock &m) { m.SetUInt32Value(1, 300); },
         [](const fw::MemoryBlock &m) { return m.UInt32Value(1) == 300; }, "2C 01 00 00", "00 00 01 2C"},
        {"Long -123456789", 4, [](fw::MemoryBlock &m) { m.SetLong(1, -123456789); },
         [](const fw::MemoryBlock &m) { return m.Long(1) == -123456789; }, "EB 32 A4 F8", "F8 A4 32 EB"},
        {"Int64 0x0102030405060708", 8, [](fw::MemoryBlock &m) { m.SetInt64Value(1, 0x0102030405060708LL); },
         [](const fw::MemoryBlock &m) { return m.Int64Value(1) == 0x0102030405060708LL; }, "08 07 06 05 04 03 02 01",
         "01 02 03 04 05 06 07 08"},
        {"Double 1.0", 8, [](fw::MemoryBlock &m) { m.SetDoubleValue(1, 1.0); },
         [](const fw::MemoryBlock &m) { return m.DoubleValue(1) == 1.0; }, "00 00 00 00 00 00 F0 3F",
         "3F F0 00 00 00 00 00 00"},
    };
    for (const EndianCase &c : cases) {
        for (bool little : {true, false}) {
            // Ten bytes leave a zero guard byte at 0 and another just past the widest value (1 + 8
            // = 9), which the checks below rely on.
            fw::MemoryBlock mb{10};
            mb.LittleEndian = little;
            c.write(mb);
            EXPECT_EQ(hexOf(mb, 1, c.width), little ? c.little : c.big)
                << c.what << (little ? " little-endian" : " big-endian") << ": wrong bytes";
            EXPECT_EQ(mb.Byte(0), 0) << c.what << ": wrote before its offset";
            EXPECT_EQ(mb.Byte(1 + c.width), 0) << c.what << ": wrote past its width";
            EXPECT_TRUE(c.readsBack(mb)) << c.what << ": does not read back with the same byte order";
            // Reading with the opposite order must give a different value, but only when the two
            // layouts differ, which the guard below checks.
            mb.LittleEndian = !little;
            if (c.width > 1 && std::string{c.little} != c.big) {
                EXPECT_FALSE(c.readsBack(mb)) << c.what << ": the byte-order flag is ignored on reading";
            }
        }
    }
}

TEST(MemoryBlock, OutOfRangeAccessReadsZeroAndWritesNothing)
{
    fw::MemoryBlock mb = fw::MemoryBlock::FromString(std::string("\x01\x02\x03\x04\x05\x06", 6));
    const std::string before = mb.ToString();
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    // Every offset makes an 8-byte access cross the end of the 6-byte block; 3 needs bytes 3 to
    // 10. Offsets near the size_t maximum make off + 8 wrap around, so they check that a wrapped
    // sum is not taken as in range.
    for (std::size_t off : {std::size_t{3}, std::size_t{5}, std::size_t{6}, std::size_t{100}, huge - 1, huge}) {
        EXPECT_EQ(mb.Int64Value(off), 0) << "8-byte read at " << off << " past the end of a 6-byte block";
        EXPECT_EQ(mb.DoubleValue(off), 0.0) << "double read at " << off;
        mb.SetInt64Value(off, -1);
        mb.SetDoubleValue(off, 2.5);
    }
    for (std::size_t off : {std::size_t{5}, std::size_t{6}, huge - 2, huge}) {
        EXPECT_EQ(mb.UInt32Value(off), 0u) << "4-byte read at " << off;
        EXPECT_EQ(mb.UInt16Value(off == 5 ? 6 : off), 0u) << "2-byte read at " << off;
        mb.SetUInt32Value(off, 0xFFFFFFFF);
        mb.SetUInt16Value(off == 5 ? 6 : off, 0xFFFF);
    }
    EXPECT_EQ(mb.Byte(6), 0) << "byte read at the size";
    mb.SetByte(6, 9);
    // The block must still match its starting bytes after all the writes above.
    EXPECT_EQ(mb.ToString(), before) << "an out-of-range write changed the block";
    // 0x0605 means the default byte order reads byte 4 as the low byte.
    EXPECT_EQ(mb.UInt16Value(4), 0x0605) << "the last two bytes are in range and must be readable";
}

TEST(MemoryBlock, ByteStringsAreClampedAndKeepNulBytes)
{
    const std::string raw{"ab\0cd", 5};
    fw::MemoryBlock mb = fw::MemoryBlock::FromString(raw);
    EXPECT_EQ(mb.Size(), 5u);
    EXPECT_EQ(mb.ToString(), raw) << "a NUL inside the text was lost";
    // Byte 2 is NUL, so only "ab" comes back.
    EXPECT_EQ(mb.CString(0), "ab") << "CString must stop at the first NUL";
    EXPECT_EQ(mb.CString(3), "cd") << "CString of the last bytes without a NUL";
    // Offset 3 with length 100 yields only the 2 bytes that remain.
    EXPECT_EQ(mb.StringValue(3, 100), "cd") << "StringValue must be clamped to the block";
    EXPECT_EQ(mb.StringValue(9, 2), "") << "StringValue past the end";

    // Only "XY" fits at offsets 3 and 4, so the "Z" is dropped.
    mb.SetStringValue(3, "XYZ");
    EXPECT_EQ(mb.ToString(), std::string("ab\0XY", 5)) << "SetStringValue must write only what fits";

    mb.SetSize(8);
    EXPECT_EQ(mb.ToString(), std::string("ab\0XY\0\0\0", 8)) << "growing must keep contents and zero-fill";
    mb.SetSize(2);
    EXPECT_EQ(mb.ToString(), "ab") << "shrinking must keep the first bytes";
    EXPECT_EQ(fw::MemoryBlock{512}.ToString(), std::string(512, '\0')) << "a new block must be zeroed";
}

} // namespace
