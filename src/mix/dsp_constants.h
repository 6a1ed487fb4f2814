#pragma once

// The audio numbers the whole system agrees on: rate and frame size, codec
// settings, gate, limiter, ducking, sidetone, meter and liveness figures,
// and the bridge gate and test-tone values. None of them is configurable.

#include <cstdint>

#include "base/media_format.h"

namespace rudodivo {

struct DSPConstants {
    // How a ducking gain travels: downward (toward a lower target) in the
    // attack time, upward in the release time; its span is
    // 1 - linear(depthDB).
    struct DuckCurve {
        double attackMilliseconds = 0;
        double releaseMilliseconds = 0;
        float depthDB = 0;

        friend bool operator==(const DuckCurve&, const DuckCurve&) = default;
    };

    struct ClosedRange {
        float lowerBound = 0;
        float upperBound = 0;

        friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
    };

    static constexpr double sampleRate = MediaFormat::sampleRate;
    static constexpr double frameDurationSeconds = MediaFormat::frameDurationSeconds;
    static constexpr int samplesPerFrame = MediaFormat::frameSamples;
    static constexpr double streamResumeGapSeconds = 0.2;
    static constexpr int playoutDepthCapFrames = 30;

    static constexpr int voiceBitrateBitsPerSecond = 48000;
    static constexpr std::int32_t voiceExpectedLossPercent = 25;
    static constexpr std::int32_t voiceDREDFrames10ms = 50;
    static constexpr int feedBitrateBitsPerSecond = 64000;

    static constexpr float gateOpenThresholdDBFS = -40.0f;
    static constexpr float gateCloseThresholdDBFS = -50.0f;
    static constexpr double gateHoldMilliseconds = 50.0;
    static constexpr float softLimitDBFS = -6.0f;
    static constexpr float hardLimitDBFS = -1.0f;
    // The float nearest to 10^(-1/20): every listener mix and bridge output
    // is limited to +/- this value.
    static constexpr float hardLimitLinear = 0.8912509f;

    static constexpr DuckCurve duckTalk{50.0, 200.0, -14.0f};
    static constexpr DuckCurve duckPriority{20.0, 100.0, -14.0f};
    static constexpr DuckCurve duckIFB{10.0, 150.0, -15.0f};

    static constexpr float sidetoneDefaultDB = -9.0f;
    static constexpr ClosedRange sidetoneRangeDB{-12.0f, -6.0f};
    static constexpr double meterWindowMilliseconds = 300.0;
    static constexpr double peerDeathSilenceSeconds = 3.0;
    static constexpr double presenceOfflineSeconds = 15.0;

    static constexpr int bridgeGateHoldTicks = 50;
    static constexpr float bridgeGateHysteresis = 0.5f;
    static constexpr double bridgeTestToneHz = 1000.0;
    static constexpr float bridgeTestToneDBFS = -20.0f;

    // 10^(dB/20), computed in single precision.
    static float linear(float fromDBFS);
};

}  // namespace rudodivo
