#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rudodivo::link {

// Payload of a nack packet: the sequence numbers of a stream that the
// receiver is missing, in the receiver's order. Little-endian: "KCAN",
// stream ID, a 16-bit count n <= 128, then n sequence numbers.
struct NativeNACKMessage {
    static constexpr uint32_t magic = 0x4E41434B;  // "KCAN" in little-endian byte order
    static constexpr size_t maxSequencesPerMessage = 128;
    static constexpr size_t headerBytes = 10;

    uint32_t streamID = 0;
    std::vector<uint32_t> missingSequences;  // may hold more than 128; only 128 are sent

    // 10 + 4n bytes, n = min(list length, 128): the first 128 are sent.
    std::vector<uint8_t> encode() const;
    // None unless the magic, a count of at most 128 and exactly 10 + 4 ×
    // count bytes.
    static std::optional<NativeNACKMessage> decode(std::span<const uint8_t> payload);

    friend bool operator==(const NativeNACKMessage&, const NativeNACKMessage&) = default;
};

}  // namespace rudodivo::link
