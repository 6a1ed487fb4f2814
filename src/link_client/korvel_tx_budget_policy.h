#pragma once

#include <cstdint>

#include "link/codec.h"

namespace rudodivo::link::KorvelTXBudgetPolicy {

// The datagrams per second a sender of these settings emits: packets per
// packet period (PCM chunking, or Opus blobs per datagram) times periods per
// second, doubled for Opus at 2.51 ms or less (sent twice). 0 without
// channels, with a latency not above 0 (or NaN) or a rate below 1. Latency
// in ms, bitrate in bit/s per channel, rate in Hz. voiceMode is not used.
// Pure; any thread.
int64_t expectedPacketsPerSecond(Codec codec, double latencyMs, int64_t activeChannels, int64_t opusBitratePerChannel,
                                 bool voiceMode, int64_t sampleRate) noexcept;

// Opus datagrams per packet period; max(activeChannels, 1) when any argument
// is below 1.
int64_t opusWiresPerSequence(int64_t activeChannels, int64_t opusBitratePerChannel, int64_t frameCount,
                             int64_t sampleRate) noexcept;

}  // namespace rudodivo::link::KorvelTXBudgetPolicy
