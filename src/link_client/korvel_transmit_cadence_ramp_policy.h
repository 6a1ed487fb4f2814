#pragma once

#include <optional>

#include "link/korvel_codec_policy.h"

namespace rudodivo::link::KorvelTransmitCadenceRampPolicy {

// Time between two steps of a rising latency, ms: long enough for the
// receiver's buffer to follow one rung before the next.
inline constexpr double stepIntervalMs = 60;
// The rungs a rising latency climbs, ascending, ms.
inline constexpr auto ladderMs = KorvelCodecPolicy::transmitLatencyOptionsMs;

// Latencies in ms; pure; any thread. A falling (or equal, or NaN) latency
// goes to the target at once; a rising one to the next rung above current
// that does not pass the target, or to the target when there is none.
double nextLatencyMs(double current, double target) noexcept;
// The next latency when it stops short of the target; none when the target
// can be taken in one step.
std::optional<double> rampFirstStep(double current, double target) noexcept;
bool requiresRamp(double current, double target) noexcept;

}  // namespace rudodivo::link::KorvelTransmitCadenceRampPolicy
