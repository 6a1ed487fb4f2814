/*
 * Works out frame counts, Opus settings and receive-buffer sizes from plain numbers. Both frame
 * counts end in roundedCount, which keeps them in a range that converts to an integer. The buffer
 * choice searches an ascending list built once on first use.
 */
#include "link/korvel_codec_policy.h"

#include <algorithm>
#include <cmath>

namespace rudodivo::link::KorvelCodecPolicy {
namespace {

// Far above any frame count, far below overflow of int64_t.
constexpr double countCeiling = 1e15;
// The receive-buffer options past the first three run in these steps.
constexpr double bufferStepMs = 20;

int64_t roundedCount(double value) noexcept
{
    // NaN would pass through the clamp, and converting it to an integer is undefined; infinities
    // are caught by the clamp.
    if (std::isnan(value))
        return 1;
    return static_cast<int64_t>(std::round(std::clamp(value, 1.0, countCeiling)));
}

}  // namespace

const std::vector<double>& receiveAudioBufferOptionsMs()
{
    static const std::vector<double> options = [] {
        std::vector<double> list = {5, 10, 20};
        for (double ms = 40; ms <= receiveAudioBufferMaxMs; ms += bufferStepMs)
            list.push_back(ms);
        return list;
    }();
    return options;
}

int64_t frameCount(double sampleRate, double latencyMs) noexcept
{
    return roundedCount(latencyMs * sampleRate / 1000.0);
}

int64_t sourceFrameCount(int64_t targetFrameCount, int64_t sourceRate, int64_t targetRate) noexcept
{
    // Without usable rates there is no ratio to apply, so the target count itself is returned,
    // raised to 1 if needed.
    if (targetFrameCount < 1 || sourceRate < 1 || targetRate < 1)
        return std::max<int64_t>(targetFrameCount, 1);
    // For 480 target frames at 48000 Hz and a 44100 Hz source this gives 441.
    return roundedCount(static_cast<double>(targetFrameCount) * static_cast<double>(sourceRate) /
                        static_cast<double>(targetRate));
}

bool isValidOpusFrameSize(int64_t frames) noexcept
{
    for (int64_t valid : {120, 240, 480, 960, 1920, 2880}) {
        if (frames == valid)
            return true;
    }
    return false;
}

int32_t opusEncoderComplexity(bool voiceMode, double packetLatencyMs, int64_t activeChannelCount) noexcept
{
    if (voiceMode)
        return 7;
    // The order of these tests matters, as each one takes what the earlier ones let through. At
    // 2.5 ms, 16 channels give 0 and 15 give 2; at 10 ms, 32 channels give 3 and 31 give 5.
    if (packetLatencyMs <= 2.51 && activeChannelCount > 15)
        return 0;
    if (packetLatencyMs <= 5)
        return activeChannelCount <= 15 ? 2 : 1;
    if (packetLatencyMs <= 10 && activeChannelCount > 31)
        return 3;
    return 5;
}

double clampedReceiveAudioBufferMs(double ms) noexcept
{
    return std::clamp(ms, receiveAudioBufferMinMs, receiveAudioBufferMaxMs);
}

double nearestReceiveAudioBufferMs(double ms)
{
    const double target = std::isnan(ms) ? receiveAudioBufferMinMs : clampedReceiveAudioBufferMs(ms);
    double best = receiveAudioBufferMinMs;
    for (double option : receiveAudioBufferOptionsMs()) {
        // The strict comparison over ascending options settles ties: 30 is as far from 20 as from
        // 40, and 20 stays.
        if (std::abs(option - target) < std::abs(best - target))
            best = option;
    }
    return best;
}

}  // namespace rudodivo::link::KorvelCodecPolicy
