// Cost of one tick of program-feed capture with 16 device channels: the
// device's 20 ms block written into the rings, then the tick's read of every
// channel. At 44.1 kHz every channel is converted to 48 kHz on the way in;
// at 48 kHz the rings take the block as it is. Both cases run interleaved in
// one loop, each timed on its own, and both hand the tick 16 frames.
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/capture_channels.h"

namespace {

using rudodivo::CaptureChannels;

constexpr int channelCount = 16;

struct Device {
    explicit Device(int64_t rate)
        : channels(channelCount, rate), block(static_cast<size_t>(rate / 50)), samples(channelCount)
    {
        for (auto& s : samples) {
            s.resize(block);
            for (size_t i = 0; i < block; ++i) {
                s[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * double(i) / double(rate)));
            }
            pointers.push_back(s.data());
        }
    }

    // One device block in, one frame per channel out; frames read.
    int tick(uint64_t generation, std::vector<float>& frame)
    {
        channels.ingest(pointers.data(), channelCount, block);
        int read = 0;
        for (int c = 0; c < channelCount; ++c) {
            read += channels.read(c, 1.0f, frame, generation) ? 1 : 0;
        }
        return read;
    }

    CaptureChannels channels;
    size_t block;
    std::vector<std::vector<float>> samples;
    std::vector<const float*> pointers;
};

void BM_CaptureTick16Channels44k1Against48k(benchmark::State& state)
{
    Device converted(44100);
    Device pinned(48000);
    std::vector<float> frame(960);
    uint64_t generation = 0;
    // Warm up: converters made (8 per tick), cushions filled.
    for (int i = 0; i < 20; ++i) {
        ++generation;
        converted.tick(generation, frame);
        pinned.tick(generation, frame);
    }
    double convertedSeconds = 0;
    double pinnedSeconds = 0;
    int64_t convertedFrames = 0;
    int64_t pinnedFrames = 0;
    for (auto _ : state) {
        ++generation;
        auto t0 = std::chrono::steady_clock::now();
        convertedFrames += converted.tick(generation, frame);
        auto t1 = std::chrono::steady_clock::now();
        pinnedFrames += pinned.tick(generation, frame);
        auto t2 = std::chrono::steady_clock::now();
        benchmark::ClobberMemory();
        convertedSeconds += std::chrono::duration<double>(t1 - t0).count();
        pinnedSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["us44k1"] = convertedSeconds / n * 1e6;
    state.counters["us48k"] = pinnedSeconds / n * 1e6;
    state.counters["frames44k1"] = static_cast<double>(convertedFrames) / n;
    state.counters["frames48k"] = static_cast<double>(pinnedFrames) / n;
}

}  // namespace

BENCHMARK(BM_CaptureTick16Channels44k1Against48k);
