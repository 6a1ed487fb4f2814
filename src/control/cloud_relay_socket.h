#pragma once

// The local relay service's message socket (AF_UNIX, SOCK_SEQPACKET): one
// request frame out, one reply frame back, per connection.
//
// The relay is trusted with passwords (a setPassword command carries one)
// and its replies are believed, so a frame is written only to a relay that
// runs as this process's user or as root (SO_PEERCRED).
//
// Threads: the relay transport's queue; no state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rudodivo::CloudRelaySocket {

// A relay that has not answered by then is taken as gone.
inline constexpr std::chrono::seconds receiveTimeout{6};

// A connected descriptor, or nothing: a path too long for a socket address,
// no socket, or no relay accepting at once (the connect never waits).
std::optional<int> connect(const std::string& path);
// Whether the peer of `fd` runs as this process's effective user or root.
bool peerIsTrusted(int fd);
// One write that never waits and raises no SIGPIPE; true when the whole
// frame went out.
bool sendFrame(int fd, std::span<const uint8_t> frame);
// One message, waiting at most `receiveTimeout`; nothing on error, time-out
// or a message longer than the longest reply frame.
std::optional<std::vector<uint8_t>> receiveFrame(int fd);

}  // namespace rudodivo::CloudRelaySocket
