#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "link/codec.h"
#include "platform/lock.h"

namespace rudodivo::link {

// Follows the sequence numbers that arrive per stream and channel offset (a
// shard), remembers the skipped ones, and says which of them are worth
// asking for again by NACK. One cycle per shard: recordArrival for every
// received packet, pendingNACKs when a NACK may go out, then markRequested
// with the numbers sent and the same time.
//
// Times are seconds on one clock of the caller's choosing, passed in.
// Threads: any; every operation holds the tracker's lock from start to end
// and calls nothing outside.
class RXGapTracker final {
public:
    // Largest forward jump still chased as a gap, and how far behind the
    // newest number a missing one survives: 256 packets is over half a
    // second even at the 2.5 ms cadence, far past any useful resend.
    static constexpr uint32_t maxGapSpan = 256;
    // Requests per missing number before giving up on it.
    static constexpr int defaultResendLimit = 8;
    // Numbers this close behind the newest arrival may still be merely
    // reordered, so they are not requested yet.
    static constexpr uint32_t defaultReorderThreshold = 3;

    struct ShardKey {
        uint32_t streamID = 0;
        uint16_t channelOffset = 0;
        friend auto operator<=>(const ShardKey&, const ShardKey&) = default;
    };

    // What decides whether a missing number is listed.
    struct NACKRules {
        double cooldownSeconds = 0;  // least time between two requests of a number
        int resendLimit = defaultResendLimit;
        uint32_t reorderThreshold = defaultReorderThreshold;  // 0: no reorder allowance
        // Time a packet may still be useful after its gap was seen; infinite
        // turns the check off.
        double latencyBudgetSeconds = std::numeric_limits<double>::infinity();
        double rttSeconds = 0;
        double safetyMarginSeconds = 0;
    };

    RXGapTracker() = default;
    RXGapTracker(const RXGapTracker&) = delete;
    RXGapTracker& operator=(const RXGapTracker&) = delete;

    // The channel offset a codec's packets are tracked under: Opus packets
    // carry all channels under one sequence, so always 0.
    static uint16_t trackingChannelOffset(Codec codec, uint16_t channelOffset) noexcept;

    // Numbers newly found missing, counting up from the last delivered one.
    // `now` may be absent (the gap then never ages out by latency budget).
    std::vector<uint32_t> recordArrival(uint32_t streamID, uint16_t channelOffset, uint32_t seq,
                                        std::optional<double> now);
    // Missing numbers to request now, ascending; changes nothing.
    std::vector<uint32_t> pendingNACKs(uint32_t streamID, uint16_t channelOffset, double now,
                                       const NACKRules& rules) const;
    // Counts one request of each listed number that is still missing.
    void markRequested(uint32_t streamID, uint16_t channelOffset, const std::vector<uint32_t>& sequences, double at);

    void resetShard(uint32_t streamID, uint16_t channelOffset);
    void reset();
    // Missing numbers over all shards (given-up ones included).
    std::size_t trackedMissingCount() const;
    // Channel offsets with a shard for the stream, ascending.
    std::vector<uint16_t> channelOffsets(uint32_t streamID) const;

private:
    struct Missing {
        std::optional<double> firstDetected;  // absent when the arrival had no time
        double lastRequested = 0;             // 0: never requested
        int attempts = 0;
    };
    struct ShardState {
        std::optional<uint32_t> lastDeliveredSeq;
        std::map<uint32_t, Missing> missingSeqs;  // ascending, as pendingNACKs lists them
    };

    static bool heldBack(uint32_t seq, const Missing& missing, const ShardState& shard, double now,
                         const NACKRules& rules) noexcept;
    static void forgetFarBehind(ShardState& shard, uint32_t newest);

    mutable Lock lock_;
    std::map<ShardKey, ShardState> shards_;
};

}  // namespace rudodivo::link
