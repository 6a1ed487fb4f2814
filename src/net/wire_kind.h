#pragma once

// Which datagram wire the media server builds: the per-peer listener wire, or
// the socket wire (the default).

#include <string_view>

namespace rudodivo {

enum class WireKind {
    listener,
    socket,
};

// `listener` when the variable's value is exactly "listener"; `socket` for
// any other value, and when it is unset or empty.
inline WireKind wireKindFromValue(const char* value)
{
    return value != nullptr && std::string_view(value) == "listener" ? WireKind::listener : WireKind::socket;
}

}  // namespace rudodivo
