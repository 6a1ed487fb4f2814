// Presence stream messages from an unknown server: every input decodes or
// fails with DecodingError, never a crash; what decodes encodes to JSON that
// decodes to the same message. The decoded entries' texts also go through the
// search filter, as queries and as the searched names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/decoding_error.h"
#include "control_messages/presence_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Raw bytes (possibly ill-formed UTF-8) as a search text.
    rudodivo::PresenceEntry probe{.username = "operator", .displayName = "Crème Brûlée"};
    (void)probe.matches(bytes);

    rudodivo::PresenceMessage message;
    try {
        message = rudodivo::decodePresenceMessage(bytes);
    } catch (const rudodivo::DecodingError&) {
        return 0;
    }
    const std::string encoded = rudodivo::encodePresenceMessage(message);
    if (!(rudodivo::decodePresenceMessage(encoded) == message))
        std::abort();

    if (message.snapshot) {
        for (const rudodivo::PresenceEntry& entry : *message.snapshot) {
            if (!entry.matches(""))
                std::abort();
            (void)entry.matches(entry.displayName);
            (void)probe.matches(entry.username);
        }
    }
    return 0;
}
