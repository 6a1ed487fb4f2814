// Reed-Solomon cost for the downlink voice profile (k 8, m 3) at typical and
// large block sizes: parity for one group, and the worst-case repair (three
// data blocks lost, rebuilt from the rest and all parity).
#include <benchmark/benchmark.h>

#include <chrono>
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

// The parity of one group computed the textbook way, byte by byte through
// the field's logarithm tables (generator 2, polynomial 0x11D), with the
// code's own coefficients: the baseline for encodeInto below.
class LogTableParity {
public:
    LogTableParity()
    {
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp_[static_cast<size_t>(i)] = exp_[static_cast<size_t>(i) + 255] = static_cast<uint8_t>(x);
            log_[x] = static_cast<uint8_t>(i);
            x = x >= 128 ? ((x << 1) ^ 0x11D) : x << 1;
        }
    }

    void encode(const KorvelReedSolomon& code, const std::vector<KorvelReedSolomon::Block>& data, size_t bytes,
                std::vector<KorvelReedSolomon::Block>& parity) const
    {
        parity.resize(static_cast<size_t>(code.m()));
        for (size_t i = 0; i < parity.size(); ++i) {
            parity[i].assign(bytes, 0);
            for (size_t j = 0; j < data.size(); ++j) {
                const uint8_t c = code.parity()[i][j];
                for (size_t t = 0; t < bytes; ++t) {
                    const uint8_t b = data[j][t];
                    if (c != 0 && b != 0)
                        parity[i][t] ^= exp_[static_cast<size_t>(log_[c]) + log_[b]];
                }
            }
        }
    }

private:
    uint8_t exp_[510]{};
    uint8_t log_[256]{};
};

// The log-table parity and encodeInto by turns in blocks of 32 groups, each
// block timed as a whole; counters in ns per group and `ratio` = encodeInto
// over the baseline.
void BM_ReedSolomonEncodeInterleaved(benchmark::State& state)
{
    constexpr int groupsPerBlock = 32;
    const auto bytes = static_cast<size_t>(state.range(0));
    const auto code = *KorvelReedSolomon::make(FECProfile::voiceDownlink.k, FECProfile::voiceDownlink.m);
    const auto data = randomBlocks(code.k(), bytes);
    const LogTableParity baseline;
    std::vector<KorvelReedSolomon::Block> expected;
    std::vector<KorvelReedSolomon::Block> parity;
    baseline.encode(code, data, bytes, expected);
    code.encodeInto(data, bytes, parity);
    if (parity != expected) {
        state.SkipWithError("encodeInto and the log-table parity differ");
        return;
    }
    std::chrono::nanoseconds bare{};
    std::chrono::nanoseconds coded{};
    int64_t rounds = 0;
    for (auto _ : state) {
        const bool bareFirst = rounds % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBare = (turn == 0) == bareFirst;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < groupsPerBlock; ++i) {
                if (runBare)
                    baseline.encode(code, data, bytes, expected);
                else
                    code.encodeInto(data, bytes, parity);
                benchmark::DoNotOptimize(runBare ? expected.data() : parity.data());
            }
            (runBare ? bare : coded) += std::chrono::steady_clock::now() - start;
        }
        ++rounds;
    }
    const double groups = static_cast<double>(rounds * groupsPerBlock);
    state.counters["logTableNs"] = static_cast<double>(bare.count()) / groups;
    state.counters["encodeIntoNs"] = static_cast<double>(coded.count()) / groups;
    state.counters["ratio"] = static_cast<double>(coded.count()) / static_cast<double>(bare.count());
}

BENCHMARK(BM_ReedSolomonEncode8x3)->Arg(120)->Arg(1200);
BENCHMARK(BM_ReedSolomonReconstruct8x3)->Arg(120)->Arg(1200);
BENCHMARK(BM_ReedSolomonEncodeInterleaved)->Arg(120)->Arg(1200);

}  // namespace
