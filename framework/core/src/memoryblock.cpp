/*
 * A zero-filled byte buffer with range-checked accessors for bytes, integers, doubles and strings
 * at any offset. Integer accessors go through load and store, which build or split a value one
 * byte at a time in the order the LittleEndian flag picks. Signed and floating accessors reuse the
 * unsigned paths by casting or copying bits. Out-of-range reads yield 0 or an empty string, and
 * out-of-range writes do nothing; writes never resize the block, and only SetSize does.
 */
#include "fw/memoryblock.h"

#include <algorithm>
#include <cstring>

namespace fw {

namespace {

// True when n bytes starting at off lie inside a block of the given size (no overflow).
bool fits(std::size_t size, std::size_t off, std::size_t n)
{
    // off is tested first so that size - off cannot wrap: size 4, off 2, n 3 gives 3 <= 2, false.
    return off <= size && n <= size - off;
}

std::uint64_t load(const std::vector<std::uint8_t> &d, std::size_t off, std::size_t n, bool little)
{
    if (!fits(d.size(), off, n))
        return 0;
    std::uint64_t v{0};
    for (std::size_t i = 0; i < n; ++i) {
        // In little-endian mode the last byte is read first, so it ends up most significant: bytes
        // 01 02 give 0x02 and then 0x0201.
        const std::size_t at = little ? off + n - 1 - i : off + i;
        v = (v << 8) | d[at];
    }
    return v;
}

void store(std::vector<std::uint8_t> &d, std::size_t off, std::size_t n, bool little, std::uint64_t v)
{
    if (!fits(d.size(), off, n))
        return;
    for (std::size_t i = 0; i < n; ++i) {
        // The low byte is taken first and placed at off (little) or off+n-1 (big): 0x0201
        // little-endian becomes 01 02.
        const std::size_t at = little ? off + i : off + n - 1 - i;
        d[at] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

} // namespace

MemoryBlock::MemoryBlock(std::size_t size) : data_(size, 0) {}

MemoryBlock MemoryBlock::FromString(const std::string &bytes)
{
    MemoryBlock mb{bytes.size()};
    // memcpy is skipped for an empty string, where data() of the empty vector may be null.
    if (!bytes.empty())
        std::memcpy(mb.data_.data(), bytes.data(), bytes.size());
    return mb;
}

void MemoryBlock::SetSize(std::size_t n)
{
    // Growing pads with zeros; shrinking drops the tail bytes.
    data_.resize(n, 0);
}

std::uint8_t MemoryBlock::Byte(std::size_t off) const
{
    return off < data_.size() ? data_[off] : 0;
}

void MemoryBlock::SetByte(std::size_t off, std::uint8_t v)
{
    if (off < data_.size())
        data_[off] = v;
}

std::uint16_t MemoryBlock::UInt16Value(std::size_t off) const
{
    return static_cast<std::uint16_t>(load(data_, off, 2, LittleEndian));
}

void MemoryBlock::SetUInt16Value(std::size_t off, std::uint16_t v)
{
    store(data_, off, 2, LittleEndian, v);
}

std::int16_t MemoryBlock::Short(std::size_t off) const
{
    // Same bits, read as signed: 0xFFFF becomes -1.
    return static_cast<std::int16_t>(UInt16Value(off));
}

void MemoryBlock::SetShort(std::size_t off, std::int16_t v)
{
    SetUInt16Value(off, static_cast<std::uint16_t>(v));
}

std::uint32_t MemoryBlock::UInt32Value(std::size_t off) const
{
    return static_cast<std::uint32_t>(load(data_, off, 4, LittleEndian));
}

void MemoryBlock::SetUInt32Value(std::size_t off, std::uint32_t v)
{
    store(data_, off, 4, LittleEndian, v);
}

std::int32_t MemoryBlock::Long(std::size_t off) const
{
    return static_cast<std::int32_t>(UInt32Value(off));
}

void MemoryBlock::SetLong(std::size_t off, std::int32_t v)
{
    SetUInt32Value(off, static_cast<std::uint32_t>(v));
}

std::int64_t MemoryBlock::Int64Value(std::size_t off) const
{
    return static_cast<std::int64_t>(load(data_, off, 8, LittleEndian));
}

void MemoryBlock::SetInt64Value(std::size_t off, std::int64_t v)
{
    store(data_, off, 8, LittleEndian, static_cast<std::uint64_t>(v));
}

double MemoryBlock::DoubleValue(std::size_t off) const
{
    if (!fits(data_.size(), off, 8))
        return 0.0;
    const std::uint64_t bits = load(data_, off, 8, LittleEndian);
    double v{};
    // memcpy moves the raw bits into the double without breaking aliasing rules.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void MemoryBlock::SetDoubleValue(std::size_t off, double v)
{
    std::uint64_t bits{};
    std::memcpy(&bits, &v, sizeof bits);
    store(data_, off, 8, LittleEndian, bits);
}

std::string MemoryBlock::StringValue(std::size_t off, std::size_t len) const
{
    if (off >= data_.size())
        return {};
    // The length is clamped to the block's end: size 10, off 8, len 5 copies 2 bytes.
    const std::size_t n = std::min(len, data_.size() - off);
    return std::string(reinterpret_cast<const char *>(data_.data()) + off, n);
}

void MemoryBlock::SetStringValue(std::size_t off, const std::string &bytes)
{
    if (off >= data_.size())
        return;
    // Bytes past the end are dropped, so the block never grows.
    const std::size_t n = std::min(bytes.size(), data_.size() - off);
    if (n > 0)
        std::memcpy(data_.data() + off, bytes.data(), n);
}

std::string MemoryBlock::CString(std::size_t off) const
{
    if (off >= data_.size())
        return {};
    std::size_t end = off;
    // Scans to the first zero byte, or to the end of the block when there is none.
    while (end < data_.size() && data_[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char *>(data_.data()) + off, end - off);
}

} // namespace fw
