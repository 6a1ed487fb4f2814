/*
 * Converts a round-trip probe to and from a fixed layout. Both directions use the same offsets,
 * and the times travel as the bit patterns of doubles, so they come back exactly.
 */
#include "link/native_latency_probe_message.h"

#include <bit>

#include "link/little_endian.h"

namespace rudodivo::link {
namespace {

// Each offset is the end of the field before: 4 bytes of magic, 1 of kind, then two times of 8,
// ending at 13 + 8 = 21, which is byteCount.
constexpr size_t kindOffset = 4;
constexpr size_t sentOffset = 5;
constexpr size_t responderOffset = 13;

}  // namespace

std::array<uint8_t, NativeLatencyProbeMessage::byteCount> NativeLatencyProbeMessage::encode() const noexcept
{
    std::array<uint8_t, byteCount> out{};
    storeLittleEndian<uint32_t>(out.data(), magic);
    // Shifted by one, so request is 1 and response 2; a zero byte is no valid kind.
    out[kindOffset] = static_cast<uint8_t>(static_cast<uint8_t>(kind) + 1);
    storeLittleEndian<uint64_t>(out.data() + sentOffset, std::bit_cast<uint64_t>(sentTimestamp));
    storeLittleEndian<uint64_t>(out.data() + responderOffset, std::bit_cast<uint64_t>(responderTimestamp));
    return out;
}

std::optional<NativeLatencyProbeMessage> NativeLatencyProbeMessage::decode(std::span<const uint8_t> payload) noexcept
{
    // The size is tested first, which keeps every load below within the payload.
    if (payload.size() != byteCount || loadLittleEndian<uint32_t>(payload.data()) != magic)
        return std::nullopt;
    const uint8_t kindByte = payload[kindOffset];
    if (kindByte != 1 && kindByte != 2)
        return std::nullopt;
    NativeLatencyProbeMessage message;
    message.kind = kindByte == 1 ? Kind::request : Kind::response;
    message.sentTimestamp = std::bit_cast<double>(loadLittleEndian<uint64_t>(payload.data() + sentOffset));
    message.responderTimestamp = std::bit_cast<double>(loadLittleEndian<uint64_t>(payload.data() + responderOffset));
    return message;
}

}  // namespace rudodivo::link
