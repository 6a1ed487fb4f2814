/*
 * Maps channel tints to their JSON text and to a hexadecimal colour, and JSON text back to a tint.
 * Reading searches allChannelColors through rawValue, so the names are spelled in one place for
 * both directions. A new colour needs an enumerator, an entry in the array and its size, and a
 * case in both switches.
 */
#pragma once

// Tint of a channel's slot on every console.

#include <array>
#include <optional>
#include <string_view>

namespace rudodivo {

enum class ChannelColor {
    none,
    red,
    orange,
    yellow,
    green,
    cyan,
    blue,
    violet,
    magenta,
    pink,
    white,
};

// Every colour in the order the channels page offers them.
inline constexpr std::array<ChannelColor, 11> allChannelColors = {
    ChannelColor::none,    ChannelColor::red,  ChannelColor::orange, ChannelColor::yellow,
    ChannelColor::green,   ChannelColor::cyan, ChannelColor::blue,   ChannelColor::violet,
    ChannelColor::magenta, ChannelColor::pink, ChannelColor::white,
};

// The JSON text: "none", "red", ...
constexpr std::string_view rawValue(ChannelColor color)
{
    switch (color) {
    case ChannelColor::none:
        return "none";
    case ChannelColor::red:
        return "red";
    case ChannelColor::orange:
        return "orange";
    case ChannelColor::yellow:
        return "yellow";
    case ChannelColor::green:
        return "green";
    case ChannelColor::cyan:
        return "cyan";
    case ChannelColor::blue:
        return "blue";
    case ChannelColor::violet:
        return "violet";
    case ChannelColor::magenta:
        return "magenta";
    case ChannelColor::pink:
        return "pink";
    case ChannelColor::white:
        return "white";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which then reads as
    // no colour.
    return "none";
}

// The colour whose JSON text equals `text` exactly, or none.
constexpr std::optional<ChannelColor> channelColorFromRawValue(std::string_view text)
{
    // "cyan" matches at the sixth entry, while "Cyan" and an empty text match nothing. The text
    // "none" yields ChannelColor::none, which differs from the empty result. A colour left out of
    // the array could be written but not read back.
    for (const ChannelColor color : allChannelColors) {
        if (rawValue(color) == text) {
            return color;
        }
    }
    return std::nullopt;
}

// "#RRGGBB" in upper-case hexadecimal, absent for `none`.
constexpr std::optional<std::string_view> hex(ChannelColor color)
{
    switch (color) {
    // No tint is an empty result and not a colour, so a caller has to check before using the text.
    case ChannelColor::none:
        return std::nullopt;
    case ChannelColor::red:
        return "#DD5C5C";
    case ChannelColor::orange:
        return "#E0883A";
    case ChannelColor::yellow:
        return "#D9C455";
    case ChannelColor::green:
        return "#4FC463";
    case ChannelColor::cyan:
        return "#4AD7E6";
    case ChannelColor::blue:
        return "#3D78D6";
    case ChannelColor::violet:
        return "#8A7BE8";
    case ChannelColor::magenta:
        return "#C55CD9";
    case ChannelColor::pink:
        return "#E07FB0";
    case ChannelColor::white:
        return "#E6E7EA";
    }
    return std::nullopt;
}

}  // namespace rudodivo
