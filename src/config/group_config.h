#pragma once

// One console layout: a named list of slots, each holding a channel id or
// empty. Decoding keeps any number of slots; clamping forces exactly ten.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.h"

namespace rudodivo {

struct GroupConfig {
    // Console slots per group.
    static constexpr std::size_t slotCount = 10;
    // Width of the 16-bit slot masks in which talk and listen selections
    // travel between consoles and the engine; the ten slots fit within it.
    static constexpr int wireMaskBits = 16;

    Uuid id;
    std::string name;
    std::vector<std::optional<Uuid>> slots;

    GroupConfig() = default;
    // Stores the arguments unchanged; neither pads nor cuts `slots`.
    GroupConfig(Uuid id_, std::string name_, std::vector<std::optional<Uuid>> slots_)
        : id(id_), name(std::move(name_)), slots(std::move(slots_))
    {
    }

    friend bool operator==(const GroupConfig& a, const GroupConfig& b);
};

}  // namespace rudodivo
