#pragma once

#include <cstdint>
#include <span>

namespace rudodivo::ResamplingMathPolicy {

// Remainder of frames x target rate not yet turned into an output frame, in
// units of 1 / source rate.
struct FractionalResampleAccumulator {
    int64_t carry = 0;
};

struct PositionedWritePlan {
    int64_t silenceFill = 0;
    int64_t writeStart = 0;
    int64_t realCount = 0;
    int64_t droppedFront = 0;
    int64_t newFrontier = 0;
    bool rejected = false;
    bool operator==(const PositionedWritePlan&) const = default;
};

inline constexpr int64_t resamplerOutputCapacitySlack = 16;

int64_t resamplerOutputCapacity(int64_t maxInputFrames, int64_t sourceRate, int64_t targetRate);
int64_t scaledFrameCountWithCarry(int64_t sourceFrames, int64_t sourceRate, int64_t targetRate,
                                  FractionalResampleAccumulator& accumulator);
int64_t scaledFrameCount(int64_t sourceFrames, int64_t sourceRate, int64_t targetRate);
int64_t scaledFrameOffset(int64_t sourceOffset, int64_t sourceRate, int64_t targetRate);
int64_t assemblyFrameCount(std::span<const int64_t> sourceFrameCounts, int64_t sourceRate, int64_t targetRate);
int64_t cumulativePlaybackPosition(int64_t blockIndex, int64_t sourceFramesPerBlock, int64_t sourceRate,
                                   int64_t playbackRate, int64_t baseCarry);
int64_t legacyMaxPerPacketRoundingDriftSamples(std::span<const int64_t> frameOffsets, int64_t sourceRate,
                                               int64_t targetRate);
PositionedWritePlan positionedWritePlan(int64_t position, int64_t frameCount, int64_t frontier, int64_t readFloor,
                                        int64_t capacityFrames, int64_t reorderSafetyMargin, int64_t reclaimQuantum);

}  // namespace rudodivo::ResamplingMathPolicy
