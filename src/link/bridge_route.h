#pragma once

#include <optional>
#include <string_view>

namespace rudodivo::link {

// The route a link transport reports for its peer: none yet, being checked,
// or a direct path that carries traffic. The raw texts are what client apps
// show and store.
enum class BridgeRoute {
    disconnected,
    checking,
    direct
};

std::string_view rawValue(BridgeRoute route) noexcept;
// Exact raw text ("Disconnected", "Checking", "Direct"); none for any other.
std::optional<BridgeRoute> bridgeRouteFromRawValue(std::string_view text) noexcept;

}  // namespace rudodivo::link
