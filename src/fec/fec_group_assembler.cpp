/*
 * Keeps a sliding window of recent packets together with the parity received for their groups, and
 * rebuilds missing packets once a group has enough blocks. Packets enter through noteReceived and
 * parity through ingest, and both lead to attemptReconstruction, which puts what it rebuilds back
 * into the window. The window is a ring indexed by sequence modulo windowDepth. groups_ is sorted
 * by base and points into groupStore_, whose entries are recycled through freeStores_. openGroups_
 * counts the groups not yet complete and lets the packet path skip the group search.
 */
#include "fec/fec_group_assembler.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "packet/packet_header.h"

namespace rudodivo {
namespace {

constexpr int maxMemberBytes = 65535;
// Storage a window slot or parity block takes when it first has to grow:
// an Opus voice frame is 100 to 200 bytes, so one reservation lasts the
// stream instead of growing each time a longer frame lands in the slot.
constexpr size_t assemblerPayloadRoom = 512;

int longestLength(const FECParityPayload& payload)
{
    // The empty case is split off because max_element would return the end iterator, which must
    // not be dereferenced.
    return payload.lengths.empty() ? 0 : *std::max_element(payload.lengths.begin(), payload.lengths.end());
}

// Copies `bytes` into `into`, growing it at most once per payload room.
void assignWithRoom(std::vector<uint8_t>& into, std::span<const uint8_t> bytes)
{
    if (into.capacity() < bytes.size())
        into.reserve(std::max(bytes.size(), assemblerPayloadRoom));
    into.assign(bytes.begin(), bytes.end());
}

// Copies `from` into `into`, keeping the storage `into` already has.
void assignParity(FECParityPayload& into, const FECParityPayload& from)
{
    into.protectedType = from.protectedType;
    into.k = from.k;
    into.m = from.m;
    into.parityIndex = from.parityIndex;
    into.groupBaseSequence = from.groupBaseSequence;
    into.keyedBits = from.keyedBits;
    // Reserves for the largest group at once, so a later switch to a larger k needs no new
    // allocation.
    if (into.lengths.capacity() < from.lengths.size())
        into.lengths.reserve(std::max(from.lengths.size(), static_cast<size_t>(FECParityPayload::maxK)));
    into.lengths.assign(from.lengths.begin(), from.lengths.end());
    assignWithRoom(into.parityBlock, from.parityBlock);
}

}  // namespace

FECGroupAssembler::FECGroupAssembler(PacketType protecting) : protectedType_(protecting) {}

size_t FECGroupAssembler::ParityGroup::count() const
{
    // Each set bit in present marks one stored parity index: 0b101 means parities 0 and 2, so the
    // count is 2.
    return static_cast<size_t>(std::popcount(present));
}

const FECParityPayload& FECGroupAssembler::ParityGroup::first() const
{
    // The lowest set bit is the index: 0b110 gives payload 1. Callers must rule out an empty group
    // first, as no payload is valid then.
    return payloads[static_cast<size_t>(std::countr_zero(present))];
}

// Binary search for the first group whose base is not below the given one, or groups_.size() when
// there is none. It relies on groups_ staying sorted.
size_t FECGroupAssembler::firstGroupFrom(uint64_t base) const
{
    const auto at = std::lower_bound(groups_.begin(), groups_.end(), base,
                                     [](const GroupRef& ref, uint64_t value) { return ref.base < value; });
    return static_cast<size_t>(at - groups_.begin());
}

const FECGroupAssembler::ParityGroup* FECGroupAssembler::findGroup(uint64_t base) const
{
    const size_t at = firstGroupFrom(base);
    if (at == groups_.size() || groups_[at].base != base)
        return nullptr;
    return &groupStore_[groups_[at].store];
}

FECGroupAssembler::ParityGroup* FECGroupAssembler::findGroup(uint64_t base)
{
    // Casting const away is legitimate because this overload runs on a non-const object; it just
    // reuses the lookup above.
    return const_cast<ParityGroup*>(std::as_const(*this).findGroup(base));
}

FECGroupAssembler::ParityGroup& FECGroupAssembler::groupFor(uint64_t base)
{
    const size_t at = firstGroupFrom(base);
    if (at < groups_.size() && groups_[at].base == base)
        return groupStore_[groups_[at].store];
    uint32_t store = 0;
    if (freeStores_.empty()) {
        store = static_cast<uint32_t>(groupStore_.size());
        groupStore_.emplace_back();
    } else {
        store = freeStores_.back();
        freeStores_.pop_back();
    }
    ParityGroup& group = groupStore_[store];
    // The payloads of a recycled entry are left as they are so that their storage can be reused.
    // Clearing present is what hides the old contents.
    group.complete = false;
    group.present = 0;
    group.k = 0;
    ++openGroups_;
    // Inserting at the position found by the search keeps the bases ascending and unique.
    groups_.insert(groups_.begin() + static_cast<std::ptrdiff_t>(at), GroupRef{base, store});
    return group;
}

void FECGroupAssembler::dropOldestGroups(size_t count)
{
    count = std::min(count, groups_.size());
    for (size_t i = 0; i < count; ++i) {
        const uint32_t store = groups_[i].store;
        // With no group open the stored groups need not be visited.
        if (openGroups_ != 0 && !groupStore_[store].complete)
            --openGroups_;
        // The entry is handed back for reuse rather than erased, so the store indexes held by
        // other groups stay right.
        freeStores_.push_back(store);
    }
    groups_.erase(groups_.begin(), groups_.begin() + static_cast<std::ptrdiff_t>(count));
}

void FECGroupAssembler::noteReceived(uint64_t sequence, std::span<const uint8_t> payload, bool keyed, bool streamStart)
{
    // Stored first, because reconstruction reads group members from the window. A packet too old
    // to be stored fails the inWindow test below.
    store(sequence, payload, keyed, streamStart);
    const bool mayComplete = openGroups_ != 0 || notePath_ == NotePath::searchEveryPacket;
    if (mayComplete && inWindow(sequence)) {
        // Only groups that can hold this sequence: bases at most maxK - 1 below it.
        constexpr auto reach = static_cast<uint64_t>(FECParityPayload::maxK - 1);
        // Clamped to 0, since the unsigned subtraction would wrap for the first sequences of a
        // stream.
        const uint64_t lowestBase = sequence >= reach ? sequence - reach : 0;
        // Rebuilding changes the window and the group's state but not groups_, so the index stays
        // valid. Trimming, which does erase groups, waits until the loop is over.
        for (size_t at = firstGroupFrom(lowestBase); at < groups_.size() && groups_[at].base <= sequence; ++at) {
            ParityGroup& group = groupStore_[groups_[at].store];
            if (group.complete || group.empty())
                continue;
            // A group with base 100 and k 4 covers 100 to 103; for packet 104 the difference is 4
            // and the group is passed over.
            if (sequence - groups_[at].base < static_cast<uint64_t>(group.k))
                attemptReconstruction(group, groups_[at].base);
        }
    }
    trimToNewest();
}

void FECGroupAssembler::store(uint64_t sequence, std::span<const uint8_t> payload, bool keyed, bool streamStart)
{
    // A late packet must not get in: it shares its slot with a sequence a multiple of windowDepth
    // higher and could overwrite a packet still in use.
    if (newest_ && sequence < oldestKept(*newest_))
        return;
    if (!newest_ || sequence > *newest_)
        newest_ = sequence;
    Slot& slot = window_[sequence % windowDepth];
    // A second copy of the same packet must not erase the stream-start mark, but a different
    // sequence taking over the slot starts without it.
    const bool keepStart = slot.filled && slot.sequence == sequence && slot.entry.streamStart;
    slot.sequence = sequence;
    slot.filled = true;
    assignWithRoom(slot.entry.payload, payload);
    slot.entry.keyed = keyed;
    slot.entry.streamStart = streamStart || keepStart;
}

bool FECGroupAssembler::inWindow(uint64_t sequence) const
{
    if (!newest_ || sequence > *newest_ || sequence < oldestKept(*newest_))
        return false;
    // A slot may still hold a packet from an earlier turn of the ring, so the stored sequence has
    // to match as well.
    const Slot& slot = window_[sequence % windowDepth];
    return slot.filled && slot.sequence == sequence;
}

void FECGroupAssembler::trimToNewest()
{
    // The ring forgets what falls behind the window by itself; parity for
    // groups that start behind it goes here.
    if (!newest_ || *newest_ < windowDepth)
        return;
    // The window includes the newest packet, hence the + 1: a newest sequence equal to windowDepth
    // makes 1 the oldest. The early return above keeps this from wrapping below zero.
    const uint64_t oldest = *newest_ - windowDepth + 1;
    // Groups are by ascending base: none to drop when the oldest is kept.
    if (notePath_ == NotePath::skipWhileComplete && (groups_.empty() || groups_.front().base >= oldest))
        return;
    dropOldestGroups(firstGroupFrom(oldest));
}

size_t FECGroupAssembler::windowSize() const
{
    if (!newest_)
        return 0;
    size_t count = 0;
    for (const Slot& slot : window_) {
        // Filled slots are never cleared here, so each one is checked against the current window
        // before it counts.
        if (slot.filled && slot.sequence <= *newest_ && slot.sequence >= oldestKept(*newest_))
            ++count;
    }
    return count;
}

bool FECGroupAssembler::isGroupComplete(uint64_t base) const
{
    const ParityGroup* group = findGroup(base);
    return group != nullptr && group->complete;
}

bool FECGroupAssembler::acceptable(const FECParityPayload& payload) const
{
    if (payload.protectedType != protectedType_)
        return false;
    if (payload.k < 1 || payload.k > FECParityPayload::maxK)
        return false;
    if (payload.m < 1 || payload.m > FECParityPayload::maxM)
        return false;
    // ingest uses this index to pick a payload and to shift a bit, so it must be in range before
    // anything is stored.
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
    // Members are padded to the longest one before coding, so lengths of 120, 80 and 150 require a
    // parity block of exactly 150 bytes.
    if (payload.parityBlock.size() != static_cast<size_t>(longest))
        return false;
    if (const ParityGroup* stored = findGroup(payload.groupBaseSequence)) {
        if (stored->complete)
            return false;
        for (size_t index = 0; index < stored->payloads.size(); ++index) {
            if (((stored->present >> index) & 1u) == 0)
                continue;
            const FECParityPayload& other = stored->payloads[index];
            // Reconstruction takes k, m, lengths and keyed bits from the first stored parity
            // alone, so all parities of a group must agree on them. A repeated index that agrees
            // is accepted and replaces the stored one.
            if (other.protectedType != payload.protectedType || other.k != payload.k || other.m != payload.m ||
                other.keyedBits != payload.keyedBits || other.lengths != payload.lengths ||
                other.parityBlock.size() != static_cast<size_t>(longest)) {
                return false;
            }
        }
    }
    return true;
}

std::vector<FECGroupAssembler::Recovered> FECGroupAssembler::ingest(const FECParityPayload& payload)
{
    if (!acceptable(payload))
        return {};
    const uint64_t base = payload.groupBaseSequence;
    const auto index = static_cast<size_t>(payload.parityIndex);
    ParityGroup& added = groupFor(base);
    assignParity(added.payloads[index], payload);
    // Setting a bit that is already set changes nothing, so a repeated parity counts as one block.
    added.present = static_cast<uint8_t>(added.present | (1u << index));
    added.k = payload.k;
    capParityGroups();
    // Looked up again because capping may just have dropped this very group, for example when its
    // base lies far behind the newest.
    ParityGroup* group = findGroup(base);
    if (group == nullptr)
        return {};
    std::vector<Recovered> rebuilt = attemptReconstruction(*group, base);
    // Parity alone can rebuild a whole group, so the window is held to its
    // span here too, not only when a packet arrives.
    if (!rebuilt.empty())
        trimToNewest();
    return rebuilt;
}

void FECGroupAssembler::capParityGroups()
{
    if (groups_.size() <= maxParityGroups)
        return;
    const uint64_t newest = groups_.back().base;
    const uint64_t cutoff = newest > parityKeepSpan ? newest - parityKeepSpan : 0;
    // Groups at or below the cutoff go first. If too many are still left, the oldest go until
    // maxParityGroups remain.
    dropOldestGroups(firstGroupFrom(cutoff + 1));
    if (groups_.size() > maxParityGroups)
        dropOldestGroups(groups_.size() - maxParityGroups);
}

const KorvelReedSolomon* FECGroupAssembler::codeFor(int k, int m)
{
    // Keeps the last code and makes a new one only when k or m changes. The returned pointer
    // therefore holds only until a call with other values.
    if (!code_ || code_->k() != k || code_->m() != m)
        code_ = KorvelReedSolomon::make(k, m);
    return code_ ? &*code_ : nullptr;
}

// Returns the packets rebuilt by this call. An empty result can mean that nothing was missing,
// that blocks are still lacking or that the solver failed; only the first of these marks the group
// complete.
std::vector<FECGroupAssembler::Recovered> FECGroupAssembler::attemptReconstruction(ParityGroup& group, uint64_t base)
{
    if (group.empty())
        return {};
    const FECParityPayload& any = group.first();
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
    // A member longer than the parity block contradicts the group's lengths, so the attempt ends
    // and the group stays open.
    for (int i = 0; i < any.k; ++i) {
        const Entry* member = entryInWindow(base + static_cast<uint64_t>(i));
        if (member == nullptr)
            ++missingCount;
        else if (member->payload.size() > blockBytes)
            return {};
    }
    if (missingCount == 0) {
        markComplete(group);
        return {};
    }
    const auto k = static_cast<size_t>(any.k);
    // Any k blocks are needed, data or parity. With k 4, two members missing and one parity there
    // are 4 - 2 + 1 = 3 blocks, so it waits; a second parity makes 4.
    if (k - missingCount + group.count() < k)
        return {};

    std::vector<KorvelReedSolomon::Received> received;
    received.reserve(k + group.count());
    std::vector<int> missing;
    for (int i = 0; i < any.k; ++i) {
        const Entry* member = entryInWindow(base + static_cast<uint64_t>(i));
        if (member == nullptr) {
            missing.push_back(i);
            continue;
        }
        // Shorter members are filled with zeros up to the block size, as the solver works on
        // blocks of equal length.
        KorvelReedSolomon::Block block(blockBytes, 0);
        std::copy(member->payload.begin(), member->payload.end(), block.begin());
        received.push_back({i, std::move(block)});
    }
    for (size_t index = 0; index < group.payloads.size(); ++index) {
        // Parity blocks are numbered after the data members: with k 4, parity index 1 is block 5.
        if (((group.present >> index) & 1u) != 0)
            received.push_back({any.k + static_cast<int>(index), group.payloads[index].parityBlock});
    }

    std::optional<std::vector<KorvelReedSolomon::Block>> data = code->reconstruct(received, blockBytes);
    if (!data)
        return {};
    markComplete(group);

    std::vector<Recovered> out;
    for (int i : missing) {
        const int length = any.lengths[static_cast<size_t>(i)];
        // A member listed with length 0 has no bytes to give back, so it is neither stored nor
        // reported although the group is complete.
        if (length < 1 || static_cast<size_t>(length) > blockBytes)
            continue;
        const auto slot = static_cast<size_t>(i);
        // Slots beyond the bits carried count as not keyed, and the test before the shift keeps
        // the shift within that width.
        const bool keyed = slot < FECParityPayload::keyedBitCount && ((any.keyedBits >> slot) & 1u) != 0;
        const std::vector<uint8_t>& block = (*data)[slot];
        // Cuts the zero padding off again: a member of 80 bytes in a block of 150 keeps its first
        // 80.
        std::vector<uint8_t> bytes(block.begin(), block.begin() + length);
        const uint64_t sequence = base + slot;
        // Has to come before the move below, since the window takes its own copy of the bytes. A
        // rebuilt packet can be newer than any received and so move the window forward.
        store(sequence, bytes, keyed, false);
        out.push_back({sequence, std::move(bytes), keyed});
    }
    return out;
}

void FECGroupAssembler::markComplete(ParityGroup& group)
{
    // Without this check a group completed twice would lower openGroups_ twice, and open groups
    // would then be skipped in noteReceived.
    if (group.complete)
        return;
    group.complete = true;
    --openGroups_;
}

std::optional<std::span<const uint8_t>> FECGroupAssembler::payloadInWindow(uint64_t sequence) const
{
    const Entry* entry = entryInWindow(sequence);
    if (entry == nullptr)
        return std::nullopt;
    // The span points into the ring slot, so it must be used before a later packet is written
    // there.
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
    // The search starts at the given sequence itself, or at the oldest kept one if that is higher.
    // A start beyond the newest finds nothing.
    for (uint64_t s = std::max(from, oldestKept(*newest_)); s <= *newest_; ++s) {
        if (inWindow(s))
            return s;
        // Leaves before the increment, which would wrap to 0 and loop on if the newest sequence
        // were the largest 64-bit value.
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
