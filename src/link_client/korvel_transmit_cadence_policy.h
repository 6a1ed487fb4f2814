#pragma once

#include <cstdint>

#include "link_client/korvel_transmit_send_bucket_name.h"

namespace rudodivo::link::KorvelTransmitCadencePolicy {

// Upper edge of the lowest bucket, ms: a hair above 2.5 so that 2.5 ms
// packets computed from frame counts (120 frames at 48 kHz) stay in it.
inline constexpr double lowestLatencyTierMs = 2.51;
// Latencies at or below this count as this, ms (no division by zero).
inline constexpr double minimumLatencyMs = 0.001;

// Latencies in ms; pure; any thread. Counts below 1 count as 1.
double packetLatencyMs(int64_t frameCount, int64_t sampleRate) noexcept;
// Up to 2.51 send2_5, up to 5 send5, up to 10 send10, above (and NaN) send20.
KorvelTransmitSendBucketName sendBucket(double packetLatencyMs) noexcept;
KorvelTransmitSendBucketName sendBucket(int64_t frameCount, int64_t sampleRate) noexcept;
double timerIntervalMs(KorvelTransmitSendBucketName bucket) noexcept;
double timerIntervalMs(double packetLatencyMs) noexcept;
// Interval / latency, rounded (halves away from zero), at least 1.
int64_t blocksPerTimerTick(double packetLatencyMs) noexcept;
// 1000 / latency, rounded, at least 1.
int64_t expectedPacketsPerSecond(double packetLatencyMs) noexcept;

// The latency used in divisions: at least minimumLatencyMs.
double effectiveLatencyMs(double packetLatencyMs) noexcept;
// Rounded with halves away from zero, limited to at least `floor`; a result
// too large for int64_t saturates.
int64_t roundedAtLeast(double value, int64_t floor) noexcept;

}  // namespace rudodivo::link::KorvelTransmitCadencePolicy

namespace rudodivo::link::KorvelOpusPacketCadencePolicy {

// Opus packets per second of all active channels (one packet per channel
// and packet period). Negative channel counts count as 0.
int64_t expectedPacketsPerSecond(int64_t activeChannels, double packetLatencyMs) noexcept;

}  // namespace rudodivo::link::KorvelOpusPacketCadencePolicy
