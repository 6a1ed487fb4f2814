#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace rudodivo::link {

// The life of one direct-link connection as a client app shows it.
enum class ConnectionState {
    idle,
    connecting,
    connected,
    error
};

// How much of a connection's audio routing a settings change rebuilds.
enum class KorvelConnectionRouteUpdateKind {
    none,
    receiveBuffersOnly,
    receiveRoutesOnly,
    full
};

inline constexpr std::array<ConnectionState, 4> allConnectionStates = {
    ConnectionState::idle, ConnectionState::connecting, ConnectionState::connected, ConnectionState::error};
inline constexpr std::array<KorvelConnectionRouteUpdateKind, 4> allConnectionRouteUpdateKinds = {
    KorvelConnectionRouteUpdateKind::none, KorvelConnectionRouteUpdateKind::receiveBuffersOnly,
    KorvelConnectionRouteUpdateKind::receiveRoutesOnly, KorvelConnectionRouteUpdateKind::full};

// "Idle", "Connecting", "Connected", "Error".
std::string_view rawValue(ConnectionState state) noexcept;
// "none", "receive-buffers-only", "receive-routes-only", "full".
std::string_view rawValue(KorvelConnectionRouteUpdateKind kind) noexcept;
// Exact raw text; none for any other text.
std::optional<ConnectionState> connectionStateFromRawValue(std::string_view text) noexcept;
std::optional<KorvelConnectionRouteUpdateKind> connectionRouteUpdateKindFromRawValue(std::string_view text) noexcept;

}  // namespace rudodivo::link
