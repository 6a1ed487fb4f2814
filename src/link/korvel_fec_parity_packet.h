#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "link/korvel_fec_member_id.h"

namespace rudodivo::link {

// Payload of a fecParity link packet: one parity block of a group of k
// audio wires, with the group's manifest. Big-endian: stream ID, group ID,
// k, m, parity index, block length, k member IDs, the block. A value.
struct KorvelFECParityPacket {
    static constexpr size_t headerByteCount = 13;

    uint32_t streamID = 0;
    uint32_t groupID = 0;
    uint8_t k = 0;
    uint8_t m = 0;
    uint8_t parityIndex = 0;  // 0 ... m - 1
    uint16_t blockBytes = 0;
    std::vector<KorvelFECMemberID> manifest;  // k entries, in source order
    std::vector<uint8_t> parityBlock;         // blockBytes bytes

    std::vector<uint8_t> encoded() const;
    // None for fewer than 13 bytes, k 0, parityIndex >= m, or fewer bytes
    // than the manifest and block need; bytes after them are ignored.
    static std::optional<KorvelFECParityPacket> decode(std::span<const uint8_t> payload);

    friend bool operator==(const KorvelFECParityPacket&, const KorvelFECParityPacket&) = default;
};

}  // namespace rudodivo::link
