#pragma once

// One logged-in operator's uplink: the FEC receive window of its audio
// frames, the decoder that drains the window in order, and the playout
// stream the decoded frames go into (the same stream the mix reads).
//
// Threads: accept, acceptParity and flushExpired run only on the session's
// inbound lane (through InboundMediaWork), one at a time, so the window and
// the decoder need no lock. The counters are atomics that any thread may
// read (the tick's diagnostics). `active` is cleared once, with release, by
// whoever detaches the session; lane work checks it with acquire first and
// does nothing for a detached session.
//
// Ownership: shared by the engine's session registry and every queued work
// item; freed when the last of them lets go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fec/fec_group_assembler.h"
#include "fec/fec_parity_payload.h"
#include "fec/stream_drain_decoder.h"
#include "inbound/engine_playout_stream.h"
#include "inbound/flush_wait_flag.h"

namespace rudodivo {

class InboundMediaSession {
public:
    static constexpr int frameSamples = EnginePlayoutStream::frameSamples;

    // The counters as the tick reads them.
    struct Snapshot {
        std::int64_t arrivedFrames = 0;
        std::int64_t duplicateFrames = 0;
        std::int64_t decodeFailFrames = 0;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    // How the frames of the uplink were produced, for diagnostics and tests.
    struct Repairs {
        std::int64_t parityRecovered = 0;      // packets rebuilt from group parity
        std::int64_t inbandRebuilt = 0;        // frames rebuilt from the next packet's in-band copy
        std::int64_t concealed = 0;            // frames the decoder concealed at their deadline
        std::int64_t skipped = 0;              // frames of gaps too long to conceal
        std::int64_t longestConcealedRun = 0;  // most concealed frames in a row
        friend bool operator==(const Repairs&, const Repairs&) = default;
    };

    // A new active session playing into `stream` (a new one, see
    // PlayoutStreamPool), with an Opus decoder (48 kHz, mono) and a window
    // protecting audio frames. When the decoder cannot be made the session
    // has no drain: its frames are counted and kept, but nothing is decoded.
    static std::shared_ptr<InboundMediaSession> start(std::string user, std::uint64_t sessionID,
                                                      std::shared_ptr<EnginePlayoutStream> stream);
    // The same with a stream made here.
    static std::shared_ptr<InboundMediaSession> start(std::string user, std::uint64_t sessionID);
    // The same with a given stream and, optionally, no decoder (tests).
    InboundMediaSession(std::string user, std::uint64_t sessionID, std::shared_ptr<EnginePlayoutStream> stream,
                        std::optional<OpusDecoder> decoder);
    InboundMediaSession(const InboundMediaSession&) = delete;
    InboundMediaSession& operator=(const InboundMediaSession&) = delete;

    const std::string& user() const { return user_; }
    std::uint64_t sessionID() const { return sessionID_; }
    EnginePlayoutStream& stream() { return *stream_; }
    const std::shared_ptr<EnginePlayoutStream>& sharedStream() const { return stream_; }
    bool hasDecoder() const { return drain_ != nullptr; }

    bool isActive() const { return active_.load(std::memory_order_acquire); }
    // Whether a missing frame waits for its deadline, as the lane last left
    // the session: only then has flushExpired anything to do. Any thread; a
    // gap opened after the read is seen by the next maintenance pass.
    bool awaitsFlush() const { return awaitsFlush_.isSet(); }
    // The byte awaitsFlush() reads, packed with the other sessions' (for a
    // walk over many sessions); valid as long as the session.
    const std::atomic<std::uint8_t>* awaitsFlushCell() const { return awaitsFlush_.cell(); }
    // Once the session is out of every registry; queued work then does nothing.
    void deactivate() { active_.store(false, std::memory_order_release); }

    // Any thread.
    Snapshot snapshot() const;
    Repairs repairs() const;

    // --- lane only ---------------------------------------------------------
    // One received audio frame at `position` (frame number x 960).
    void accept(std::span<const std::uint8_t> opus, std::int64_t position, double arrivalSeconds, bool keyed);
    // One received FEC parity payload; a payload that does not parse is dropped.
    void acceptParity(std::span<const std::uint8_t> payload, double arrivalSeconds);
    // Settles missing frames whose play-out deadline has come.
    void flushExpired(double arrivalSeconds);

private:
    void drainWindow(double arrivalSeconds);
    // Hands one decoded frame to the playout and counts how it was made.
    void play(std::span<const float> frame, std::uint64_t sequence, bool keyed, FrameQuality quality,
              double arrivalSeconds);
    // Copies the decoder's running counts and whether it waits on a gap
    // into the atomics.
    void publishDecoderCounts();

    const std::string user_;
    const std::uint64_t sessionID_;
    const std::shared_ptr<EnginePlayoutStream> stream_;
    FECGroupAssembler assembler_;
    FECParityPayload parityScratch_;             // lane only: each parity payload is decoded into its storage
    std::unique_ptr<StreamDrainDecoder> drain_;  // after the assembler it reads
    std::atomic<bool> active_{true};
    FlushWaitFlag awaitsFlush_;
    std::atomic<std::int64_t> arrivedFrames_{0};
    std::atomic<std::int64_t> duplicateFrames_{0};
    std::atomic<std::int64_t> decodeFailFrames_{0};
    std::atomic<std::int64_t> parityRecovered_{0};
    std::atomic<std::int64_t> inbandRebuilt_{0};
    std::atomic<std::int64_t> concealed_{0};
    std::atomic<std::int64_t> skipped_{0};
    std::atomic<std::int64_t> longestConcealedRun_{0};
    std::int64_t concealedRun_ = 0;                    // lane only
    std::optional<std::int64_t> lastArrivedPosition_;  // lane only
};

}  // namespace rudodivo
