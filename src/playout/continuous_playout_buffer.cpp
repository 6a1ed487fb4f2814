/*
 * Builds and recycles the ring's storage, copies samples in and out of it, and moves and
 * interpolates at the reader's position. Samples lie channel after channel, each channel holding
 * one full ring of frames, and slot() maps a timeline frame to its place there. The writer stores
 * samples before it releases the write frontier, and the reader acquires the frontier before it
 * relies on a frame. A reset or a requested drop reaches the reader's position only through
 * synchronizeReader.
 */
#include "playout/continuous_playout_buffer.h"

#include <algorithm>
#include <cmath>

namespace rudodivo {

namespace {
constexpr int minCapacityFrames = 64;
// Frames that must stay readable after a drop: the read frame plus the
// interpolation lookahead.
constexpr int64_t dropKeepFrames = 1 + ContinuousPlayoutBuffer::catmullLookahead;

}  // namespace

ContinuousPlayoutBuffer::ContinuousPlayoutBuffer(int channelCount, int capacityFrames)
    : ContinuousPlayoutBuffer(channelCount, capacityFrames, Samples{})
{
}

// Both sizes are raised to their minimum before anything is derived from them: asking for 10
// frames gives a ring of 64. capacity_ copies the raised capacityFrames_, so it has to stay
// declared after it.
ContinuousPlayoutBuffer::ContinuousPlayoutBuffer(int channelCount, int capacityFrames, Samples recycled)
    : channelCount_(std::max(channelCount, 1)),
      capacityFrames_(std::max(capacityFrames, minCapacityFrames)),
      capacity_(static_cast<uint64_t>(capacityFrames_))
{
    const size_t count = static_cast<size_t>(channelCount_) * static_cast<size_t>(capacityFrames_);
    if (recycled.data && recycled.count == count) {
        // Only what was written: a ring's untouched pages stay unmapped.
        const size_t written = std::min(recycled.writtenPerChannel, static_cast<size_t>(capacityFrames_));
        for (int c = 0; c < channelCount_; ++c)
            std::fill_n(recycled.data.get() + static_cast<size_t>(c) * static_cast<size_t>(capacityFrames_), written,
                        0.0f);
        samples_ = std::move(recycled.data);
    } else {
        samples_ = ZeroedSamplePages::map(count);
    }
}

ContinuousPlayoutBuffer::Samples ContinuousPlayoutBuffer::takeSamples()
{
    // The frontier grows without end while the slots wrap, so the count is capped at the ring.
    // With 19200 frames of capacity, a furthest frontier of 5000 means 5000 written samples per
    // channel, and one of 30000 means all 19200.
    const auto written = static_cast<size_t>(std::min(furthestFrontier_, static_cast<int64_t>(capacityFrames_)));
    return Samples{std::move(samples_), static_cast<size_t>(channelCount_) * static_cast<size_t>(capacityFrames_),
                   written};
}

// Looks up the slot for each frame because the range may cross the ring's end. writeAtPosition
// limits the range to one ring length, so a long gap doesn't clear the same slots repeatedly.
void ContinuousPlayoutBuffer::zeroFrames(int64_t from, int64_t to)
{
    for (int c = 0; c < channelCount_; ++c) {
        const size_t channel = static_cast<size_t>(c) * static_cast<size_t>(capacityFrames_);
        for (int64_t f = from; f < to; ++f)
            sample(channel + slot(f)).store(0.0f, std::memory_order_relaxed);
    }
}

// Straight runs up to the ring's end and on from its start, and the silence
// case apart: no wrap or source test per sample.
void ContinuousPlayoutBuffer::copyIn(int64_t at, const float* source, int count, int channel)
{
    const size_t base = static_cast<size_t>(channel) * static_cast<size_t>(capacityFrames_);
    const auto ring = static_cast<size_t>(capacityFrames_);
    const size_t total = static_cast<size_t>(std::max(count, 0));
    size_t s = slot(at);
    for (size_t done = 0; done < total; s = 0) {
        // In a ring of 1000 frames, 100 frames at slot 960 go in as 40 samples up to the end; s
        // then becomes 0 and the other 60 go to the start.
        const size_t run = std::min(total - done, ring - s);
        const size_t into = base + s;
        if (source == nullptr) {
            for (size_t i = 0; i < run; ++i)
                sample(into + i).store(0.0f, std::memory_order_relaxed);
        } else {
            const float* from = source + done;
            for (size_t i = 0; i < run; ++i)
                sample(into + i).store(from[i], std::memory_order_relaxed);
        }
        done += run;
    }
}

// Gives the writer back frames it has placed, provided the whole range lies between the reader and
// the frontier. The frontier load is relaxed because the writer itself stores it. An empty range
// within those bounds succeeds before the channel is looked at.
bool ContinuousPlayoutBuffer::readBack(int64_t position, int channel, int count, float* into) const
{
    if (position < adoptedReadFrameWhole() || position + count > writeFrame_.load(std::memory_order_relaxed)) {
        return false;
    }
    if (count == 0)
        return true;
    if (channel < 0 || channel >= channelCount_)
        return false;
    copyOut(channel, position, count, into);
    return true;
}

// Two straight runs (up to the ring's end, then from its start) rather than
// a wrap test per sample.
void ContinuousPlayoutBuffer::copyOut(int channel, int64_t frame, int count, float* into) const
{
    const size_t base = static_cast<size_t>(channel) * static_cast<size_t>(capacityFrames_);
    const size_t first = slot(frame);
    const size_t total = static_cast<size_t>(std::max(count, 0));
    // The second run starts at slot 0 and isn't split again, so count must not exceed the ring's
    // length, or it would read past this channel's samples.
    const size_t tail = std::min(total, static_cast<size_t>(capacityFrames_) - first);
    for (size_t i = 0; i < tail; ++i)
        into[i] = sample(base + first + i).load(std::memory_order_relaxed);
    for (size_t i = tail; i < total; ++i)
        into[i] = sample(base + i - tail).load(std::memory_order_relaxed);
}

void ContinuousPlayoutBuffer::reset()
{
    // The frontier goes back before the generation rises, so a reader that acquires the new
    // generation can't still see the old timeline's frontier. furthestFrontier_ is left alone: the
    // old samples are still in the ring, and takeSamples has to report them for zeroing.
    writeFrame_.store(0, std::memory_order_release);
    resetGeneration_.fetch_add(1, std::memory_order_release);
    diagSilenceFilledFrames_.store(0, std::memory_order_relaxed);
    diagLateDroppedFrames_.store(0, std::memory_order_relaxed);
    diagRealWrittenFrames_.store(0, std::memory_order_relaxed);
}

int64_t ContinuousPlayoutBuffer::adoptedReadFrameWhole() const
{
    // The writer alone raises the generation, so its own load is relaxed; the
    // acquire on the reader's adoption orders the reader's later positions.
    if (readerSeenGeneration_.load(std::memory_order_acquire) != resetGeneration_.load(std::memory_order_relaxed))
        return 0;
    return readFrameWhole_.load(std::memory_order_acquire);
}

// Brings the reader onto the writer's current timeline, then applies outstanding drops. The
// methods that compare the reader with the frontier after a possible reset call this first.
void ContinuousPlayoutBuffer::synchronizeReader()
{
    const int generation = resetGeneration_.load(std::memory_order_acquire);
    if (generation != readerSeenGeneration_.load(std::memory_order_relaxed)) {
        readFrame_ = 0;
        // The new position is published before the generation is acknowledged. In the reverse
        // order the writer could see a matching generation and still take a position from the old
        // timeline.
        readFrameWhole_.store(0, std::memory_order_release);
        readerSeenGeneration_.store(generation, std::memory_order_release);
    }
    // The plain load spares the usual call, with no drop waiting, an atomic exchange. The exchange
    // takes all requests added up so far.
    if (pendingDropFrames_.load(std::memory_order_relaxed) != 0) {
        const int drop = pendingDropFrames_.exchange(0, std::memory_order_acquire);
        if (drop >= 1) {
            const int64_t r = wholeFrameOf(readFrame_);
            // With the reader at 100 and the frontier at 150, at most 47 frames can go, leaving
            // 147, 148 and 149 readable. Whatever part of the request doesn't fit is forgotten,
            // not kept for later.
            const int64_t ahead = writeFrame_.load(std::memory_order_acquire) - r - dropKeepFrames;
            if (ahead >= 1)
                setReadPosition(r + std::min<int64_t>(ahead, drop));
        }
    }
}

std::optional<float> ContinuousPlayoutBuffer::interpolatedSample() const
{
    const int64_t r = wholeFrameOf(readFrame_);
    const float t = static_cast<float>(readFrame_ - static_cast<double>(r));
    const int64_t w = writeFrame_.load(std::memory_order_acquire);
    if (channelCount_ < 1 || r < 0)
        return std::nullopt;
    // A whole position needs only its own frame, so the last frame before the frontier can still
    // be played; a fractional one also needs the two frames after it.
    if (t == 0.0f) {
        if (w < r + 1)
            return std::nullopt;
        return sampleAt(r);
    }
    if (w < r + 1 + catmullLookahead)
        return std::nullopt;
    const float p0 = sampleAt(r - 1);
    const float p1 = sampleAt(r);
    const float p2 = sampleAt(r + 1);
    const float p3 = sampleAt(r + 2);
    // Catmull-Rom cubic through p1 and p2, with p0 and p3 shaping the slopes. It gives p1 at t = 0
    // and p2 at t = 1, so the curve is continuous from one frame to the next.
    return p1 + t * (0.5f * (p2 - p0) +
                     t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

void ContinuousPlayoutBuffer::setReadPosition(int64_t frame)
{
    readFrame_ = static_cast<double>(frame);
    readFrameWhole_.store(frame, std::memory_order_release);
}

void ContinuousPlayoutBuffer::setFractionalReadPosition(double frame)
{
    readFrame_ = frame;
    readFrameWhole_.store(wholeFrameOf(frame), std::memory_order_release);
}

int64_t ContinuousPlayoutBuffer::readableAhead()
{
    synchronizeReader();
    return std::max<int64_t>(writeFrame_.load(std::memory_order_acquire) - wholeFrameOf(readFrame_), 0);
}

int64_t ContinuousPlayoutBuffer::rewindFrames(int64_t frames)
{
    synchronizeReader();
    if (frames < 0)
        return 0;
    const int64_t r = wholeFrameOf(readFrame_);
    // Never goes back past frame 0, so fewer frames than asked may be rewound. Callers should
    // account for the returned count, as DebtSplicer does with its debt.
    const int64_t k = std::min(frames, r);
    if (k < 1)
        return 0;
    setReadPosition(r - k);
    return k;
}

int64_t ContinuousPlayoutBuffer::fillFrames() const
{
    const int64_t w = writeFrame_.load(std::memory_order_acquire);
    const int64_t r = readFrameWhole_.load(std::memory_order_acquire);
    // The two loads aren't one snapshot. After a reset the frontier may be 0 while the reader
    // still publishes 5000, which has to count as empty rather than as a negative fill.
    return std::max<int64_t>(w - r, 0);
}

}  // namespace rudodivo
