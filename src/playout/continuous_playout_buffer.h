#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "playout/zeroed_sample_pages.h"

namespace rudodivo {

// Sample ring on one continuous, ever-growing frame timeline. One writer puts
// blocks at absolute positions (gaps become silence, late data is refused or
// cut), one reader walks the timeline at a fractional position. The two share
// the ring without a lock: the write frontier, the whole read position and a
// reset generation are atomics.
static_assert(std::atomic_ref<float>::is_always_lock_free);
static_assert(std::atomic_ref<float>::required_alignment == alignof(float));

// Floor of a timeline position as a whole frame, without a libm call.
inline int64_t wholeFrameOf(double position)
{
    const auto truncated = static_cast<int64_t>(position);
    return static_cast<double>(truncated) > position ? truncated - 1 : truncated;
}

class ContinuousPlayoutBuffer {
public:
    struct WriteResult {
        int real = 0;
        int silence = 0;
        int dropped = 0;
        bool operator==(const WriteResult&) const = default;
    };

    // Frames the reader needs beyond its whole frame for interpolation.
    static constexpr int catmullLookahead = 2;
    // Late data is never written closer than this to the reader.
    static constexpr int64_t lateWriteGuardFrames = 8;

    // A ring's samples, taken from a buffer no side uses any more, for a new
    // buffer of the same size (see PlayoutStreamPool): made anew, a ring is
    // about 200 kB of zeroed memory and its page faults.
    struct Samples {
        ZeroedSamplePages::Pointer data;
        size_t count = 0;
        // Each channel's samples from its start that were ever written (the
        // rest are still zero, most often never touched).
        size_t writtenPerChannel = 0;
    };

    ContinuousPlayoutBuffer(int channelCount, int capacityFrames);
    // The same on `recycled`, its written samples zeroed here, when it holds
    // as many samples as the ring needs; else on new samples.
    ContinuousPlayoutBuffer(int channelCount, int capacityFrames, Samples recycled);
    ContinuousPlayoutBuffer(const ContinuousPlayoutBuffer&) = delete;
    ContinuousPlayoutBuffer& operator=(const ContinuousPlayoutBuffer&) = delete;

    int channelCount() const { return channelCount_; }
    // Takes the ring's samples away; only once neither side uses the buffer
    // again, just before it is destroyed.
    Samples takeSamples();
    int capacityFrames() const { return capacityFrames_; }

    // ---- writer side ----
    // channelData(c) gives frameCount samples for channel c, or nullptr for zeros.
    template <class ChannelData>
    WriteResult writeAtPosition(int64_t position, ChannelData&& channelData, int frameCount, int reclaimQuantum);
    bool readBack(int64_t position, int channel, int count, float* into) const;
    void reset();
    int64_t writeFrontier() const { return writeFrame_.load(std::memory_order_acquire); }
    // The reader's whole frame on the writer's current timeline: 0 from a
    // reset until the reader has adopted it (the reader restarts there,
    // whatever position it published before), readFrameWhole() after.
    int64_t adoptedReadFrameWhole() const;

    // ---- reader side ----
    void synchronizeReader();
    std::optional<float> interpolatedSample() const;
    void setReadPosition(int64_t frame);
    // Fractional position (continuous-rate reading); publishes its floor.
    void setFractionalReadPosition(double frame);
    int64_t readableAhead();
    int64_t rewindFrames(int64_t frames);
    double readPosition() const { return readFrame_; }
    // Channel-0 sample at a whole timeline frame (reader's view of the ring).
    float sampleAt(int64_t frame) const { return sample(slot(frame)).load(std::memory_order_relaxed); }
    // Channel-0 samples of count whole frames from frame on, which the caller
    // has checked lie between the read position and the write frontier.
    void copyFrames(int64_t frame, int count, float* into) const { copyOut(0, frame, count, into); }
    void requestDrop(int frames) { pendingDropFrames_.fetch_add(frames, std::memory_order_release); }

    // ---- either side ----
    int64_t fillFrames() const;
    int64_t readFrameWhole() const { return readFrameWhole_.load(std::memory_order_acquire); }
    int64_t diagSilenceFilledFrames() const { return diagSilenceFilledFrames_.load(std::memory_order_relaxed); }
    int64_t diagLateDroppedFrames() const { return diagLateDroppedFrames_.load(std::memory_order_relaxed); }
    int64_t diagRealWrittenFrames() const { return diagRealWrittenFrames_.load(std::memory_order_relaxed); }

private:
    size_t slot(int64_t frame) const
    {
        if (frame >= 0)
            return static_cast<size_t>(static_cast<uint64_t>(frame) % capacity_);
        int64_t m = frame % capacityFrames_;
        if (m < 0)
            m += capacityFrames_;
        return static_cast<size_t>(m);
    }
    std::atomic_ref<float> sample(size_t index) const { return std::atomic_ref<float>(samples_[index]); }
    void zeroFrames(int64_t from, int64_t to);
    void copyIn(int64_t at, const float* source, int count, int channel);
    void copyOut(int channel, int64_t frame, int count, float* into) const;

    int channelCount_;
    int capacityFrames_;
    uint64_t capacity_;
    // Samples are read and written as relaxed atomics (atomic_ref): the
    // positions above order all hand-over, and a late upgrade the writer
    // places while the reader is walking past it then gives the reader either
    // version of a sample, never undefined data. The ring comes zeroed on
    // pages mapped for it alone, never written before: a ring's pages are
    // touched only as the timeline reaches them, so a session that never
    // sends costs a page or two rather than the whole ring (about 200 kB,
    // which zeroing up front cost each sign-in its page faults).
    ZeroedSamplePages::Pointer samples_;
    std::atomic<int64_t> writeFrame_{0};
    // Writer only: the furthest frontier ever reached, resets included; the
    // ring's slots beyond it were never written.
    int64_t furthestFrontier_ = 0;
    double readFrame_ = 0;
    std::atomic<int64_t> readFrameWhole_{0};
    std::atomic<int> resetGeneration_{0};
    // Stored by the reader once it has moved to the start of a reset's
    // timeline; the writer compares it with resetGeneration_.
    std::atomic<int> readerSeenGeneration_{0};
    std::atomic<int> pendingDropFrames_{0};
    std::atomic<int64_t> diagSilenceFilledFrames_{0};
    std::atomic<int64_t> diagLateDroppedFrames_{0};
    std::atomic<int64_t> diagRealWrittenFrames_{0};
};

template <class ChannelData>
ContinuousPlayoutBuffer::WriteResult ContinuousPlayoutBuffer::writeAtPosition(int64_t position,
                                                                              ChannelData&& channelData, int frameCount,
                                                                              int reclaimQuantum)
{
    const int64_t n = frameCount;
    if (n < 1 || position < 0) {
        const int dropped = frameCount > 0 ? frameCount : 0;
        diagLateDroppedFrames_.fetch_add(dropped, std::memory_order_relaxed);
        return {0, 0, dropped};
    }
    const int64_t w = writeFrame_.load(std::memory_order_relaxed);
    const int64_t rw = adoptedReadFrameWhole();
    const int64_t end = position + n;
    WriteResult result;
    int64_t start = position;
    int64_t newFrontier;
    if (position >= w) {
        if (end - rw > capacityFrames_ - 1)
            return {0, 0, frameCount};
        const int64_t gap = position - w;
        if (gap >= 1) {
            zeroFrames(std::max(position - capacityFrames_, w), position);
            diagSilenceFilledFrames_.fetch_add(gap, std::memory_order_relaxed);
            result.silence = static_cast<int>(gap);
        }
        newFrontier = end;
    } else {
        const int64_t floor = rw + lateWriteGuardFrames;
        start = std::max(floor, position);
        if (reclaimQuantum >= 2 && floor > position) {
            const int64_t q = reclaimQuantum;
            start = position + (floor - position + q - 1) / q * q;
        }
        if (start >= end) {
            diagLateDroppedFrames_.fetch_add(n, std::memory_order_relaxed);
            return {0, 0, frameCount};
        }
        result.dropped = static_cast<int>(start - position);
        diagLateDroppedFrames_.fetch_add(start - position, std::memory_order_relaxed);
        newFrontier = std::max(w, end);
    }
    const int offset = static_cast<int>(start - position);
    const int count = static_cast<int>(end - start);
    for (int c = 0; c < channelCount_; ++c) {
        const float* source = channelData(c);
        copyIn(start, source ? source + offset : nullptr, count, c);
    }
    result.real = count;
    diagRealWrittenFrames_.fetch_add(count, std::memory_order_relaxed);
    writeFrame_.store(newFrontier, std::memory_order_release);
    furthestFrontier_ = std::max(furthestFrontier_, newFrontier);
    return result;
}

}  // namespace rudodivo
