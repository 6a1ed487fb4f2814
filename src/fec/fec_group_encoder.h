#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fec/fec_parity_payload.h"
#include "fec/korvel_reed_solomon.h"
#include "packet/packet_type.h"

namespace rudodivo {

// Sending side of group FEC for one stream: collects k packets with
// consecutive sequence numbers and, when the group is full, yields m parity
// payloads. A sequence gap discards the open group (it gets no parity).
class FECGroupEncoder final {
public:
    // None when no Reed-Solomon code exists for (k, m).
    static std::optional<FECGroupEncoder> make(PacketType protectedType, int k, int m);

    // Called for every packet sent on the stream, in sending order. Returns
    // m payloads in parity-index order when this packet completes a group,
    // otherwise nothing.
    std::vector<FECParityPayload> absorb(uint64_t sequence, std::span<const uint8_t> payload, bool keyed);
    // The same into `parity`, reusing its entries and their storage (it is
    // never shrunk): returns how many of its first entries hold this
    // packet's parity, m when it completes a group and 0 otherwise.
    // Allocates nothing once warmed up.
    size_t absorbInto(uint64_t sequence, std::span<const uint8_t> payload, bool keyed,
                      std::vector<FECParityPayload>& parity);

    PacketType protectedType() const { return protectedType_; }
    int k() const { return k_; }
    int m() const { return m_; }
    const KorvelReedSolomon& codec() const { return codec_; }
    // Sequences of the open group, oldest first.
    std::vector<uint64_t> openGroupSequences() const;
    // Whether absorbing `sequence` adds to the open group (rather than
    // opening a new one).
    bool continuesGroup(uint64_t sequence) const { return count_ > 0 && sequence == groupBase_ + count_; }
    // Drops the open group without parity: the next packet opens a new one,
    // whatever its sequence.
    void discardOpenGroup() { clearGroup(); }

private:
    FECGroupEncoder(PacketType protectedType, int k, int m, KorvelReedSolomon codec);
    void clearGroup() { count_ = 0; }

    PacketType protectedType_;
    int k_;
    int m_;
    KorvelReedSolomon codec_;
    // The open group: count_ members with consecutive sequences from
    // groupBase_, their lengths in the first count_ entries. The members
    // themselves are not kept: each adds its share to the parity as it
    // arrives.
    uint64_t groupBase_ = 0;
    size_t count_ = 0;
    uint16_t keyedBits_ = 0;
    std::vector<int> lengths_;
    // The open group's parity so far (as long as its longest member); its
    // blocks keep their storage from group to group.
    std::vector<KorvelReedSolomon::Block> parityBlocks_;
};

}  // namespace rudodivo
