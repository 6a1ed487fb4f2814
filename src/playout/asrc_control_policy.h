#pragma once

namespace rudodivo::KorvelASRCControlPolicy {

// Bounded PI controller from a smoothed buffer-depth error (in blocks) to a
// playback ratio, with a deadband, a ppm ceiling, a per-call slew limit and an
// integral that freezes while the output is limited.
struct Gains {
    double integralPpmPerBlockTick;
    double proportionalPpmPerBlock;
    double deadbandBlocks;
    double maxPpm;
    double maxPpmStepPerTick;
    bool operator==(const Gains&) const = default;
};

struct Output {
    double ratio;
    double integralPpm;
    bool operator==(const Output&) const = default;
};

Output update(double slowErrorBlocks, double previousRatio, double integralPpm, const Gains& gains);

}  // namespace rudodivo::KorvelASRCControlPolicy
