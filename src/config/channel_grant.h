#pragma once

// One user's grant to talk on, or listen to, one channel.

#include <optional>
#include <string_view>

namespace rudodivo {

enum class ChannelGrant {
    allowed,
    denied,
};

constexpr std::string_view rawValue(ChannelGrant grant)
{
    return grant == ChannelGrant::denied ? "denied" : "allowed";
}

constexpr std::optional<ChannelGrant> channelGrantFromRawValue(std::string_view text)
{
    if (text == "allowed") {
        return ChannelGrant::allowed;
    }
    if (text == "denied") {
        return ChannelGrant::denied;
    }
    return std::nullopt;
}

// How a stored grant text reads: exactly "denied" denies, any other text allows.
constexpr ChannelGrant readChannelGrantLeniently(std::string_view text)
{
    return text == "denied" ? ChannelGrant::denied : ChannelGrant::allowed;
}

}  // namespace rudodivo
