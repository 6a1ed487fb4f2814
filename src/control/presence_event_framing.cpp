/*
 * Builds the bytes of a server-sent event stream: responseHead() goes out once, then event() wraps
 * each sealed message as text.
 */
#include "control/presence_event_framing.h"

#include <string_view>

#include "base/base64.h"

namespace rudodivo {

std::vector<uint8_t> PresenceEventFraming::responseHead()
{
    constexpr std::string_view head = "HTTP/1.1 200 OK\r\n"
                                      "Content-Type: text/event-stream\r\n"
                                      "Cache-Control: no-cache\r\n"
                                      "Connection: keep-alive\r\n"
                                      "\r\n";
    return std::vector<uint8_t>(head.begin(), head.end());
}

std::vector<uint8_t> PresenceEventFraming::event(std::span<const uint8_t> sealed)
{
    // Base64 keeps line feeds out of the payload, so the message stays one data line and the empty
    // line alone ends the event.
    const std::string text = "data: " + base64Encode(sealed) + "\n\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace rudodivo
