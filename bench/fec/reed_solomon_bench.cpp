// Reed-Solomon cost for the downlink voice profile (k 8, m 3) at typical and
// large block sizes: parity for one group, and the worst-case repair (three
// data blocks lost, rebuilt from the rest and all parity).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fec/fec_profile.h"
#include "fec/korvel_reed_solomon.h"

namespace {

using rudodivo::FECProfile;
using rudodivo::KorvelReedSolomon;

std::vector<KorvelReedSolomon::Block> randomBlocks(int count, size_t bytes)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<KorvelReedSolomon::Block> blocks(static_cast<size_t>(count), KorvelReedSolomon::Block(bytes));
    for (auto& block : blocks) {
        for (auto& b : block)
            b = static_cast<uint8_t>(byte(random));
    }
    return blocks;
}

void BM_ReedSolomonEncode8x3(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    const auto code = *KorvelReedSolomon::make(FECProfile::voiceDownlink.k, FECProfile::voiceDownlink.m);
    const auto data = randomBlocks(code.k(), bytes);
    for (auto _ : state) {
        auto parity = code.encode(data, bytes);
        benchmark::DoNotOptimize(parity);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * code.k() * static_cast<int64_t>(bytes));
}

void BM_ReedSolomonReconstruct8x3(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    const auto code = *KorvelReedSolomon::make(FECProfile::voiceDownlink.k, FECProfile::voiceDownlink.m);
    const auto data = randomBlocks(code.k(), bytes);
    const auto parity = *code.encode(data, bytes);
    // Data blocks 0, 3 and 6 lost.
    std::vector<KorvelReedSolomon::Received> received;
    for (int i : {1, 2, 4, 5, 7})
        received.push_back({i, data[static_cast<size_t>(i)]});
    for (int j = 0; j < code.m(); ++j)
        received.push_back({code.k() + j, parity[static_cast<size_t>(j)]});
    for (auto _ : state) {
        auto restored = code.reconstruct(received, bytes);
        benchmark::DoNotOptimize(restored);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * code.k() * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_ReedSolomonEncode8x3)->Arg(120)->Arg(1200);
BENCHMARK(BM_ReedSolomonReconstruct8x3)->Arg(120)->Arg(1200);

}  // namespace
