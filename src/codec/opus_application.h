/*
 * Gives the libopus application modes a type of their own and converts them to and from raw
 * integers.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace rudodivo {

// The libopus application constants.
enum class OpusApplication : int32_t {
    voip = 2048,
    audio = 2049,
    lowDelay = 2051,
};

constexpr std::optional<OpusApplication> opusApplicationFromRaw(int32_t raw)
{
    // A bare cast would accept any integer, such as 2050, which matches no enumerator; here it
    // yields nothing.
    switch (raw) {
    case static_cast<int32_t>(OpusApplication::voip):
        return OpusApplication::voip;
    case static_cast<int32_t>(OpusApplication::audio):
        return OpusApplication::audio;
    case static_cast<int32_t>(OpusApplication::lowDelay):
        return OpusApplication::lowDelay;
    default:
        return std::nullopt;
    }
}

constexpr int32_t rawValue(OpusApplication application)
{
    return static_cast<int32_t>(application);
}

}  // namespace rudodivo
