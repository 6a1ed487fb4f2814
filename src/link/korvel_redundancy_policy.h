#pragma once

#include <algorithm>
#include <cstdint>

namespace rudodivo::link::KorvelRedundancyPolicy {

inline constexpr int64_t factor = 2;
inline constexpr int64_t minFactor = 1;
inline constexpr int64_t maxFactor = 4;
// At or below this packet latency (ms) Opus packets are sent twice.
inline constexpr double duplicatedOpusLatencyMs = 2.51;

inline constexpr int64_t clamped(int64_t value) noexcept
{
    return std::clamp(value, minFactor, maxFactor);
}

inline constexpr int64_t fixed(double packetLatencyMs, bool isOpus) noexcept
{
    return isOpus && packetLatencyMs <= duplicatedOpusLatencyMs ? 2 : 1;
}

}  // namespace rudodivo::link::KorvelRedundancyPolicy
