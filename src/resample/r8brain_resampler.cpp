#include "resample/r8brain_resampler.h"

#include <algorithm>
#include <limits>

namespace rudodivo {

std::unique_ptr<R8BrainResampler> R8BrainResampler::create(int64_t sourceRate, int64_t targetRate,
                                                           int64_t maxInputFrames) {
    if (sourceRate < 1 || targetRate < 1 || sourceRate == targetRate || maxInputFrames < 1 ||
        maxInputFrames > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    KVR8brainResampler* state = KVR8brainResamplerCreate(static_cast<int>(maxInputFrames),
                                                         static_cast<double>(sourceRate),
                                                         static_cast<double>(targetRate));
    if (state == nullptr) return nullptr;
    return std::unique_ptr<R8BrainResampler>(new R8BrainResampler(sourceRate, targetRate, maxInputFrames, state));
}

R8BrainResampler::R8BrainResampler(int64_t sourceRate, int64_t targetRate, int64_t maxInputFrames,
                                   KVR8brainResampler* state)
    : sourceRate_(sourceRate),
      targetRate_(targetRate),
      maxInputFrames_(maxInputFrames),
      maxOutputFrames_(ResamplingMathPolicy::resamplerOutputCapacity(maxInputFrames, sourceRate, targetRate)),
      state_(state) {}

R8BrainResampler::~R8BrainResampler() { KVR8brainResamplerDestroy(state_); }

int64_t R8BrainResampler::process(const float* input, int64_t frames, float* output, int64_t capacity) {
    if (state_ == nullptr || frames < 1 || frames > maxInputFrames_) return 0;
    const int64_t expected = ResamplingMathPolicy::scaledFrameCountWithCarry(frames, sourceRate_, targetRate_, carry_);
    if (capacity < expected) return 0;
    const int written = KVR8brainResamplerProcessAndPull(state_, input, static_cast<int>(frames), output,
                                                         static_cast<int>(expected));
    return std::max(written, 0);
}

void R8BrainResampler::reset() {
    KVR8brainResamplerReset(state_);
    carry_ = {};
}

}  // namespace rudodivo
