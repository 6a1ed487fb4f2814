// Received level payloads: only an exact 525-byte message decodes, and it
// re-encodes to the bytes it came from (a rate of 0 comes back as 1).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/native_level_message.h"

using rudodivo::link::NativeLevelMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto message = NativeLevelMessage::decode(std::span<const uint8_t>(data, size));
    if (!message)
        return 0;
    const auto encoded = message->encode();
    if (size != encoded.size() || !std::equal(encoded.begin() + 13, encoded.end(), data + 13) ||
        !std::equal(encoded.begin(), encoded.begin() + 9, data))
        std::abort();
    return 0;
}
