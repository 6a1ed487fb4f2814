#include "fec/fec_group_encoder.h"

#include <algorithm>
#include <utility>

namespace rudodivo {
std::optional<FECGroupEncoder> FECGroupEncoder::make(PacketType protectedType, int k, int m)
{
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
      sequences_(static_cast<size_t>(k)),
      blocks_(static_cast<size_t>(k)),
      keyed_(static_cast<size_t>(k))
{
}

std::vector<uint64_t> FECGroupEncoder::openGroupSequences() const
{
    return {sequences_.begin(), sequences_.begin() + static_cast<std::ptrdiff_t>(count_)};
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
    if (count_ > 0 && sequence != sequences_[count_ - 1] + 1)
        clearGroup();
    sequences_[count_] = sequence;
    KorvelReedSolomon::reserveWithHeadroom(blocks_[count_], payload.size());
    blocks_[count_].assign(payload.begin(), payload.end());
    keyed_[count_] = keyed;
    ++count_;
    if (count_ < blocks_.size())
        return 0;

    size_t blockBytes = 0;
    uint16_t keyedBits = 0;
    for (size_t i = 0; i < count_; ++i) {
        blockBytes = std::max(blockBytes, blocks_[i].size());
        if (keyed_[i] && i < FECParityPayload::keyedBitCount)
            keyedBits = static_cast<uint16_t>(keyedBits | (1u << i));
    }
    if (blockBytes == 0) {
        clearGroup();
        return 0;
    }
    const size_t members = count_;
    const uint64_t base = sequences_[0];
    // The member lengths go into the payloads before the blocks are padded.
    const auto count = static_cast<size_t>(m_);
    if (parity.size() < count)
        parity.resize(count);
    for (size_t j = 0; j < count; ++j) {
        FECParityPayload& out = parity[j];
        out.protectedType = protectedType_;
        out.k = k_;
        out.m = m_;
        out.parityIndex = static_cast<int>(j);
        out.groupBaseSequence = base;
        out.keyedBits = keyedBits;
        out.lengths.resize(members);
        for (size_t i = 0; i < members; ++i)
            out.lengths[i] = static_cast<int>(blocks_[i].size());
    }
    for (auto& block : blocks_) {
        KorvelReedSolomon::reserveWithHeadroom(block, blockBytes);
        block.resize(blockBytes, 0);
    }
    const bool encoded = codec_.encodeInto(blocks_, blockBytes, parityBlocks_);
    clearGroup();
    if (!encoded)
        return 0;
    for (size_t j = 0; j < count; ++j)
        parity[j].parityBlock.swap(parityBlocks_[j]);
    return count;
}

}  // namespace rudodivo
