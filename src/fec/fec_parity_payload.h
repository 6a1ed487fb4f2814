#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "packet/packet_type.h"

namespace rudodivo {

// The payload of a fecParity packet: one Reed-Solomon parity block of a group
// of k consecutive packets of one stream. Wire form (big-endian):
//   0 protected type   1 k   2 m   3 parity index   4 group base sequence (8)
//  12 keyed bits (2)  14 k member lengths (2 each)  14+2k parity block
struct FECParityPayload {
    static constexpr size_t fixedBytes = 14;
    // Bounds accepted from a peer.
    static constexpr int maxK = 16;
    static constexpr int maxM = 8;
    // keyedBits has one bit per member for the first 16 members.
    static constexpr size_t keyedBitCount = 16;

    PacketType protectedType = PacketType::audioFrame;
    int k = 0;
    int m = 0;
    int parityIndex = 0;
    uint64_t groupBaseSequence = 0;
    uint16_t keyedBits = 0;            // bit i: member i was sent keyed (members 0 to 15)
    std::vector<int> lengths;          // unpadded payload length of each member
    std::vector<uint8_t> parityBlock;  // as long as the longest member

    // The wire form. k, m and parityIndex must be 0 to 255 and lengths must
    // hold k entries; each length is written as its low 16 bits.
    std::vector<uint8_t> encoded() const;
    // The same into `out`, replacing its contents and reusing its storage.
    void encodeInto(std::vector<uint8_t>& out) const;

    // None for anything malformed: shorter than the fixed part, an unknown
    // protected type, k outside 1..16, m outside 1..8, parityIndex >= m, the
    // lengths cut short, a base above PacketHeader::maxSequence, or a parity
    // block that is empty or not as long as the longest member.
    static std::optional<FECParityPayload> decode(std::span<const uint8_t> bytes);
    // The same into `out`, reusing its storage: false, and `out` unchanged,
    // for anything malformed.
    static bool decodeInto(std::span<const uint8_t> bytes, FECParityPayload& out);

    bool operator==(const FECParityPayload&) const = default;
};

}  // namespace rudodivo
