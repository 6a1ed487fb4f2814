/*
 * Turns a route into its raw text and back. A new route has to go into both the switch and the
 * list of candidates, or one direction will not know it.
 */
#include "link/bridge_route.h"

#include <array>

#include "link/raw_text_enum.h"

namespace rudodivo::link {

std::string_view rawValue(BridgeRoute route) noexcept
{
    switch (route) {
    case BridgeRoute::disconnected:
        return "Disconnected";
    case BridgeRoute::checking:
        return "Checking";
    case BridgeRoute::direct:
        return "Direct";
    }
    // Reached only by a value that matches no enumerator.
    return "Disconnected";
}

std::optional<BridgeRoute> bridgeRouteFromRawValue(std::string_view text) noexcept
{
    constexpr std::array<BridgeRoute, 3> routes = {BridgeRoute::disconnected, BridgeRoute::checking,
                                                   BridgeRoute::direct};
    return enumFromRawValue(text, routes);
}

}  // namespace rudodivo::link
