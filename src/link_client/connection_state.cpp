/*
 * Maps connection states and route update kinds to their raw texts and back. The way back searches
 * the header's case arrays by calling rawValue on each entry, so the texts are written down only
 * in the switches here, and a new case needs both a switch label and an array entry.
 */
#include "link_client/connection_state.h"

#include "link/raw_text_enum.h"

namespace rudodivo::link {

std::string_view rawValue(ConnectionState state) noexcept
{
    switch (state) {
    case ConnectionState::idle:
        return "Idle";
    case ConnectionState::connecting:
        return "Connecting";
    case ConnectionState::connected:
        return "Connected";
    case ConnectionState::error:
        return "Error";
    }
    // Reached only by a value outside the named cases.
    return "Idle";
}

std::string_view rawValue(KorvelConnectionRouteUpdateKind kind) noexcept
{
    switch (kind) {
    case KorvelConnectionRouteUpdateKind::none:
        return "none";
    case KorvelConnectionRouteUpdateKind::receiveBuffersOnly:
        return "receive-buffers-only";
    case KorvelConnectionRouteUpdateKind::receiveRoutesOnly:
        return "receive-routes-only";
    case KorvelConnectionRouteUpdateKind::full:
        return "full";
    }
    return "none";
}

std::optional<ConnectionState> connectionStateFromRawValue(std::string_view text) noexcept
{
    // The comparison is case-sensitive: "Idle" is found, "idle" is not.
    return enumFromRawValue(text, allConnectionStates);
}

std::optional<KorvelConnectionRouteUpdateKind> connectionRouteUpdateKindFromRawValue(std::string_view text) noexcept
{
    return enumFromRawValue(text, allConnectionRouteUpdateKinds);
}

}  // namespace rudodivo::link
