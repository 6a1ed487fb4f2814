#include "resample/kv_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Linear phase at 20-bit precision (about 120 dB of stop-band rejection) with
// the passband ending at 0.74 of the lower Nyquist frequency (16.3 kHz at
// 44.1 kHz) and 256-point transforms: the filter and the converter's internal
// blocks then hold back about 2.2 ms at 44.1 kHz <-> 48 kHz. The library's
// defaults (0.913 passband, 1024- to 131072-point transforms) hold back
// several times that, and talkback cannot afford it.
constexpr unsigned long qualityRecipe = SOXR_20_BITQ | SOXR_LINEAR_PHASE;
constexpr double passbandEnd = 0.74;
constexpr unsigned log2DftSize = 8;
// At creation the converter is fed silence in small steps to learn how far
// its output can fall behind the input (it works on internal blocks, not per
// call). A quarter of a second covers many of its blocks; the step size bounds
// what the measurement can miss between two steps.
constexpr int lagProbeStepFrames = 4;
constexpr double lagProbeSeconds = 0.25;
constexpr int lagProbeOutputRoom = 1 << 16;
// Rounding of the caller's frame counts against the measured lag.
constexpr int reserveMarginFrames = 2;
constexpr int fifoRoomFactor = 4;

}  // namespace

struct KVResampler {
    soxr_t converter = nullptr;
    std::vector<float> fifo;
    int fifoFill = 0;
    int fifoCapacity = 0;
    int maxInputFrames = 0;
    // The most the converter's output falls behind the input, in output
    // frames. Output runs exactly this far behind the caller's timeline: a
    // steady caller never comes up short, and nothing more is held back.
    int reserveFrames = 0;
    // Output frames asked for since creation or the last reset, including
    // calls that got none: the caller's output timeline.
    int64_t requestedFrames = 0;
    bool started = false;
};

namespace {

soxr_t makeConverter(double sourceRate, double targetRate)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(qualityRecipe, 0);
    quality.passband_end = passbandEnd;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = log2DftSize;
    runtime.log2_large_dft_size = log2DftSize;
    soxr_t converter = soxr_create(sourceRate, targetRate, 1, &error, &io, &quality, &runtime);
    if (error != nullptr) {
        soxr_delete(converter);
        return nullptr;
    }
    return converter;
}

// Feeds the whole input and moves everything the converter produces into
// out (at most room frames; the converter keeps the rest). -1 on failure.
long feed(soxr_t converter, const float* input, size_t count, float* out, size_t room)
{
    size_t consumed = 0;
    size_t produced = 0;
    int stalls = 0;
    while (true) {
        size_t used = 0;
        size_t made = 0;
        if (soxr_process(converter, input + consumed, count - consumed, &used, out + produced, room - produced,
                         &made) != nullptr) {
            return -1;
        }
        consumed += used;
        produced += made;
        if (consumed >= count)
            break;
        if (used == 0 && made == 0 && ++stalls > 2)
            return -1;
    }
    return static_cast<long>(produced);
}

// Output frames by which the converter's output falls behind the input at
// most, measured with silence; -1 on failure. Leaves the converter cleared.
int measureOutputLag(soxr_t converter, double sourceRate, double ratio)
{
    const std::vector<float> silence(lagProbeStepFrames, 0.0f);
    std::vector<float> sink(lagProbeOutputRoom);
    const auto steps = static_cast<int64_t>(std::ceil(sourceRate * lagProbeSeconds / lagProbeStepFrames));
    int64_t produced = 0;
    double worst = 0;
    for (int64_t step = 1; step <= steps; ++step) {
        const long made = feed(converter, silence.data(), silence.size(), sink.data(), sink.size());
        if (made < 0)
            return -1;
        produced += made;
        worst = std::max(worst, static_cast<double>(step * lagProbeStepFrames) * ratio - static_cast<double>(produced));
    }
    soxr_clear(converter);
    return static_cast<int>(std::ceil(worst + lagProbeStepFrames * ratio));
}

}  // namespace

extern "C" KVResampler* KVResamplerCreate(int maxInputFrames, double sourceRate, double targetRate)
{
    if (!(sourceRate > 0) || !(targetRate > 0) || maxInputFrames < 1)
        return nullptr;
    auto* resampler = new (std::nothrow) KVResampler();
    if (resampler == nullptr)
        return nullptr;
    try {
        resampler->converter = makeConverter(sourceRate, targetRate);
        if (resampler->converter == nullptr) {
            delete resampler;
            return nullptr;
        }
        resampler->maxInputFrames = maxInputFrames;
        const double ratio = targetRate / sourceRate;
        const int maxOutput = static_cast<int>(std::ceil(maxInputFrames * ratio)) + 1;
        const int lag = measureOutputLag(resampler->converter, sourceRate, ratio);
        if (lag < 0)
            throw std::bad_alloc();
        resampler->reserveFrames = lag + reserveMarginFrames;
        resampler->fifoCapacity = fifoRoomFactor * (maxOutput + resampler->reserveFrames);
        resampler->fifo.assign(static_cast<size_t>(resampler->fifoCapacity), 0.0f);
    } catch (...) {
        KVResamplerDestroy(resampler);
        return nullptr;
    }
    return resampler;
}

extern "C" void KVResamplerDestroy(KVResampler* resampler)
{
    if (resampler == nullptr)
        return;
    soxr_delete(resampler->converter);
    delete resampler;
}

extern "C" void KVResamplerReset(KVResampler* resampler)
{
    if (resampler == nullptr)
        return;
    if (resampler->converter != nullptr)
        soxr_clear(resampler->converter);
    resampler->fifoFill = 0;
    resampler->requestedFrames = 0;
    resampler->started = false;
}

namespace {

// Output starts with the first call whose whole share of the timeline, taken
// reserveFrames behind it, lies after the stream's start and has been
// produced. What the converter produced for earlier calls lies further back
// than that: it is dropped, so the start-up calls that returned nothing do not
// push every later frame back by their length.
bool startOutput(KVResampler* resampler, int outputCount)
{
    const int64_t shareStart = resampler->requestedFrames - outputCount - resampler->reserveFrames;
    if (shareStart < 0 || resampler->fifoFill < shareStart + outputCount)
        return false;
    const int stale = static_cast<int>(shareStart);
    float* fifo = resampler->fifo.data();
    std::memmove(fifo, fifo + stale, static_cast<size_t>(resampler->fifoFill - stale) * sizeof(float));
    resampler->fifoFill -= stale;
    resampler->started = true;
    return true;
}

}  // namespace

extern "C" int KVResamplerProcessAndPull(KVResampler* resampler, const float* input, int inputCount, float* output,
                                         int outputCount)
{
    if (resampler == nullptr || outputCount < 1 || inputCount < 0 || input == nullptr || output == nullptr ||
        resampler->converter == nullptr || inputCount > resampler->maxInputFrames) {
        return -1;
    }
    const long made =
        feed(resampler->converter, input, static_cast<size_t>(inputCount), resampler->fifo.data() + resampler->fifoFill,
             static_cast<size_t>(resampler->fifoCapacity - resampler->fifoFill));
    if (made < 0)
        return -1;
    resampler->fifoFill += static_cast<int>(made);

    resampler->requestedFrames += outputCount;
    if (!resampler->started && !startOutput(resampler, outputCount))
        return 0;
    if (resampler->fifoFill < outputCount)
        return 0;
    float* fifo = resampler->fifo.data();
    std::memcpy(output, fifo, static_cast<size_t>(outputCount) * sizeof(float));
    resampler->fifoFill -= outputCount;
    std::memmove(fifo, fifo + outputCount, static_cast<size_t>(resampler->fifoFill) * sizeof(float));
    return outputCount;
}
