/*
 * Finds users and channels in the shared state, and turns its index-based tables into sets and
 * maps of ids and names.
 */
#include "mix/routing_state.h"

namespace rudodivo {

// The pointer leads into the users vector, so it must not be kept across the adding of a user,
// which may move the elements.
RoutingState::User* RoutingState::findUser(std::string_view name)
{
    const auto it = userIndex.find(name);
    return it == userIndex.end() ? nullptr : &users[static_cast<std::size_t>(it->second)];
}

const RoutingState::User* RoutingState::findUser(std::string_view name) const
{
    const auto it = userIndex.find(name);
    return it == userIndex.end() ? nullptr : &users[static_cast<std::size_t>(it->second)];
}

// Unlike a pointer from findUser(), the slot stays good when users are added.
std::optional<int> RoutingState::findUserSlot(std::string_view name) const
{
    const auto it = userIndex.find(name);
    if (it == userIndex.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Callers must test for -1 before indexing channels, and look the index up again after a new
// snapshot.
int RoutingState::channelIndex(const Uuid& id) const
{
    const auto it = channelIndexByID.find(id);
    return it == channelIndexByID.end() ? -1 : it->second;
}

std::set<Uuid> RoutingState::channelSet(const Bits& bits) const
{
    std::set<Uuid> result;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // Bit c stands for channels[c], so bits 0 and 2 yield the ids of the first and third
        // channel.
        if (routingbits::testBit(bits, static_cast<int>(c))) {
            result.insert(channels[c].id);
        }
    }
    return result;
}

std::set<Uuid> RoutingState::channelsFlagged(bool Channel::*flag) const
{
    std::set<Uuid> result;
    for (const Channel& channel : channels) {
        if (channel.*flag) {
            result.insert(channel.id);
        }
    }
    return result;
}

std::map<Uuid, std::set<std::string>> RoutingState::channelTalkers() const
{
    std::map<Uuid, std::set<std::string>> result;
    for (const Channel& channel : channels) {
        for (const int u : channel.talkers) {
            // The map entry is created only here, inside the talker loop, which is why a channel
            // without talkers has none.
            result[channel.id].insert(users[static_cast<std::size_t>(u)].name);
        }
    }
    return result;
}

}  // namespace rudodivo
