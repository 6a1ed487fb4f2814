// Soft-clipping one second of a talker's decoded frames (50 frames of 960
// samples, as the inbound lanes clip each frame after its decode):
// softClipPcm, which skips libopus's clipper where a frame lies within
// [-1, 1] and the memory is clear, against calling opus_pcm_soft_clip on
// every frame, by turns in one loop, each way on its own copy of the frames
// and with its own memory. The frames are the load generator's talker
// decoded (arg 0: within range, as nearly all voice is) or the same six
// times louder (arg 1: every frame clipped, so the check is work on top).
// After each round the two ways' output and memory must agree bit for bit.
// Reports ns per frame of each and their ratio.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opus/opus.h>

#include "codec/opus_decoder.h"
#include "codec/pcm_soft_clip.h"
#include "support/by_turns.h"
#include "support/console_uplink_frames.h"

namespace rudodivo {
namespace {

constexpr int32_t clipFrameSamples = 960;
constexpr size_t framesPerRound = 50;

// The talker's frames decoded without clipping, each sample times `gain`.
std::vector<float> decodedTalker(float gain)
{
    const auto packets = testing::consoleUplinkFrames(framesPerRound);
    OpusDecoder decoder(48000, 1);
    std::vector<float> pcm(framesPerRound * clipFrameSamples);
    for (size_t f = 0; f < framesPerRound; ++f) {
        const auto& packet = packets[f];
        const int samples = opus_decode_float(decoder.decoder(), packet.data(), static_cast<opus_int32>(packet.size()),
                                              pcm.data() + f * clipFrameSamples, clipFrameSamples, 0);
        if (samples != clipFrameSamples)
            return {};
    }
    for (float& sample : pcm)
        sample *= gain;
    return pcm;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

void BM_SoftClipSkippingAgainstAlways(benchmark::State& state)
{
    constexpr float loudGain = 6.0f;
    const std::vector<float> source = decodedTalker(state.range(0) == 0 ? 1.0f : loudGain);
    if (source.empty()) {
        state.SkipWithError("the talker's frames did not decode");
        return;
    }
    std::vector<float> skipping = source;
    std::vector<float> always = source;
    float skippingMemory = 0.0f;
    float alwaysMemory = 0.0f;
    bool agree = true;
    const auto clipRound = [](std::vector<float>& pcm, auto clip) {
        for (size_t f = 0; f < framesPerRound; ++f)
            clip(pcm.data() + f * clipFrameSamples);
    };
    const testing::TurnNanos nanos = testing::timeByTurnsPrepared(
        state,
        [&] { clipRound(skipping, [&](float* frame) { softClipPcm(frame, clipFrameSamples, 1, &skippingMemory); }); },
        [&] {
            clipRound(always, [&](float* frame) { opus_pcm_soft_clip(frame, clipFrameSamples, 1, &alwaysMemory); });
        },
        [&] {
            agree = agree && sameBits(skipping, always) &&
                    std::bit_cast<uint32_t>(skippingMemory) == std::bit_cast<uint32_t>(alwaysMemory);
        },
        [&] { skipping = source; }, [&] { always = source; });
    if (!agree)
        state.SkipWithError("the two ways clipped differently");
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations() * framesPerRound),
                         {"skippingNs", "alwaysNs", "skippingOverAlways"});
}

BENCHMARK(BM_SoftClipSkippingAgainstAlways)->Arg(0)->Arg(1)->MinTime(2.0);

}  // namespace
}  // namespace rudodivo
