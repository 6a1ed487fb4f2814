#pragma once

namespace rudodivo::link::KorvelControlHandshakeRoutePolicy {

// What a control handshake with the peer makes the client rebuild.
enum class RouteUpdate {
    fullAudioRoutes,
    receiveRuntimeOnly,
    none
};

// Pure; any thread.
constexpr RouteUpdate routeUpdate(bool streamMappingChanged, bool endpointChanged,
                                  bool advertisedChannelCapacityChanged) noexcept
{
    if (streamMappingChanged || endpointChanged)
        return RouteUpdate::fullAudioRoutes;
    if (advertisedChannelCapacityChanged)
        return RouteUpdate::receiveRuntimeOnly;
    return RouteUpdate::none;
}

}  // namespace rudodivo::link::KorvelControlHandshakeRoutePolicy
