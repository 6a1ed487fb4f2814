#pragma once

// A simulated sender for one SenderPlayout: a continuous tone sent in 20 ms
// frames over a network with delay, jitter, spikes, loss and reordering, a
// writer that orders and repairs frames the way the inbound lane does
// (in-order delivery, a concealment frame when a missing frame's deadline
// comes), and a reader that takes one block per 20 ms tick. Time is
// simulated: the writer and reader threads step through ticks in lockstep
// with atomics, never sleeping, while still overlapping each tick's writes
// with that tick's read.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "playout/sender_playout.h"

namespace rudodivo::playoutsim {

struct ScenarioConfig {
    uint64_t seed = 1;
    int frames = 3000;            // 60 s of sender audio
    double senderClockPpm = 300;  // sender's clock against the reader's
    double baseDelaySeconds = 0.030;
    double meanJitterSeconds = 0.012;  // exponential jitter on top of the base delay
    double spikeProbability = 0.01;    // a packet held back by a delay spike
    double spikeSeconds = 0.10;
    double lossProbability = 0.03;
    double lateUpgradeProbability = 0.5;  // late packets still handed over as upgrades
    double toneHz = 440;
    double amplitude = 0.5;
};

struct Arrival {
    int64_t tick;
    int64_t frame;
    double seconds;  // arrival time on the receiver's clock
};

constexpr double tickSeconds = 0.02;
constexpr int samplesPerFrame = SenderPlayout::frameSamples;
// A missing frame is settled once its start is less than this many samples
// ahead of what the playout has consumed, or when frames this far beyond it
// have already arrived (the inbound lane's deadline rule).
constexpr int64_t deadlineLeadSamples = 3 * samplesPerFrame;
constexpr int64_t forceResolveFrames = 16;

inline std::vector<Arrival> makeArrivals(const ScenarioConfig& config)
{
    std::mt19937_64 rng(config.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::exponential_distribution<double> jitter(1.0 / config.meanJitterSeconds);
    const double senderPeriod = tickSeconds / (1 + config.senderClockPpm * 1e-6);
    std::vector<std::pair<double, int64_t>> timed;
    for (int64_t k = 0; k < config.frames; ++k) {
        if (unit(rng) < config.lossProbability)
            continue;
        double delay = config.baseDelaySeconds + jitter(rng);
        if (unit(rng) < config.spikeProbability)
            delay += config.spikeSeconds * unit(rng);
        timed.emplace_back(static_cast<double>(k) * senderPeriod + delay, k);
    }
    std::stable_sort(timed.begin(), timed.end());
    std::vector<Arrival> arrivals;
    arrivals.reserve(timed.size());
    for (const auto& [time, k] : timed)
        arrivals.push_back({static_cast<int64_t>(time / tickSeconds), k, time});
    return arrivals;
}

inline void fillFrame(const ScenarioConfig& config, int64_t frame, std::span<float> out)
{
    constexpr double twoPi = 6.283185307179586;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(frame * samplesPerFrame + static_cast<int64_t>(i)) / 48000.0;
        out[i] = static_cast<float>(config.amplitude * std::sin(twoPi * config.toneHz * t));
    }
}

struct WriterStats {
    int64_t streamFrames = 0;
    int64_t concealmentFrames = 0;
    int64_t lateUpgrades = 0;
    int64_t discardedLate = 0;
};

// The writer: orders arrivals into frames delivered in sequence and settles
// missing frames at their deadline with a concealment frame ("guess"), which
// here carries the ideal waveform so that any click in the output is the
// playout's own.
class SimulatedInboundLane {
public:
    SimulatedInboundLane(SenderPlayout& playout, const ScenarioConfig& config)
        : playout_(playout),
          config_(config),
          arrivals_(makeArrivals(config)),
          received_(static_cast<size_t>(config.frames), false),
          arrivalSeconds_(static_cast<size_t>(config.frames), 0.0),
          frame_(samplesPerFrame)
    {
        std::mt19937_64 rng(config.seed ^ 0x5eedull);
        std::uniform_real_distribution<double> unit(0, 1);
        upgradeLate_.reserve(arrivals_.size());
        for (size_t i = 0; i < arrivals_.size(); ++i)
            upgradeLate_.push_back(unit(rng) < config.lateUpgradeProbability);
    }

    int64_t lastTick() const { return arrivals_.empty() ? 0 : arrivals_.back().tick; }
    const WriterStats& stats() const { return stats_; }

    void runTick(int64_t tick)
    {
        while (next_ < arrivals_.size() && arrivals_[next_].tick <= tick) {
            const int64_t k = arrivals_[next_].frame;
            arrivalSeconds_[static_cast<size_t>(k)] = arrivals_[next_].seconds;
            if (k < nextSequence_) {
                // Too late for in-order delivery: some lanes still hand the
                // real frame over as an upgrade of the concealment.
                if (upgradeLate_[next_]) {
                    deliver(k, SenderPlayout::FrameQuality::stream, tick);
                    stats_.lateUpgrades += 1;
                } else {
                    stats_.discardedLate += 1;
                }
            } else {
                received_[static_cast<size_t>(k)] = true;
                newest_ = std::max(newest_, k);
            }
            ++next_;
        }
        drain(tick);
        // Deadline flush.
        const int64_t consumed = playout_.drainedSenderPosition();
        while (nextSequence_ < config_.frames && !received_[static_cast<size_t>(nextSequence_)]) {
            const int64_t lead = nextSequence_ * samplesPerFrame - consumed;
            if (lead >= deadlineLeadSamples && newest_ < nextSequence_ + forceResolveFrames)
                break;
            if (nextSequence_ > newest_)
                break;  // nothing after it has arrived: the sender may be quiet
            playout_.noteDeadlinePressure();
            deliver(nextSequence_, SenderPlayout::FrameQuality::guess, tick);
            stats_.concealmentFrames += 1;
            ++nextSequence_;
            drain(tick);
        }
    }

private:
    void drain(int64_t tick)
    {
        while (nextSequence_ < config_.frames && received_[static_cast<size_t>(nextSequence_)]) {
            deliver(nextSequence_, SenderPlayout::FrameQuality::stream, tick);
            stats_.streamFrames += 1;
            ++nextSequence_;
        }
    }

    void deliver(int64_t k, SenderPlayout::FrameQuality quality, int64_t tick)
    {
        fillFrame(config_, k, frame_);
        const double seconds = quality == SenderPlayout::FrameQuality::guess ? static_cast<double>(tick) * tickSeconds
                                                                             : arrivalSeconds_[static_cast<size_t>(k)];
        playout_.enqueue(frame_, k * samplesPerFrame, seconds, quality);
    }

    SenderPlayout& playout_;
    ScenarioConfig config_;
    std::vector<Arrival> arrivals_;
    std::vector<bool> upgradeLate_;
    std::vector<bool> received_;
    std::vector<double> arrivalSeconds_;
    std::vector<float> frame_;
    size_t next_ = 0;
    int64_t nextSequence_ = 0;
    int64_t newest_ = -1;
    WriterStats stats_;
};

// How the writer's tick t meets the reader's read of tick t.
enum class Schedule {
    // Tick t's frames go in after read t has finished: the two threads take
    // turns, so every run of one scenario plays out the same way.
    lockstep,
    // Tick t runs while read t is under way: which of the two sees the other
    // first is up to the scheduler, as on a server, so only properties that
    // hold for every interleaving can be checked.
    overlapping,
};

// Runs the writer on its own thread and the reader on the calling thread for
// `ticks` ticks. onBlock(tick, block, concealed, drainedSenderPosition) is
// called on the reader's thread after every read.
inline WriterStats
runTwoThreadSimulation(SenderPlayout& playout, const ScenarioConfig& config, int64_t ticks,
                       const std::function<void(int64_t, std::span<const float>, int, int64_t)>& onBlock,
                       Schedule schedule = Schedule::overlapping)
{
    SimulatedInboundLane lane(playout, config);
    std::atomic<int64_t> readerTick{-1};  // the writer may run tick t once this reaches t
    std::atomic<int64_t> writerDoneTick{-1};
    std::thread writer([&] {
        for (int64_t t = 0; t < ticks; ++t) {
            while (readerTick.load(std::memory_order_acquire) < t)
                std::this_thread::yield();
            lane.runTick(t);
            writerDoneTick.store(t, std::memory_order_release);
        }
    });
    std::vector<float> block(samplesPerFrame);
    for (int64_t n = 0; n < ticks; ++n) {
        if (schedule == Schedule::overlapping)
            readerTick.store(n, std::memory_order_release);
        while (writerDoneTick.load(std::memory_order_acquire) < n - 1)
            std::this_thread::yield();
        const int concealed = playout.read(block);
        onBlock(n, block, concealed, playout.drainedSenderPosition());
        if (schedule == Schedule::lockstep)
            readerTick.store(n, std::memory_order_release);
    }
    writer.join();
    return lane.stats();
}

}  // namespace rudodivo::playoutsim
