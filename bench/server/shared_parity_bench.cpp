// Downlink FEC parity for 1,000 listeners in 8 branches (one payload per
// branch per tick, 100 to 140 bytes), each listener's groups in one of 8
// phases (its own sequence numbering): every listener's own (k 8, m 3)
// encoder, as the sender worked before, next to SharedParityGroups, which
// computes the parity once per branch and phase. Same listeners, same
// payloads; both turns encode every parity payload to its wire bytes, and
// the two turns' bytes must be the same. The turns alternate in one loop, each
// after a 32 MiB sweep that leaves the caches as cold as the rest of a busy
// tick does. Counters: CPU time of the (one) thread per tick in µs,
// ownUs and sharedUs, and ratio = shared over own.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "fec/fec_group_encoder.h"
#include "fec/fec_profile.h"
#include "server/downlink_encoder_continuity.h"
#include "server/downlink_sessions.h"
#include "server/shared_parity_groups.h"

namespace rudodivo {
namespace {

constexpr uint64_t parityBenchListeners = 1000;
constexpr size_t parityBenchBranches = 8;
constexpr size_t parityBenchSweepBytes = 32u << 20;

// Listener i is session i: its next sequence and its own encoder.
class ParityBenchSessions final : public DownlinkSessions {
public:
    explicit ParityBenchSessions(std::mt19937& random)
    {
        for (uint64_t i = 0; i < parityBenchListeners; ++i) {
            next_.push_back(random() % 1000);
            fec_.push_back(FECGroupEncoder::make(PacketType::audioFrame, FECProfile::voiceDownlink.k,
                                                 FECProfile::voiceDownlink.m));
        }
    }
    DownlinkMember takeFrame(uint64_t sessionID) override
    {
        DownlinkMember member = peekFrame(sessionID);
        ++next_[sessionID];
        return member;
    }
    DownlinkMember peekFrame(uint64_t sessionID) override
    {
        DownlinkMember member;
        member.sequence = next_[sessionID];
        member.fec = &*fec_[sessionID];
        return member;
    }

private:
    std::vector<uint64_t> next_;
    std::vector<std::optional<FECGroupEncoder>> fec_;
};

uint64_t threadCPUNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Appends the payloads' wire bytes to `out`, as the sender encodes them.
void appendWire(std::span<const FECParityPayload> parity, std::vector<uint8_t>& wire, std::vector<uint8_t>& out)
{
    for (const FECParityPayload& payload : parity) {
        payload.encodeInto(wire);
        out.insert(out.end(), wire.begin(), wire.end());
    }
}

void BM_SharedParityAgainstOwnEncoders(benchmark::State& state)
{
    std::mt19937 random(7);
    // Both sets start from the same sequences.
    std::mt19937 ownRandom = random;
    ParityBenchSessions own(ownRandom);
    ParityBenchSessions shared(random);
    std::vector<DownlinkEncoderContinuity::StreamRef> streams;
    for (size_t b = 0; b < parityBenchBranches; ++b) {
        std::optional<OpusEncoder> encoder = makeDownlinkEncoder();
        if (!encoder) {
            state.SkipWithError("no Opus encoder");
            return;
        }
        streams.push_back(std::make_shared<DownlinkEncoderStream>(std::move(*encoder), false));
    }
    SharedParityGroups groups;
    std::vector<FECParityPayload> parity;
    std::vector<uint8_t> wire;
    std::vector<uint8_t> ownBytes;
    std::vector<uint8_t> sharedBytes;
    std::vector<std::vector<uint8_t>> payloads(parityBenchBranches);
    std::vector<uint8_t> sweep(parityBenchSweepBytes, 1);
    const auto evict = [&] {
        for (size_t i = 0; i < sweep.size(); i += 64)
            sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
        benchmark::DoNotOptimize(sweep.data());
    };

    uint64_t ownNanos = 0;
    uint64_t sharedNanos = 0;
    uint64_t tick = 0;
    bool agree = true;
    for (auto _ : state) {
        for (auto& payload : payloads) {
            payload.resize(100 + random() % 41);
            for (auto& b : payload)
                b = static_cast<uint8_t>(random());
        }
        std::vector<uint8_t>* outputs[2] = {&ownBytes, &sharedBytes};
        for (int turn = 0; turn < 2; ++turn) {
            const bool runShared = (turn == 0) == (tick % 2 == 0);  // neither always goes first
            evict();
            std::vector<uint8_t>& out = *outputs[runShared ? 1 : 0];
            out.clear();
            const uint64_t start = threadCPUNanos();
            if (runShared)
                groups.beginTick();
            for (uint64_t id = 0; id < parityBenchListeners; ++id) {
                const size_t branch = id % parityBenchBranches;
                if (runShared) {
                    const DownlinkMember member = shared.takeFrame(id);
                    appendWire(groups.absorb(id, member, streams[branch], true, payloads[branch], parity), wire, out);
                } else {
                    const DownlinkMember member = own.takeFrame(id);
                    const size_t count = member.fec->absorbInto(member.sequence, payloads[branch], false, parity);
                    appendWire({parity.data(), count}, wire, out);
                }
            }
            if (runShared)
                groups.endTick(shared);
            (runShared ? sharedNanos : ownNanos) += threadCPUNanos() - start;
        }
        agree = agree && ownBytes == sharedBytes;
        ++tick;
    }
    if (!agree)
        state.SkipWithError("the shared parity differs from the listeners' own");
    const double ticks = static_cast<double>(tick);
    state.counters["ownUs"] = static_cast<double>(ownNanos) / ticks / 1000.0;
    state.counters["sharedUs"] = static_cast<double>(sharedNanos) / ticks / 1000.0;
    state.counters["ratio"] = static_cast<double>(sharedNanos) / static_cast<double>(ownNanos);
}

// Whole multiples of 8 ticks: every group completes the same share.
BENCHMARK(BM_SharedParityAgainstOwnEncoders)->Iterations(800);

}  // namespace
}  // namespace rudodivo
