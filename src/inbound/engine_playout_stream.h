#pragma once

// One logged-in sender's playout as the mix reads it: the sender's adaptive
// SenderPlayout, and beside it the talk-key flag of every enqueued frame, so
// the mix knows whether the audio it has drained was sent with the key down.
//
// Threads: one writer (the session's inbound lane: enqueue) and one reader
// (the tick thread: read, drainedKeyed, diagnostics). Neither ever waits for
// the other: the playout is a single-writer, single-reader buffer, and the
// flags sit in a table of atomics indexed by frame number, holding the
// newest 128 flags. Owned jointly (shared_ptr) by the session, its queued
// work and the mix loop.
//
// Positions are sender positions in 48 kHz samples, a multiple of 960 for
// each frame (frame number x 960).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "mix/sender_stream.h"
#include "playout/sender_playout.h"

namespace rudodivo {

class EnginePlayoutStream final : public SenderStream {
public:
    static constexpr int frameSamples = SenderPlayout::frameSamples;
    // The engine's playout target: 1920 samples, two frames (40 ms).
    static constexpr int defaultTargetDepthFrames = 1920;
    // Ceiling of the adaptive target: 28800 samples, 0.6 s.
    static constexpr int depthCapSamples = 28800;
    // Keyed flags kept for frames the reader has not passed yet: 128 frames
    // (2.56 s) is far beyond any playout depth the cap allows.
    static constexpr std::size_t maxPendingFlags = 128;

    explicit EnginePlayoutStream(int targetDepthFrames = defaultTargetDepthFrames);
    // The same on the ring samples of a stream no thread uses any more
    // (takeRingSamples), zeroed: everything else is made anew.
    EnginePlayoutStream(int targetDepthFrames, ContinuousPlayoutBuffer::Samples recycledRing);
    // Takes the ring's samples away; only once neither the writer nor the
    // reader uses the stream again, just before it is destroyed.
    ContinuousPlayoutBuffer::Samples takeRingSamples() { return playout_.takeRingSamples(); }

    // Writer: one decoded frame (960 samples) at its sender position.
    void enqueue(std::span<const float> frame, std::int64_t senderFramePosition, double arrivalSeconds, bool keyed,
                 SenderPlayout::FrameQuality quality);

    // Reader: the next playout frame; returns the samples concealed.
    int read(std::span<float> into) override;
    Frame readOrFlagSilence(std::span<float> into) override;
    // Reader: whether the newest frame the playout has passed was keyed;
    // stays true until a newer unkeyed frame has been passed.
    bool drainedKeyed() const override;
    // Reader: parks only after a silent, unkeyed read when every write
    // begun so far had ended before the key was asked for (drainedKeyed,
    // which the mix asks before each read), so that the key and the read
    // saw all of them (see SenderStream).
    bool park(std::atomic<std::uint8_t>& wake) override;
    void countSkippedReads(std::int64_t reads) override;
    void unpark() override;

    SenderPlayout::Diagnostics diagnostics() const { return playout_.diagnostics(); }
    std::int64_t drainedSenderPosition() const { return playout_.drainedSenderPosition(); }
    void noteDeadlinePressure() { playout_.noteDeadlinePressure(); }
    // Reader: flags of frames the reader has not passed yet (at most 128).
    std::size_t pendingFlagCount() const;

private:
    // One flag: (frame number + 1) << 1 | keyed; 0 is an empty entry.
    static std::uint64_t packed(std::int64_t frame, bool keyed);
    bool lookUpDrainedKey() const;

    // First, beside the object's type: all the mix reads of an idle sender's
    // key lies in the one cache line.
    std::atomic<std::int64_t> newestFlaggedFrame_{-1};  // writer stores, reader loads
    // Reader only: the newest flag the reader has passed.
    mutable std::int64_t drainedFrame_ = -1;
    mutable bool drainedKeyed_ = false;
    // Parking: the writer counts the writes it begins and ends, and ends
    // each by raising the parked reader's wake flag, if any. The reader
    // parks only when no write has begun beyond those that had ended
    // before its last key and read, which therefore saw all they wrote; a
    // write that begins later finds the flag (the count's increment and the
    // flag's store and loads are all sequentially consistent: of a write's
    // begun count and a park's flag, the later one sees the earlier).
    std::atomic<std::uint64_t> writesBegun_{0};
    std::atomic<std::uint64_t> writesEnded_{0};
    std::atomic<std::atomic<std::uint8_t>*> wake_{nullptr};
    mutable std::uint64_t writesEndedBeforeKey_ = 0;  // reader only
    SenderPlayout playout_;
    std::array<std::atomic<std::uint64_t>, maxPendingFlags> flags_{};
};

}  // namespace rudodivo
