// The tick thread's part of one 20 ms tick for 1,000 listeners on 8 party
// lines with 100 talkers (108 distinct mixes): the mix, the grouping of the
// listeners by mix, the encode jobs and their hand-over to an encode thread
// that reads every sample of every job, as the engine's Opus lanes do. Two
// rigs with identical routing and frames, by turns in one loop, each after a
// sweep of the caches:
//   copied   each job's frame is a copy of its mix (the jobs keep their own
//            storage);
//   handed   each job's frame swaps storage with its mix, and the job's old
//            storage holds a later tick's mix.
// After every pair the encode threads' sums over the samples and members of
// both batches must be equal. Counters, in µs per tick: CPU time of the tick
// thread (copiedUs, handedUs) and of the encode thread (copiedReadUs,
// handedReadUs), and copiedOverHanded, the ratio of the tick threads' times.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mix/routing_matrix.h"
#include "server/encode_handoff.h"
#include "server/encode_job.h"
#include "server/listener_grouping.h"
#include "support/by_turns.h"
#include "support/cache_sweep.h"
#include "support/party_line_routing.h"
#include "support/speech_like_signal.h"

namespace rudodivo {
namespace {

constexpr int handoffBenchListeners = 1000;
constexpr int handoffBenchTalkers = 100;
constexpr int handoffBenchLines = 8;
constexpr size_t handoffBenchFrameSamples = 960;

// Takes each batch on a thread of its own, sums every sample and member and
// reports the sum; the tick waits for it outside its timing.
class HandoffBenchEncoder {
public:
    HandoffBenchEncoder() : thread_([this] { run(); }) {}
    ~HandoffBenchEncoder()
    {
        handoff_.stop();
        thread_.join();
    }

    void publishAndWait(EncodeJobBatch& batch, uint64_t tick)
    {
        handoff_.publish(batch, tick);
        std::unique_lock guard(mutex_);
        done_.wait(guard, [&] { return doneTick_ == tick; });
    }
    double lastSum() const { return lastSum_.load(); }
    uint64_t readNanos() const { return readNanos_.load(); }

private:
    void run()
    {
        EncodeJobBatch batch;
        uint64_t tick = 0;
        while (handoff_.take(batch, tick)) {
            const uint64_t t0 = testing::threadCpuNanoseconds();
            double sum = 0;
            for (const EncodeJob& job : batch.jobs()) {
                for (const float sample : job.pcm)
                    sum += sample;
                for (const uint64_t member : job.members)
                    sum += static_cast<double>(member);
            }
            readNanos_ += testing::threadCpuNanoseconds() - t0;
            lastSum_ = sum;
            {
                std::lock_guard guard(mutex_);
                doneTick_ = tick;
            }
            done_.notify_one();
        }
    }

    EncodeHandoff<EncodeJobBatch> handoff_;
    std::mutex mutex_;
    std::condition_variable done_;
    uint64_t doneTick_ = 0;
    std::atomic<double> lastSum_{0};
    std::atomic<uint64_t> readNanos_{0};
    std::thread thread_;
};

class HandoffBenchRig {
public:
    HandoffBenchRig(bool handOver, const std::vector<std::vector<float>>& frames)
        : handOver_(handOver),
          frames_(frames),
          matrix_(testing::partyLineRouting(handoffBenchListeners, handoffBenchLines), false)
    {
        for (int u = 0; u < handoffBenchListeners; ++u) {
            const std::string name = testing::partyLineConsoleName(u);
            matrix_.userJoined(name);
            slots_.push_back(matrix_.userSlot(name));
            if (u < handoffBenchTalkers)
                matrix_.setTalkSlots(name, 0x001);
        }
    }

    void tick()
    {
        ++tick_;
        matrix_.beginTickInput();
        for (int u = 0; u < handoffBenchTalkers; ++u) {
            const int slot = slots_[static_cast<size_t>(u)];
            const std::vector<float>& frame = frames_[(static_cast<size_t>(u) + tick_) % frames_.size()];
            std::copy(frame.begin(), frame.end(), matrix_.senderFrame(slot));
            matrix_.setKeyed(slot);
        }
        matrix_.mixTick();
        groupAndHandOver();
    }

    double lastSum() const { return encoder_.lastSum(); }
    uint64_t readNanos() const { return encoder_.readNanos(); }
    size_t jobCount() const { return jobCount_; }

private:
    void groupAndHandOver()
    {
        mixBySlot_.assign(slots_.size(), nullptr);
        for (const auto& mix : matrix_.listenerMixes())
            mixBySlot_[static_cast<size_t>(mix.userSlot)] = &mix;
        listeners_.clear();
        for (const int slot : slots_) {
            const auto* mix = mixBySlot_[static_cast<size_t>(slot)];
            listeners_.push_back(mix ? ListenerGrouping::Listener{mix->samples, mix->signature}
                                     : ListenerGrouping::Listener{});
        }
        const auto result = grouping_.group(listeners_, false);
        batch_.clear();
        for (const auto& group : result.groups) {
            const auto& mix = *mixBySlot_[static_cast<size_t>(slots_[group.representative])];
            if (handOver_) {
                EncodeJob& job = batch_.addKeepingPcm();
                if (!matrix_.handOverListenerFrame(mix, job.pcm))
                    job.pcm.assign(mix.samples, mix.samples + handoffBenchFrameSamples);
                for (const size_t member : group.members)
                    job.members.push_back(member);
            } else {
                EncodeJob& job = batch_.add();
                job.pcm.assign(mix.samples, mix.samples + handoffBenchFrameSamples);
                for (const size_t member : group.members)
                    job.members.push_back(member);
            }
        }
        jobCount_ = batch_.size();
        encoder_.publishAndWait(batch_, tick_);
    }

    bool handOver_;
    const std::vector<std::vector<float>>& frames_;
    RoutingMatrix matrix_;
    std::vector<int> slots_;
    std::vector<const RoutingMatrix::ListenerMix*> mixBySlot_;
    std::vector<ListenerGrouping::Listener> listeners_;
    ListenerGrouping grouping_;
    EncodeJobBatch batch_;
    size_t jobCount_ = 0;
    uint64_t tick_ = 0;
    HandoffBenchEncoder encoder_;
};

void BM_TickHandoff(benchmark::State& state)
{
    // 25 frames of speech per talker, the talkers a frame apart.
    const std::vector<float> speech = testing::speechLikeSignal(handoffBenchFrameSamples * 25);
    std::vector<std::vector<float>> frames;
    for (size_t f = 0; f < 25; ++f)
        frames.emplace_back(speech.begin() + static_cast<std::ptrdiff_t>(f * handoffBenchFrameSamples),
                            speech.begin() + static_cast<std::ptrdiff_t>((f + 1) * handoffBenchFrameSamples));
    HandoffBenchRig copied(false, frames);
    HandoffBenchRig handed(true, frames);
    // The batches' storage goes round the hand-off before the timing.
    for (int warm = 0; warm < 5; ++warm) {
        copied.tick();
        handed.tick();
    }
    const uint64_t copiedReadBefore = copied.readNanos();
    const uint64_t handedReadBefore = handed.readNanos();
    testing::CacheSweep sweep;
    const auto nanos = testing::timeByTurnsEachPrepared(
        state, [&] { copied.tick(); }, [&] { handed.tick(); },
        [&] {
            if (copied.lastSum() != handed.lastSum() || copied.jobCount() != handed.jobCount())
                throw std::runtime_error("the handed-over jobs differ from the copied ones");
        },
        [&] { sweep.run(); });
    const auto ticks = static_cast<double>(state.iterations());
    testing::reportTurns(state, nanos, ticks, {"copiedUs", "handedUs", "copiedOverHanded"}, 1000);
    state.counters["copiedReadUs"] = static_cast<double>(copied.readNanos() - copiedReadBefore) / ticks / 1000;
    state.counters["handedReadUs"] = static_cast<double>(handed.readNanos() - handedReadBefore) / ticks / 1000;
    state.counters["jobs"] = static_cast<double>(handed.jobCount());
}
BENCHMARK(BM_TickHandoff)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace rudodivo
