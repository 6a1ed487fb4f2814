// Send-side FEC for a server's downlink at capacity: 1,000 listeners, each
// with its own (k 8, m 3) group encoder, hearing 108 mixes (one payload per
// mix per tick). Between ticks a 32 MiB sweep evicts the caches, as the rest
// of a 20 ms tick does on a busy server, so the encoders' state is cold when
// touched. The baseline, interleaved in the same loop, is the textbook
// encoder: each member copied into a block of its own, the group padded and
// encoded once it is full. Counters in ns per listener and tick, and
// `ratio` = FECGroupEncoder over the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "fec/fec_group_encoder.h"
#include "fec/fec_profile.h"
#include "fec/korvel_reed_solomon.h"

namespace rudodivo {
namespace {

constexpr uint64_t encoderBenchListeners = 1000;
constexpr uint64_t encoderBenchMixes = 108;
constexpr size_t encoderBenchSweepBytes = 32u << 20;

// Copies each member and encodes the padded group when it is full.
class CopyingGroupEncoder {
public:
    CopyingGroupEncoder()
        : code_(*KorvelReedSolomon::make(FECProfile::voiceDownlink.k, FECProfile::voiceDownlink.m)),
          blocks_(static_cast<size_t>(code_.k()))
    {
    }

    size_t absorb(uint64_t sequence, std::span<const uint8_t> payload, std::vector<KorvelReedSolomon::Block>& parity)
    {
        if (count_ > 0 && sequence != base_ + count_)
            count_ = 0;
        if (count_ == 0)
            base_ = sequence;
        KorvelReedSolomon::reserveWithHeadroom(blocks_[count_], payload.size());
        blocks_[count_].assign(payload.begin(), payload.end());
        if (++count_ < blocks_.size())
            return 0;
        count_ = 0;
        size_t bytes = 0;
        for (const auto& block : blocks_)
            bytes = std::max(bytes, block.size());
        for (auto& block : blocks_) {
            KorvelReedSolomon::reserveWithHeadroom(block, bytes);
            block.resize(bytes, 0);
        }
        return code_.encodeInto(blocks_, bytes, parity) ? parity.size() : 0;
    }

private:
    KorvelReedSolomon code_;
    std::vector<KorvelReedSolomon::Block> blocks_;
    uint64_t base_ = 0;
    size_t count_ = 0;
};

std::vector<std::vector<uint8_t>> encoderBenchPayloads(std::mt19937& random)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(100, 140);
    std::vector<std::vector<uint8_t>> payloads(encoderBenchMixes);
    for (auto& payload : payloads) {
        payload.resize(static_cast<size_t>(length(random)));
        for (auto& b : payload)
            b = static_cast<uint8_t>(byte(random));
    }
    return payloads;
}

void BM_FECGroupEncoderColdListeners(benchmark::State& state)
{
    std::vector<FECGroupEncoder> encoders;
    std::vector<CopyingGroupEncoder> baselines(encoderBenchListeners);
    for (uint64_t i = 0; i < encoderBenchListeners; ++i)
        encoders.push_back(
            *FECGroupEncoder::make(PacketType::audioFrame, FECProfile::voiceDownlink.k, FECProfile::voiceDownlink.m));
    std::vector<FECParityPayload> parity;
    std::vector<KorvelReedSolomon::Block> baselineParity;
    std::vector<uint8_t> sweep(encoderBenchSweepBytes, 1);
    std::mt19937 random(5);
    const auto evict = [&] {
        for (size_t i = 0; i < sweep.size(); i += 64)
            sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
        benchmark::DoNotOptimize(sweep.data());
    };
    std::chrono::nanoseconds encoderTime{};
    std::chrono::nanoseconds baselineTime{};
    uint64_t tick = 0;
    for (auto _ : state) {
        const auto payloads = encoderBenchPayloads(random);
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBaseline = (turn == 0) == (tick % 2 == 0);
            evict();
            const auto start = std::chrono::steady_clock::now();
            size_t produced = 0;
            for (uint64_t i = 0; i < encoderBenchListeners; ++i) {
                // Listeners start a frame apart so that groups end on every tick.
                const uint64_t sequence = tick + i;
                const auto& payload = payloads[i % encoderBenchMixes];
                produced += runBaseline ? baselines[i].absorb(sequence, payload, baselineParity)
                                        : encoders[i].absorbInto(sequence, payload, false, parity);
            }
            benchmark::DoNotOptimize(produced);
            (runBaseline ? baselineTime : encoderTime) += std::chrono::steady_clock::now() - start;
        }
        ++tick;
    }
    const double listenerTicks = static_cast<double>(tick * encoderBenchListeners);
    state.counters["copyingNs"] = static_cast<double>(baselineTime.count()) / listenerTicks;
    state.counters["encoderNs"] = static_cast<double>(encoderTime.count()) / listenerTicks;
    state.counters["ratio"] = static_cast<double>(encoderTime.count()) / static_cast<double>(baselineTime.count());
}

BENCHMARK(BM_FECGroupEncoderColdListeners)->Iterations(400);

}  // namespace
}  // namespace rudodivo
