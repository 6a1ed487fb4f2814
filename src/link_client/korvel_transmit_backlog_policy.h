#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo::link::KorvelTransmitBacklogPolicy {

// Limits on the capture blocks a transmit loop keeps queued. Frames are
// frames at the capture (source) rate; intervals in ms. Pure; any thread.
// Counts below their minimum are raised to it (frames and rates to 1,
// headroom to 0).

// Source frames one timer tick may send: the tick's worth of frames, at
// least one packet and at least 1.
int64_t frameBudget(int64_t packetFrameCount, int64_t sourceSampleRate, double bucketIntervalMs) noexcept;

// ⌈frameBudget / block⌉ + headroom, at least 1; block is the capture block
// when given, else the packet.
int64_t queuedBlockLimit(int64_t packetFrameCount, int64_t sourceSampleRate, double bucketIntervalMs,
                         int64_t headroomBlocks, std::optional<int64_t> captureBlockFrameCount) noexcept;

// Queued blocks beyond the limit (the oldest, to drop), at least 0.
int64_t staleBlockCount(int64_t queuedBlocks, int64_t packetFrameCount, int64_t sourceSampleRate,
                        double bucketIntervalMs, int64_t headroomBlocks,
                        std::optional<int64_t> captureBlockFrameCount) noexcept;

}  // namespace rudodivo::link::KorvelTransmitBacklogPolicy
