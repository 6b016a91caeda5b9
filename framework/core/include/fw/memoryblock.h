#pragma once
#include "fw/core.h"
#include <memory>

namespace fw {

// A byte buffer with typed access. Offsets out of range read 0 and write nothing.
// LittleEndian (default True) sets the byte order of the multi-byte accessors.
class MemoryBlock
{
  public:
    MemoryBlock() = default;
    explicit MemoryBlock(std::size_t size);
    static MemoryBlock FromString(const std::string &bytes);

    std::size_t Size() const { return data_.size(); }
    void SetSize(std::size_t n); // keeps contents, zero-fills growth
    bool LittleEndian = true;

    std::uint8_t Byte(std::size_t off) const;
    void SetByte(std::size_t off, std::uint8_t v);
    std::uint16_t UInt16Value(std::size_t off) const;
    void SetUInt16Value(std::size_t off, std::uint16_t v);
    std::int16_t Short(std::size_t off) const;
    void SetShort(std::size_t off, std::int16_t v);
    std::uint32_t UInt32Value(std::size_t off) const;
    void SetUInt32Value(std::size_t off, std::uint32_t v);
    std::int32_t Long(std::size_t off) const;
    void SetLong(std::size_t off, std::int32_t v);
    std::int64_t Int64Value(std::size_t off) const;
    void SetInt64Value(std::size_t off, std::int64_t v);
    double DoubleValue(std::size_t off) const;
    void SetDoubleValue(std::size_t off, double v);
    // Raw bytes [off, off+len) clamped to the block.
    std::string StringValue(std::size_t off, std::size_t len) const;
    void SetStringValue(std::size_t off, const std::string &bytes); // clamped
    std::string CString(std::size_t off) const;                     // up to the first NUL
    std::string ToString() const { return std::string(data_.begin(), data_.end()); }

    std::uint8_t *Ptr() { return data_.data(); }
    const std::uint8_t *Ptr() const { return data_.data(); }

  private:
    std::vector<std::uint8_t> data_;
};

} // namespace fw
