/*
 * Decides which latencies go with a transmit mode and how one setting gives way when the other
 * changes. adjustedLatencyAfterModeChange keeps the mode and moves the latency, while
 * adjustedModeAfterLatencyChange keeps the latency and moves the mode. The functions hold no
 * state; the caller stores the results.
 */
#include "link/korvel_transmit_mode_policy.h"

#include <charconv>
#include <cmath>

#include "link/korvel_codec_policy.h"

namespace rudodivo::link::KorvelTransmitModePolicy {
namespace {

// Voice packets are always 20 ms long.
constexpr double voiceLatencyMs = 20;
// Latencies this close count as the same choice.
constexpr double latencyToleranceMs = 0.01;

std::string shortestDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Whole numbers come out of to_chars without a point, so 5 becomes "5.0" while 2.5 and
    // exponent forms stay as they are. Infinity and NaN get no suffix.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace

bool requiresTwentyMillisecondLatency(std::string_view mode) noexcept
{
    return mode == voiceMode;
}

std::vector<double> allowedLatenciesMs(std::string_view mode)
{
    if (mode == voiceMode)
        return {voiceLatencyMs};
    const auto& options = KorvelCodecPolicy::transmitLatencyOptionsMs;
    return {options.begin(), options.end()};
}

bool allowsLatency(std::string_view mode, double latencyMs)
{
    for (double allowed : allowedLatenciesMs(mode)) {
        if (std::abs(allowed - latencyMs) < latencyToleranceMs)
            return true;
    }
    return false;
}

double nearestAllowedLatencyMs(std::string_view mode, double latencyMs)
{
    const auto allowed = allowedLatenciesMs(mode);
    // The strict comparison below keeps the earlier option on a tie, which is the smaller one as
    // long as the options are listed in ascending order. The list must not be empty.
    double best = allowed.front();
    for (double option : allowed) {
        if (std::abs(option - latencyMs) < std::abs(best - latencyMs))
            best = option;
    }
    return best;
}

double adjustedLatencyAfterModeChange(std::string_view mode, double currentLatencyMs) noexcept
{
    if (mode == voiceMode && std::abs(currentLatencyMs - voiceLatencyMs) > latencyToleranceMs)
        return voiceLatencyMs;
    return currentLatencyMs;
}

std::string adjustedModeAfterLatencyChange(std::string_view mode, double selectedLatencyMs)
{
    if (mode == voiceMode && selectedLatencyMs < voiceLatencyMs)
        return std::string(audioMode);
    return std::string(mode);
}

// Does not test whether the pair is valid: Voice at exactly 20 ms still gets the latency message.
std::string validationMessage(std::string_view mode, double latencyMs)
{
    if (mode == voiceMode)
        return std::string(latencyMs < voiceLatencyMs ? automaticModeAdjustmentMessage : voiceLatencyAdjustmentMessage);
    return std::string(mode) + " is not valid at " + shortestDecimal(latencyMs) + " ms.";
}

}  // namespace rudodivo::link::KorvelTransmitModePolicy
