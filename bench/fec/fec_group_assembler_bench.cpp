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

namespace rudodivo {
namespace {

using AssemblerBenchClock = std::chrono::steady_clock;

constexpr int assemblerBenchGroups = 64;  // distinct groups, cycled with advancing sequences

struct AssemblerBenchGroup {
    std::vector<std::vector<uint8_t>> members;
    std::vector<FECParityPayload> parity;
};

std::vector<AssemblerBenchGroup> makeAssemblerBenchGroups()
{
    const int k = FECProfile::voiceDownlink.k;
    const int m = FECProfile::voiceDownlink.m;
    std::vector<AssemblerBenchGroup> groups(assemblerBenchGroups);
    for (int g = 0; g < assemblerBenchGroups; ++g) {
        auto encoder = FECGroupEncoder::make(PacketType::audioFrame, k, m);
        for (int i = 0; i < k; ++i) {
            // Opus voice frames of 60 to 120 bytes.
            std::vector<uint8_t> payload(static_cast<size_t>(60 + (g * 7 + i * 13) % 61));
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
    const auto groups = makeAssemblerBenchGroups();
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

}  // namespace
}  // namespace rudodivo
