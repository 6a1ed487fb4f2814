#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_messages/presence_entry.h"
#include "control_messages/presence_message.h"

namespace rudodivo {

// The presence roster: who is online, talking and has working media, turned
// into numbered messages. One counter numbers every message of every kind; a
// call that returns a message first advances it, a call that returns nothing
// leaves it. It is never reset.
//
// A plain value without locking: its owner serialises every call.
class PresenceHub {
public:
    using RosterMember = std::pair<std::string, std::string>;  // user name, display name

    // Replaces the roster by the given members in the given order; a member
    // already rostered keeps its state under the new display name, a new one
    // starts offline, silent, with media connected. Returns a snapshot.
    PresenceMessage updateRoster(std::span<const RosterMember> members);
    PresenceMessage snapshotMessage();

    // Deltas, or nothing when the user is not rostered, the guard fails or
    // nothing would change.
    std::optional<PresenceMessage> sessionStarted(std::string_view username);
    std::optional<PresenceMessage> sessionEnded(std::string_view username);
    std::optional<PresenceMessage> talkChanged(std::string_view username, bool talking);
    std::optional<PresenceMessage> mediaChanged(std::string_view username, bool connected);

    // A heartbeat: only the next number.
    PresenceMessage tick();

    // The entries in roster order.
    std::vector<PresenceEntry> current() const;

    // The number of the last message handed out; 0 before the first.
    uint64_t lastSequence() const noexcept { return seq_; }

private:
    struct Flags {
        bool online;
        bool talking;
        bool mediaConnected;
    };
    PresenceEntry* find(std::string_view username);
    std::optional<PresenceMessage> apply(PresenceEntry& entry, Flags flags);

    std::map<std::string, PresenceEntry, std::less<>> entries_;
    std::vector<std::string> order_;
    uint64_t seq_ = 0;
};

}  // namespace rudodivo
