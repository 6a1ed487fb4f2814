// Reader side of SenderPlayout: one block per mix tick. The steps are named
// after what they decide; the target depth is TargetDepthPolicy's decision
// and paying the rate-matching debt DebtSplicer's.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "playout/peak_magnitude.h"
#include "playout/sender_playout.h"

namespace rudodivo {

namespace {
constexpr int blockSamples = SenderPlayout::frameSamples;
constexpr float concealDecay = 0.94f;
constexpr int fadeInSamples = 144;
// A decaying tail below this (-400 dBFS) is silence: it is set to zero
// rather than walked down through the denormal range, whose arithmetic is
// many times slower.
constexpr float tailSilenceFloor = 1e-20f;
}  // namespace

int SenderPlayout::read(std::span<float> out)
{
    const Block block = readOrFlagSilence(out);
    if (block.silent)
        std::fill(out.begin(), out.end(), 0.0f);
    return block.concealed;
}

SenderPlayout::Block SenderPlayout::readOrFlagSilence(std::span<float> out)
{
    assert(out.size() == blockSamples);
    watchArrivals();
    if (pendingWriterReset_.exchange(0, std::memory_order_acquire) != 0)
        forgetReaderState();
    if (!primed_ && !startWhenFilled())
        return decayingTail(out);
    if (deadlinePressure_.exchange(0, std::memory_order_acquire) >= 1)
        depth_.onDeadlinePressure();
    if (depth_.policy().kind == DepthPolicy::Kind::ratchet)
        return {readContinuous(out), false};

    splicer_.accrue(currentRatio());
    const bool loud = previousFramePeak_ >= spliceQuietThreshold;
    const auto plan = splicer_.planBlock(buffer_, loud, loud && depth_.overflowing(buffer_.fillFrames()));
    const int concealedCount = readSplicedBlock(out, plan, loud);

    const int64_t fill = buffer_.fillFrames();
    if (concealedCount == blockSamples && fill == 0) {
        primed_ = false;
        depthEMA_ = 0;
        depth_.onUnderrun(readsSinceArrival_);
        return {blockSamples, false};
    }
    depth_.onReadWithoutUnderrun();
    trimPlaybackRate(depthErrorBlocks(fill, loud));
    return {concealedCount, false};
}

void SenderPlayout::countSilentReads(int64_t reads)
{
    assert(silentUntilWritten() && reads >= 0);
    const int64_t since = static_cast<int64_t>(readsSinceArrival_) + reads;
    readsSinceArrival_ = static_cast<int>(std::min<int64_t>(since, std::numeric_limits<int>::max()));
    fadeInRemaining_ = fadeInSamples;
    concealed_ += reads * blockSamples;
}

void SenderPlayout::watchArrivals()
{
    const int64_t arrivals = arrivals_.load(std::memory_order_relaxed);
    if (arrivals == lastSeenArrivals_) {
        if (readsSinceArrival_ < std::numeric_limits<int>::max())
            readsSinceArrival_ += 1;
    } else {
        lastSeenArrivals_ = arrivals;
        readsSinceArrival_ = 0;
    }
}

// The writer restarted the timeline: prime again from scratch.
void SenderPlayout::forgetReaderState()
{
    primed_ = false;
    depthEMA_ = 0;
    depth_.onWriterReset();
    splicer_.forgetDebt();
}

// Starts playback once the buffer holds the target depth; the read position
// stays where it is until then.
bool SenderPlayout::startWhenFilled()
{
    buffer_.synchronizeReader();
    const int64_t fill = std::max<int64_t>(buffer_.writeFrontier() - wholeFrameOf(buffer_.readPosition()), 0);
    if (!depth_.readyToStart(fill))
        return false;
    primed_ = true;
    depthEMA_ = 0;
    depth_.onStarted(fill);
    return true;
}

SenderPlayout::Block SenderPlayout::decayingTail(std::span<float> out)
{
    fadeInRemaining_ = fadeInSamples;
    concealed_ += blockSamples;
    // Most calls are for senders that are not talking, whose tail has long
    // died away: silence.
    if (lastOutputSample_ == 0.0f)
        return {blockSamples, true};
    size_t i = 0;
    for (; i < out.size() && lastOutputSample_ != 0.0f; ++i) {
        lastOutputSample_ *= concealDecay;
        if (std::fabs(lastOutputSample_) < tailSilenceFloor)
            lastOutputSample_ = 0.0f;
        out[i] = lastOutputSample_;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.end(), 0.0f);
    return {blockSamples, false};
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

// Reads one block whole-frame by whole-frame, carrying out the splicer's plan
// and its single-sample splices; returns the concealed sample count.
int SenderPlayout::readSplicedBlock(std::span<float> out, const DebtSplicer::Plan& plan, bool loud)
{
    int concealedCount = 0;
    float blockPeak = 0;
    buffer_.synchronizeReader();
    int i = 0;
    while (i < blockSamples) {
        if (i == plan.at)
            depth_.noteFramesRemoved(splicer_.applyPeriodOperation(buffer_, plan));
        if (readPath_ == ReadPath::wholeRuns) {
            // The splice threshold changes only at the period operation (and
            // with the debt, which a run leaves alone): a run stops before it.
            const int end = i <= plan.at ? std::max(plan.at, i + 1) : blockSamples;
            const int copied = copyUnsplicedRun(out, i, end, splicer_.singleSampleThreshold(i, plan, loud), blockPeak);
            if (copied > 0) {
                i += copied;
                continue;
            }
        }
        float& sample = out[static_cast<size_t>(i)];
        if (produceSample(sample))
            concealedCount += 1;
        blockPeak = std::max(blockPeak, std::fabs(sample));
        splicer_.advance(buffer_, splicer_.singleSampleThreshold(i, plan, loud), loud);
        ++i;
    }
    previousFramePeak_ = blockPeak;
    concealed_ += concealedCount;
    return concealedCount;
}

// The per-sample step for a whole read position, readable sample and no
// splice is: the sample (faded in), then the reader one frame on. A run of
// them is one copy from the ring and one move of the reader. A sample under
// the splice threshold with a readable successor ends the run; a fractional
// read position or an unreadable sample gives an empty one.
int SenderPlayout::copyUnsplicedRun(std::span<float> out, int from, int end, float threshold, float& blockPeak)
{
    const double position = buffer_.readPosition();
    const int64_t r = wholeFrameOf(position);
    if (r < 0 || static_cast<double>(r) != position)
        return 0;
    const int64_t readable = buffer_.writeFrontier() - r;
    const int count = static_cast<int>(std::min<int64_t>(end - from, std::max<int64_t>(readable, 0)));
    if (count < 1)
        return 0;
    float* run = out.data() + from;
    buffer_.copyFrames(r, count, run);
    int taken = count;
    if (threshold > 0) {
        for (int k = 0; k < count; ++k) {
            if (k + 1 < readable && std::fabs(run[k]) < threshold) {
                taken = k;
                break;
            }
        }
    }
    int k = 0;
    for (; k < taken && fadeInRemaining_ > 0; ++k) {
        run[k] *= 1.0f - static_cast<float>(fadeInRemaining_) / fadeInSamples;
        fadeInRemaining_ -= 1;
    }
    blockPeak = peakMagnitude(run, taken, blockPeak);
    if (taken > 0) {
        lastOutputSample_ = run[taken - 1];
        buffer_.setReadPosition(r + taken);
    }
    return taken;
}

// Depth error in blocks for the rate trim. Under the adaptive policy this is
// also where the target follows the trough, quiet audio above the target is
// drained and a long calm steps the target down.
double SenderPlayout::depthErrorBlocks(int64_t fill, bool loud)
{
    if (depth_.policy().kind != DepthPolicy::Kind::adaptive)
        return depth_.fixedErrorBlocks(fill);
    depth_.trackLowTrough(fill);
    if (!loud) {
        depth_.noteFramesRemoved(DebtSplicer::skipQuietFrames(buffer_, depth_.excessOverTarget(fill)));
        depth_.stepDownAfterCalm();
    }
    return depth_.adaptiveErrorBlocks(buffer_.fillFrames());
}

// Smooths the depth error and lets the rate controller turn it into the
// playback ratio of the next block.
void SenderPlayout::trimPlaybackRate(double errorBlocks)
{
    const auto& gains = depth_.policy().kind == DepthPolicy::Kind::adaptive ? adaptiveTrimGains : trimGains;
    depthEMA_ = errorBlocks * depthEMAAlpha + depthEMA_ * (1.0 - depthEMAAlpha);
    const auto control = KorvelASRCControlPolicy::update(depthEMA_, ratioTrim_, integralPpm_, gains);
    ratioTrim_ = control.ratio;
    integralPpm_ = control.integralPpm;
}

// Continuous-rate reading (ratchet): a fractional step per sample instead
// of splices; the target never steps down and the rate controller is idle.
int SenderPlayout::readContinuous(std::span<float> out)
{
    continuousRate_ = depth_.continuousReadRate();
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
        depth_.onContinuousUnderrun();
        return blockSamples;
    }
    depth_.onReadWithoutUnderrun();
    depth_.followContinuousFill(fill);
    return concealedCount;
}

}  // namespace rudodivo
