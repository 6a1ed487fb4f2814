#pragma once

// Small builders shared by the mix tests: fixed channel and group ids,
// constant frames and a party-line snapshot with four channels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "mix/routing_snapshot.h"

namespace rudodivo::mixtest {

inline Uuid channelID(int n)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0xC0;
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

inline Uuid groupID(int n)
{
    Uuid::Bytes bytes{};
    bytes[0] = 0x60;
    bytes[15] = static_cast<std::uint8_t>(n);
    return Uuid(bytes);
}

inline std::vector<float> constantFrame(float value, std::size_t length = 960)
{
    return std::vector<float>(length, value);
}

// Channels: A normal, B normal, P priority, L listen-only; group G holds them
// on slots 0 to 3. Every named user may talk on A, B and P, listen to all
// four, use G and starts in it.
struct PartyLine {
    Uuid a = channelID(1);
    Uuid b = channelID(2);
    Uuid p = channelID(3);
    Uuid l = channelID(4);
    Uuid g = groupID(1);

    RoutingSnapshot snapshot(const std::vector<std::string>& users) const
    {
        RoutingSnapshot s;
        s.channelModes = {{a, ChannelMode::normal},
                          {b, ChannelMode::normal},
                          {p, ChannelMode::priority},
                          {l, ChannelMode::listenOnly}};
        std::vector<std::optional<Uuid>> slots(10);
        slots[0] = a;
        slots[1] = b;
        slots[2] = p;
        slots[3] = l;
        s.groupSlots[g] = slots;
        s.groupOrder = {g};
        for (const std::string& user : users) {
            s.talkAllowed[user] = {a, b, p};
            s.listenAllowed[user] = {a, b, p, l};
            s.groupsAllowed[user] = {g};
            s.feedsAllowed[user] = {};
            s.startupGroup[user] = g;
        }
        return s;
    }
};

// Slot bits of the party line.
inline constexpr std::uint16_t slotA = 1u << 0;
inline constexpr std::uint16_t slotB = 1u << 1;
inline constexpr std::uint16_t slotP = 1u << 2;
inline constexpr std::uint16_t slotL = 1u << 3;

}  // namespace rudodivo::mixtest
