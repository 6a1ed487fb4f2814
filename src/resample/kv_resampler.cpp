#include "resample/kv_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Linear phase, 24-bit precision and soxr's standard passband (0.913 of
// Nyquist): about 20 ms of latency for 44.1 kHz <-> 48 kHz, which a talkback
// path can afford, where a 2 % transition band would cost several times that.
constexpr unsigned long qualityRecipe = SOXR_24_BITQ;
// At creation the converter is fed silence to learn how much output it hands
// over at once (it works on internal blocks, not per call). Calls of at least
// this many frames cover the burst of any smaller call size; the largest
// burst shows within a few calls after the first output.
constexpr int burstProbeMinFrames = 1024;
constexpr int burstProbeCallsAfterFirstOutput = 12;
constexpr int burstProbeMaxCalls = 48;
constexpr int fifoRoomFactor = 4;
constexpr int startMarginFrames = 32;

}  // namespace

struct KVResampler {
    soxr_t converter = nullptr;
    std::vector<float> fifo;
    int fifoFill = 0;
    int fifoCapacity = 0;
    int maxInputFrames = 0;
    // Largest amount of output the converter produced in one call. Before it
    // first hands anything out, the FIFO fills to that much (plus a margin):
    // enough to bridge the calls between two bursts, so a steady caller never
    // comes up short once output has started.
    int burstFrames = 0;
    bool primed = false;
};

namespace {

soxr_t makeConverter(double sourceRate, double targetRate)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(qualityRecipe, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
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

        // Learn the converter's output burst with silence, then start afresh.
        const int probeFrames = std::max(maxInputFrames, burstProbeMinFrames);
        std::vector<float> silence(static_cast<size_t>(probeFrames), 0.0f);
        std::vector<float> probe(static_cast<size_t>(std::ceil(probeFrames * ratio)) * 64 + 64);
        int burst = maxOutput;
        int firstOutput = -1;
        for (int call = 0; call < burstProbeMaxCalls; ++call) {
            const long made = feed(resampler->converter, silence.data(), silence.size(), probe.data(), probe.size());
            if (made < 0)
                throw std::bad_alloc();
            burst = std::max(burst, static_cast<int>(made));
            if (made > 0 && firstOutput < 0)
                firstOutput = call;
            if (firstOutput >= 0 && call >= firstOutput + burstProbeCallsAfterFirstOutput)
                break;
        }
        soxr_clear(resampler->converter);
        resampler->burstFrames = burst;
        resampler->fifoCapacity = fifoRoomFactor * (maxOutput + burst);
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
    resampler->primed = false;
}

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

    const int needed =
        resampler->primed ? outputCount : std::max(outputCount, resampler->burstFrames + startMarginFrames);
    if (resampler->fifoFill < needed)
        return 0;
    resampler->primed = true;
    float* fifo = resampler->fifo.data();
    std::memcpy(output, fifo, static_cast<size_t>(outputCount) * sizeof(float));
    resampler->fifoFill -= outputCount;
    std::memmove(fifo, fifo + outputCount, static_cast<size_t>(resampler->fifoFill) * sizeof(float));
    return outputCount;
}
