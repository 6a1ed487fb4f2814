#pragma once

// Downlink FEC parity computed once for listeners that hear the same
// packets: the listeners of one encoder stream whose FEC groups opened on
// the same frame of it. Each listener numbers its packets with its own
// sequences, so its parity payloads differ from the others' only in their
// group base sequence; the lengths and parity blocks are the same.
//
// A listener follows a shared group from the frame its own group opens on
// (its own encoder then holds nothing) for as long as it is given each of
// the stream's frames with the next of its sequences. Anything else ends
// the following: another stream, a sequence gap, a replaced encoder, or a
// tick without the frame. A listener that leaves with its group still open
// has the group's frames so far absorbed into its own FECGroupEncoder, which
// then stands exactly where it would had it absorbed them itself, and goes
// on alone until its next group opens. The parity payloads each listener
// gets are byte for byte those of its own encoder.
//
// Thread: the encode thread, with the network lock held: the listeners'
// encoders belong to the engine's session state, and endTick() looks up
// the sessions of listeners that got no frame. Storage (groups, their
// frames, the listeners' records) is kept from tick to tick: a steady set
// of listeners allocates nothing once warmed up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "fec/fec_group_encoder.h"
#include "fec/fec_parity_payload.h"
#include "server/downlink_encoder_continuity.h"
#include "server/downlink_sessions.h"

namespace rudodivo {

class SharedParityGroups final {
    struct Follower;

public:
    using StreamRef = DownlinkEncoderContinuity::StreamRef;

    // Where absorb() found a listener's record (or that it has none), kept by
    // the caller in the listener's place from tick to tick so that a steady
    // set of listeners needs no search. Good while no record was made or
    // dropped since it was filled; opaque to the caller.
    struct FollowerHint {
        uint64_t sessionID = 0;
        uint64_t epoch = 0;  // 0: nothing looked up yet
        Follower* record = nullptr;
        // The record's storage, to bring toward the cache ahead of its use
        // (null without one; may be stale).
        const void* prefetchAddress() const { return record; }
    };

    // Records of listeners that follow no group and got no frame for this
    // many ticks are dropped: 5 s of 20 ms ticks.
    static constexpr uint64_t idleRecordTicks = 250;

    // Starts a tick: each stream gives at most one frame per tick.
    void beginTick();
    // The parity of the member's frame (`payload`, the tick's packet of
    // `stream`, sent with member.sequence), as member.fec would yield it:
    // none, or m payloads when the frame completes the member's group. When
    // the member's own encoder absorbs the frame, they are the first entries
    // of `own`; otherwise the shared group's, valid until the next call.
    // member.fec must not be null. A member opens or joins a shared group
    // only where `shareable` (the policy: streams with several listeners).
    std::span<const FECParityPayload> absorb(uint64_t sessionID, const DownlinkMember& member, const StreamRef& stream,
                                             bool shareable, std::span<const uint8_t> payload,
                                             std::vector<FECParityPayload>& own);
    // The same, finding the listener's record through `hint` where it still
    // holds and updating it where not.
    std::span<const FECParityPayload> absorb(uint64_t sessionID, FollowerHint& hint, const DownlinkMember& member,
                                             const StreamRef& stream, bool shareable, std::span<const uint8_t> payload,
                                             std::vector<FECParityPayload>& own);
    // After the tick's members: listeners that follow a group and got none
    // of its frame this tick go on with their own encoders (found through
    // `sessions`), and groups nobody follows any more are dropped.
    void endTick(DownlinkSessions& sessions);

    // Groups followed by at least one listener.
    size_t groupCount() const;
    size_t followerCount() const;

private:
    struct Group {
        StreamRef stream;  // null while the slot is free
        uint64_t generation = 0;
        std::optional<FECGroupEncoder> leader;     // absorbs the frames, numbered from 0
        std::vector<std::vector<uint8_t>> frames;  // the first frameCount hold the group's frames
        size_t frameCount = 0;
        uint64_t frameTick = UINT64_MAX;  // tick of the last frame
        size_t parityCount = 0;           // payloads in parity, on the completing tick
        std::vector<FECParityPayload> parity;
        std::vector<uint64_t> joined;  // sessions that joined (some may have left)
        size_t following = 0;
        uint64_t seenTick = UINT64_MAX;
        size_t seen = 0;  // followers given this tick's frame and still following
    };
    struct Follower {
        size_t group = 0;
        uint64_t generation = 0;  // 0: follows no group
        const FECGroupEncoder* fec = nullptr;
        uint64_t groupBase = 0;
        size_t absorbed = 0;
        uint64_t lastTick = 0;
    };

    // The listener's record, null without one, through the hint while it holds.
    Follower* findFollower(uint64_t sessionID, FollowerHint& hint);
    Follower& addFollower(uint64_t sessionID, FollowerHint& hint);
    bool inStep(const Group& group, const Follower& follower, const DownlinkMember& member,
                const StreamRef& stream) const;
    std::span<const FECParityPayload> followOn(Group& group, Follower& follower, std::span<const uint8_t> payload);
    // Ends the following; brings the member's own encoder up to date when
    // `member` is still the one that followed, with its group open.
    void leave(Group& group, Follower& follower, const DownlinkMember& member);
    void stopFollowing(Group& group, Follower& follower);
    Group* groupOpenedThisTick(const StreamRef& stream, const FECGroupEncoder& shape);
    Group& openGroup(const StreamRef& stream, const FECGroupEncoder& shape);
    void settleAbsentFollowers(Group& group, DownlinkSessions& sessions);
    void dropIdleRecords();

    uint64_t tick_ = 0;  // counts beginTick() calls
    uint64_t nextGeneration_ = 1;
    uint64_t nextPruneTick_ = 0;
    // Moves whenever a record is made or dropped: hints of another epoch
    // look again (records stay in place otherwise: the map's nodes do not
    // move).
    uint64_t recordsEpoch_ = 1;
    std::vector<Group> groups_;
    std::vector<size_t> freeGroups_;
    std::vector<size_t> openedThisTick_;
    std::unordered_map<uint64_t, Follower> followers_;
    std::vector<FECParityPayload> settleScratch_;  // never filled: a group settled is open
};

}  // namespace rudodivo
