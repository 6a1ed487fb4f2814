#pragma once

// The routing updates of the routing matrix: users joining and leaving, new
// snapshots, groups, talk and listen keys, trims, echo back, private talk and
// its duck, test tones; and the tables derived from them (who talks and who
// listens on each channel, each user's channel gains), never by the tick.
// An update of one user's settings derives that user's tables again and
// moves it within the channels' talker lists, so that a console signing in
// costs the same with 2,000 users as with 20; a new snapshot, or an update
// of every user, rebuilds all of them.
//
// Called between ticks on whatever thread holds the matrix's owner's lock;
// the tick thread never calls it. Works on a RoutingState it does not own.
// Users are addressed by user name and created on first mention; channels and
// groups by id. A console group has ten slots; bit k of a slot mask is slot k.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "mix/routing_state.h"

namespace rudodivo {

class RoutingControl {
public:
    // Pseudo-talkers in activeChannelTalkers: U+0001 then "bridge" / "ifb".
    static const std::string bridgeActivityMarker;
    static const std::string ifbActivityMarker;

    // Indexes the snapshot `state` holds; `state` outlives the control.
    explicit RoutingControl(RoutingState& state);

    // A new snapshot; each user keeps the keys and trims whose slot holds the
    // same channel, granted, before and after.
    void apply(const RoutingSnapshot& snapshot);
    void userJoined(const std::string& user);
    // Keeps the user's slot, private-duck depth and last signature.
    void userLeft(const std::string& user);
    void setActiveGroup(const std::string& user, const Uuid& groupID);
    void setTalkSlots(const std::string& user, std::uint16_t mask);
    void setListenSlots(const std::string& user, std::uint16_t mask);
    void setSlotTrims(const std::string& user, const std::vector<std::int8_t>& halfDB);
    // Attenuations in half decibels become trims, at most 24 dB down.
    void setSlotVolumes(const std::string& user, const std::vector<std::uint8_t>& attenuationsHalfDB);
    void setEchoBack(const std::string& user, bool enabled);
    void setPrivateTalk(const std::string& user, const std::optional<std::string>& target);
    void setPrivateDuck(const std::string& user, int depthDB);
    void unlatchAll();
    void setTestTone(const Uuid& channel, bool on);
    // The slot of a user name, created (with its tables) on first use.
    int userSlot(const std::string& user);

    std::optional<Uuid> activeGroup(const std::string& user) const;
    std::optional<std::string> privateTalkTarget(const std::string& user) const;
    bool isTalking(const std::string& user) const;
    // Per channel, the operators heard this tick plus the bridge and IFB
    // pseudo-talkers; channels without anyone are left out.
    std::map<Uuid, std::set<std::string>> activeChannelTalkers() const;
    // Moves whenever activeChannelTalkers() may have changed: with every
    // rebuild of the derived tables (keys, groups, private talk, users
    // joining or leaving, snapshots) and every change of a channel's
    // activity flags on the tick.
    std::uint64_t activeChannelsRevision() const { return state_->derivedRevision + state_->activityRevision; }
    // Whether the update would change nothing: the user is known and holds
    // that mask or those trims already.
    bool holdsTalkSlots(const std::string& user, std::uint16_t mask) const;
    bool holdsListenSlots(const std::string& user, std::uint16_t mask) const;
    bool holdsSlotTrims(const std::string& user, const std::vector<std::int8_t>& halfDB) const;
    // Builds every derived table and the users' name order again from the
    // users' settings: what the updates one user at a time must agree with
    // (for tests, and the baseline of benchmarks).
    void rebuildAllDerived();

private:
    // Where deriveUser() puts a new talker in a channel's list: at the end
    // (the full rebuild sorts the lists once after all users), or at its
    // place in name order.
    enum class TalkerPlacement {
        append,
        byName
    };
    RoutingState::User& ensureUser(const std::string& user);
    // The name-order rank of a user about to be added; the users after it
    // move one place on.
    int placeInNameOrder(const std::string& name);
    // Stores a talk or listen mask; derives the user again when it changed.
    void setMask(const std::string& user, std::optional<std::uint16_t> RoutingState::User::*field, std::uint16_t mask);
    // Rebuilds the channel and group tables from the state's snapshot,
    // carrying what lives from tick to tick across by channel id. `previous`
    // is the snapshot the current tables were built from.
    void indexSnapshot(const RoutingSnapshot& previous);
    void refreshUserGrants(RoutingState::User& user);
    void refreshRanks();
    void rebuildDerived();
    // One user's derived tables (group, talk and heard channels, gains), and
    // its entries in the channels' talker lists.
    void deriveUser(int slot, TalkerPlacement placement);
    void placeTalker(std::vector<int>& talkers, int slot, TalkerPlacement placement) const;
    // After a change of that user's settings only: its tables again, the
    // others' left as they are.
    void rederiveUser(int slot);
    // The channels of the user's active group on the slots of `mask`.
    std::vector<int> channelsOf(const RoutingState::User& user, std::uint16_t mask) const;
    // Takes operators who feed a hosted source out of the talker map.
    void excludeHostedSources(std::map<Uuid, std::set<std::string>>& talkers,
                              const std::set<Uuid>& captureChannels) const;

    RoutingState* state_;
};

}  // namespace rudodivo
