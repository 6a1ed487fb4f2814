/*
 * Builds a group's parity as packets arrive: absorbInto() folds each payload into the running
 * parity blocks and notes its length, and the k-th consecutive packet moves the finished blocks
 * into the caller's payloads. Closing a group only zeroes count_; the base, keyed bits, lengths
 * and blocks stay readable until the next packet opens a group and resets or overwrites them.
 */
#include "fec/fec_group_encoder.h"

#include <algorithm>
#include <utility>

namespace rudodivo {
std::optional<FECGroupEncoder> FECGroupEncoder::make(PacketType protectedType, int k, int m)
{
    // The codec refuses k or m below 1 before the constructor turns them into vector sizes, where
    // a negative value would become a huge count.
    std::optional<KorvelReedSolomon> codec = KorvelReedSolomon::make(k, m);
    if (!codec)
        return std::nullopt;
    return FECGroupEncoder(protectedType, k, m, std::move(*codec));
}

FECGroupEncoder::FECGroupEncoder(PacketType protectedType, int k, int m, KorvelReedSolomon codec)
    : protectedType_(protectedType),
      k_(k),
      m_(m),
      codec_(std::move(codec)),
      lengths_(static_cast<size_t>(k)),
      parityBlocks_(static_cast<size_t>(m))
{
}

std::vector<uint64_t> FECGroupEncoder::openGroupSequences() const
{
    std::vector<uint64_t> sequences(count_);
    for (size_t i = 0; i < count_; ++i)
        sequences[i] = groupBase_ + i;
    return sequences;
}

std::vector<FECParityPayload> FECGroupEncoder::absorb(uint64_t sequence, std::span<const uint8_t> payload, bool keyed)
{
    std::vector<FECParityPayload> out;
    out.resize(absorbInto(sequence, payload, keyed, out));
    return out;
}

size_t FECGroupEncoder::absorbInto(uint64_t sequence, std::span<const uint8_t> payload, bool keyed,
                                   std::vector<FECParityPayload>& parity)
{
    // With 100 and 101 absorbed, 103 differs from 100 + 2, so the group is dropped and 103 becomes
    // the base of a new one.
    if (count_ > 0 && sequence != groupBase_ + count_)
        clearGroup();
    if (count_ == 0) {
        groupBase_ = sequence;
        keyedBits_ = 0;
        // Parity is XORed onto what a block holds, so leftovers from a dropped group or from
        // storage swapped in at line-up of the last one must go first.
        for (auto& block : parityBlocks_)
            block.clear();
    }
    codec_.addToParity(count_, payload, parityBlocks_);
    lengths_[count_] = static_cast<int>(payload.size());
    if (keyed && count_ < FECParityPayload::keyedBitCount)
        keyedBits_ = static_cast<uint16_t>(keyedBits_ | (1u << count_));
    ++count_;
    if (count_ < lengths_.size())
        return 0;

    const size_t members = count_;
    clearGroup();
    // Every member empty: nothing to protect.
    if (parityBlocks_[0].empty())
        return 0;
    const auto count = static_cast<size_t>(m_);
    if (parity.size() < count)
        parity.resize(count);
    for (size_t j = 0; j < count; ++j) {
        FECParityPayload& out = parity[j];
        out.protectedType = protectedType_;
        out.k = k_;
        out.m = m_;
        out.parityIndex = static_cast<int>(j);
        out.groupBaseSequence = groupBase_;
        out.keyedBits = keyedBits_;
        out.lengths.assign(lengths_.begin(), lengths_.begin() + static_cast<std::ptrdiff_t>(members));
        // The caller takes the finished block and its old storage comes back for a later group.
        out.parityBlock.swap(parityBlocks_[j]);
    }
    return count;
}

}  // namespace rudodivo
