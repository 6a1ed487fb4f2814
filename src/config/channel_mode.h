#pragma once

// Talk behaviour of a channel: normal, priority (talk ducks the other
// channels in listeners' mixes) or listen-only (nobody talks on it).

#include <array>
#include <optional>
#include <string_view>

namespace rudodivo {

enum class ChannelMode {
    normal,
    priority,
    listenOnly,
};

inline constexpr std::array<ChannelMode, 3> allChannelModes = {
    ChannelMode::normal,
    ChannelMode::priority,
    ChannelMode::listenOnly,
};

constexpr std::string_view rawValue(ChannelMode mode)
{
    switch (mode) {
    case ChannelMode::normal:
        return "normal";
    case ChannelMode::priority:
        return "priority";
    case ChannelMode::listenOnly:
        return "listenOnly";
    }
    return "normal";
}

// The mode whose JSON text equals `text` exactly, or none. (Reading a
// stored mode is lenient instead: see readChannelModeLeniently.)
constexpr std::optional<ChannelMode> channelModeFromRawValue(std::string_view text)
{
    for (const ChannelMode mode : allChannelModes) {
        if (rawValue(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

// How a stored mode text reads: "priority" and "listenOnly" name their
// modes, every other text reads as normal.
constexpr ChannelMode readChannelModeLeniently(std::string_view text)
{
    if (text == "priority") {
        return ChannelMode::priority;
    }
    if (text == "listenOnly") {
        return ChannelMode::listenOnly;
    }
    return ChannelMode::normal;
}

}  // namespace rudodivo
