#pragma once

// Keeps every listener on the output of one Opus encoder from tick to tick,
// however the grouping of listeners by identical mix changes. Each tick the
// encode thread asks resolve() for the branches to encode (one encode per
// branch), encodes them, and reports each branch that produced a packet with
// encoded(). A listener resumes its stream after up to encoderResumeGapTicks
// ticks without a packet. A listener without a stream to resume (new, or
// back after a longer gap) joins a stream that its mix's other listeners
// continue, so that listeners signing in one by one do not each cost an
// encode per tick for as long as they listen; only a mix that nobody
// continues starts a fresh encoder. Either way the listener's first packet
// carries the stream-start flag: its decoder starts anew.
//
// Thread: the encode thread only (resolve, encoded, forget). A stream's
// encoder is used by exactly one branch per tick, so lanes may encode
// branches in parallel. Streams are shared between the continuity table and
// the branches of the current tick.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/flat_session_table.h"
#include "codec/opus_encoder.h"

namespace rudodivo {

struct DownlinkEncoderStream {
    explicit DownlinkEncoderStream(OpusEncoder encoder, bool startsStream)
        : encoder(std::move(encoder)), startsStream(startsStream)
    {
    }
    OpusEncoder encoder;
    // True while the next packet from this encoder must carry the
    // stream-start flag.
    bool startsStream;

    // Bookkeeping of DownlinkEncoderContinuity::resolve, stamped with the
    // tick it belongs to so nothing has to be cleared between ticks.
    uint64_t heldElsewhereTick = UINT64_MAX;
    uint64_t useCountTick = UINT64_MAX;
    int useCount = 0;
};

// The downlink's own encoder: 48 kHz mono, low delay, 48 kbit/s voice with
// in-band FEC tuned for 25 % loss, complexity 7 and 500 ms of deep
// redundancy. Failing setters are ignored; none when libopus refuses the
// encoder itself.
std::optional<OpusEncoder> makeDownlinkEncoder();

class DownlinkEncoderContinuity final {
public:
    using StreamRef = std::shared_ptr<DownlinkEncoderStream>;
    // A fresh encoder, or none when it cannot be made.
    using MakeEncoder = std::function<std::optional<OpusEncoder>()>;
    // An independent copy of an encoder's state, or none.
    using ForkEncoder = std::function<std::optional<OpusEncoder>(const OpusEncoder&)>;

    // Up to this many ticks without a packet resume the listener's stream.
    static constexpr uint64_t encoderResumeGapTicks = 10;
    // Receipts older than this are dropped: 5 s of 20 ms ticks.
    static constexpr uint64_t receiptLifetimeTicks = 250;

    struct Receipt {
        StreamRef stream;
        uint64_t tick = 0;
        // The last tick whose groups named the session.
        uint64_t presentTick = UINT64_MAX;
    };
    // One encode: the job index, the sessions served and their stream.
    // sessions[firstJoiner...] had no stream to resume and join this one on
    // this tick: their packet carries the stream-start flag whatever the
    // stream's own startsStream says.
    struct Branch {
        int group = 0;
        std::vector<uint64_t> sessions;
        size_t firstJoiner = 0;
        StreamRef stream;
    };

    // `groups` holds, per encode job in job order, its sessions. The returned
    // branches stay valid until the next resolve().
    std::span<const Branch> resolve(std::span<const std::span<const uint64_t>> groups, uint64_t tick,
                                    const MakeEncoder& makeEncoder, const ForkEncoder& fork);
    // The branch produced a packet on `tick`: its sessions' receipts follow it.
    void encoded(const Branch& branch, uint64_t tick);
    // The session's next packet comes from a fresh encoder.
    void forget(uint64_t sessionID) { sessions_.erase(sessionID); }

    const Receipt* receipt(uint64_t sessionID) const;
    size_t receiptCount() const { return sessions_.size(); }

private:
    struct Candidate {
        int group = 0;
        DownlinkEncoderStream* previous = nullptr;
        std::vector<uint64_t> sessions;
        // Sessions without a stream that join `previous` (after `sessions`).
        std::vector<uint64_t> joiners;
    };

    static bool isFresh(uint64_t receiptTick, uint64_t tick, uint64_t gap)
    {
        return receiptTick >= tick || tick - receiptTick <= gap;
    }
    void dropExpired(uint64_t tick);
    void markPresence(std::span<const std::span<const uint64_t>> groups, uint64_t tick);
    void collectCandidates(std::span<const std::span<const uint64_t>> groups, uint64_t tick);
    Candidate& candidateFor(int group, DownlinkEncoderStream* previous, size_t groupStart);
    void placeNewcomers(int group, size_t groupStart);
    StreamRef streamFor(const Candidate& candidate, uint64_t tick, const MakeEncoder& makeEncoder,
                        const ForkEncoder& fork);

    FlatSessionTable<Receipt> sessions_;
    // No receipt is older than this tick: until it expires, nothing can,
    // and dropExpired() need not look at every receipt each tick.
    uint64_t oldestReceiptTick_ = UINT64_MAX;
    // Scratch kept from tick to tick so the steady path reuses its storage.
    std::vector<Candidate> candidates_;
    size_t candidateCount_ = 0;
    std::vector<uint64_t> newcomers_;  // of the group being collected
    std::vector<Branch> branches_;
    size_t branchCount_ = 0;
};

}  // namespace rudodivo
