// Reed-Solomon cost for the downlink voice profile (k 8, m 3) at typical and
// large block sizes: parity for one group, and the worst-case repair (three
// data blocks lost, rebuilt from the rest and all parity).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "fec/fec_profile.h"
#include "fec/galois_multiply_add.h"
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

// Runs `baseline` and `candidate` (each doing one group's work) by turns in
// blocks of 32 groups, each block timed as a whole and the first turn
// alternating; sets the counters <baselineName>, <candidateName> (ns per
// group) and `ratio` = candidate over baseline.
template <class Baseline, class Candidate>
void timeByTurns(benchmark::State& state, const char* baselineName, Baseline&& baseline, const char* candidateName,
                 Candidate&& candidate)
{
    constexpr int groupsPerBlock = 32;
    std::chrono::nanoseconds baselineTime{};
    std::chrono::nanoseconds candidateTime{};
    int64_t rounds = 0;
    for (auto _ : state) {
        const bool baselineFirst = rounds % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBaseline = (turn == 0) == baselineFirst;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < groupsPerBlock; ++i) {
                if (runBaseline)
                    baseline();
                else
                    candidate();
            }
            (runBaseline ? baselineTime : candidateTime) += std::chrono::steady_clock::now() - start;
        }
        ++rounds;
    }
    const double groups = static_cast<double>(rounds * groupsPerBlock);
    state.counters[baselineName] = static_cast<double>(baselineTime.count()) / groups;
    state.counters[candidateName] = static_cast<double>(candidateTime.count()) / groups;
    state.counters["ratio"] = static_cast<double>(candidateTime.count()) / static_cast<double>(baselineTime.count());
}

// The log-table parity against encodeInto, by turns.
void BM_ReedSolomonEncodeInterleaved(benchmark::State& state)
{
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
    timeByTurns(
        state, "logTableNs",
        [&] {
            baseline.encode(code, data, bytes, expected);
            benchmark::DoNotOptimize(expected.data());
        },
        "encodeIntoNs",
        [&] {
            code.encodeInto(data, bytes, parity);
            benchmark::DoNotOptimize(parity.data());
        });
}

// One (k 8, m 3) group's multiply-accumulates (24 of `bytes` each) with the
// scalar kernel against the one multiplyAdd() picks (counter `kernel`), by
// turns. Both write the same bytes (checked first).
void BM_GaloisMultiplyAddInterleaved(benchmark::State& state)
{
    const auto bytes = static_cast<size_t>(state.range(0));
    const auto code = *KorvelReedSolomon::make(FECProfile::voiceDownlink.k, FECProfile::voiceDownlink.m);
    const auto data = randomBlocks(code.k(), bytes);
    const auto kernel = rudodivo::galois::selectedKernel();
    std::vector<KorvelReedSolomon::Block> scalarParity(static_cast<size_t>(code.m()), KorvelReedSolomon::Block(bytes));
    std::vector<KorvelReedSolomon::Block> vectorParity = scalarParity;
    const auto group = [&](rudodivo::galois::Kernel with, std::vector<KorvelReedSolomon::Block>& parity) {
        for (size_t i = 0; i < parity.size(); ++i) {
            for (size_t j = 0; j < data.size(); ++j)
                rudodivo::galois::multiplyAddWith(with, parity[i].data(), data[j].data(), bytes, code.parity()[i][j]);
        }
        benchmark::DoNotOptimize(parity.data());
    };
    group(rudodivo::galois::Kernel::scalar, scalarParity);
    group(kernel, vectorParity);
    if (scalarParity != vectorParity) {
        state.SkipWithError("the scalar and the selected kernel differ");
        return;
    }
    timeByTurns(
        state, "scalarNs", [&] { group(rudodivo::galois::Kernel::scalar, scalarParity); }, "selectedNs",
        [&] { group(kernel, vectorParity); });
    state.counters["kernel"] = static_cast<double>(kernel);
}

BENCHMARK(BM_ReedSolomonEncode8x3)->Arg(120)->Arg(1200);
BENCHMARK(BM_ReedSolomonReconstruct8x3)->Arg(120)->Arg(1200);
BENCHMARK(BM_ReedSolomonEncodeInterleaved)->Arg(120)->Arg(1200);
BENCHMARK(BM_GaloisMultiplyAddInterleaved)->Arg(120)->Arg(1200);

}  // namespace
