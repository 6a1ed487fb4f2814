// Bootstrap documents from an unknown server: every input decodes or fails
// with DecodingError, never a crash; what decodes encodes to JSON that decodes
// to the same payload.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/decoding_error.h"
#include "control_messages/bootstrap_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    rudodivo::BootstrapPayload payload;
    try {
        payload = rudodivo::decodeBootstrapPayload(bytes);
    } catch (const rudodivo::DecodingError&) {
        return 0;
    }
    const std::string encoded = rudodivo::encodeBootstrapPayload(payload);
    if (!(rudodivo::decodeBootstrapPayload(encoded) == payload))
        std::abort();
    return 0;
}
