#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace rudodivo::link {

// Payload of a heartbeat packet: a round-trip probe. Times are the
// senders' monotonic clocks in seconds; a request carries responder time 0.
struct NativeLatencyProbeMessage {
    enum class Kind : uint8_t {
        request,
        response
    };

    static constexpr uint32_t magic = 0x5052564B;  // "KVRP" in little-endian byte order
    static constexpr size_t byteCount = 21;

    Kind kind = Kind::request;
    double sentTimestamp = 0;
    double responderTimestamp = 0;

    std::array<uint8_t, byteCount> encode() const noexcept;
    // Exactly 21 bytes with the magic and kind byte 1 or 2; none otherwise.
    static std::optional<NativeLatencyProbeMessage> decode(std::span<const uint8_t> payload) noexcept;

    friend bool operator==(const NativeLatencyProbeMessage&, const NativeLatencyProbeMessage&) = default;
};

}  // namespace rudodivo::link
