/*
 * Limits how much captured audio may wait to be sent. The three functions build on each other: the
 * frames one tick may send become a number of blocks, and whatever is queued beyond that number is
 * stale.
 */
#include "link_client/korvel_transmit_backlog_policy.h"

#include <algorithm>

#include "link_client/korvel_transmit_cadence_policy.h"

namespace rudodivo::link::KorvelTransmitBacklogPolicy {

int64_t frameBudget(int64_t packetFrameCount, int64_t sourceSampleRate, double bucketIntervalMs) noexcept
{
    // 10 ms at 48000 gives 480 frames.
    const double tickFrames = bucketIntervalMs * static_cast<double>(std::max<int64_t>(sourceSampleRate, 1)) / 1000.0;
    return std::max(KorvelTransmitCadencePolicy::roundedAtLeast(tickFrames, 1), std::max<int64_t>(packetFrameCount, 1));
}

int64_t queuedBlockLimit(int64_t packetFrameCount, int64_t sourceSampleRate, double bucketIntervalMs,
                         int64_t headroomBlocks, std::optional<int64_t> captureBlockFrameCount) noexcept
{
    const int64_t budget = frameBudget(packetFrameCount, sourceSampleRate, bucketIntervalMs);
    const int64_t block = std::max<int64_t>(captureBlockFrameCount.value_or(packetFrameCount), 1);
    // Rounds up so that the budget is covered: 480 frames in blocks of 256 need 2 blocks, and with
    // headroom 2 a queue of 7 has 3 stale ones.
    const int64_t blocks = (budget + block - 1) / block;
    return std::max<int64_t>(blocks + std::max<int64_t>(headroomBlocks, 0), 1);
}

int64_t staleBlockCount(int64_t queuedBlocks, int64_t packetFrameCount, int64_t sourceSampleRate,
                        double bucketIntervalMs, int64_t headroomBlocks,
                        std::optional<int64_t> captureBlockFrameCount) noexcept
{
    const int64_t limit =
        queuedBlockLimit(packetFrameCount, sourceSampleRate, bucketIntervalMs, headroomBlocks, captureBlockFrameCount);
    return std::max<int64_t>(queuedBlocks - limit, 0);
}

}  // namespace rudodivo::link::KorvelTransmitBacklogPolicy
