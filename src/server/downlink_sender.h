#pragma once

// Encodes, seals and sends one tick's downlink: one Opus encode per encoder
// branch (one per distinct mix unless continuity splits it), spread over the
// encode lanes; each member gets its own audio sequence and FEC parity and a
// datagram sealed with its own session keys; all datagrams of the tick go to
// the wire in one batch, the parity datagrams first. Listeners of one
// branch whose FEC groups run in step share one parity computation
// (SharedParityGroups); their parity datagrams are what their own encoders
// would give.
//
// Thread: encodeSealAndSend() runs on the encode thread only. The per-member
// bookkeeping (sequences, addresses, keys, FEC parity) runs with the network
// lock held, because the network queue changes the same state; routes are
// resolved, and the parity and audio datagrams sealed, after it is
// released, on shares of the keys (each session's sealer with a cipher
// context of its own, which no other thread uses, kept by session in a
// SessionSealerTable) and copies of the addresses. Shares of sessions gone
// or rekeyed are freed after the seals, outside the network lock.
// counters() may be read from any thread; takeLongestNetWaitNanos() by one
// reader at a time.
//
// Allocation: the sender keeps its pending seals, parity scratch and
// datagrams from tick to tick, and with each session's sealer its address
// and the wire's route to it, so that the wire looks no peer up per datagram
// while the members stay (however they regroup); a wire that leaves the
// batch's datagrams in place (sendBatch copies them out), or hands back sent
// ones in their place (the socket wire's sendReturning, through
// MediaWireBatch), lets a steady tick allocate nothing. A wire that only
// takes them costs one allocation per datagram.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/session_crypto.h"
#include "crypto/session_sealer.h"
#include "fec/fec_group_encoder.h"
#include "net/media_wire.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/window_maximum.h"
#include "server/bench_telemetry.h"
#include "server/downlink_encoder_continuity.h"
#include "server/downlink_sessions.h"
#include "server/encode_job.h"
#include "server/opus_encode_batch.h"
#include "server/outbound_datagram_pool.h"
#include "server/session_sealer_table.h"
#include "server/shared_parity_groups.h"

namespace rudodivo {

// The wire's one batch send per tick, on the encode thread. The wire may
// move the datagrams out of `batch`; what it leaves there is reused.
// Routes as MediaWire hands them out (none by default).
class DownlinkBatchWire {
public:
    virtual ~DownlinkBatchWire() = default;
    virtual void sendBatch(std::vector<OutboundDatagram>& batch) = 0;
    virtual PeerRoute route(const std::string& address)
    {
        (void)address;
        return {};
    }
    virtual uint64_t routeGeneration() { return 0; }
};

// A MediaWire as the downlink's batch wire: the wire takes the datagrams
// and leaves sent ones of earlier batches in their place, for reuse.
// Thread-safe as the wire is (the encode and tick threads both send).
class MediaWireBatch final : public DownlinkBatchWire {
public:
    explicit MediaWireBatch(MediaWire& wire) : wire_(wire) {}
    void sendBatch(std::vector<OutboundDatagram>& batch) override { wire_.sendReturning(batch); }
    PeerRoute route(const std::string& address) override { return wire_.route(address); }
    uint64_t routeGeneration() override { return wire_.routeGeneration(); }

private:
    MediaWire& wire_;
};

struct DownlinkCounters {
    int64_t sent = 0;  // audio datagrams sealed
    int64_t lost = 0;  // audio datagrams not sent for want of address, keys or a seal
    uint64_t encodeMicros = 0;
    uint64_t sealMicros = 0;
    uint64_t sealMax = 0;
    uint64_t writeMicros = 0;
    uint64_t sendMicros = 0;
    uint64_t aeadMicros = 0;  // only with telemetry on
    uint64_t fecMicros = 0;   // only with telemetry on
};

class DownlinkSender final {
public:
    // All references must outlive the sender.
    DownlinkSender(DownlinkSessions& sessions, Lock& netLock, DownlinkBatchWire& wire, BenchTelemetry& telemetry,
                   const Clock& clock, int encodeWorkers,
                   DownlinkEncoderContinuity::MakeEncoder makeEncoder = &makeDownlinkEncoder);

    void encodeSealAndSend(std::span<const EncodeJob> jobs, uint64_t tick);

    DownlinkCounters counters() const;
    // The longest wait for the network lock before booking the members, in
    // nanoseconds, since the last call.
    uint64_t takeLongestNetWaitNanos() { return longestNetWait_.take(); }
    const DownlinkEncoderContinuity& continuity() const { return continuity_; }
    const SharedParityGroups& sharedParity() const { return sharedParity_; }
    // Sessions whose sealers are kept for the next tick.
    size_t heldSealers() const { return sealers_.size(); }

    // Audio sequence n carries the timestamp n × 20 ms in microseconds,
    // wrapping at 2^32.
    static uint32_t timestampMicros(uint64_t sequence);

    // How many members ahead the booking and sealing loops bring the next
    // members' scattered state (session state, keys, cipher contexts, FEC
    // records) toward the cache, so that their misses overlap. A member's
    // share of those loops is a few hundred nanoseconds, about one miss:
    // a few members ahead covers the memory's latency without evicting the
    // lines again before their use.
    static constexpr size_t defaultPrefetchAhead = 4;
    // For benchmarks and tuning: 0 gives no hints at all.
    void setPrefetchAhead(size_t members) { prefetchAhead_ = members; }

private:
    // A member's audio datagram to seal once the network lock is released.
    struct PendingSeal {
        // The session's sealer, address and route in sealers_ for this tick.
        SessionSealerTable::Entry sealer = SessionSealerTable::noEntry;
        uint64_t sessionID = 0;
        uint64_t sequence = 0;
        size_t payloadIndex = 0;
        bool streamStart = false;
    };
    // A member's place from tick to tick: where its session state, its
    // shared-parity record and its sealer were found.
    struct MemberPlace {
        DownlinkStateHint state;
        SharedParityGroups::FollowerHint follower;
        SessionSealerTable::Entry sealer = SessionSealerTable::noEntry;
    };
    // A member whose frame was taken this tick, for its parity: its
    // PendingSeal, its place and what takeFrame gave.
    struct BookedMember {
        size_t pending = 0;
        size_t place = 0;
        DownlinkMember taken;
    };
    // A parity datagram to seal once the network lock is released, with the
    // keys, address and route of its member's PendingSeal. Kept for the payload's
    // storage.
    struct PendingParity {
        size_t member = 0;
        uint64_t sequence = 0;
        Bytes payload;
    };

    void encodeBranches(std::span<const EncodeJob> jobs, uint64_t tick);
    void reserve(size_t members);
    // Takes the frames of the branch's members, then books their parity.
    void bookMembers(std::span<const uint8_t> payload, size_t branch, bool streamStart);
    // The parity of the branch's members booked this tick from `firstBooked` on.
    void bookBranchParity(size_t firstBooked, std::span<const uint8_t> payload, size_t branch);
    // The member's parity payloads for this frame, with their sequences:
    // computed once for the listeners of `stream` whose groups run in step
    // where `shareable`.
    void bookParity(size_t pendingIndex, SharedParityGroups::FollowerHint& follower, const DownlinkMember& member,
                    std::span<const uint8_t> payload, const DownlinkEncoderContinuity::StreamRef& stream,
                    bool shareable);
    // Hints for the member booked `prefetchAhead_` places after the one in
    // place `place` of this tick.
    void prefetchBooking(size_t place) const;
    // Hints for the seal `prefetchAhead_` after seal `i` of a loop over
    // `count`, where seal j uses pending_[pendingOf(j)]: its cipher context
    // and address.
    template <class PendingOf>
    void prefetchSealsAhead(size_t i, size_t count, PendingOf pendingOf) const;
    // Resolves the routes of this tick's members that the wire no longer
    // takes (new sessions, new addresses, or peers forgotten since).
    void refreshRoutes();
    void sealParity();
    void sealAudio();
    uint64_t now() const { return clock_.nowNanoseconds(); }

    DownlinkSessions& sessions_;
    Lock& netLock_;
    DownlinkBatchWire& wire_;
    BenchTelemetry& telemetry_;
    const Clock& clock_;
    DownlinkEncoderContinuity::MakeEncoder makeEncoder_;
    DownlinkEncoderContinuity::ForkEncoder forkEncoder_;
    DownlinkEncoderContinuity continuity_;
    OpusEncodeBatch encodeBatch_;

    // Per call, kept for their storage.
    std::vector<std::span<const uint64_t>> groups_;
    std::span<const DownlinkEncoderContinuity::Branch> branches_;
    int64_t sentTally_ = 0;
    int64_t lostTally_ = 0;
    uint64_t aeadMicros_ = 0;
    uint64_t fecNanos_ = 0;
    // Seals with each session's keys through a cipher context of its own
    // (no lock per seal), kept while the session is booked every tick with
    // the same keys, wherever its place: a steady or regrouped member set
    // costs no reference counting and no context set-up.
    SessionSealerTable sealers_;
    std::vector<PendingSeal> pending_;
    size_t pendingCount_ = 0;
    // One per member of the tick, in job order, kept from tick to tick.
    std::vector<MemberPlace> places_;
    size_t placeCount_ = 0;
    size_t tickMembers_ = 0;  // places_ this tick will use
    // This tick's members with frames, in booking order.
    std::vector<BookedMember> booked_;
    size_t bookedCount_ = 0;
    size_t prefetchAhead_ = defaultPrefetchAhead;
    std::vector<PendingParity> pendingParity_;
    size_t pendingParityCount_ = 0;
    std::vector<FECParityPayload> parities_;
    SharedParityGroups sharedParity_;
    OutboundDatagramPool pool_;
    int64_t audioCount_ = 0;
    int64_t parityCount_ = 0;

    mutable Lock countersLock_;
    DownlinkCounters counters_;
    WindowMaximum longestNetWait_;
};

}  // namespace rudodivo
