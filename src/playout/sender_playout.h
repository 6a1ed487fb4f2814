#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/media_format.h"
#include "codec/frame_quality.h"
#include "playout/asrc_control_policy.h"
#include "playout/clock_dll.h"
#include "playout/continuous_playout_buffer.h"
#include "playout/debt_splicer.h"
#include "playout/depth_policy.h"
#include "playout/target_depth_policy.h"

namespace rudodivo {

// Playout of one sender: takes its decoded 20 ms frames in any order, places
// each on a continuous local timeline and hands the mixer exactly one
// 960-sample block per tick, hiding jitter, loss and clock drift.
//
// One writer thread (enqueue) and one reader thread (read, diagnostics) use it
// at the same time without a lock; noteDeadlinePressure and
// drainedSenderPosition are safe from any thread.
class SenderPlayout {
public:
    using FrameQuality = rudodivo::FrameQuality;

    enum class ClockRecovery {
        dllFeedforward,
        depthOnly
    };

    using DepthPolicy = rudodivo::DepthPolicy;

    // How a block is walked between its splices. wholeRuns copies the
    // stretches nothing is spliced in straight from the ring; perSample takes
    // every sample through the splice decision one by one. Both give the same
    // samples and the same reader state; perSample is the plain form the
    // faster one is checked and measured against.
    enum class ReadPath {
        wholeRuns,
        perSample
    };

    struct Diagnostics {
        int fillFrames = 0;
        int64_t concealedFrames = 0;
        int64_t lateDroppedFrames = 0;
        int targetFrames = 0;
        double appliedRatioPpm = 0;
        double dllDriftPpm = 0;
        int64_t periodOps = 0;
        int64_t blockedWrites = 0;
        int64_t mergedUpgrades = 0;
        int64_t loudSplices = 0;
        bool operator==(const Diagnostics&) const = default;
    };

    static constexpr int frameSamples = MediaFormat::frameSamples;
    static constexpr KorvelASRCControlPolicy::Gains trimGains{0.2, 200, 0.1, 3000, 10};
    static constexpr KorvelASRCControlPolicy::Gains adaptiveTrimGains{0.2, 200, 0.1, 400, 10};
    static constexpr double depthEMAAlpha = 0.02;
    static constexpr float spliceQuietThreshold = DebtSplicer::quietThreshold;
    static constexpr float spliceEscalatedThreshold = DebtSplicer::escalatedThreshold;
    static constexpr double spliceForceDebt = DebtSplicer::escalationFullDebt;

    static constexpr bool isReal(FrameQuality quality) { return quality != FrameQuality::guess; }
    static constexpr int rank(FrameQuality quality)
    {
        switch (quality) {
        case FrameQuality::stream:
        case FrameQuality::recovered:
            return 2;
        case FrameQuality::rebuilt:
            return 1;
        case FrameQuality::guess:
            return 0;
        }
        return 0;
    }

    SenderPlayout(int targetDepthFrames, ClockRecovery clockRecovery, DepthPolicy depthPolicy,
                  std::optional<int> minTargetFrames);
    // The same, its ring on the samples of a playout no side uses any more
    // (see ContinuousPlayoutBuffer), zeroed.
    SenderPlayout(int targetDepthFrames, ClockRecovery clockRecovery, DepthPolicy depthPolicy,
                  std::optional<int> minTargetFrames, ContinuousPlayoutBuffer::Samples recycledRing);
    SenderPlayout(const SenderPlayout&) = delete;
    SenderPlayout& operator=(const SenderPlayout&) = delete;

    // Writer side. frame holds exactly frameSamples samples.
    void enqueue(std::span<const float> frame, int64_t senderFramePosition, double arrivalSeconds,
                 FrameQuality quality);
    // Any thread: a frame had to be produced by repair or concealment at its deadline.
    void noteDeadlinePressure() { deadlinePressure_.fetch_add(1, std::memory_order_relaxed); }

    // Reader side: fills out (exactly frameSamples samples) with the next block
    // and returns how many of its samples were concealed (0 ... 960).
    int read(std::span<float> out);
    // One block of readOrFlagSilence().
    struct Block {
        int concealed = 0;    // samples concealed (0 ... 960)
        bool silent = false;  // the block is all zeros and out was left as it was
    };
    // Reader side: read(), except that a block of pure silence (the sender
    // idle, its tail died away) is reported rather than written, which spares
    // a reader of many idle senders the zeros.
    Block readOrFlagSilence(std::span<float> out);
    // Reader side: whether, until the writer next writes, every read will be
    // a silent block that only counts (not playing, the tail died away).
    bool silentUntilWritten() const { return !primed_ && lastOutputSample_ == 0.0f; }
    // Reader side, while silentUntilWritten() and nothing was written: counts
    // `reads` reads as readOrFlagSilence would have counted them.
    void countSilentReads(int64_t reads);
    Diagnostics diagnostics() const;
    // Reader side, between reads.
    void setReadPath(ReadPath path) { readPath_ = path; }

    // Either side: sender position (samples) up to which the reader has consumed.
    int64_t drainedSenderPosition() const;

    int targetDepthFrames() const { return targetDepthFrames_; }
    int slotCount() const { return static_cast<int>(slotClasses_.size()); }
    const ContinuousPlayoutBuffer& buffer() const { return buffer_; }
    // Takes the ring's samples away; only once neither side reads or writes
    // again, just before the playout is destroyed.
    ContinuousPlayoutBuffer::Samples takeRingSamples() { return buffer_.takeSamples(); }

private:
    static constexpr std::size_t cacheLineBytes = 64;

    struct SlotClass {
        int64_t frameIndex = -1;
        int8_t rank = -1;
    };

    double currentRatio() const;
    // Reader steps of one read, in order.
    void watchArrivals();
    void forgetReaderState();
    bool startWhenFilled();
    // The concealment tail while not playing; a tail that has died away is
    // silence, left unwritten.
    Block decayingTail(std::span<float> out);
    int readSplicedBlock(std::span<float> out, const DebtSplicer::Plan& plan, bool loud);
    double depthErrorBlocks(int64_t fill, bool loud);
    void trimPlaybackRate(double errorBlocks);
    // One output sample from the ring (with fade-in) or concealment; returns
    // whether it was concealed.
    bool produceSample(float& out);
    // Copies the samples from output index `from` on that are read whole and
    // neither spliced nor concealed, up to `end`, with fade-in and peak;
    // returns how many, 0 when sample `from` needs the per-sample step.
    int copyUnsplicedRun(std::span<float> out, int from, int end, float threshold, float& blockPeak);
    int readContinuous(std::span<float> out);
    void publishLoop();

    // Shared configuration.
    int targetDepthFrames_;
    ContinuousPlayoutBuffer buffer_;
    ClockRecovery clockRecovery_;

    // Shared atomics.
    std::atomic<int64_t> publishedEpochOffset_{0};
    std::atomic<int64_t> arrivals_{0};
    std::atomic<int> deadlinePressure_{0};
    std::atomic<int> pendingWriterReset_{0};
    // Writer counters, read by diagnostics on the reader's thread.
    std::atomic<int64_t> blockedWriteCount_{0};
    std::atomic<int64_t> mergedUpgradeCount_{0};
    // The loop's estimate as the reader sees it: the filtered period and the
    // number of updates, published by the writer after every update.
    std::atomic<double> publishedDllPeriod_;
    std::atomic<int64_t> publishedDllSamples_{0};

    // Reader only.
    TargetDepthPolicy depth_;
    DebtSplicer splicer_;
    double ratioTrim_ = 1.0;
    double integralPpm_ = 0;
    double depthEMA_ = 0;
    bool primed_ = false;
    int64_t concealed_ = 0;
    double continuousRate_ = 1.0;
    int64_t lastSeenArrivals_ = 0;
    int readsSinceArrival_ = 0;
    float previousFramePeak_ = 0;
    int fadeInRemaining_ = 0;
    float lastOutputSample_ = 0;
    ReadPath readPath_ = ReadPath::wholeRuns;

    // Writer only, last and on lines of its own (9 KB). All that a read
    // touches (the buffer's positions, the shared atomics, the reader's
    // state) then lies in the object's first five cache lines, where a
    // reader of many playouts can hint it ahead of each read, rather than at
    // both ends of the object; and the writer's stores here never take a
    // line the reader holds.
    alignas(cacheLineBytes) ClockDLL dll_;
    int64_t dllSamples_ = 0;
    std::optional<int64_t> epochOffset_;
    std::vector<SlotClass> slotClasses_;
    std::array<float, frameSamples> mergeExisting_{};
    std::array<float, frameSamples> mergeScratch_{};
    int64_t lastMergeIndex_ = -2;
    std::array<float, 144> lastMergeRawTail_{};
    std::array<float, 144> lastMergeRawTailProbe_{};
};

}  // namespace rudodivo
