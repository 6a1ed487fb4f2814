#pragma once

// The bytes of a presence stream on the wire: the response head that turns
// the request's connection into a server-sent event stream, and one event
// per sealed message: "data: " + Base64 (standard alphabet, no line breaks)
// of the sealed bytes + two line feeds. No other field lines are sent.

#include <cstdint>
#include <span>
#include <vector>

namespace rudodivo {

struct PresenceEventFraming {
    PresenceEventFraming() = delete;

    // "HTTP/1.1 200 OK", "Content-Type: text/event-stream", "Cache-Control:
    // no-cache", "Connection: keep-alive", each ended by CR LF, then CR LF.
    // No length: the connection stays open.
    static std::vector<uint8_t> responseHead();

    static std::vector<uint8_t> event(std::span<const uint8_t> sealed);
};

}  // namespace rudodivo
