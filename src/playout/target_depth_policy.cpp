#include "playout/target_depth_policy.h"

#include <algorithm>
#include <limits>

namespace rudodivo {

namespace {
// Fill beyond target + one block at which a whole period is cut at once.
constexpr int overflowMarginFrames = 2880;
// A leaky minimum fill under half a block is a low trough; this many reads
// of it in a row raise the target.
constexpr double lowTroughFrames = 480;
constexpr int lowTroughReadsToRaise = 250;
// The target steps down only while the trough stays above two blocks, and
// each step credits back 250 reads (5 s) towards the next.
constexpr double calmStepDownFill = 1920;
constexpr int calmCreditReads = 250;
// Calm needed before a step down: 30 s at first, doubled by every rise up to
// 4 min, halved when the floor is reached.
constexpr int minCalmRequiredReads = 1500;
constexpr int maxCalmRequiredReads = 12000;
constexpr int calmHalvingFloor = 2999;
// The trough baseline follows the leaky minimum with a time constant of
// about 30 s; the leaky minimum rises by at most 4 frames a read.
constexpr double baselineGain = 0.00067;
constexpr double leakyMinRise = 4;
// Errors above a fifth of a block are left to the target's own steps.
constexpr double smallErrorBlocks = 0.2;
// Continuous reading: 2 ppm of rate per frame of error, at most 0.5 %.
constexpr double ratchetGainPerFrame = 2e-06;
constexpr double ratchetMaxStep = 0.005;
}  // namespace

TargetDepthPolicy::TargetDepthPolicy(DepthPolicy policy, int floorFrames, int initialTargetFrames)
    : policy_(policy),
      floorFrames_(floorFrames),
      targetFrames_(initialTargetFrames),
      calmRequiredReads_(minCalmRequiredReads)
{
}

void TargetDepthPolicy::onStarted(int64_t fill)
{
    if (policy_.adaptsTarget()) {
        const int64_t wholeBlocks = fill / blockFrames * blockFrames;
        targetFrames_ =
            static_cast<int>(std::min<int64_t>(std::max<int64_t>(wholeBlocks, targetFrames_), policy_.capSamples));
    }
    leakyMinFill_ = static_cast<double>(fill);
    troughBaseline_ = static_cast<double>(std::min<int64_t>(fill, blockFrames));
}

void TargetDepthPolicy::onWriterReset()
{
    readsSinceStarvation_ = 0;
    lowTroughReads_ = 0;
    peakFillSinceTroughCheck_ = 0;
    leakyMinFill_ = 0;
    troughBaseline_ = 0;
}

void TargetDepthPolicy::raiseTargetOnly()
{
    targetFrames_ = std::min(targetFrames_ + blockFrames, policy_.capSamples);
}

void TargetDepthPolicy::raiseTarget()
{
    raiseTargetOnly();
    readsSinceStarvation_ = 0;
    calmRequiredReads_ = std::min(calmRequiredReads_ * 2, maxCalmRequiredReads);
}

void TargetDepthPolicy::onDeadlinePressure()
{
    if (policy_.adaptsTarget())
        raiseTarget();
}

void TargetDepthPolicy::onUnderrun(int readsSinceArrival)
{
    constexpr int stillArrivingReads = 8;
    if (policy_.kind == DepthPolicy::Kind::adaptive && readsSinceArrival <= stillArrivingReads)
        raiseTarget();
}

void TargetDepthPolicy::onContinuousUnderrun()
{
    if (policy_.kind != DepthPolicy::Kind::fixed)
        raiseTarget();
}

void TargetDepthPolicy::onReadWithoutUnderrun()
{
    if (readsSinceStarvation_ < std::numeric_limits<int>::max())
        readsSinceStarvation_ += 1;
}

void TargetDepthPolicy::trackLowTrough(int64_t fill)
{
    peakFillSinceTroughCheck_ = std::max<int64_t>({fill, peakFillSinceTroughCheck_, 0});
    if (leakyMinFill_ >= lowTroughFrames) {
        lowTroughReads_ = 0;
        return;
    }
    lowTroughReads_ += 1;
    if (lowTroughReads_ < lowTroughReadsToRaise)
        return;
    lowTroughReads_ = 0;
    const int64_t peak = peakFillSinceTroughCheck_;
    peakFillSinceTroughCheck_ = 0;
    if (peak + blockFrames >= targetFrames_)
        raiseTargetOnly();
}

bool TargetDepthPolicy::overflowing(int64_t fill) const
{
    return policy_.kind == DepthPolicy::Kind::adaptive && fill - targetFrames_ - blockFrames >= overflowMarginFrames;
}

void TargetDepthPolicy::noteFramesRemoved(int64_t frames)
{
    if (frames > 0)
        troughBaseline_ = std::max(troughBaseline_ - static_cast<double>(frames), 0.0);
}

void TargetDepthPolicy::stepDownAfterCalm()
{
    if (readsSinceStarvation_ < calmRequiredReads_)
        return;
    readsSinceStarvation_ -= calmCreditReads;
    if (leakyMinFill_ <= calmStepDownFill)
        return;
    const int lowered = targetFrames_ - blockFrames;
    targetFrames_ = std::max(lowered, floorFrames_);
    if (lowered <= floorFrames_)
        calmRequiredReads_ = calmRequiredReads_ > calmHalvingFloor ? calmRequiredReads_ / 2 : minCalmRequiredReads;
}

double TargetDepthPolicy::adaptiveErrorBlocks(int64_t fillNow)
{
    const double m = std::min(static_cast<double>(fillNow), leakyMinFill_ + leakyMinRise);
    const double d = m - troughBaseline_;
    const double a = d / blockFrames;
    double error = 0;
    if (m < blockFrames)
        error = std::min(a, (m - blockFrames) / blockFrames);
    else
        error = a <= smallErrorBlocks ? a : 0.0;
    leakyMinFill_ = m;
    troughBaseline_ += d * baselineGain;
    return error;
}

double TargetDepthPolicy::fixedErrorBlocks(int64_t fill) const
{
    return static_cast<double>(fill - (targetFrames_ - blockFrames)) / blockFrames;
}

double TargetDepthPolicy::continuousReadRate() const
{
    const double target = targetFrames_ - blockFrames;
    return 1.0 + std::clamp((leakyMinFill_ - target) * ratchetGainPerFrame, -ratchetMaxStep, ratchetMaxStep);
}

void TargetDepthPolicy::followContinuousFill(int64_t fill)
{
    leakyMinFill_ = std::min(static_cast<double>(fill), leakyMinFill_ + leakyMinRise);
    if (policy_.adaptsTarget())
        trackLowTrough(fill);
}

}  // namespace rudodivo
