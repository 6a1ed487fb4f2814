/*
 * Keeps the roster in a map for lookup by user name and a list for its order, and turns changes
 * into numbered messages. Session, talk and media events find the entry and pass the complete set
 * of wanted flags to one shared step, which writes them and takes a number only if a flag differs.
 * A roster update rebuilds both containers together and answers with a snapshot.
 */
#include "control_messages/presence_hub.h"

namespace rudodivo {

PresenceMessage PresenceHub::updateRoster(std::span<const RosterMember> members)
{
    // Built aside because the old entries are still read for the state to carry over. A user
    // missing from the new members is dropped, and starts offline if added again later.
    std::map<std::string, PresenceEntry, std::less<>> entries;
    std::vector<std::string> order;
    order.reserve(members.size());
    for (const auto& [username, displayName] : members) {
        PresenceEntry entry;
        if (const auto old = entries_.find(username); old != entries_.end()) {
            entry = old->second;
        } else {
            entry.username = username;
        }
        entry.displayName = displayName;
        entries.insert_or_assign(username, std::move(entry));
        order.push_back(username);
    }
    entries_ = std::move(entries);
    order_ = std::move(order);
    return snapshotMessage();
}

PresenceMessage PresenceHub::snapshotMessage()
{
    PresenceMessage message;
    // Incremented before use, so the first message carries 1 and 0 can mean that none was sent.
    message.presenceSeq = ++seq_;
    message.snapshot = current();
    return message;
}

// The pointer leads into the map and holds only until the next roster update replaces the entries.
PresenceEntry* PresenceHub::find(std::string_view username)
{
    const auto found = entries_.find(username);
    return found == entries_.end() ? nullptr : &found->second;
}

std::optional<PresenceMessage> PresenceHub::apply(PresenceEntry& entry, Flags flags)
{
    // An event that repeats the present state returns before the counter moves, so it leaves no
    // gap in the numbers.
    if (entry.online == flags.online && entry.talking == flags.talking &&
        entry.mediaConnected == flags.mediaConnected) {
        return std::nullopt;
    }
    entry.online = flags.online;
    entry.talking = flags.talking;
    entry.mediaConnected = flags.mediaConnected;
    PresenceMessage message;
    message.presenceSeq = ++seq_;
    // Copied after the flags are written: the delta carries the whole entry in its new state.
    message.delta = entry;
    return message;
}

std::optional<PresenceMessage> PresenceHub::sessionStarted(std::string_view username)
{
    PresenceEntry* entry = find(username);
    if (entry == nullptr)
        return std::nullopt;
    // Talking and media are reset even for a user already online, so a second session start while
    // the user talks yields a delta with talking false.
    return apply(*entry, Flags{.online = true, .talking = false, .mediaConnected = true});
}

std::optional<PresenceMessage> PresenceHub::sessionEnded(std::string_view username)
{
    PresenceEntry* entry = find(username);
    if (entry == nullptr)
        return std::nullopt;
    // Media goes back to connected because false is kept for users who are online.
    return apply(*entry, Flags{.online = false, .talking = false, .mediaConnected = true});
}

std::optional<PresenceMessage> PresenceHub::talkChanged(std::string_view username, bool talking)
{
    PresenceEntry* entry = find(username);
    // The online check is essential, since the flags below set online to true: a late talk event
    // after the session's end would otherwise bring the user back online.
    if (entry == nullptr || !entry->online || entry->talking == talking)
        return std::nullopt;
    return apply(*entry, Flags{.online = true, .talking = talking, .mediaConnected = entry->mediaConnected});
}

std::optional<PresenceMessage> PresenceHub::mediaChanged(std::string_view username, bool connected)
{
    PresenceEntry* entry = find(username);
    // Guarded like talk changes, for the same reason. Losing media leaves the talking flag as it
    // was.
    if (entry == nullptr || !entry->online || entry->mediaConnected == connected)
        return std::nullopt;
    return apply(*entry, Flags{.online = true, .talking = entry->talking, .mediaConnected = connected});
}

PresenceMessage PresenceHub::tick()
{
    PresenceMessage message;
    message.presenceSeq = ++seq_;
    return message;
}

std::vector<PresenceEntry> PresenceHub::current() const
{
    std::vector<PresenceEntry> list;
    list.reserve(order_.size());
    for (const std::string& username : order_) {
        if (const auto found = entries_.find(username); found != entries_.end())
            list.push_back(found->second);
    }
    return list;
}

}  // namespace rudodivo
