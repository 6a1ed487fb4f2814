#pragma once

#include <cstdint>
#include <memory>

#include "resample/kv_resampler.h"
#include "resample/resampling_math_policy.h"

namespace rudodivo {

// One mono float converter between two integer rates. A fractional carry
// makes a long run of blocks produce exactly total input x target / source
// output frames. One thread at a time.
class SoxrResampler {
public:
    // Null unless both rates are at least 1 and differ, maxInputFrames is at
    // least 1 and fits 32 bits, and the converter can be made.
    static std::unique_ptr<SoxrResampler> create(int64_t sourceRate, int64_t targetRate, int64_t maxInputFrames);
    ~SoxrResampler();
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    // Converts frames input samples; returns the frames written to output:
    // 0 for bad arguments, a capacity below the expected count, while the
    // converter's start-up latency fills, and on any converter failure.
    int64_t process(const float* input, int64_t frames, float* output, int64_t capacity);
    void reset();

    int64_t sourceRate() const { return sourceRate_; }
    int64_t targetRate() const { return targetRate_; }
    int64_t maxInputFrames() const { return maxInputFrames_; }
    int64_t maxOutputFrames() const { return maxOutputFrames_; }

private:
    SoxrResampler(int64_t sourceRate, int64_t targetRate, int64_t maxInputFrames, KVResampler* state);

    int64_t sourceRate_;
    int64_t targetRate_;
    int64_t maxInputFrames_;
    int64_t maxOutputFrames_;
    KVResampler* state_;
    ResamplingMathPolicy::FractionalResampleAccumulator carry_;
};

}  // namespace rudodivo
