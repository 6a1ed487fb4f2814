#pragma once

// The near-silence that a voice decoder leaves behind (its fade-outs and
// concealment tails) is mixed as exact zeros, so a quiet sender adds nothing
// to a listener's mix and listeners whose only difference is such a sender
// still share one mix.
//
// Used on the tick thread; touches only the frame it is given.

#include <span>

namespace rudodivo {

struct DecodedVoiceSilence {
    // 10^(-90/20): -90 dBFS, far below anything a microphone picks up.
    static constexpr float peakThreshold = 3.1622778e-05f;

    // Whether every sample is finite and at most peakThreshold in magnitude
    // (true for an empty frame). A NaN or infinite sample is never silence.
    static bool isNearSilent(std::span<const float> frame);

    // Sets a near-silent frame to zeros in place and returns it; any other
    // frame comes back untouched.
    static std::span<float> cleaned(std::span<float> frame);

    DecodedVoiceSilence() = delete;
};

}  // namespace rudodivo
