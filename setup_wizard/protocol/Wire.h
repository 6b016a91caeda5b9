#pragma once
// Wire-level helpers shared by the request builders and the reply handlers (internal).
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace PacketProcess::wire {

// Numbers in the byte order that the module flag LittleEndian selects.
void put16(std::string &out, std::uint16_t v);
void put32(std::string &out, std::uint32_t v);
std::uint16_t get16(const std::uint8_t *p);
std::uint32_t get32(const std::uint8_t *p);

// One attribute: id, 32-bit length, value bytes.
void put_attr(std::string &payload, std::uint16_t id, const std::string &value);
void put_attr_byte(std::string &payload, std::uint16_t id, std::uint8_t value);

// The two trailer bytes: bytes 14 and 15 of the MD5 digest of the payload; "" when no digest
// is to be had.
std::string trailer_of(const std::string &payload);
// True when trailer is the payload's trailer; always False without a digest.
bool trailer_matches(const std::string &payload, const std::string &trailer);

using Key = std::array<std::uint8_t, 8>;

// Header (command wire bytes, byte_mac, byte_key, payload_len), scrambled payload, trailer.
std::string frame_request(std::uint8_t cmd0, std::uint8_t cmd1, const std::string &plainPayload);
// The same with a key of its own in the header and in the scrambling.
std::string frame_request(std::uint8_t cmd0, std::uint8_t cmd1, const std::string &plainPayload, const Key &key);

// Scrambling and unscrambling with the given key (pkt_encode and pkt_decode use byte_key).
std::string scramble_with(const std::string &s, const Key &key);
std::string unscramble_with(const std::string &s, const Key &key);

// Walks the attributes of a plain payload of n bytes. act(id, len, value) is called for each
// attribute that fits; an attribute whose length does not fit ends the walk. giveWay runs
// after each step.
void walk(const std::uint8_t *payload, std::size_t n,
          const std::function<void(std::uint16_t id, std::uint32_t len, const std::uint8_t *value)> &act);

// "192.168.1.100" from four raw octets.
std::string dotted(const std::uint8_t *octets);
// The address a reply names: "" for 0.0.0.0, which a device reports while it has none.
std::string named_address(const std::uint8_t *octets);
// True for four decimal parts 0 to 255 joined by ".".
bool is_dotted_ipv4(const std::string &s);

// Splits a handler's block into payload and trailer and checks the trailer. False when the
// block is shorter than the trailer or the trailer does not match.
bool split_checked(const std::string &block, std::string &payload);

// Number held by a text as the framework's Val reads it, cut to 32 bits.
std::uint32_t val_u32(const std::string &text);

} // namespace PacketProcess::wire
