// Whether a device answers again: a discovery reply read for one device, without listing it.
#include "PacketProcess.h"
#include "Wire.h"

#include <algorithm>

namespace PacketProcess {

// Returns true only for a well-formed discovery reply, sent to one of our addresses, whose 0x0101
// attribute equals mac; only then, and only if address is non-null, it receives the 0x0201
// address, or an empty string when the reply has none.
bool is_discovery_reply_from(const fw::Datagram &dg, const std::array<std::uint8_t, 6> &mac, std::string *address)
{
    const std::string &data = dg.Data;
    if (data.size() < static_cast<std::size_t>(kHeaderSize) + kTrailerSize)
        return false;
    const auto *p = reinterpret_cast<const std::uint8_t *>(data.data());
    if (wire::get16(p) != kDiscoverReply)
        return false;
    const std::uint32_t payloadLen = wire::get32(p + 16);
    // The size check above keeps this subtraction from wrapping, and this bound keeps both substr
    // calls inside the datagram.
    if (static_cast<std::size_t>(payloadLen) > data.size() - static_cast<std::size_t>(kHeaderSize) - kTrailerSize)
        return false;
    const std::string payload = data.substr(kHeaderSize, payloadLen);
    if (!wire::trailer_matches(payload, data.substr(kHeaderSize + payloadLen, kTrailerSize)))
        return false;
    if (!Services().IsOwnAddress(wire::dotted(p + 2)))
        return false;
    bool from{false};
    std::string reported;
    // Attributes shorter than needed are skipped; if 0x0101 appears twice, the last one decides
    // from.
    wire::walk(reinterpret_cast<const std::uint8_t *>(payload.data()), payload.size(),
               [&](std::uint16_t id, std::uint32_t len, const std::uint8_t *v) {
                   if (id == 0x0101 && len >= 6)
                       from = std::equal(mac.begin(), mac.end(), v);
                   else if (id == 0x0201 && len >= 4)
                       reported = wire::named_address(v);
               });
    if (from && address)
        *address = reported;
    return from;
}

} // namespace PacketProcess
