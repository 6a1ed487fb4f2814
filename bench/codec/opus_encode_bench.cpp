// Encoding one 20 ms downlink voice frame through OpusEncoder next to the bare
// libopus call, on identically configured encoders fed the same audio. The
// paired benchmark alternates the two within one loop so that both see the
// same machine conditions, and reports the wrapper's overhead in percent.
// The bare encode, the capacity floor's, is given the load generator's tone,
// as the listeners' encoders are in a capacity run; a pair encodes that tone
// by turns against speech-like audio.
// Beside them, a bare opus_decode_float of the frames a talker of the load
// generator sends (its tone with a console's voice settings, hybrid Opus
// with in-band FEC): the decode cost of one talker's frame in the capacity
// script's physical floor (bench/server/capacity.sh). Two pairs decode two
// kinds of frame by turns: those uplink frames against the downlink's
// (CELT only, no FEC), and the tone against speech-like audio, both with the
// uplink's settings. The cold-state pair times the same calls on encoders
// and decoders of their own whose state has left the core's private caches,
// as each stream's does between two engine ticks, against one state used
// over and over, interleaved in one loop.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include <opus/opus.h>

#include "codec/opus_decoder.h"
#include "codec/opus_encoder.h"
#include "console_kit/console_voice.h"
#include "support/by_turns.h"
#include "support/cold_against_hot.h"
#include "support/console_uplink_frames.h"
#include "support/speech_like_signal.h"

namespace {

constexpr int32_t sampleRateHz = 48000;
constexpr int32_t frameLength = 960;
constexpr int32_t maxPacket = 1500;
constexpr size_t frames = 250;  // five seconds of audio, then it repeats

// The engine's downlink voice settings.
rudodivo::OpusEncoder downlinkEncoder()
{
    rudodivo::OpusEncoder encoder(sampleRateHz, 1, rudodivo::OpusApplication::lowDelay);
    encoder.setBitrate(48000);
    encoder.setSignal(true);
    encoder.setInbandFEC(true);
    encoder.setExpectedPacketLossPerc(25);
    encoder.setComplexity(7);
    return encoder;
}

const std::vector<float>& audio()
{
    static const std::vector<float> pcm = rudodivo::testing::speechLikeSignal(frames * frameLength);
    return pcm;
}

// The load's tone at `peak`, looped over the test's frames: what a
// listener's encoder is given in a capacity run, where every talker of a
// party line sends that tone (the level hardly moves the encoder's cost).
std::vector<float> loadTone(float peak)
{
    const std::vector<float> cycle = rudodivo::testing::loadToneCycle(peak);
    std::vector<float> pcm;
    while (pcm.size() < frames * frameLength)
        pcm.insert(pcm.end(), cycle.begin(), cycle.end());
    pcm.resize(frames * frameLength);
    return pcm;
}

const std::vector<float>& mixedTone()
{
    static const std::vector<float> pcm = loadTone(0.25f);
    return pcm;
}

void BM_OpusEncodeWrapper(benchmark::State& state)
{
    rudodivo::OpusEncoder encoder = downlinkEncoder();
    std::array<uint8_t, maxPacket> packet{};
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            encoder.encode(audio().data() + frame * frameLength, frameLength, packet.data(), maxPacket));
        frame = (frame + 1) % frames;
    }
}

void BM_OpusEncodeBare(benchmark::State& state)
{
    rudodivo::OpusEncoder configured = downlinkEncoder();
    ::OpusEncoder* encoder = configured.encoder();
    const std::vector<float>& pcm = mixedTone();
    std::array<uint8_t, maxPacket> packet{};
    size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            opus_encode_float(encoder, pcm.data() + frame * frameLength, frameLength, packet.data(), maxPacket));
        frame = (frame + 1) % frames;
    }
}

// Alternating which goes first cancels any advantage of going second (warm
// caches for the shared input).
void BM_OpusEncodeWrapperVersusBare(benchmark::State& state)
{
    rudodivo::OpusEncoder wrapped = downlinkEncoder();
    rudodivo::OpusEncoder bareOwner = downlinkEncoder();
    ::OpusEncoder* bare = bareOwner.encoder();
    std::array<uint8_t, maxPacket> packet{};
    size_t frame = 0;
    const auto pcm = [&] { return audio().data() + frame * frameLength; };
    const rudodivo::testing::TurnNanos nanos = rudodivo::testing::timeByTurns(
        state, [&] { benchmark::DoNotOptimize(wrapped.encode(pcm(), frameLength, packet.data(), maxPacket)); },
        [&] { benchmark::DoNotOptimize(opus_encode_float(bare, pcm(), frameLength, packet.data(), maxPacket)); },
        [&] { frame = (frame + 1) % frames; });
    const auto iterations = static_cast<double>(state.iterations());
    const auto wrapperTime = static_cast<double>(nanos.first);
    const auto bareTime = static_cast<double>(nanos.second);
    state.counters["wrapper_ns"] = wrapperTime / iterations;
    state.counters["bare_ns"] = bareTime / iterations;
    state.counters["overhead_pct"] = 100.0 * (wrapperTime - bareTime) / bareTime;
}

using Packets = std::vector<std::vector<uint8_t>>;

// The test audio through `encoder`, one packet per frame.
Packets encodedFrames(rudodivo::OpusEncoder encoder)
{
    Packets packets;
    for (size_t frame = 0; frame < frames; ++frame) {
        std::array<uint8_t, maxPacket> packet{};
        const int32_t bytes =
            encoder.encode(audio().data() + frame * frameLength, frameLength, packet.data(), maxPacket);
        packets.emplace_back(packet.begin(), packet.begin() + bytes);
    }
    return packets;
}

const Packets& uplinkFrames()
{
    static const Packets packets = rudodivo::testing::consoleUplinkFrames(frames);
    return packets;
}

void BM_OpusDecodeBare(benchmark::State& state)
{
    const Packets& packets = uplinkFrames();
    rudodivo::OpusDecoder owner(sampleRateHz, 1);
    ::OpusDecoder* decoder = owner.decoder();
    std::array<float, frameLength> pcm{};
    size_t frame = 0;
    for (auto _ : state) {
        const auto& packet = packets[frame];
        benchmark::DoNotOptimize(opus_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                                   pcm.data(), frameLength, 0));
        frame = (frame + 1) % frames;
    }
}

// Frames decoded in one turn: reading a thread's CPU clock costs about
// 2 us on this virtual machine, so one frame a turn would add a tenth to
// each way's figure.
constexpr size_t decodesPerTurn = 10;
static_assert(frames % decodesPerTurn == 0, "every turn decodes frames of the same cycle");

// The next frames of `first` and of `second` decoded by turns, each stream
// on a decoder of its own; the counters in microseconds per frame.
void decodeByTurns(benchmark::State& state, const Packets& first, const Packets& second,
                   const rudodivo::testing::TurnCounters& names)
{
    rudodivo::OpusDecoder firstDecoder(sampleRateHz, 1);
    rudodivo::OpusDecoder secondDecoder(sampleRateHz, 1);
    std::array<float, frameLength> pcm{};
    size_t frame = 0;
    const auto decode = [&](rudodivo::OpusDecoder& decoder, const Packets& packets) {
        for (size_t i = frame; i < frame + decodesPerTurn; ++i) {
            const auto& packet = packets[i];
            benchmark::DoNotOptimize(opus_decode_float(
                decoder.decoder(), packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), frameLength, 0));
        }
    };
    const rudodivo::testing::TurnNanos nanos = rudodivo::testing::timeByTurns(
        state, [&] { decode(firstDecoder, first); }, [&] { decode(secondDecoder, second); },
        [&] { frame = (frame + decodesPerTurn) % frames; });
    constexpr double nanosPerMicro = 1000;
    rudodivo::testing::reportTurns(state, nanos, static_cast<double>(state.iterations() * decodesPerTurn), names,
                                   nanosPerMicro);
}

void BM_OpusDecodeUplinkAgainstDownlink(benchmark::State& state)
{
    decodeByTurns(state, uplinkFrames(), encodedFrames(downlinkEncoder()),
                  {"uplinkUs", "downlinkUs", "uplinkOverDownlink"});
}

void BM_OpusDecodeToneAgainstSpeech(benchmark::State& state)
{
    decodeByTurns(state, uplinkFrames(), encodedFrames(rudodivo::ConsoleVoice::makeEncoder()),
                  {"toneUs", "speechUs", "toneOverSpeech"});
}

// The next frames of `first` and of `second` encoded by turns with the
// downlink's settings, each on an encoder of its own; the counters in
// microseconds per frame. arg 0: the tone's peak in hundredths.
void BM_OpusEncodeToneAgainstSpeech(benchmark::State& state)
{
    const std::vector<float> tone = loadTone(static_cast<float>(state.range(0)) / 100);
    rudodivo::OpusEncoder toneEncoder = downlinkEncoder();
    rudodivo::OpusEncoder speechEncoder = downlinkEncoder();
    std::array<uint8_t, maxPacket> packet{};
    size_t frame = 0;
    const auto encode = [&](rudodivo::OpusEncoder& encoder, const float* pcm) {
        for (size_t i = frame; i < frame + decodesPerTurn; ++i)
            benchmark::DoNotOptimize(
                opus_encode_float(encoder.encoder(), pcm + i * frameLength, frameLength, packet.data(), maxPacket));
    };
    const rudodivo::testing::TurnNanos nanos = rudodivo::testing::timeByTurns(
        state, [&] { encode(toneEncoder, tone.data()); }, [&] { encode(speechEncoder, audio().data()); },
        [&] { frame = (frame + decodesPerTurn) % frames; });
    constexpr double nanosPerMicro = 1000;
    rudodivo::testing::reportTurns(state, nanos, static_cast<double>(state.iterations() * decodesPerTurn),
                                   {"toneUs", "speechUs", "toneOverSpeech"}, nanosPerMicro);
}

// Each of this many streams is used once per round, after the sweep: more
// than one so that no call finds the state the previous one left warm.
constexpr size_t coldStreams = 16;

// Each stream's call, on one of the cold streams or over and over on the
// hot one (the last).
template <typename Call>
void timeStreamsColdAgainstHot(benchmark::State& state, Call call)
{
    size_t frame = 0;
    rudodivo::testing::timeColdAgainstHot(
        state, coldStreams,
        [&] {
            for (size_t stream = 0; stream < coldStreams; ++stream)
                call(stream, frame);
        },
        [&] {
            for (size_t i = 0; i < coldStreams; ++i)
                call(coldStreams, frame);
        },
        [&] { frame = (frame + 1) % frames; });
}

// The encoders, cold streams first and the hot one last, each fed its own
// continuous audio.
void BM_OpusEncodeColdState(benchmark::State& state)
{
    std::vector<rudodivo::OpusEncoder> encoders;
    for (size_t i = 0; i <= coldStreams; ++i)
        encoders.push_back(downlinkEncoder());
    std::array<uint8_t, maxPacket> packet{};
    timeStreamsColdAgainstHot(state, [&](size_t stream, size_t frame) {
        benchmark::DoNotOptimize(opus_encode_float(encoders[stream].encoder(), audio().data() + frame * frameLength,
                                                   frameLength, packet.data(), maxPacket));
    });
}

void BM_OpusDecodeColdState(benchmark::State& state)
{
    const Packets& packets = uplinkFrames();
    std::vector<::OpusDecoder*> decoders;
    int error = 0;
    for (size_t i = 0; i <= coldStreams; ++i)
        decoders.push_back(opus_decoder_create(sampleRateHz, 1, &error));
    std::array<float, frameLength> pcm{};
    timeStreamsColdAgainstHot(state, [&](size_t stream, size_t frame) {
        const auto& packet = packets[frame];
        benchmark::DoNotOptimize(opus_decode_float(decoders[stream], packet.data(),
                                                   static_cast<opus_int32>(packet.size()), pcm.data(), frameLength, 0));
    });
    for (::OpusDecoder* decoder : decoders)
        opus_decoder_destroy(decoder);
}

BENCHMARK(BM_OpusEncodeWrapper);
BENCHMARK(BM_OpusEncodeBare);
BENCHMARK(BM_OpusEncodeWrapperVersusBare)->MinTime(2.0);
BENCHMARK(BM_OpusDecodeBare);
BENCHMARK(BM_OpusDecodeUplinkAgainstDownlink)->MinTime(2.0);
BENCHMARK(BM_OpusDecodeToneAgainstSpeech)->MinTime(2.0);
BENCHMARK(BM_OpusEncodeToneAgainstSpeech)->Arg(25)->Arg(300)->MinTime(2.0);
BENCHMARK(BM_OpusEncodeColdState);
BENCHMARK(BM_OpusDecodeColdState);

}  // namespace
