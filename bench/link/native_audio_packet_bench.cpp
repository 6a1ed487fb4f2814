// Audio payload coding of one 5 ms block of 8 channels × 240 frames of
// pcm24 (5,792 bytes), next to a plain copy of the same bytes, interleaved
// in one loop:
//   encode: the packet's payload into a reused buffer (header, float to
//           24-bit conversion) against copying the encoded bytes into it;
//   decode: the payload back into a packet with pooled samples against
//           copying the payload into a new buffer of the same size.
// Counters: encode_ns, decode_ns, copy_ns per block and the ratios to the copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "link/native_audio_packet.h"

namespace rudodivo::link {
namespace {

constexpr int channels = 8;
constexpr uint16_t frames = 240;  // 5 ms at 48 kHz

template <class F>
double secondsOf(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

NativeAudioPacket pcm24Block()
{
    std::vector<float> samples(size_t{channels} * frames);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    NativeAudioPacketInit init;
    init.codec = Codec::pcm24;
    init.sampleRate = 48000;
    init.frameCount = frames;
    init.payloadChannelCount = channels;
    init.audioSamples = samples;
    return NativeAudioPacket(init);
}

void BM_AudioPayloadPcm24AgainstCopy(benchmark::State& state)
{
    const NativeAudioPacket packet = pcm24Block();
    const auto encoded = std::make_shared<const std::vector<uint8_t>>(packet.encode());
    std::vector<uint8_t> out;
    out.reserve(encoded->size());
    double encodeSeconds = 0;
    double decodeSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        encodeSeconds += secondsOf([&] {
            out.clear();
            packet.appendEncoded(out);
            benchmark::DoNotOptimize(out.data());
        });
        copySeconds += secondsOf([&] {
            out.assign(encoded->begin(), encoded->end());
            benchmark::DoNotOptimize(out.data());
        });
        decodeSeconds += secondsOf([&] {
            auto decoded = NativeAudioPacket::decode(encoded);
            benchmark::DoNotOptimize(decoded);
        });
        copySeconds += secondsOf([&] {
            auto copy = std::make_shared<std::vector<uint8_t>>(encoded->begin(), encoded->end());
            benchmark::DoNotOptimize(copy->data());
        });
        benchmark::ClobberMemory();
    }
    const double iterations = static_cast<double>(state.iterations());
    // copySeconds holds two copies per iteration, one beside each coding step.
    const double copyNs = copySeconds / 2 / iterations * 1e9;
    state.counters["encode_ns"] = encodeSeconds / iterations * 1e9;
    state.counters["decode_ns"] = decodeSeconds / iterations * 1e9;
    state.counters["copy_ns"] = copyNs;
    state.counters["encode_ratio"] = encodeSeconds / iterations * 1e9 / copyNs;
    state.counters["decode_ratio"] = decodeSeconds / iterations * 1e9 / copyNs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(encoded->size()));
}

BENCHMARK(BM_AudioPayloadPcm24AgainstCopy);

}  // namespace
}  // namespace rudodivo::link
