#pragma once

// Hosted program feeds on the engine's 20 ms tick. For every feed that an
// active session subscribes to, one frame per tick (the mix's hosted frame
// of the feed, else the program-feed capture's) is encoded once with the
// feed's own music-tuned Opus encoder and sent to each subscriber as a
// sealed feed packet whose sequence is that subscriber's own feed position,
// followed by the subscriber's feed FEC parity (5 data + 3 parity packets).
// A subscriber gets a feed only while it still subscribes to it, its user
// may hear it and it is not in alert standby: a grant revoked by a routing
// change stops the packets at the next tick. Each feed's datagrams go to
// the wire in one batch.
//
// Threads: takeHostedFramesLocked() and run() on the tick thread;
// diagLinesLocked() on the tick thread's diagnostic report. The engine's
// mix lock guards the subscriptions, the grants, the feed source and the
// frame and stall counts here; its network lock guards the dispatcher's
// keys and addresses, the feed positions and the feed FEC encoders. Per
// feed the network lock is taken once, with the mix lock taken once inside
// it (and released first) for the frame count and the grants of all the
// feed's subscribers; under the network lock each subscriber gets its
// position and its parity is sealed. The feed packets are sealed after the
// network lock is released, on shares of the keys. No lock is held while
// reading the capture, encoding or sending. The encoders and scratch are
// the tick thread's own.
//
// Allocation: frames, payload, parity, pending seals and datagrams keep
// their storage from tick to tick; once every feed has its encoder a
// steady tick allocates nothing, given a wire that leaves the datagrams in
// the batch.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "accounts/session.h"
#include "codec/opus_encoder.h"
#include "crypto/session_crypto.h"
#include "fec/fec_group_encoder.h"
#include "mix/feed_frame_source.h"
#include "mix/routing_tick.h"
#include "platform/lock.h"
#include "server/bench_telemetry.h"
#include "server/downlink_sender.h"
#include "server/outbound_datagram_pool.h"

namespace rudodivo {

struct FeedSubscription {
    uint64_t sessionID = 0;
    int feed = 0;  // 0-based feed index
};

// The engine's state as the feed tick sees it; each call says which engine
// lock its caller holds.
class HostedFeedSessions {
public:
    virtual ~HostedFeedSessions() = default;

    // --- Under the mix lock ---
    virtual std::shared_ptr<FeedFrameSource> feedSource() = 0;
    // Every session's subscription into `out` (cleared first), in no order.
    virtual void subscriptionsInto(std::vector<FeedSubscription>& out) = 0;
    // Whether the session still subscribes to `feed` and `user` may hear it.
    virtual bool stillWants(uint64_t sessionID, const std::string& user, int feed) = 0;

    // --- Under the network lock ---
    // Whether the dispatcher has the session and it is not in alert standby.
    virtual bool deliverable(uint64_t sessionID) = 0;
    // The session's peer address and keys; null when it has none.
    virtual const std::string* address(uint64_t sessionID) = 0;
    virtual SessionCrypto* crypto(uint64_t sessionID) = 0;
    // The session's feed FEC encoder, or null.
    virtual FECGroupEncoder* feedFEC(uint64_t sessionID) = 0;
    // Hands out the session's next feed position (0 first) and advances it.
    virtual uint64_t takeFeedPosition(uint64_t sessionID) = 0;
};

class HostedFeedTick final {
public:
    // The feed encoder's settings: music at 64 kbit/s, complexity 9, no
    // in-band FEC or deep redundancy (the feed FEC groups protect it).
    static constexpr int32_t feedBitrate = 64000;
    static constexpr int32_t feedComplexity = 9;
    // An encoded frame is given at most this much room: one datagram.
    static constexpr int32_t maxPayloadBytes = 1500;

    // Frame and stall counts of one feed since the engine started.
    struct FeedTotals {
        int64_t sentFrames = 0;    // frames taken (and encoded, unless that failed)
        int64_t sourceStalls = 0;  // ticks on which the capture had no frame
        uint64_t sequences = 0;    // frames taken, as the feed's sequence
    };

    // All references must outlive the tick.
    HostedFeedTick(HostedFeedSessions& sessions, Lock& netLock, Lock& mixLock, DownlinkBatchWire& wire,
                   BenchTelemetry& telemetry);

    // Copies the mix's hosted feed frames of this tick (they belong to the
    // mix loop, which the next applied change may rewrite). Mix lock held.
    void takeHostedFramesLocked(std::span<const RoutingTick::HostedFeedFrame> frames);

    // The feeds of this tick for `sessions`, the tick's active sessions.
    // No engine lock held.
    void run(std::span<const Session> sessions);

    // "DIAG feed<n>: sent …/250, srcStall …, subs … in 5s" for every feed
    // that has taken a frame, with the counts since the last call. Mix lock
    // held.
    std::vector<std::string> diagLinesLocked();

    // Mix lock held.
    FeedTotals totalsLocked(int feed) const;

    // A feed encoder with the feed settings; none when Opus refuses one.
    static std::optional<OpusEncoder> makeFeedEncoder();

private:
    struct HostedFrame {
        int feed = 0;
        std::vector<float> samples;
    };

    // A subscriber's feed packet, booked under the network lock and sealed
    // after it; reused from tick to tick.
    struct PendingFeedSeal {
        // Shares the session's keys (sealOnlyShare); released once sealed.
        std::optional<SessionCrypto> crypto;
        uint64_t sessionID = 0;
        uint64_t position = 0;
        size_t datagram = 0;  // its place in the pool's batch
        size_t parities = 0;  // parity datagrams right after it
    };

    // This tick's frame of `feed` (hosted_'s copy, or the capture's read
    // into frame_); null when it has none (a capture without a frame counts
    // a stall).
    const float* takeFrame(int feed, FeedFrameSource* source);
    // The feed's encoder, made on first use; null when Opus refuses one.
    OpusEncoder* encoderFor(int feed);
    // `samples` encoded into payload_; false on failure.
    bool encodeFrame(OpusEncoder& encoder, const float* samples);
    // Mix lock held.
    void countFrameLocked(int feed);
    // Counts the frame and sends payload_ to the subscribers in
    // subscriptions_[begin, end) that may still have it.
    void deliver(std::span<const Session> sessions, int feed, size_t begin, size_t end);
    // Under the network lock: the subscriber's position, its parity and a
    // place for its feed packet.
    void book(uint64_t sessionID);
    // The subscriber's parity datagrams for this frame; how many were sealed.
    size_t appendParity(uint64_t sessionID, SessionCrypto& crypto, const std::string& address, uint64_t position);
    // Seals the booked feed packets; one whose sealing fails is dropped
    // with its parity. The feed packets kept, and their parity datagrams.
    std::pair<int64_t, int64_t> sealFeedPackets();
    // The index in sessions of `sessionID`, by binary search of activeIndex_.
    const Session* activeSession(std::span<const Session> sessions, uint64_t sessionID) const;

    HostedFeedSessions& sessions_;
    Lock& netLock_;
    Lock& mixLock_;
    DownlinkBatchWire& wire_;
    BenchTelemetry& telemetry_;

    // (mix lock)
    std::map<int, FeedTotals> totals_;
    std::map<int, FeedTotals> lastReport_;

    // Tick thread only.
    std::map<int, OpusEncoder> encoders_;
    std::vector<HostedFrame> hosted_;
    size_t hostedCount_ = 0;
    std::vector<FeedSubscription> subscriptions_;
    std::vector<std::pair<uint64_t, size_t>> activeIndex_;  // (session ID, index), sorted
    std::vector<const Session*> wanted_;                    // this feed's subscribers with the grant
    std::vector<float> frame_;
    std::vector<uint8_t> payload_;
    size_t payloadBytes_ = 0;
    std::vector<PendingFeedSeal> pending_;
    size_t pendingCount_ = 0;
    std::vector<FECParityPayload> parities_;
    Bytes parityBytes_;
    OutboundDatagramPool pool_;
};

}  // namespace rudodivo
