#pragma once

// The capacity run's routing for tests and benchmarks: `lines` party lines,
// each a channel of its own in a group of its own (the line on the group's
// first slot), and `consoles` consoles named "console-0", "console-1", ...,
// console u in the group of line u % lines, allowed to talk and listen on
// every line.

#include <cstdint>
#include <string>

#include "base/uuid.h"
#include "mix/routing_snapshot.h"

namespace rudodivo::testing {

inline std::string partyLineConsoleName(int u)
{
    return "console-" + std::to_string(u);
}

inline Uuid partyLineID(uint8_t kind, int n)
{
    Uuid::Bytes bytes{};
    bytes[0] = kind;
    bytes[14] = static_cast<uint8_t>(n >> 8);
    bytes[15] = static_cast<uint8_t>(n);
    return Uuid(bytes);
}

inline RoutingSnapshot partyLineRouting(int consoles, int lines)
{
    constexpr uint8_t channelKind = 0xC0;
    constexpr uint8_t groupKind = 0x60;
    RoutingSnapshot snapshot;
    RoutingSnapshot::ChannelSet all;
    for (int c = 0; c < lines; ++c) {
        const Uuid line = partyLineID(channelKind, c);
        snapshot.channelModes[line] = ChannelMode::normal;
        snapshot.groupSlots[partyLineID(groupKind, c)] = {line};
        snapshot.groupOrder.push_back(partyLineID(groupKind, c));
        all.insert(line);
    }
    for (int u = 0; u < consoles; ++u) {
        const std::string name = partyLineConsoleName(u);
        const Uuid group = partyLineID(groupKind, u % lines);
        snapshot.talkAllowed[name] = all;
        snapshot.listenAllowed[name] = all;
        snapshot.groupsAllowed[name] = {group};
        snapshot.startupGroup[name] = group;
    }
    return snapshot;
}

}  // namespace rudodivo::testing
