#include "fec/fec_group_encoder.h"

#include <algorithm>
#include <utility>

namespace rudodivo {
namespace {

// keyedBits has one bit per member for the first 16 members.
constexpr size_t keyedBitCount = 16;

}  // namespace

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
    if (count_ > 0 && sequence != sequences_[count_ - 1] + 1)
        clearGroup();
    sequences_[count_] = sequence;
    blocks_[count_].assign(payload.begin(), payload.end());
    keyed_[count_] = keyed;
    ++count_;
    if (count_ < blocks_.size())
        return {};

    std::vector<int> lengths(count_);
    size_t blockBytes = 0;
    uint16_t keyedBits = 0;
    for (size_t i = 0; i < count_; ++i) {
        lengths[i] = static_cast<int>(blocks_[i].size());
        blockBytes = std::max(blockBytes, blocks_[i].size());
        if (keyed_[i] && i < keyedBitCount)
            keyedBits = static_cast<uint16_t>(keyedBits | (1u << i));
    }
    if (blockBytes == 0) {
        clearGroup();
        return {};
    }
    for (auto& block : blocks_)
        block.resize(blockBytes, 0);
    std::optional<std::vector<KorvelReedSolomon::Block>> parity = codec_.encode(blocks_, blockBytes);
    const uint64_t base = sequences_[0];
    clearGroup();
    if (!parity)
        return {};

    std::vector<FECParityPayload> out;
    out.reserve(parity->size());
    for (size_t j = 0; j < parity->size(); ++j) {
        out.push_back(FECParityPayload{protectedType_, k_, m_, static_cast<int>(j), base, keyedBits, lengths,
                                       std::move((*parity)[j])});
    }
    return out;
}

}  // namespace rudodivo
