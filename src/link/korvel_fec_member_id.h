#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace rudodivo::link {

// The identity of one protected audio wire, from its audio payload:
// sequence number, channel offset and frame offset. Wire form 8 bytes,
// big-endian. A value.
struct KorvelFECMemberID {
    static constexpr size_t byteCount = 8;

    uint32_t sequence = 0;
    uint16_t channelOffset = 0;
    uint16_t frameOffset = 0;

    void encode(std::vector<uint8_t>& out) const;
    // The first 8 bytes; none when fewer.
    static std::optional<KorvelFECMemberID> decode(std::span<const uint8_t> bytes) noexcept;

    friend bool operator==(const KorvelFECMemberID&, const KorvelFECMemberID&) = default;
};

}  // namespace rudodivo::link

template <>
struct std::hash<rudodivo::link::KorvelFECMemberID> {
    size_t operator()(const rudodivo::link::KorvelFECMemberID& id) const noexcept
    {
        return std::hash<uint64_t>{}(uint64_t{id.sequence} << 32 | uint64_t{id.channelOffset} << 16 | id.frameOffset);
    }
};
