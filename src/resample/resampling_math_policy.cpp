#include "resample/resampling_math_policy.h"

#include <algorithm>
#include <cmath>

namespace rudodivo::ResamplingMathPolicy {

namespace {
bool validRates(int64_t source, int64_t target)
{
    return source >= 1 && target >= 1;
}

// n x target / source rounded half up (for non-negative n).
int64_t scale(int64_t n, int64_t source, int64_t target)
{
    return (n * target + source / 2) / source;
}
}  // namespace

int64_t resamplerOutputCapacity(int64_t maxInputFrames, int64_t sourceRate, int64_t targetRate)
{
    int64_t m = std::max<int64_t>(maxInputFrames, 1);
    if (validRates(sourceRate, targetRate) && sourceRate != targetRate) {
        m = std::max<int64_t>(scale(m, sourceRate, targetRate), 1);
    }
    return m + resamplerOutputCapacitySlack;
}

int64_t scaledFrameCountWithCarry(int64_t sourceFrames, int64_t sourceRate, int64_t targetRate,
                                  FractionalResampleAccumulator& accumulator)
{
    if (sourceFrames < 1 || !validRates(sourceRate, targetRate))
        return std::max<int64_t>(sourceFrames, 0);
    if (sourceRate == targetRate)
        return sourceFrames;
    const int64_t t = sourceFrames * targetRate + accumulator.carry;
    const int64_t q = t / sourceRate;
    accumulator.carry = t - q * sourceRate;
    return std::max<int64_t>(q, 1);
}

int64_t scaledFrameCount(int64_t sourceFrames, int64_t sourceRate, int64_t targetRate)
{
    if (sourceFrames < 1 || !validRates(sourceRate, targetRate))
        return std::max<int64_t>(sourceFrames, 0);
    if (sourceRate == targetRate)
        return sourceFrames;
    return std::max<int64_t>(scale(sourceFrames, sourceRate, targetRate), 1);
}

int64_t scaledFrameOffset(int64_t sourceOffset, int64_t sourceRate, int64_t targetRate)
{
    if (sourceOffset < 1 || !validRates(sourceRate, targetRate))
        return std::max<int64_t>(sourceOffset, 0);
    if (sourceRate == targetRate)
        return sourceOffset;
    return std::max<int64_t>(scale(sourceOffset, sourceRate, targetRate), 0);
}

int64_t assemblyFrameCount(std::span<const int64_t> sourceFrameCounts, int64_t sourceRate, int64_t targetRate)
{
    if (sourceFrameCounts.empty())
        return 0;
    const int64_t m = *std::max_element(sourceFrameCounts.begin(), sourceFrameCounts.end());
    if (m < 1)
        return 0;
    if (!validRates(sourceRate, targetRate) || sourceRate == targetRate)
        return m;
    return std::max<int64_t>(scale(m, sourceRate, targetRate), 1);
}

int64_t cumulativePlaybackPosition(int64_t blockIndex, int64_t sourceFramesPerBlock, int64_t sourceRate,
                                   int64_t playbackRate, int64_t baseCarry)
{
    if (blockIndex < 1 || sourceFramesPerBlock < 1 || sourceRate < 1 || playbackRate < 1) {
        return std::max<int64_t>(blockIndex, 0) * std::max<int64_t>(sourceFramesPerBlock, 0);
    }
    const int64_t n = blockIndex * sourceFramesPerBlock;
    if (sourceRate == playbackRate)
        return n;
    return (n * playbackRate + std::max<int64_t>(baseCarry, 0)) / sourceRate;
}

int64_t legacyMaxPerPacketRoundingDriftSamples(std::span<const int64_t> frameOffsets, int64_t sourceRate,
                                               int64_t targetRate)
{
    if (!validRates(sourceRate, targetRate) || sourceRate == targetRate)
        return 0;
    int64_t worst = 0;
    for (const int64_t offset : frameOffsets) {
        const auto legacy = static_cast<int64_t>(std::round(
            static_cast<double>(targetRate) * static_cast<double>(offset) / static_cast<double>(sourceRate)));
        worst = std::max<int64_t>(worst, std::llabs(legacy - scaledFrameOffset(offset, sourceRate, targetRate)));
    }
    return worst;
}

PositionedWritePlan positionedWritePlan(int64_t position, int64_t frameCount, int64_t frontier, int64_t readFloor,
                                        int64_t capacityFrames, int64_t reorderSafetyMargin, int64_t reclaimQuantum)
{
    const int64_t p = position;
    const int64_t n = frameCount;
    const int64_t w = frontier;
    const int64_t end = p + n;
    PositionedWritePlan plan;
    if (n < 1 || p < 0) {
        plan.writeStart = w;
        plan.droppedFront = std::max<int64_t>(n, 0);
        plan.newFrontier = w;
        return plan;
    }
    if (p >= w) {
        if (end - readFloor > capacityFrames - 1) {
            plan.rejected = true;
            plan.writeStart = w;
            plan.droppedFront = n;
            plan.newFrontier = w;
            return plan;
        }
        plan.silenceFill = p - w;
        plan.writeStart = p;
        plan.realCount = n;
        plan.newFrontier = end;
        return plan;
    }
    const int64_t floor = readFloor + reorderSafetyMargin;
    int64_t start = std::max(floor, p);
    if (reclaimQuantum >= 2 && floor > p)
        start = p + (floor - p + reclaimQuantum - 1) / reclaimQuantum * reclaimQuantum;
    plan.writeStart = start;
    if (start >= end) {
        plan.droppedFront = n;
        plan.newFrontier = w;
        return plan;
    }
    plan.realCount = end - start;
    plan.droppedFront = start - p;
    plan.newFrontier = std::max(end, w);
    return plan;
}

}  // namespace rudodivo::ResamplingMathPolicy
