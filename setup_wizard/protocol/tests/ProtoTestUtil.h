#pragma once
// Device-side packet building for the protocol tests, written independently of the module
// (its own rotation and framing), plus the common fixture.
#include "FakeWizard.h"
#include "PacketProcess.h"
#include "fw/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace prototest {

inline std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

inline std::string HexOf(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

inline std::string Le16(unsigned v)
{
    return B({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)});
}

inline std::string Le32(std::uint32_t v)
{
    return B({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF),
              static_cast<int>((v >> 24) & 0xFF)});
}

// An attribute whose length field says lenField whatever the value holds (for hostile cases).
inline std::string AttrLen(unsigned id, std::uint32_t lenField, const std::string &value)
{
    return Le16(id) + Le32(lenField) + value;
}
inline std::string Attr(unsigned id, const std::string &value)
{
    return AttrLen(id, static_cast<std::uint32_t>(value.size()), value);
}
inline std::string AttrByte(unsigned id, int b)
{
    return Attr(id, B({b}));
}

inline std::string Tail(const std::string &payloadAsSent)
{
    return fw::MD5(payloadAsSent).substr(14, 2);
}

inline std::string Scramble(const std::string &plain, const std::array<std::uint8_t, 8> &key)
{
    std::string out = plain;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(out[i]);
        const unsigned n = key[i % 8] & 7u;
        out[i] = static_cast<char>(n == 0 ? b : ((b >> n) | (b << (8 - n))) & 0xFF);
    }
    return out;
}

inline std::string Unscramble(const std::string &sent, const std::array<std::uint8_t, 8> &key)
{
    std::string out = sent;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(out[i]);
        const unsigned n = key[i % 8] & 7u;
        out[i] = static_cast<char>(n == 0 ? b : ((b << n) | (b >> (8 - n))) & 0xFF);
    }
    return out;
}

// A whole reply datagram: code, addressee octets, ten ignored bytes, payload_len, payload, trailer.
inline std::string Reply(unsigned code, const std::string &addressee, const std::string &payloadAsSent)
{
    return Le16(code) + addressee + std::string(10, '\x5A') + Le32(static_cast<std::uint32_t>(payloadAsSent.size())) +
           payloadAsSent + Tail(payloadAsSent);
}

// The block a handler gets: payload as sent followed by its trailer.
inline fw::MemoryBlock Block(const std::string &payloadAsSent)
{
    return fw::MemoryBlock::FromString(payloadAsSent + Tail(payloadAsSent));
}

// The block of a scrambled exchange, scrambled with the selected device's key.
inline fw::MemoryBlock ScrambledBlock(const std::string &plain)
{
    return Block(Scramble(plain, PacketProcess::current_target.byte_key));
}

// The key a request carries in its header: the device scrambles its answer with it.
inline std::array<std::uint8_t, 8> KeyOf(const std::string &request)
{
    std::array<std::uint8_t, 8> key{};
    for (int i = 0; i < 8; ++i)
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(request[8 + static_cast<std::size_t>(i)]);
    return key;
}

// Plain payload of a request built by the module (header checked by the caller).
inline std::string PlainPayloadOf(const std::string &request)
{
    return Unscramble(request.substr(20, request.size() - 22), KeyOf(request));
}

class ProtoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        PacketProcess::reset_to_program_start();
        PacketProcess::LittleEndian = true;
        PacketProcess::SetWizardServices(&ui);
    }
    void TearDown() override
    {
        PacketProcess::SetWizardServices(nullptr);
        PacketProcess::SetDigestRoutine(nullptr);
        PacketProcess::reset_to_program_start();
    }
    // A key with zeros in it (a leading 00 must survive) and every rotation width.
    void SelectDevice(const std::string &ip = "192.168.1.100")
    {
        PacketProcess::current_target.set_byte_key(B({0, 5, 0, 7, 1, 0, 3, 2}));
        PacketProcess::current_target.set_byte_mac(B({0x02, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
        PacketProcess::current_target.str_IP = ip;
    }

    FakeWizard ui;
};

} // namespace prototest
