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
    store(sequence, payload, keyed, streamStart);
    if (inWindow(sequence)) {
        // Only groups that can hold this sequence: bases at most maxK - 1 below it.
        constexpr auto reach = static_cast<uint64_t>(FECParityPayload::maxK - 1);
        const uint64_t lowestBase = sequence >= reach ? sequence - reach : 0;
        for (auto it = parity_.lower_bound(lowestBase); it != parity_.end() && it->first <= sequence; ++it) {
            const ParityGroup& group = it->second;
            if (group.complete || group.payloads.empty())
                continue;
            const auto k = static_cast<uint64_t>(group.payloads.begin()->second.k);
            if (sequence - it->first < k)
                attemptReconstruction(it->first);
        }
    }
    trimToNewest();
}

void FECGroupAssembler::store(uint64_t sequence, std::span<const uint8_t> payload, bool keyed, bool streamStart)
{
    if (newest_ && sequence < oldestKept(*newest_))
        return;
    if (!newest_ || sequence > *newest_)
        newest_ = sequence;
    Slot& slot = window_[sequence % windowDepth];
    const bool keepStart = slot.filled && slot.sequence == sequence && slot.entry.streamStart;
    slot.sequence = sequence;
    slot.filled = true;
    slot.entry.payload.assign(payload.begin(), payload.end());
    slot.entry.keyed = keyed;
    slot.entry.streamStart = streamStart || keepStart;
}

bool FECGroupAssembler::inWindow(uint64_t sequence) const
{
    if (!newest_ || sequence > *newest_ || sequence < oldestKept(*newest_))
        return false;
    const Slot& slot = window_[sequence % windowDepth];
    return slot.filled && slot.sequence == sequence;
}

void FECGroupAssembler::trimToNewest()
{
    // The ring forgets what falls behind the window by itself; parity for
    // groups that start behind it goes here.
    if (!newest_ || *newest_ < windowDepth)
        return;
    const uint64_t cutoff = *newest_ - windowDepth;
    parity_.erase(parity_.begin(), parity_.upper_bound(cutoff));
}

size_t FECGroupAssembler::windowSize() const
{
    if (!newest_)
        return 0;
    size_t count = 0;
    for (const Slot& slot : window_) {
        if (slot.filled && slot.sequence <= *newest_ && slot.sequence >= oldestKept(*newest_))
            ++count;
    }
    return count;
}

bool FECGroupAssembler::isGroupComplete(uint64_t base) const
{
    const auto it = parity_.find(base);
    return it != parity_.end() && it->second.complete;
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
    auto stored = parity_.find(payload.groupBaseSequence);
    if (stored != parity_.end()) {
        if (stored->second.complete)
            return false;
        for (const auto& [index, other] : stored->second.payloads) {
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
    parity_[base].payloads.insert_or_assign(index, std::move(payload));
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
    while (parity_.size() > maxParityGroups)
        parity_.erase(parity_.begin());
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
    if (groupIt == parity_.end() || groupIt->second.payloads.empty())
        return {};
    ParityGroup& group = groupIt->second;
    const FECParityPayload& any = group.payloads.begin()->second;
    const int longest = longestLength(any);
    if (longest < 1)
        return {};
    const auto blockBytes = static_cast<size_t>(longest);
    const KorvelReedSolomon* code = codeFor(any.k, any.m);
    if (code == nullptr)
        return {};

    // Counted before anything is copied: most groups are complete or still
    // short of blocks, and neither needs the blocks.
    size_t missingCount = 0;
    for (int i = 0; i < any.k; ++i) {
        const Entry* member = entryInWindow(base + static_cast<uint64_t>(i));
        if (member == nullptr)
            ++missingCount;
        else if (member->payload.size() > blockBytes)
            return {};
    }
    if (missingCount == 0) {
        group.complete = true;
        return {};
    }
    const auto k = static_cast<size_t>(any.k);
    if (k - missingCount + group.payloads.size() < k)
        return {};

    std::vector<KorvelReedSolomon::Received> received;
    received.reserve(k + group.payloads.size());
    std::vector<int> missing;
    for (int i = 0; i < any.k; ++i) {
        const Entry* member = entryInWindow(base + static_cast<uint64_t>(i));
        if (member == nullptr) {
            missing.push_back(i);
            continue;
        }
        KorvelReedSolomon::Block block(blockBytes, 0);
        std::copy(member->payload.begin(), member->payload.end(), block.begin());
        received.push_back({i, std::move(block)});
    }
    for (const auto& [index, payload] : group.payloads)
        received.push_back({any.k + index, payload.parityBlock});

    std::optional<std::vector<KorvelReedSolomon::Block>> data = code->reconstruct(received, blockBytes);
    if (!data)
        return {};
    group.complete = true;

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
        store(sequence, bytes, keyed, false);
        out.push_back({sequence, std::move(bytes), keyed});
    }
    return out;
}

std::optional<std::span<const uint8_t>> FECGroupAssembler::payloadInWindow(uint64_t sequence) const
{
    const Entry* entry = entryInWindow(sequence);
    if (entry == nullptr)
        return std::nullopt;
    return std::span<const uint8_t>(entry->payload);
}

const FECGroupAssembler::Entry* FECGroupAssembler::entryInWindow(uint64_t sequence) const
{
    return inWindow(sequence) ? &window_[sequence % windowDepth].entry : nullptr;
}

std::optional<uint64_t> FECGroupAssembler::nextAvailable(uint64_t from) const
{
    if (!newest_)
        return std::nullopt;
    for (uint64_t s = std::max(from, oldestKept(*newest_)); s <= *newest_; ++s) {
        if (inWindow(s))
            return s;
        if (s == *newest_)
            break;
    }
    return std::nullopt;
}

std::optional<uint64_t> FECGroupAssembler::newestAvailable() const
{
    return newest_;
}

}  // namespace rudodivo
