#include "playout/sender_playout.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace rudodivo {

namespace {
// One second of room in the ring beyond the target floor.
constexpr int ringHeadroomFrames = MediaFormat::sampleRate;
// Slots beyond the ring's frame count, so that a slot is never reused while
// its frame can still be in the ring.
constexpr int extraSlots = 2;
constexpr int upgradeFadeSamples = 144;
constexpr double maxClockCorrectionPpm = 3000;
constexpr int64_t minLoopUpdatesForCorrection = 50;
constexpr double perMillion = 1'000'000.0;
constexpr double loopSampleRate = MediaFormat::sampleRate;
constexpr double loopBandwidthHz = 0.05;

// Drift of the sender's clock in ppm for a published loop period.
double loopDriftPpm(double period)
{
    return ClockDLL::driftPpmForRate(ClockDLL::rateForPeriod(SenderPlayout::frameSamples, loopSampleRate, period),
                                     loopSampleRate);
}
}  // namespace

SenderPlayout::SenderPlayout(int targetDepthFrames, ClockRecovery clockRecovery, DepthPolicy depthPolicy,
                             std::optional<int> minTargetFrames)
    : SenderPlayout(targetDepthFrames, clockRecovery, depthPolicy, minTargetFrames, ContinuousPlayoutBuffer::Samples{})
{
}

SenderPlayout::SenderPlayout(int targetDepthFrames, ClockRecovery clockRecovery, DepthPolicy depthPolicy,
                             std::optional<int> minTargetFrames, ContinuousPlayoutBuffer::Samples recycledRing)
    : targetDepthFrames_(
          std::max(minTargetFrames ? std::min(targetDepthFrames, *minTargetFrames) : targetDepthFrames, frameSamples)),
      buffer_(1, targetDepthFrames_ + ringHeadroomFrames, std::move(recycledRing)),
      clockRecovery_(clockRecovery),
      depth_(depthPolicy, targetDepthFrames_, std::max(targetDepthFrames, frameSamples)),
      dll_(frameSamples, loopSampleRate, loopBandwidthHz),
      slotClasses_(static_cast<size_t>((targetDepthFrames_ + ringHeadroomFrames) / frameSamples + extraSlots))
{
    // The loop lies behind the published atomics: its first period is
    // published once it is made.
    publishedDllPeriod_.store(dll_.periodSeconds(), std::memory_order_relaxed);
}

void SenderPlayout::publishLoop()
{
    publishedDllPeriod_.store(dll_.periodSeconds(), std::memory_order_relaxed);
    publishedDllSamples_.store(dllSamples_, std::memory_order_release);
}

void SenderPlayout::enqueue(std::span<const float> frame, int64_t senderFramePosition, double arrivalSeconds,
                            FrameQuality quality)
{
    assert(frame.size() == frameSamples);
    arrivals_.fetch_add(1, std::memory_order_relaxed);

    const int64_t k = senderFramePosition / frameSamples;
    const int64_t slots = static_cast<int64_t>(slotClasses_.size());
    SlotClass& slot = slotClasses_[static_cast<size_t>(((k % slots) + slots) % slots)];
    const int r = rank(quality);
    if (slot.frameIndex == k && r <= slot.rank) {
        blockedWriteCount_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (clockRecovery_ == ClockRecovery::dllFeedforward && quality == FrameQuality::stream) {
        dll_.update(arrivalSeconds);
        dllSamples_ += 1;
        publishLoop();
    }

    // Anchor the sender's timeline on the buffer's.
    const int64_t frontier = buffer_.writeFrontier();
    int64_t offset = epochOffset_ ? *epochOffset_ : frontier - senderFramePosition;
    const int64_t end = senderFramePosition + offset + frameSamples;
    // Until the reader has adopted a reset, it restarts at 0, whatever it last
    // published: anchoring on that stale position would put the frame far
    // ahead of where the reader resumes.
    const int64_t readWhole = buffer_.adoptedReadFrameWhole();
    const bool upgrade = slot.frameIndex == k;
    if (upgrade && readWhole >= end) {
        // A better copy of a frame that has already been played: too late to
        // use, and no reason to move the whole stream's anchor.
        blockedWriteCount_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (readWhole >= end) {
        offset = std::max(readWhole + ContinuousPlayoutBuffer::lateWriteGuardFrames, frontier) - senderFramePosition;
    } else if (end - readWhole > buffer_.capacityFrames() - 1) {
        buffer_.reset();
        pendingWriterReset_.fetch_add(1, std::memory_order_release);
        offset = buffer_.writeFrontier() - senderFramePosition;
    }
    epochOffset_ = offset;
    publishedEpochOffset_.store(offset, std::memory_order_release);
    const int64_t position = senderFramePosition + offset;

    bool merged = false;
    if (upgrade) {
        // A lower-ranked frame of this index is in place: blend the better one
        // in and back out over a short fade so neither edge clicks.
        if (!buffer_.readBack(position, 0, frameSamples, mergeExisting_.data())) {
            blockedWriteCount_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::copy(frame.begin(), frame.end(), mergeScratch_.begin());
        const bool fadeIn = k != lastMergeIndex_ + 1;
        for (int i = 0; i < upgradeFadeSamples; ++i) {
            const float t = static_cast<float>(i) / upgradeFadeSamples;
            if (fadeIn)
                mergeScratch_[i] = (1 - t) * mergeExisting_[i] + t * mergeScratch_[i];
            const int j = frameSamples - 1 - i;
            mergeScratch_[j] = (1 - t) * mergeExisting_[j] + t * mergeScratch_[j];
        }
        merged = true;
    }
    const float* source = merged ? mergeScratch_.data() : frame.data();
    const auto written = buffer_.writeAtPosition(
        position, [source](int) { return source; }, frameSamples, frameSamples);
    if (written.real < 1)
        return;

    if (k == lastMergeIndex_ + 1) {
        // Two upgrades in a row join on the first one's own tail instead of
        // fading back to the content it replaced.
        if (lastMergeIndex_ >= 0 && (quality == FrameQuality::stream || quality == FrameQuality::recovered) &&
            buffer_.readBack(position - upgradeFadeSamples, 0, upgradeFadeSamples, lastMergeRawTailProbe_.data())) {
            const float* tail = lastMergeRawTail_.data();
            buffer_.writeAtPosition(
                position - upgradeFadeSamples, [tail](int) { return tail; }, upgradeFadeSamples, upgradeFadeSamples);
        }
        if (!merged)
            lastMergeIndex_ = -2;
    }
    if (merged) {
        mergedUpgradeCount_.fetch_add(1, std::memory_order_relaxed);
        std::copy(frame.end() - upgradeFadeSamples, frame.end(), lastMergeRawTail_.begin());
        lastMergeIndex_ = k;
    }
    slot = {k, static_cast<int8_t>(r)};
}

double SenderPlayout::currentRatio() const
{
    double correction = 0;
    if (clockRecovery_ == ClockRecovery::dllFeedforward &&
        publishedDllSamples_.load(std::memory_order_acquire) >= minLoopUpdatesForCorrection) {
        const double drift = loopDriftPpm(publishedDllPeriod_.load(std::memory_order_relaxed));
        correction = std::clamp(drift, -maxClockCorrectionPpm, maxClockCorrectionPpm) / perMillion;
    }
    return ratioTrim_ + correction;
}

int64_t SenderPlayout::drainedSenderPosition() const
{
    return buffer_.adoptedReadFrameWhole() - publishedEpochOffset_.load(std::memory_order_acquire);
}

SenderPlayout::Diagnostics SenderPlayout::diagnostics() const
{
    Diagnostics d;
    d.fillFrames = static_cast<int>(buffer_.fillFrames());
    d.concealedFrames = concealed_;
    d.lateDroppedFrames = buffer_.diagLateDroppedFrames();
    d.targetFrames = depth_.targetFrames();
    const double ratio = depth_.policy().kind == DepthPolicy::Kind::ratchet ? continuousRate_ : currentRatio();
    d.appliedRatioPpm = (ratio - 1.0) * perMillion;
    d.dllDriftPpm = loopDriftPpm(publishedDllPeriod_.load(std::memory_order_relaxed));
    d.periodOps = splicer_.periodOps();
    d.blockedWrites = blockedWriteCount_.load(std::memory_order_relaxed);
    d.mergedUpgrades = mergedUpgradeCount_.load(std::memory_order_relaxed);
    d.loudSplices = splicer_.loudSingleSampleSplices();
    return d;
}

}  // namespace rudodivo
