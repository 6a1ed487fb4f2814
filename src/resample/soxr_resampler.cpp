#include "resample/soxr_resampler.h"

#include <algorithm>
#include <limits>

namespace rudodivo {

std::unique_ptr<SoxrResampler> SoxrResampler::create(int64_t sourceRate, int64_t targetRate, int64_t maxInputFrames)
{
    if (sourceRate < 1 || targetRate < 1 || sourceRate == targetRate || maxInputFrames < 1 ||
        maxInputFrames > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    KVResampler* state = KVResamplerCreate(static_cast<int>(maxInputFrames), static_cast<double>(sourceRate),
                                           static_cast<double>(targetRate));
    if (state == nullptr)
        return nullptr;
    return std::unique_ptr<SoxrResampler>(new SoxrResampler(sourceRate, targetRate, maxInputFrames, state));
}

SoxrResampler::SoxrResampler(int64_t sourceRate, int64_t targetRate, int64_t maxInputFrames, KVResampler* state)
    : sourceRate_(sourceRate),
      targetRate_(targetRate),
      maxInputFrames_(maxInputFrames),
      maxOutputFrames_(ResamplingMathPolicy::resamplerOutputCapacity(maxInputFrames, sourceRate, targetRate)),
      state_(state)
{
}

SoxrResampler::~SoxrResampler()
{
    KVResamplerDestroy(state_);
}

int64_t SoxrResampler::process(const float* input, int64_t frames, float* output, int64_t capacity)
{
    if (state_ == nullptr || frames < 1 || frames > maxInputFrames_)
        return 0;
    const int64_t expected = ResamplingMathPolicy::scaledFrameCountWithCarry(frames, sourceRate_, targetRate_, carry_);
    if (capacity < expected)
        return 0;
    const int written =
        KVResamplerProcessAndPull(state_, input, static_cast<int>(frames), output, static_cast<int>(expected));
    return std::max(written, 0);
}

void SoxrResampler::reset()
{
    KVResamplerReset(state_);
    carry_ = {};
}

}  // namespace rudodivo
