/*
 * Computes one stream's FEC parity once per tick and hands it to the listeners that follow the
 * same group. absorb() keeps a listener on its group, moves it back to its own encoder, or lets it
 * join a group opened in the same tick; followOn() does the shared work for the first follower and
 * only counts for the rest. Calls go beginTick(), absorb() for the members, then endTick(), which
 * settles followers that were passed over and recycles empty groups.
 */
#include "server/shared_parity_groups.h"

#include "fec/korvel_reed_solomon.h"

namespace rudodivo {

namespace {

bool sameShape(const FECGroupEncoder& a, const FECGroupEncoder& b)
{
    return a.protectedType() == b.protectedType() && a.k() == b.k() && a.m() == b.m();
}

}  // namespace

void SharedParityGroups::beginTick()
{
    ++tick_;
    // A group can be joined only on the tick of its first frame, since a later joiner would lack
    // the earlier ones.
    openedThisTick_.clear();
}

std::span<const FECParityPayload> SharedParityGroups::absorb(uint64_t sessionID, const DownlinkMember& member,
                                                             const StreamRef& stream, bool shareable,
                                                             std::span<const uint8_t> payload,
                                                             std::vector<FECParityPayload>& own)
{
    // A fresh hint has epoch 0 and recordsEpoch_ starts at 1, so this overload searches the map on
    // each call.
    FollowerHint hint;
    return absorb(sessionID, hint, member, stream, shareable, payload, own);
}

std::span<const FECParityPayload> SharedParityGroups::absorb(uint64_t sessionID, FollowerHint& hint,
                                                             const DownlinkMember& member, const StreamRef& stream,
                                                             bool shareable, std::span<const uint8_t> payload,
                                                             std::vector<FECParityPayload>& own)
{
    FECGroupEncoder& fec = *member.fec;
    Follower* found = findFollower(sessionID, hint);
    // A nonzero generation means the follower is counted in its group's following, which keeps the
    // slot from being recycled, so the index is good.
    if (found != nullptr && found->generation != 0) {
        Follower& follower = *found;
        Group& group = groups_[follower.group];
        if (inStep(group, follower, member, stream))
            return followOn(group, follower, payload);
        leave(group, follower, member);
    }
    // After leave() has replayed frames into the member's encoder, that encoder has an open group
    // to finish, so a new shared one has to wait.
    if (shareable && !fec.continuesGroup(member.sequence)) {
        Group* group = groupOpenedThisTick(stream, fec);
        if (group == nullptr)
            group = &openGroup(stream, fec);
        Follower& follower = found != nullptr ? *found : addFollower(sessionID, hint);
        // The group is stored as an index because groups_ may grow and move its elements.
        follower = {static_cast<size_t>(group - groups_.data()), group->generation, &fec, member.sequence, 0, tick_};
        fec.discardOpenGroup();
        group->joined.push_back(sessionID);
        ++group->following;
        return followOn(*group, follower, payload);
    }
    const size_t count = fec.absorbInto(member.sequence, payload, false, own);
    return {own.data(), count};
}

SharedParityGroups::Follower* SharedParityGroups::findFollower(uint64_t sessionID, FollowerHint& hint)
{
    if (hint.epoch == recordsEpoch_ && hint.sessionID == sessionID)
        return hint.record;
    const auto found = followers_.find(sessionID);
    // A missing record is remembered too, as null, so a listener without one is searched for once
    // per epoch.
    hint = {sessionID, recordsEpoch_, found == followers_.end() ? nullptr : &found->second};
    return hint.record;
}

SharedParityGroups::Follower& SharedParityGroups::addFollower(uint64_t sessionID, FollowerHint& hint)
{
    Follower& follower = followers_[sessionID];
    // Hints that remember "no record" would otherwise go on hiding the one just made.
    ++recordsEpoch_;
    hint = {sessionID, recordsEpoch_, &follower};
    return follower;
}

bool SharedParityGroups::inStep(const Group& group, const Follower& follower, const DownlinkMember& member,
                                const StreamRef& stream) const
{
    // Another follower may already have added this tick's frame. With frameCount 3 after that, a
    // follower with absorbed 2 compares against 3 - 1 = 2 and is in step; with groupBase 100 its
    // sequence must be 102.
    const size_t framesBefore = group.frameCount - (group.frameTick == tick_ ? 1 : 0);
    return group.stream == stream && member.fec == follower.fec && follower.absorbed == framesBefore &&
           member.sequence == follower.groupBase + follower.absorbed;
}

std::span<const FECParityPayload> SharedParityGroups::followOn(Group& group, Follower& follower,
                                                               std::span<const uint8_t> payload)
{
    // The first follower of the tick stores and encodes the frame; for the others the payload is
    // not read. The copy is kept because leave() may have to replay it.
    if (group.frameTick != tick_) {
        std::vector<uint8_t>& frame = group.frames[group.frameCount];
        KorvelReedSolomon::reserveWithHeadroom(frame, payload.size());
        frame.assign(payload.begin(), payload.end());
        group.parityCount = group.leader->absorbInto(group.frameCount, payload, false, group.parity);
        ++group.frameCount;
        group.frameTick = tick_;
    }
    ++follower.absorbed;
    follower.lastTick = tick_;
    // Only a group still open counts in seen. On the completing tick each served follower leaves
    // following instead, so what remains there is exactly the followers without the frame.
    if (group.frameCount < group.frames.size()) {
        if (group.seenTick != tick_) {
            group.seenTick = tick_;
            group.seen = 0;
        }
        ++group.seen;
        return {};
    }
    // The group is complete: the follower's next frame opens a new one.
    const uint64_t groupBase = follower.groupBase;
    stopFollowing(group, follower);
    // The leader numbers frames from 0, so the base is overwritten for each follower in the one
    // shared buffer; the next follower's call replaces it again.
    for (size_t i = 0; i < group.parityCount; ++i)
        group.parity[i].groupBaseSequence = groupBase;
    return {group.parity.data(), group.parityCount};
}

void SharedParityGroups::leave(Group& group, Follower& follower, const DownlinkMember& member)
{
    // follower.fec is never null while following, so a member with a null or replaced encoder
    // fails this test before anything is dereferenced. After a sequence gap nothing is replayed
    // either.
    if (member.fec == follower.fec && member.sequence == follower.groupBase + follower.absorbed) {
        FECGroupEncoder& fec = *member.fec;
        fec.discardOpenGroup();
        // The bound is the follower's own count, not frameCount, which may include a frame it was
        // not given. With groupBase 100, absorbed 2 and frameCount 3, frames 0 and 1 go in as 100
        // and 101.
        for (size_t i = 0; i < follower.absorbed; ++i)
            fec.absorbInto(follower.groupBase + i, group.frames[i], false, settleScratch_);
    }
    stopFollowing(group, follower);
}

void SharedParityGroups::stopFollowing(Group& group, Follower& follower)
{
    // The session stays in group.joined; the cleared generation is what makes
    // settleAbsentFollowers() pass over it.
    follower.generation = 0;
    --group.following;
}

SharedParityGroups::Group* SharedParityGroups::groupOpenedThisTick(const StreamRef& stream,
                                                                   const FECGroupEncoder& shape)
{
    for (const size_t index : openedThisTick_) {
        Group& group = groups_[index];
        if (group.stream == stream && sameShape(*group.leader, shape))
            return &group;
    }
    return nullptr;
}

SharedParityGroups::Group& SharedParityGroups::openGroup(const StreamRef& stream, const FECGroupEncoder& shape)
{
    size_t index = groups_.size();
    if (freeGroups_.empty()) {
        groups_.emplace_back();
    } else {
        index = freeGroups_.back();
        freeGroups_.pop_back();
    }
    Group& group = groups_[index];
    group.stream = stream;
    // Numbers start at 1, leaving 0 for "no group", and tell a recycled slot's new group from its
    // earlier ones.
    group.generation = nextGeneration_++;
    if (!group.leader || !sameShape(*group.leader, shape))
        group.leader = FECGroupEncoder::make(shape.protectedType(), shape.k(), shape.m());
    // A reused leader may still hold frames of a group that was abandoned before completing.
    group.leader->discardOpenGroup();
    if (group.frames.size() != static_cast<size_t>(shape.k()))
        group.frames.resize(static_cast<size_t>(shape.k()));
    group.frameCount = 0;
    group.frameTick = UINT64_MAX;
    group.parityCount = 0;
    group.joined.clear();
    group.following = 0;
    group.seenTick = UINT64_MAX;
    group.seen = 0;
    openedThisTick_.push_back(index);
    return group;
}

void SharedParityGroups::endTick(DownlinkSessions& sessions)
{
    for (size_t index = 0; index < groups_.size(); ++index) {
        Group& group = groups_[index];
        if (!group.stream)
            continue;
        // A count from an earlier tick says nothing about this one: if the stream gave no frame,
        // seen is 0 and all followers are settled.
        const size_t seen = group.seenTick == tick_ ? group.seen : 0;
        if (group.following > seen)
            settleAbsentFollowers(group, sessions);
        // Tested after settling, which may have just removed the last follower. Clearing the
        // stream also keeps the slot from being put on the free list twice.
        if (group.following == 0) {
            group.stream.reset();
            freeGroups_.push_back(index);
        }
    }
    if (tick_ >= nextPruneTick_) {
        dropIdleRecords();
        nextPruneTick_ = tick_ + idleRecordTicks;
    }
}

void SharedParityGroups::settleAbsentFollowers(Group& group, DownlinkSessions& sessions)
{
    for (const uint64_t sessionID : group.joined) {
        const auto found = followers_.find(sessionID);
        if (found == followers_.end())
            continue;
        Follower& follower = found->second;
        // The session may have left and since joined another group, which must not be disturbed
        // here.
        const bool followsThis = follower.generation == group.generation;
        if (!followsThis || follower.lastTick == tick_)
            continue;
        // Its encoder as it stands now: the one it followed with, unless
        // the session was replaced or has ended since.
        leave(group, follower, sessions.peekFrame(sessionID));
    }
}

void SharedParityGroups::dropIdleRecords()
{
    // The limit itself is still kept: a record last used on tick 100 survives a pass on tick 350
    // and goes in the next, on tick 600. Records still following stay, since their group counts
    // them.
    const size_t dropped = std::erase_if(followers_, [&](const auto& entry) {
        const Follower& follower = entry.second;
        return follower.generation == 0 && tick_ - follower.lastTick > idleRecordTicks;
    });
    // Hints hold plain pointers to records, and those to erased ones now dangle.
    if (dropped > 0)
        ++recordsEpoch_;
}

// A completed group still counts until endTick() clears its stream.
size_t SharedParityGroups::groupCount() const
{
    size_t count = 0;
    for (const Group& group : groups_)
        count += group.stream ? 1 : 0;
    return count;
}

// Records outlive the following, so the map's size would count too many.
size_t SharedParityGroups::followerCount() const
{
    size_t count = 0;
    for (const auto& [sessionID, follower] : followers_)
        count += follower.generation != 0 ? 1 : 0;
    return count;
}

}  // namespace rudodivo
