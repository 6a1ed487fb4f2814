#include "fec/fec_group_assembler.h"

#include <algorithm>
#include <utility>

#include "packet/packet_header.h"

namespace rudodivo {
namespace {

constexpr int maxMemberBytes = 65535;

int longestLength(const FECParityPayload& payload)
{
    return payload.lengths.empty() ? 0 : *std::max_element(payload.lengths.begin(), payload.lengths.end());
}

}  // namespace

void FECGroupAssembler::noteReceived(uint64_t sequence, std::span<const uint8_t> payload, bool keyed, bool streamStart)
{
    auto existing = window_.find(sequence);
    const bool keepStart = existing != window_.end() && existing->second.streamStart;
    window_.insert_or_assign(sequence, Entry{{payload.begin(), payload.end()}, keyed, streamStart || keepStart});

    for (const auto& [base, group] : parity_) {
        if (recoveredGroups_.contains(base))
            continue;
        const auto k = static_cast<uint64_t>(group.begin()->second.k);
        if (base <= sequence && sequence - base < k)
            attemptReconstruction(base);
    }
    trimToNewest();
}

void FECGroupAssembler::trimToNewest()
{
    if (window_.empty())
        return;
    const uint64_t newest = window_.rbegin()->first;
    if (newest < windowDepth)
        return;
    const uint64_t cutoff = newest - windowDepth;
    window_.erase(window_.begin(), window_.upper_bound(cutoff));
    parity_.erase(parity_.begin(), parity_.upper_bound(cutoff));
    recoveredGroups_.erase(recoveredGroups_.begin(), recoveredGroups_.upper_bound(cutoff));
}

bool FECGroupAssembler::acceptable(const FECParityPayload& payload) const
{
    if (payload.protectedType != protectedType_)
        return false;
    if (payload.k < 1 || payload.k > FECParityPayload::maxK)
        return false;
    if (payload.m < 1 || payload.m > FECParityPayload::maxM)
        return false;
    if (payload.parityIndex < 0 || payload.parityIndex >= payload.m)
        return false;
    if (payload.groupBaseSequence > PacketHeader::maxSequence)
        return false;
    if (payload.lengths.size() != static_cast<size_t>(payload.k))
        return false;
    for (int length : payload.lengths) {
        if (length < 0 || length > maxMemberBytes)
            return false;
    }
    const int longest = longestLength(payload);
    if (longest < 1)
        return false;
    if (payload.parityBlock.size() != static_cast<size_t>(longest))
        return false;
    if (recoveredGroups_.contains(payload.groupBaseSequence))
        return false;
    auto stored = parity_.find(payload.groupBaseSequence);
    if (stored != parity_.end()) {
        for (const auto& [index, other] : stored->second) {
            if (other.protectedType != payload.protectedType || other.k != payload.k || other.m != payload.m ||
                other.keyedBits != payload.keyedBits || other.lengths != payload.lengths ||
                other.parityBlock.size() != static_cast<size_t>(longest)) {
                return false;
            }
        }
    }
    return true;
}

std::vector<FECGroupAssembler::Recovered> FECGroupAssembler::ingest(FECParityPayload payload)
{
    if (!acceptable(payload))
        return {};
    const uint64_t base = payload.groupBaseSequence;
    const int index = payload.parityIndex;
    parity_[base].insert_or_assign(index, std::move(payload));
    capParityGroups();
    if (!parity_.contains(base))
        return {};
    std::vector<Recovered> rebuilt = attemptReconstruction(base);
    // Parity alone can rebuild a whole group, so the window is held to its
    // span here too, not only when a packet arrives.
    if (!rebuilt.empty())
        trimToNewest();
    return rebuilt;
}

void FECGroupAssembler::capParityGroups()
{
    if (parity_.size() <= maxParityGroups)
        return;
    const uint64_t newest = parity_.rbegin()->first;
    const uint64_t cutoff = newest > parityKeepSpan ? newest - parityKeepSpan : 0;
    parity_.erase(parity_.begin(), parity_.upper_bound(cutoff));
    recoveredGroups_.erase(recoveredGroups_.begin(), recoveredGroups_.upper_bound(cutoff));
    while (parity_.size() > maxParityGroups) {
        recoveredGroups_.erase(parity_.begin()->first);
        parity_.erase(parity_.begin());
    }
}

const KorvelReedSolomon* FECGroupAssembler::codeFor(int k, int m)
{
    if (!code_ || code_->k() != k || code_->m() != m)
        code_ = KorvelReedSolomon::make(k, m);
    return code_ ? &*code_ : nullptr;
}

std::vector<FECGroupAssembler::Recovered> FECGroupAssembler::attemptReconstruction(uint64_t base)
{
    auto groupIt = parity_.find(base);
    if (groupIt == parity_.end() || groupIt->second.empty())
        return {};
    const ParityGroup& group = groupIt->second;
    const FECParityPayload& any = group.begin()->second;
    const int longest = longestLength(any);
    if (longest < 1)
        return {};
    const auto blockBytes = static_cast<size_t>(longest);
    const KorvelReedSolomon* code = codeFor(any.k, any.m);
    if (code == nullptr)
        return {};

    std::vector<KorvelReedSolomon::Received> received;
    received.reserve(static_cast<size_t>(any.k + any.m));
    std::vector<int> missing;
    for (int i = 0; i < any.k; ++i) {
        auto member = window_.find(base + static_cast<uint64_t>(i));
        if (member == window_.end()) {
            missing.push_back(i);
            continue;
        }
        const std::vector<uint8_t>& bytes = member->second.payload;
        if (bytes.size() > blockBytes)
            return {};
        KorvelReedSolomon::Block block(blockBytes, 0);
        std::copy(bytes.begin(), bytes.end(), block.begin());
        received.push_back({i, std::move(block)});
    }
    if (missing.empty()) {
        recoveredGroups_.insert(base);
        return {};
    }
    for (const auto& [index, payload] : group)
        received.push_back({any.k + index, payload.parityBlock});
    if (received.size() < static_cast<size_t>(any.k))
        return {};

    std::optional<std::vector<KorvelReedSolomon::Block>> data = code->reconstruct(received, blockBytes);
    if (!data)
        return {};
    recoveredGroups_.insert(base);

    std::vector<Recovered> out;
    for (int i : missing) {
        const int length = any.lengths[static_cast<size_t>(i)];
        if (length < 1 || static_cast<size_t>(length) > blockBytes)
            continue;
        const auto slot = static_cast<size_t>(i);
        const bool keyed = slot < FECParityPayload::keyedBitCount && ((any.keyedBits >> slot) & 1u) != 0;
        const std::vector<uint8_t>& block = (*data)[slot];
        std::vector<uint8_t> bytes(block.begin(), block.begin() + length);
        const uint64_t sequence = base + slot;
        window_.insert_or_assign(sequence, Entry{bytes, keyed, false});
        out.push_back({sequence, std::move(bytes), keyed});
    }
    return out;
}

std::optional<std::span<const uint8_t>> FECGroupAssembler::payloadInWindow(uint64_t sequence) const
{
    auto it = window_.find(sequence);
    if (it == window_.end())
        return std::nullopt;
    return std::span<const uint8_t>(it->second.payload);
}

const FECGroupAssembler::Entry* FECGroupAssembler::entryInWindow(uint64_t sequence) const
{
    auto it = window_.find(sequence);
    return it == window_.end() ? nullptr : &it->second;
}

std::optional<uint64_t> FECGroupAssembler::nextAvailable(uint64_t from) const
{
    auto it = window_.lower_bound(from);
    if (it == window_.end())
        return std::nullopt;
    return it->first;
}

std::optional<uint64_t> FECGroupAssembler::newestAvailable() const
{
    if (window_.empty())
        return std::nullopt;
    return window_.rbegin()->first;
}

}  // namespace rudodivo
