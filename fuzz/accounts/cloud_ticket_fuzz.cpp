// Presented secrets reach the ticket check from any console: the shape test,
// the strict Base64 decoders, the signature check and the claims decoder must
// take any bytes without crashing, and what they accept must hold together.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/cloud_ticket.h"
#include "accounts/cloud_ticket_key_settings.h"
#include "base/base64.h"

namespace {

// Public half of the key that signed the seed tickets in the corpus (its
// private half was discarded), so that seeds reach the claims checks.
constexpr const char* seedSignerKey = "S1u4UdFN09gsKUdkW99nZSWdvaVkQfnjy8+YVLOJHh4=";
// Before the seeds' expiry.
const auto fixedNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'000));

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rudodivo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool shaped = CloudTicket::looksLikeATicket(text);
    static const std::vector<std::string> keys = {seedSignerKey, std::string(CloudTicket::embeddedPublicKeyBase64)};
    const auto claims = CloudTicket::verify(text, "anna", "default", fixedNow, keys);
    if (claims) {
        // Only a ticket-shaped text for the asked user, production and time verifies.
        if (!shaped || claims->username != "anna" || claims->production != "default" || claims->v != 1)
            std::abort();
        const auto nowMillis =
            std::chrono::duration_cast<std::chrono::milliseconds>(fixedNow.time_since_epoch()).count();
        if (claims->expiresAt <= nowMillis)
            std::abort();
    }

    (void)CloudTicketClaims::decode(std::span<const uint8_t>(data, size));

    // Strict decoding accepts exactly one text per byte string.
    if (const auto bytes = base64Decode(text)) {
        if (base64Encode(*bytes) != text)
            std::abort();
    }
    (void)CloudTicket::decodePart(text);

    const std::string value(text.substr(0, text.find('\0')));
    const auto settings = CloudTicketKeySettings::fromValue(value.c_str());
    (void)settings.isValid();
    return 0;
}
