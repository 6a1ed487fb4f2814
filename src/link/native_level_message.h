#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rudodivo::link {

// Payload of a level packet: the levels (linear, channel 1 first) of all
// 128 channels of a stream. Exactly 525 little-endian bytes.
struct NativeLevelMessage {
    static constexpr uint8_t packetMarker = 0x4C;  // "L"
    static constexpr size_t levelCount = 128;
    static constexpr size_t byteCount = 525;  // marker, three 32-bit fields, 128 floats

    uint32_t streamID = 0;
    uint32_t sequenceNumber = 0;
    long long sampleRate = 0;  // Hz; written as at least 1
    std::array<float, levelCount> levels{};

    NativeLevelMessage() = default;
    // Keeps the first 128 levels, padding with zeros.
    NativeLevelMessage(uint32_t streamID, uint32_t sequenceNumber, long long sampleRate,
                       std::span<const float> levels) noexcept;

    std::array<uint8_t, byteCount> encode() const noexcept;
    // Exactly 525 bytes beginning with the marker; none otherwise. The rate
    // is taken as it is (0 accepted).
    static std::optional<NativeLevelMessage> decode(std::span<const uint8_t> payload) noexcept;

    friend bool operator==(const NativeLevelMessage&, const NativeLevelMessage&) = default;
};

}  // namespace rudodivo::link
