// The inbound path's two hot spots:
//   BM_AudioWorkAgainstBareDecode  InboundMediaWork::perform for one audio
//       frame (window, in-order drain, decode, playout enqueue, key flag)
//       next to a bare opus_decode_float of the same frame, interleaved in
//       one loop; reports work_ratio (goal: at most 1.3).
//   BM_UplinkGroupAgainstPayloadCopy  the lane's own work for one uplink
//       group in the voice profile (four audio frames, then three parity
//       payloads, no loss) on a session without a decoder: FEC window,
//       parity decode and group store, no libopus. The baseline, interleaved
//       in the same loop, copies the same seven payloads into storage that
//       is already there. Reports ns per datagram for both.
//   BM_FlushPassAgainstPlainWalk  the 10 ms maintenance pass
//       (InboundSessionRegistry::flushJobs) over 1000 sessions, one in ten
//       waiting on a missing frame, with the caches flushed of the sessions
//       before each pass as the other engine threads leave them. The
//       baseline, interleaved in the same loop and flushed the same way,
//       walks the same sessions in the same order and counts those waiting
//       from each session object (as the pass did before the flags were
//       packed beside the registry); the counts must agree. Reports ns per
//       session for both.
//   BM_LaneTickAgainstPlainUplinks  one steady tick of the lanes' work for
//       100 talkers (see below), the sessions against plain uplinks that
//       do the same work from the same parts, by turns; reports µs per tick.
//   BM_MixLoopTick  one ServerMixLoop tick with 256 and 1024 attached
//       playout streams, one in ten talking (their next frame enqueued
//       outside the timing); reports ns_per_stream. With cold = 1 the
//       caches are flushed of the streams before each tick (outside the
//       timing), as 20 ms of the other engine threads' work leave them.

#include <benchmark/benchmark.h>

#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/opus_decoder.h"
#include "console_kit/console_voice.h"
#include "fec/fec_group_assembler.h"
#include "fec/fec_parity_payload.h"
#include "inbound/engine_playout_stream.h"
#include "inbound/inbound_media_session.h"
#include "inbound/inbound_media_work.h"
#include "inbound/inbound_session_registry.h"
#include "mix/server_mix_loop.h"
#include "packet/packet_type.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo {
namespace {

constexpr int frameSamples = 960;
constexpr int encodedFrames = 500;  // 10 s of voice, cycled
constexpr int talkerEvery = 10;

using Clock = std::chrono::steady_clock;

std::vector<std::vector<std::uint8_t>> encodedTone()
{
    ConsoleVoice voice;
    const auto tone = ConsoleVoice::tone(440, 0.1f, encodedFrames);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < encodedFrames; ++n) {
        frames.push_back(
            voice
                .encode(std::span<const float>(tone).subspan(static_cast<std::size_t>(n) * frameSamples, frameSamples),
                        true)
                .opus);
    }
    return frames;
}

void BM_AudioWorkAgainstBareDecode(benchmark::State& state)
{
    const auto frames = encodedTone();
    auto session = InboundMediaSession::start("anna", 1);
    int error = 0;
    ::OpusDecoder* bare = opus_decoder_create(48000, 1, &error);
    std::vector<float> decoded(frameSamples);
    std::vector<float> played(frameSamples);
    double workSeconds = 0;
    double bareSeconds = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto& opus = frames[static_cast<std::size_t>(n % encodedFrames)];
        InboundMediaWork work(InboundMediaWork::Audio{session, opus, n * frameSamples, n * 0.02, true});
        const auto t0 = Clock::now();
        work.perform();
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(opus_decode_float(bare, opus.data(), static_cast<opus_int32>(opus.size()),
                                                   decoded.data(), frameSamples, 0));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(decoded.data());
        session->stream().read(played);  // the tick keeps the playout from filling up
        workSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
        ++n;
    }
    opus_decoder_destroy(bare);
    state.counters["work_ns"] = benchmark::Counter(workSeconds * 1e9 / static_cast<double>(n));
    state.counters["bare_decode_ns"] = benchmark::Counter(bareSeconds * 1e9 / static_cast<double>(n));
    state.counters["work_ratio"] = benchmark::Counter(bareSeconds > 0 ? workSeconds / bareSeconds : 0);
}
BENCHMARK(BM_AudioWorkAgainstBareDecode)->UseManualTime();

void BM_UplinkGroupAgainstPayloadCopy(benchmark::State& state)
{
    const auto frames = encodedTone();
    auto session =
        std::make_shared<InboundMediaSession>("anna", 1, std::make_shared<EnginePlayoutStream>(), std::nullopt);
    ConsoleVoice voice;  // the voice profile: groups of 4, 3 parity
    std::vector<std::vector<std::uint8_t>> copies(16);
    for (auto& copy : copies) {
        copy.reserve(512);
    }
    double workSeconds = 0;
    double copySeconds = 0;
    std::int64_t datagrams = 0;
    for (auto _ : state) {
        std::vector<InboundMediaWork> group;
        std::vector<std::vector<std::uint8_t>> payloads;  // the same datagrams' payloads, for the baseline
        while (group.empty() || group.back().kind() != InboundMediaWork::Kind::parity) {
            const auto number = static_cast<std::int64_t>(voice.nextFrameNumber());
            auto frame = voice.frameOf(frames[static_cast<std::size_t>(number % encodedFrames)], true);
            payloads.push_back(frame.opus);
            group.emplace_back(
                InboundMediaWork::Audio{session, frame.opus, number * frameSamples, number * 0.02, true});
            for (auto& parity : frame.parity) {
                payloads.push_back(parity);
                group.emplace_back(InboundMediaWork::Parity{session, parity, number * 0.02});
            }
        }
        const auto t0 = Clock::now();
        for (auto& work : group) {
            work.perform();
        }
        const auto t1 = Clock::now();
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            auto& copy = copies[(static_cast<std::size_t>(datagrams) + i) % copies.size()];
            copy.assign(payloads[i].begin(), payloads[i].end());
            benchmark::DoNotOptimize(copy.data());
        }
        const auto t2 = Clock::now();
        workSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        datagrams += static_cast<std::int64_t>(group.size());
    }
    const auto perDatagram = [datagrams](double seconds) { return seconds * 1e9 / static_cast<double>(datagrams); };
    state.counters["work_ns_per_datagram"] = benchmark::Counter(perDatagram(workSeconds));
    state.counters["copy_ns_per_datagram"] = benchmark::Counter(perDatagram(copySeconds));
    state.counters["arrived"] = benchmark::Counter(static_cast<double>(session->snapshot().arrivedFrames));
}
BENCHMARK(BM_UplinkGroupAgainstPayloadCopy)->UseManualTime();

// The traffic of one steady tick: every talker's next audio frame and the
// parity payloads its group completes (the same datagrams for every talker).
struct LaneTickTraffic {
    explicit LaneTickTraffic(int k) : voice(k, 3), frames(encodedTone()) {}
    ConsoleVoice::Frame next()
    {
        const auto number = voice.nextFrameNumber();
        return voice.frameOf(frames[static_cast<std::size_t>(number % encodedFrames)], true);
    }
    ConsoleVoice voice;
    std::vector<std::vector<std::uint8_t>> frames;
};

// The lane's work for one uplink as it was when each frame's samples were
// cleared before the decoder wrote them: the same window, parity decode,
// in-order decode and playout enqueue, without the session's counters.
// Steady traffic only: no loss, no stream start.
struct PlainUplink {
    PlainUplink() : assembler(PacketType::audioFrame), decoder(48000, 1), frame(frameSamples) {}

    void accept(std::span<const std::uint8_t> opus, std::int64_t position, double arrivalSeconds)
    {
        assembler.noteReceived(static_cast<std::uint64_t>(position / frameSamples), opus, true, false);
        drain(arrivalSeconds);
    }
    void acceptParity(std::span<const std::uint8_t> payload, double arrivalSeconds)
    {
        if (!FECParityPayload::decodeInto(payload, parity))
            return;
        benchmark::DoNotOptimize(assembler.ingest(parity).size());
        drain(arrivalSeconds);
    }
    void drain(double arrivalSeconds)
    {
        if (!next)
            next = assembler.nextAvailable(0);
        if (!next)
            return;
        while (const FECGroupAssembler::Entry* entry = assembler.entryInWindow(*next)) {
            std::fill(frame.begin(), frame.end(), 0.0f);
            const auto samples = decoder.decode(entry->payload.data(), static_cast<std::int32_t>(entry->payload.size()),
                                                frame.data(), frameSamples, false);
            if (samples == frameSamples)
                stream.enqueue(frame, static_cast<std::int64_t>(*next) * frameSamples, arrivalSeconds, entry->keyed,
                               SenderPlayout::FrameQuality::stream);
            ++*next;
        }
    }

    FECGroupAssembler assembler;
    OpusDecoder decoder;
    FECParityPayload parity;
    std::vector<float> frame;
    std::optional<std::uint64_t> next;
    EnginePlayoutStream stream;
};

// One steady tick of the lanes' work for 100 talkers, the sessions' work
// against the plain uplinks above and against bare decodes of the same
// frames, by turns in one loop (the order turning round), each way's state
// swept out of the core's private caches before its turn as a tick of the
// other engine threads leaves it. Each way's playout is read once a tick,
// outside the timing, and the PCM the sessions and the plain uplinks give
// must be equal. Counters: µs of work per tick for each way, the lanes'
// over the plain uplinks', and each one's own work above the bare decodes.
void BM_LaneTickAgainstPlainUplinks(benchmark::State& state)
{
    constexpr int talkers = 100;
    LaneTickTraffic traffic(static_cast<int>(state.range(0)));
    std::vector<std::shared_ptr<InboundMediaSession>> sessions;
    std::vector<std::unique_ptr<PlainUplink>> plain;
    for (int i = 0; i < talkers; ++i) {
        sessions.push_back(InboundMediaSession::start("op" + std::to_string(i), static_cast<std::uint64_t>(i + 1)));
        plain.push_back(std::make_unique<PlainUplink>());
    }
    testing::CacheSweep sweep;
    std::vector<float> played(frameSamples);
    std::vector<float> plainPlayed(frameSamples);
    std::vector<InboundMediaWork> jobs;
    ConsoleVoice::Frame frame;
    const auto prepare = [&] {
        frame = traffic.next();
        const auto number = static_cast<std::int64_t>(frame.number);
        jobs.clear();
        for (auto& session : sessions) {
            jobs.emplace_back(InboundMediaWork::Audio{session, frame.opus, number * frameSamples, number * 0.02, true});
            for (const auto& parity : frame.parity)
                jobs.emplace_back(InboundMediaWork::Parity{session, parity, number * 0.02});
        }
    };
    const auto lanes = [&] {
        for (auto& job : jobs)
            job.perform();
    };
    const auto plainLanes = [&] {
        const auto number = static_cast<std::int64_t>(frame.number);
        for (auto& uplink : plain) {
            uplink->accept(frame.opus, number * frameSamples, number * 0.02);
            for (const auto& parity : frame.parity)
                uplink->acceptParity(parity, number * 0.02);
        }
    };
    bool agree = true;
    std::int64_t wholeFrames = 0;
    const auto readBoth = [&] {
        for (int i = 0; i < talkers; ++i) {
            const int concealed = sessions[static_cast<std::size_t>(i)]->stream().read(played);
            const int plainConcealed = plain[static_cast<std::size_t>(i)]->stream.read(plainPlayed);
            agree = agree && concealed == plainConcealed && played == plainPlayed;
            wholeFrames += concealed == 0 ? 1 : 0;
        }
    };
    // The floor: each talker's audio frame decoded by a decoder of its own,
    // nothing else (the parity's frames are all there, none is rebuilt).
    std::vector<OpusDecoder> bare;
    for (int i = 0; i < talkers; ++i)
        bare.emplace_back(48000, 1);
    std::vector<float> bareFrame(frameSamples);
    const auto bareDecodes = [&] {
        for (auto& decoder : bare) {
            benchmark::DoNotOptimize(decoder.decode(frame.opus.data(), static_cast<std::int32_t>(frame.opus.size()),
                                                    bareFrame.data(), frameSamples, false));
        }
    };
    std::uint64_t laneNanos = 0;
    std::uint64_t plainNanos = 0;
    std::uint64_t bareNanos = 0;
    const auto timed = [&sweep](auto& work, std::uint64_t& total) {
        sweep.run();
        const std::uint64_t t0 = testing::threadCpuNanoseconds();
        work();
        total += testing::threadCpuNanoseconds() - t0;
    };
    std::int64_t ticks = 0;
    for (auto _ : state) {
        prepare();
        // The three ways in turn, the one that goes first moving round.
        for (int turn = 0; turn < 3; ++turn) {
            switch ((ticks + turn) % 3) {
            case 0:
                timed(lanes, laneNanos);
                break;
            case 1:
                timed(plainLanes, plainNanos);
                break;
            default:
                timed(bareDecodes, bareNanos);
                break;
            }
        }
        readBoth();
        ++ticks;
        if (!agree) {
            state.SkipWithError("the sessions and the plain uplinks play different PCM");
            break;
        }
    }
    testing::reportTurns(state, {laneNanos, plainNanos}, static_cast<double>(ticks),
                         {"lane_us_per_tick", "plain_us_per_tick", "lane_over_plain"}, 1000);
    const double perTick = 1000.0 * static_cast<double>(ticks);
    state.counters["bare_decode_us_per_tick"] = static_cast<double>(bareNanos) / perTick;
    state.counters["lane_own_us_per_tick"] =
        (static_cast<double>(laneNanos) - static_cast<double>(bareNanos)) / perTick;
    state.counters["plain_own_us_per_tick"] =
        (static_cast<double>(plainNanos) - static_cast<double>(bareNanos)) / perTick;
    // Reads that played decoded voice, none of it concealed: the PCM compared is not silence.
    state.counters["whole_frames_played"] = static_cast<double>(wholeFrames);
}
BENCHMARK(BM_LaneTickAgainstPlainUplinks)->Arg(4)->Arg(8)->ArgName("k")->Unit(benchmark::kMicrosecond);

// Writes a buffer larger than the last-level cache of the machines this
// runs on, so the next reads of other memory miss.
void evictCaches(std::vector<std::uint64_t>& evict)
{
    for (std::uint64_t& word : evict) {
        word += 1;
    }
    benchmark::ClobberMemory();
}

void BM_FlushPassAgainstPlainWalk(benchmark::State& state)
{
    constexpr int sessionCount = 1000;
    constexpr int waitingEvery = 10;
    const auto frames = encodedTone();
    InboundSessionRegistry registry;
    std::vector<const InboundMediaSession*> walk;
    for (int i = 0; i < sessionCount; ++i) {
        auto session = InboundMediaSession::start("op" + std::to_string(i), static_cast<std::uint64_t>(i + 1));
        session->accept(frames[0], 0, 0.0, true);
        // Frame 1 lost: the session waits on it until its deadline.
        session->accept(frames[2], i % waitingEvery == 0 ? 2 * frameSamples : frameSamples, 0.02, true);
        walk.push_back(session.get());
        registry.insert(std::move(session));
    }
    std::vector<std::uint64_t> evict((64u << 20) / sizeof(std::uint64_t));
    double passSeconds = 0;
    double walkSeconds = 0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        evictCaches(evict);
        const auto t0 = Clock::now();
        const auto jobs = registry.flushJobs(1.0);
        const auto t1 = Clock::now();
        evictCaches(evict);
        const auto t2 = Clock::now();
        std::size_t waiting = 0;
        for (const InboundMediaSession* session : walk) {
            waiting += session->awaitsFlush() ? 1 : 0;
        }
        const auto t3 = Clock::now();
        if (waiting != jobs.size() || waiting != sessionCount / waitingEvery) {
            state.SkipWithError("the pass and the walk disagree");
            break;
        }
        passSeconds += std::chrono::duration<double>(t1 - t0).count();
        walkSeconds += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++passes;
    }
    const auto perSession = [passes](double seconds) {
        return seconds * 1e9 / static_cast<double>(passes) / sessionCount;
    };
    state.counters["pass_ns_per_session"] = benchmark::Counter(perSession(passSeconds));
    state.counters["walk_ns_per_session"] = benchmark::Counter(perSession(walkSeconds));
    state.counters["ratio"] = benchmark::Counter(walkSeconds > 0 ? passSeconds / walkSeconds : 0);
}
BENCHMARK(BM_FlushPassAgainstPlainWalk)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MixLoopTick(benchmark::State& state)
{
    const int streamCount = static_cast<int>(state.range(0));
    ServerMixLoop loop;
    std::vector<std::shared_ptr<EnginePlayoutStream>> talkers;
    for (int i = 0; i < streamCount; ++i) {
        const std::string user = "op" + std::to_string(i);
        auto stream = std::make_shared<EnginePlayoutStream>();
        loop.attach(user, stream);
        if (i % talkerEvery == 0) {
            loop.setTalk(user, true);
            talkers.push_back(stream);
        }
    }
    const std::vector<float> voice = ConsoleVoice::tone(440, 0.1f, 1);
    const std::span<const ServerMixLoop::ChannelFrame> none;
    std::int64_t frame = 0;
    const auto feed = [&] {
        for (auto& talker : talkers) {
            talker->enqueue(voice, frame * frameSamples, frame * 0.02, true, SenderPlayout::FrameQuality::stream);
        }
        ++frame;
    };
    for (int warm = 0; warm < 10; ++warm) {
        feed();
        loop.tick(none, none);
    }
    double seconds = 0;
    std::int64_t ticks = 0;
    const bool cold = state.range(1) != 0;
    // Larger than the last-level cache of the machines this runs on.
    std::vector<std::uint64_t> evict(cold ? (64u << 20) / sizeof(std::uint64_t) : 0);
    for (auto _ : state) {
        feed();
        evictCaches(evict);
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(loop.tick(none, none).data());
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        ++ticks;
    }
    state.counters["ns_per_stream"] =
        benchmark::Counter(seconds * 1e9 / static_cast<double>(ticks) / static_cast<double>(streamCount));
}
BENCHMARK(BM_MixLoopTick)
    ->Args({256, 0})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->ArgNames({"streams", "cold"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rudodivo
