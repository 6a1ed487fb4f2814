/*
 * Finds holes in each shard's sequence numbers and decides when a hole is worth a resend request.
 * recordArrival moves the newest number forward and files the skipped ones, and pendingNACKs
 * passes those through heldBack without changing them. markRequested then stores the time and
 * count that heldBack reads on the next pass; without that call neither the cooldown nor the
 * request limit takes hold. All of them work on shards_ under one lock.
 */
#include "link_client/rx_gap_tracker.h"

#include <cmath>
#include <mutex>

namespace rudodivo::link {
namespace {

// a - b on the 32-bit circle, read as a signed step.
int64_t signedStep(uint32_t a, uint32_t b) noexcept
{
    // The step stays right across the wrap: 2 - 0xFFFFFFFF gives 3, a step forward, while 5 - 8
    // gives -3, a step back.
    return static_cast<int32_t>(a - b);
}

}  // namespace

uint16_t RXGapTracker::trackingChannelOffset(Codec codec, uint16_t channelOffset) noexcept
{
    return codec == Codec::opus ? 0 : channelOffset;
}

std::vector<uint32_t> RXGapTracker::recordArrival(uint32_t streamID, uint16_t channelOffset, uint32_t seq,
                                                  std::optional<double> now)
{
    std::lock_guard guard(lock_);
    // The first packet of a shard creates it here. With no earlier number to compare, it reports
    // no gap and only sets the starting point.
    ShardState& shard = shards_[{streamID, channelOffset}];
    std::vector<uint32_t> found;
    if (shard.lastDeliveredSeq) {
        const int64_t step = signedStep(seq, *shard.lastDeliveredSeq);
        if (step <= 0) {
            // A duplicate (step 0) also ends here. The newest number stays as it is, since moving
            // it back would report numbers that have already arrived as missing.
            shard.missingSeqs.erase(seq);  // a late arrival fills its gap
            return found;
        }
        // A step of exactly 256 is still chased and can file 255 numbers; from 257 on, tracking
        // starts afresh at seq.
        if (step > maxGapSpan) {
            shard.missingSeqs.clear();  // too far to chase
            shard.lastDeliveredSeq = seq;
            return found;
        }
        // The loop tests for inequality because s may wrap past 0xFFFFFFFF, where a less-than test
        // would stop at once. A last number of 10 and a seq of 13 file 11 and 12.
        for (uint32_t s = *shard.lastDeliveredSeq + 1; s != seq; ++s) {
            if (shard.missingSeqs.try_emplace(s, Missing{now, 0, 0}).second)
                found.push_back(s);
        }
    }
    shard.missingSeqs.erase(seq);
    forgetFarBehind(shard, seq);
    shard.lastDeliveredSeq = seq;
    return found;
}

void RXGapTracker::forgetFarBehind(ShardState& shard, uint32_t newest)
{
    // The unsigned distance also holds across the wrap: entry 0xFFFFFFFE is 7 behind newest 5 and
    // stays. One exactly 256 behind stays too.
    std::erase_if(shard.missingSeqs, [newest](const auto& entry) { return newest - entry.first > maxGapSpan; });
}

bool RXGapTracker::heldBack(uint32_t seq, const Missing& missing, const ShardState& shard, double now,
                            const NACKRules& rules) noexcept
{
    // A number that has used up its requests stays in the map, so a late arrival can still clear
    // it; otherwise it goes once it falls too far behind.
    if (missing.attempts >= rules.resendLimit)
        return true;
    if (rules.reorderThreshold != 0 && shard.lastDeliveredSeq) {
        // With a threshold of 3 and a newest number of 13, 12 and 11 wait, while 10 is 3 behind
        // and passes on to the next checks.
        const int64_t behind = signedStep(*shard.lastDeliveredSeq, seq);
        if (behind >= 1 && behind < rules.reorderThreshold)
            return true;  // may still be merely reordered
    }
    // With a budget of 100 ms and a gap seen 60 ms ago, 40 ms are left; a round trip of 30 ms plus
    // a margin of 15 ms needs 45 ms, so the number is held back.
    if (missing.firstDetected && std::isfinite(rules.latencyBudgetSeconds) &&
        rules.latencyBudgetSeconds - (now - *missing.firstDetected) <= rules.rttSeconds + rules.safetyMarginSeconds)
        return true;  // a resend could no longer arrive in time
    // Written so that a NaN time also holds the number back.
    return missing.lastRequested != 0 && !(now - missing.lastRequested >= rules.cooldownSeconds);
}

std::vector<uint32_t> RXGapTracker::pendingNACKs(uint32_t streamID, uint16_t channelOffset, double now,
                                                 const NACKRules& rules) const
{
    std::lock_guard guard(lock_);
    std::vector<uint32_t> listed;
    const auto found = shards_.find({streamID, channelOffset});
    if (found == shards_.end())
        return listed;
    for (const auto& [seq, missing] : found->second.missingSeqs) {
        if (!heldBack(seq, missing, found->second, now, rules))
            listed.push_back(seq);
    }
    return listed;
}

void RXGapTracker::markRequested(uint32_t streamID, uint16_t channelOffset, const std::vector<uint32_t>& sequences,
                                 double at)
{
    std::lock_guard guard(lock_);
    const auto found = shards_.find({streamID, channelOffset});
    if (found == shards_.end())
        return;
    for (uint32_t seq : sequences) {
        // The lock is free between pendingNACKs and this call, so a listed number may have arrived
        // meanwhile; it is passed over and not filed again.
        const auto missing = found->second.missingSeqs.find(seq);
        if (missing == found->second.missingSeqs.end())
            continue;
        missing->second.lastRequested = at;
        ++missing->second.attempts;
    }
}

void RXGapTracker::resetShard(uint32_t streamID, uint16_t channelOffset)
{
    std::lock_guard guard(lock_);
    shards_.erase({streamID, channelOffset});
}

void RXGapTracker::reset()
{
    std::lock_guard guard(lock_);
    shards_.clear();
}

std::size_t RXGapTracker::trackedMissingCount() const
{
    std::lock_guard guard(lock_);
    std::size_t count = 0;
    for (const auto& [key, shard] : shards_)
        count += shard.missingSeqs.size();
    return count;
}

std::vector<uint16_t> RXGapTracker::channelOffsets(uint32_t streamID) const
{
    std::lock_guard guard(lock_);
    std::vector<uint16_t> offsets;
    // Keys sort by stream first, so offset 0 is the lowest possible key of the stream and its
    // shards follow one another.
    for (auto it = shards_.lower_bound({streamID, 0}); it != shards_.end() && it->first.streamID == streamID; ++it)
        offsets.push_back(it->first.channelOffset);
    return offsets;
}

}  // namespace rudodivo::link
