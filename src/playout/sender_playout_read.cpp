// Reader side of SenderPlayout: one block per mix tick, with priming,
// concealment, adaptive target depth and rate matching by splices.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "playout/sender_playout.h"

namespace rudodivo {

namespace {
constexpr int blockSamples = SenderPlayout::frameSamples;
constexpr float concealDecay = 0.94f;
constexpr int fadeInSamples = 144;
// Fill beyond target + one block at which a whole period is cut at once.
constexpr int overflowMarginFrames = 2880;
// Debt (samples) from which whole periods are removed or repeated.
constexpr double periodDebtThreshold = 32;
constexpr int minPeriodFrames = 32;
constexpr int periodSearchWindow = 960;
constexpr double lowTroughFrames = 480;
constexpr int lowTroughReads = 250;
constexpr double calmStepDownFill = 1920;
constexpr int calmCreditReads = 250;
constexpr int minCalmRequiredReads = 1500;
constexpr int maxCalmRequiredReads = 12000;
constexpr int calmHalvingFloor = 2999;
constexpr double baselineGain = 0.00067;
constexpr double leakyMinRise = 4;
constexpr double ratchetGainPerFrame = 2e-06;
constexpr double ratchetMaxStep = 0.005;
constexpr double smallErrorBlocks = 0.2;

int64_t wholeFrame(double position)
{
    return wholeFrameOf(position);
}
}  // namespace

void SenderPlayout::raiseTarget()
{
    currentTargetFrames_ = std::min(currentTargetFrames_ + blockSamples, depthPolicy_.capSamples);
    readsSinceStarvation_ = 0;
    calmRequiredReads_ = std::min(calmRequiredReads_ * 2, maxCalmRequiredReads);
}

int SenderPlayout::writeDecayingTail(std::span<float> out)
{
    for (float& sample : out) {
        lastOutputSample_ *= concealDecay;
        sample = lastOutputSample_;
    }
    fadeInRemaining_ = fadeInSamples;
    concealed_ += blockSamples;
    return blockSamples;
}

bool SenderPlayout::produceSample(float& out)
{
    if (const auto value = buffer_.interpolatedSample()) {
        float v = *value;
        if (fadeInRemaining_ > 0) {
            v *= 1.0f - static_cast<float>(fadeInRemaining_) / fadeInSamples;
            fadeInRemaining_ -= 1;
        }
        out = v;
        lastOutputSample_ = v;
        return false;
    }
    lastOutputSample_ *= concealDecay;
    out = lastOutputSample_;
    fadeInRemaining_ = fadeInSamples;
    return true;
}

void SenderPlayout::trackTrough(int64_t fill)
{
    peakFillSinceScrapeCheck_ = static_cast<int>(std::max<int64_t>({fill, peakFillSinceScrapeCheck_, 0}));
    if (leakyMinFill_ >= lowTroughFrames) {
        lowTroughReads_ = 0;
        return;
    }
    lowTroughReads_ += 1;
    if (lowTroughReads_ >= lowTroughReads) {
        lowTroughReads_ = 0;
        const int peak = peakFillSinceScrapeCheck_;
        peakFillSinceScrapeCheck_ = 0;
        if (peak + blockSamples >= currentTargetFrames_) {
            currentTargetFrames_ = std::min(currentTargetFrames_ + blockSamples, depthPolicy_.capSamples);
        }
    }
}

int SenderPlayout::read(std::span<float> out)
{
    assert(out.size() == blockSamples);
    using Kind = DepthPolicy::Kind;

    // 1. Arrival watch.
    const int64_t arrivals = arrivals_.load(std::memory_order_relaxed);
    if (arrivals == lastSeenArrivals_) {
        if (readsSinceArrival_ < std::numeric_limits<int>::max())
            readsSinceArrival_ += 1;
    } else {
        lastSeenArrivals_ = arrivals;
        readsSinceArrival_ = 0;
    }

    // 2. Writer resets.
    if (pendingWriterReset_.exchange(0, std::memory_order_acquire) != 0) {
        primed_ = false;
        depthEMA_ = 0;
        readsSinceStarvation_ = 0;
        correctionDebtSamples_ = 0;
        lowTroughReads_ = 0;
        peakFillSinceScrapeCheck_ = 0;
        leakyMinFill_ = 0;
        troughBaseline_ = 0;
    }

    // 3. Priming.
    if (!primed_) {
        buffer_.synchronizeReader();
        const int64_t fill = std::max<int64_t>(buffer_.writeFrontier() - wholeFrame(buffer_.readPosition()), 0);
        if (fill < currentTargetFrames_)
            return writeDecayingTail(out);
        primed_ = true;
        depthEMA_ = 0;
        if (adaptsTarget()) {
            const int64_t wholeBlocks = fill / blockSamples * blockSamples;
            currentTargetFrames_ = static_cast<int>(
                std::min<int64_t>(std::max<int64_t>(wholeBlocks, currentTargetFrames_), depthPolicy_.capSamples));
        }
        leakyMinFill_ = static_cast<double>(fill);
        troughBaseline_ = static_cast<double>(std::min<int64_t>(fill, blockSamples));
    }

    // 4. Deadline pressure.
    if (deadlinePressure_.exchange(0, std::memory_order_acquire) >= 1 && adaptsTarget())
        raiseTarget();

    // 5. Continuous-rate reading.
    if (depthPolicy_.kind == Kind::ratchet)
        return readContinuous(out);

    // 6. Debt.
    correctionDebtSamples_ += (currentRatio() - 1.0) * blockSamples;

    // 7. Plan the block.
    const float previousPeak = previousFramePeak_;
    const bool loud = previousPeak >= spliceQuietThreshold;
    PeriodOperation operation = PeriodOperation::none;
    int cutAt = -1;
    int cutLength = 0;
    bool escalate = false;
    bool applyDebtRule = false;
    if (loud && depthPolicy_.kind == Kind::adaptive) {
        const int64_t fill = buffer_.fillFrames();
        applyDebtRule = true;
        if (fill - currentTargetFrames_ - blockSamples >= overflowMarginFrames) {
            const auto [at, len] = scanPeriodCut(periodSearchWindow);
            if (len > 0) {
                operation = PeriodOperation::overflowCut;
                cutAt = at;
                cutLength = len;
                applyDebtRule = false;
            }
        }
    } else if (loud && depthPolicy_.kind == Kind::fixed) {
        applyDebtRule = true;
    }
    if (applyDebtRule && std::fabs(correctionDebtSamples_) >= periodDebtThreshold) {
        const auto [at, len] = scanPeriodCut(periodSearchWindow);
        if (len == 0) {
            escalate = true;
        } else if (len <= std::fabs(correctionDebtSamples_)) {
            operation = correctionDebtSamples_ > 0 ? PeriodOperation::debtDrop : PeriodOperation::debtRepeat;
            cutAt = at;
            cutLength = len;
        }
    }

    // 8. Produce the block.
    int concealedCount = 0;
    float blockPeak = 0;
    buffer_.synchronizeReader();
    for (int i = 0; i < blockSamples; ++i) {
        if (i == cutAt && operation != PeriodOperation::none) {
            switch (operation) {
            case PeriodOperation::overflowCut:
                buffer_.synchronizeReader();
                buffer_.setReadPosition(wholeFrame(buffer_.readPosition()) + cutLength);
                troughBaseline_ = std::max(troughBaseline_ - cutLength, 0.0);
                break;
            case PeriodOperation::debtDrop:
                buffer_.synchronizeReader();
                buffer_.setReadPosition(wholeFrame(buffer_.readPosition()) + cutLength);
                correctionDebtSamples_ -= cutLength;
                break;
            case PeriodOperation::debtRepeat:
                correctionDebtSamples_ += static_cast<double>(buffer_.rewindFrames(cutLength));
                break;
            case PeriodOperation::none:
                break;
            }
            periodOps_ += 1;
        }

        if (produceSample(out[static_cast<size_t>(i)]))
            concealedCount += 1;
        blockPeak = std::max(blockPeak, std::fabs(out[static_cast<size_t>(i)]));

        // Advance, with a single-sample splice where the debt allows one.
        float threshold = -1;
        const double debt = correctionDebtSamples_;
        if (std::fabs(debt) >= 1 && i > cutAt) {
            if (!loud) {
                threshold = spliceQuietThreshold;
            } else if (escalate) {
                threshold = spliceQuietThreshold +
                            (spliceEscalatedThreshold - spliceQuietThreshold) *
                                static_cast<float>(std::min(std::fabs(debt), spliceForceDebt) / spliceForceDebt);
            }
        }
        buffer_.synchronizeReader();
        const int64_t r = wholeFrame(buffer_.readPosition());
        if (threshold > 0 && r >= 0 && r + 1 < buffer_.writeFrontier() && std::fabs(buffer_.sampleAt(r)) < threshold) {
            if (loud)
                loudSingleSampleSplices_ += 1;
            if (debt >= 1) {
                buffer_.setReadPosition(r + 2);
                correctionDebtSamples_ -= 1;
            } else {
                buffer_.setReadPosition(r);
                correctionDebtSamples_ += 1;
            }
        } else {
            buffer_.setReadPosition(r + 1);
        }
    }

    // 9.
    previousFramePeak_ = blockPeak;
    concealed_ += concealedCount;

    // 10. Underrun.
    const int64_t fill = buffer_.fillFrames();
    if (concealedCount == blockSamples && fill == 0) {
        primed_ = false;
        depthEMA_ = 0;
        if (depthPolicy_.kind == Kind::adaptive && readsSinceArrival_ <= 8)
            raiseTarget();
        return blockSamples;
    }

    // 11.
    if (readsSinceStarvation_ < std::numeric_limits<int>::max())
        readsSinceStarvation_ += 1;

    double error = 0;
    const KorvelASRCControlPolicy::Gains* gains = &trimGains;
    if (depthPolicy_.kind == Kind::adaptive) {
        // 12. Adaptive depth.
        trackTrough(fill);
        if (!loud) {
            // Drain quiet frames above the target one by one.
            const int64_t excess = fill - currentTargetFrames_;
            if (excess >= 1) {
                int64_t skipped = 0;
                while (skipped < excess) {
                    buffer_.synchronizeReader();
                    const int64_t at = wholeFrame(buffer_.readPosition());
                    if (at < 0 || at + 1 >= buffer_.writeFrontier() ||
                        std::fabs(buffer_.sampleAt(at)) >= spliceQuietThreshold) {
                        break;
                    }
                    buffer_.setReadPosition(at + 1);
                    skipped += 1;
                }
                if (skipped > 0)
                    troughBaseline_ = std::max(troughBaseline_ - static_cast<double>(skipped), 0.0);
            }
            // Step the target down after a long calm.
            if (readsSinceStarvation_ >= calmRequiredReads_) {
                readsSinceStarvation_ -= calmCreditReads;
                if (leakyMinFill_ > calmStepDownFill) {
                    const int lowered = currentTargetFrames_ - blockSamples;
                    currentTargetFrames_ = std::max(lowered, targetDepthFrames_);
                    if (lowered <= targetDepthFrames_) {
                        calmRequiredReads_ =
                            calmRequiredReads_ > calmHalvingFloor ? calmRequiredReads_ / 2 : minCalmRequiredReads;
                    }
                }
            }
        }
        const double m = std::min(static_cast<double>(buffer_.fillFrames()), leakyMinFill_ + leakyMinRise);
        const double d = m - troughBaseline_;
        const double a = d / blockSamples;
        if (m < blockSamples) {
            error = std::min(a, (m - blockSamples) / blockSamples);
        } else {
            error = a <= smallErrorBlocks ? a : 0.0;
        }
        leakyMinFill_ = m;
        troughBaseline_ += d * baselineGain;
        gains = &adaptiveTrimGains;
    } else {
        // 13. Fixed depth.
        error = static_cast<double>(fill - (currentTargetFrames_ - blockSamples)) / blockSamples;
    }

    // 14, 15. Smoothed error into the rate controller.
    depthEMA_ = error * depthEMAAlpha + depthEMA_ * (1.0 - depthEMAAlpha);
    const auto control = KorvelASRCControlPolicy::update(depthEMA_, ratioTrim_, integralPpm_, *gains);
    ratioTrim_ = control.ratio;
    integralPpm_ = control.integralPpm;
    return concealedCount;
}

int SenderPlayout::readContinuous(std::span<float> out)
{
    const double target = currentTargetFrames_ - blockSamples;
    continuousRate_ = 1.0 + std::clamp((leakyMinFill_ - target) * ratchetGainPerFrame, -ratchetMaxStep, ratchetMaxStep);
    const double step = continuousRate_ > 0 ? continuousRate_ : 1.0;

    int concealedCount = 0;
    float blockPeak = 0;
    buffer_.synchronizeReader();
    for (int i = 0; i < blockSamples; ++i) {
        if (produceSample(out[static_cast<size_t>(i)]))
            concealedCount += 1;
        blockPeak = std::max(blockPeak, std::fabs(out[static_cast<size_t>(i)]));
        buffer_.synchronizeReader();
        buffer_.setFractionalReadPosition(buffer_.readPosition() + step);
    }
    previousFramePeak_ = blockPeak;
    concealed_ += concealedCount;

    const int64_t fill = buffer_.fillFrames();
    if (concealedCount == blockSamples && fill == 0) {
        primed_ = false;
        depthEMA_ = 0;
        if (depthPolicy_.kind != DepthPolicy::Kind::fixed)
            raiseTarget();
        return blockSamples;
    }
    if (readsSinceStarvation_ < std::numeric_limits<int>::max())
        readsSinceStarvation_ += 1;
    leakyMinFill_ = std::min(static_cast<double>(fill), leakyMinFill_ + leakyMinRise);
    if (adaptsTarget())
        trackTrough(fill);
    return concealedCount;
}

std::pair<int, int> SenderPlayout::scanPeriodCut(int maxCut)
{
    constexpr std::pair<int, int> noCut{-1, 0};
    if (maxCut < minPeriodFrames)
        return noCut;
    const int64_t n = std::min<int64_t>(buffer_.readableAhead(), maxCut + periodSearchWindow);
    if (n < 2)
        return noCut;
    const int64_t r = wholeFrame(buffer_.readPosition());
    int at = -1;
    float previous = buffer_.sampleAt(r);
    for (int64_t k = 1; k < n; ++k) {
        const float current = buffer_.sampleAt(r + k);
        const bool risingCrossing = previous <= 0 && current > 0;
        previous = current;
        if (!risingCrossing)
            continue;
        if (at < 0) {
            if (k > blockSamples - 1)
                return noCut;
            at = static_cast<int>(k);
            continue;
        }
        const int len = static_cast<int>(k) - at;
        if (len < minPeriodFrames)
            continue;
        return len <= maxCut ? std::pair<int, int>{at, len} : noCut;
    }
    return noCut;
}

}  // namespace rudodivo
