// Receive-side FEC window cost for one voice stream in the downlink profile
// (k 8, m 3), no loss: per group, eight packets noted, three parity payloads
// ingested, and every member looked up once as the in-order drain does. The
// baseline, interleaved in the same loop, copies the same eight payloads into
// storage that is already there and reads them back: the least any window
// must do. Reports ns per packet for both and their ratio.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "fec/fec_group_assembler.h"
#include "fec/fec_group_encoder.h"
#include "fec/fec_profile.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"

namespace rudodivo {
namespace {

using AssemblerBenchClock = std::chrono::steady_clock;

constexpr int assemblerBenchGroups = 64;  // distinct groups, cycled with advancing sequences

struct AssemblerBenchGroup {
    std::vector<std::vector<uint8_t>> members;
    std::vector<FECParityPayload> parity;
};

// Groups of the given shape whose members are Opus voice frames of
// `shortestBytes` to `shortestBytes` + 60 bytes.
std::vector<AssemblerBenchGroup> makeAssemblerBenchGroups(FECProfile::Shape shape, int shortestBytes)
{
    const int k = shape.k;
    const int m = shape.m;
    std::vector<AssemblerBenchGroup> groups(assemblerBenchGroups);
    for (int g = 0; g < assemblerBenchGroups; ++g) {
        auto encoder = FECGroupEncoder::make(PacketType::audioFrame, k, m);
        for (int i = 0; i < k; ++i) {
            std::vector<uint8_t> payload(static_cast<size_t>(shortestBytes + (g * 7 + i * 13) % 61));
            for (size_t b = 0; b < payload.size(); ++b)
                payload[b] = static_cast<uint8_t>(g + i + b);
            groups[static_cast<size_t>(g)].members.push_back(payload);
            auto parity = encoder->absorb(static_cast<uint64_t>(i), payload, i == 0);
            if (!parity.empty())
                groups[static_cast<size_t>(g)].parity = parity;
        }
    }
    return groups;
}

void BM_AssemblerGroupAgainstPayloadCopy(benchmark::State& state)
{
    const auto groups = makeAssemblerBenchGroups(FECProfile::voiceDownlink, 60);
    const auto k = static_cast<uint64_t>(FECProfile::voiceDownlink.k);
    FECGroupAssembler assembler(PacketType::audioFrame);
    std::array<std::vector<uint8_t>, FECGroupAssembler::windowDepth> copies;
    for (auto& copy : copies)
        copy.reserve(256);
    double assemblerSeconds = 0;
    double copySeconds = 0;
    uint64_t base = 0;
    int64_t packets = 0;
    for (auto _ : state) {
        const auto& group = groups[(base / k) % assemblerBenchGroups];
        auto parity = group.parity;
        for (auto& payload : parity)
            payload.groupBaseSequence = base;
        const auto t0 = AssemblerBenchClock::now();
        for (uint64_t i = 0; i < k; ++i) {
            assembler.noteReceived(base + i, group.members[i], i == 0, false);
            benchmark::DoNotOptimize(assembler.entryInWindow(base + i));
        }
        for (auto& payload : parity)
            benchmark::DoNotOptimize(assembler.ingest(std::move(payload)));
        const auto t1 = AssemblerBenchClock::now();
        for (uint64_t i = 0; i < k; ++i) {
            auto& copy = copies[(base + i) % copies.size()];
            copy.assign(group.members[i].begin(), group.members[i].end());
            benchmark::DoNotOptimize(copy.data());
        }
        const auto t2 = AssemblerBenchClock::now();
        assemblerSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        base += k;
        packets += static_cast<int64_t>(k);
    }
    const auto perPacket = [packets](double seconds) { return seconds * 1e9 / static_cast<double>(packets); };
    state.counters["assembler_ns_per_packet"] = benchmark::Counter(perPacket(assemblerSeconds));
    state.counters["copy_ns_per_packet"] = benchmark::Counter(perPacket(copySeconds));
    state.counters["ratio"] = benchmark::Counter(copySeconds > 0 ? assemblerSeconds / copySeconds : 0);
}
BENCHMARK(BM_AssemblerGroupAgainstPayloadCopy)->UseManualTime();

// BM_NotePathTick: the window's cost in one tick of 100 voice uplinks
// (k 4, m 3): each stream notes its next packet, and the packet that ends a
// group brings the group's three parity payloads; every stream's state is
// met cold, as the inbound lane meets it after a tick of the other engine
// threads. The two note paths, skipWhileComplete and searchEveryPacket, go
// by turns in one loop, each with assemblers of its own fed the same
// packets; after every tick their windows and parity groups must agree.
// Arg: one packet in this many is lost (0 for none). Reports CPU ns per
// stream and tick for both.
constexpr int notePathStreams = 100;

std::vector<FECGroupAssembler> makeAssemblers(FECGroupAssembler::NotePath path)
{
    std::vector<FECGroupAssembler> assemblers(notePathStreams, FECGroupAssembler(PacketType::audioFrame));
    for (auto& assembler : assemblers)
        assembler.setNotePath(path);
    return assemblers;
}

bool sameWindows(const FECGroupAssembler& a, const FECGroupAssembler& b, uint64_t sequence)
{
    const auto* left = a.entryInWindow(sequence);
    const auto* right = b.entryInWindow(sequence);
    const bool sameEntry = left == nullptr ? right == nullptr : right != nullptr && *left == *right;
    return sameEntry && a.windowSize() == b.windowSize() && a.parityGroupCount() == b.parityGroupCount();
}

void BM_NotePathTick(benchmark::State& state)
{
    const auto lossEvery = static_cast<uint64_t>(state.range(0));
    const auto groups = makeAssemblerBenchGroups(FECProfile::voice, 100);
    const auto k = static_cast<uint64_t>(FECProfile::voice.k);
    auto skipping = makeAssemblers(FECGroupAssembler::NotePath::skipWhileComplete);
    auto searching = makeAssemblers(FECGroupAssembler::NotePath::searchEveryPacket);
    std::vector<FECParityPayload> parity;
    uint64_t sequence = 0;
    bool agree = true;
    const auto prepareParity = [&] {
        parity.clear();
        if (sequence % k != k - 1)
            return;
        parity = groups[(sequence / k) % assemblerBenchGroups].parity;
        for (auto& payload : parity)
            payload.groupBaseSequence = sequence - (k - 1);
    };
    const auto tick = [&](std::vector<FECGroupAssembler>& assemblers) {
        const auto& group = groups[(sequence / k) % assemblerBenchGroups];
        for (size_t stream = 0; stream < assemblers.size(); ++stream) {
            FECGroupAssembler& assembler = assemblers[stream];
            const bool lost = lossEvery != 0 && (sequence + stream) % lossEvery == 0;
            if (!lost)
                assembler.noteReceived(sequence, group.members[sequence % k], true, false);
            for (const auto& payload : parity)
                benchmark::DoNotOptimize(assembler.ingest(payload).size());
        }
    };
    testing::CacheSweep sweep;
    prepareParity();
    const auto nanos = testing::timeByTurnsEachPrepared(
        state, [&] { tick(skipping); }, [&] { tick(searching); },
        [&] {
            for (size_t stream = 0; stream < skipping.size(); ++stream)
                agree = agree && sameWindows(skipping[stream], searching[stream], sequence);
            ++sequence;
            prepareParity();
        },
        [&] { sweep.run(); });
    if (!agree)
        state.SkipWithError("the two note paths hold different windows or parity");
    testing::reportTurns(state, nanos, static_cast<double>(state.iterations()) * notePathStreams,
                         {"skip_ns_per_stream", "search_ns_per_stream", "skip_over_search"});
}
BENCHMARK(BM_NotePathTick)->Arg(0)->Arg(25)->ArgName("loss_every");

}  // namespace
}  // namespace rudodivo
