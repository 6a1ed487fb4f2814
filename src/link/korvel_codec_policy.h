#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace rudodivo::link::KorvelCodecPolicy {

inline constexpr int64_t opusSampleRate = 48000;                 // Hz
inline constexpr int64_t defaultOpusBitratePerChannel = 128000;  // bit/s
inline constexpr int64_t maxPacketFrameCount = 2880;             // 60 ms at 48 kHz
inline constexpr std::array<double, 4> transmitLatencyOptionsMs = {2.5, 5, 10, 20};
inline constexpr double receivePlaybackIOBufferMs = 2.5;
inline constexpr double receiveAudioBufferMinMs = 5;
inline constexpr double receiveAudioBufferMaxMs = 60000;

// 5, 10, 20, then 40 to 60,000 in steps of 20 (3002 values, ascending).
const std::vector<double>& receiveAudioBufferOptionsMs();

// Rounded with halves away from zero, at least 1; a non-finite or huge
// result clamps instead of overflowing.
int64_t frameCount(double sampleRate, double latencyMs) noexcept;
int64_t sourceFrameCount(int64_t targetFrameCount, int64_t sourceRate, int64_t targetRate) noexcept;
bool isValidOpusFrameSize(int64_t frames) noexcept;
int32_t opusEncoderComplexity(bool voiceMode, double packetLatencyMs, int64_t activeChannelCount) noexcept;
double clampedReceiveAudioBufferMs(double ms) noexcept;
// The nearest option; of two equally near the smaller.
double nearestReceiveAudioBufferMs(double ms);

}  // namespace rudodivo::link::KorvelCodecPolicy
