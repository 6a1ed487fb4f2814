#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rudodivo::link::KorvelTransmitModePolicy {

// The modes are named by their display texts; only "Voice" (exact) acts
// differently, every other text is a non-voice mode. Latencies in ms.
inline constexpr std::string_view audioMode = "Audio";
inline constexpr std::string_view voiceMode = "Voice";
inline constexpr std::string_view pcm16Mode = "PCM 16";
inline constexpr std::string_view pcm24Mode = "PCM 24";
inline constexpr std::string_view automaticModeAdjustmentTitle = "Automatic Mode Adjustment";
inline constexpr std::string_view voiceLatencyAdjustmentMessage = "To use Voice mode, Latency must be set to 20ms.";
inline constexpr std::string_view automaticModeAdjustmentMessage =
    "To use latencies under 20ms, Mode must be set to 'Audio'.";

bool requiresTwentyMillisecondLatency(std::string_view mode) noexcept;
std::vector<double> allowedLatenciesMs(std::string_view mode);
// Within 0.01 ms of an allowed latency.
bool allowsLatency(std::string_view mode, double latencyMs);
// On a tie the smaller.
double nearestAllowedLatencyMs(std::string_view mode, double latencyMs);
double adjustedLatencyAfterModeChange(std::string_view mode, double currentLatencyMs) noexcept;
std::string adjustedModeAfterLatencyChange(std::string_view mode, double selectedLatencyMs);
// Always a text; for non-voice modes "<mode> is not valid at <n> ms." with
// n the shortest exact decimal, at least one digit after the point.
std::string validationMessage(std::string_view mode, double latencyMs);

}  // namespace rudodivo::link::KorvelTransmitModePolicy
