// Received NACK payloads: at most 128 sequences, and a decoded message
// re-encodes to the bytes it came from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/native_nack_message.h"

using rudodivo::link::NativeNACKMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto message = NativeNACKMessage::decode(std::span<const uint8_t>(data, size));
    if (!message)
        return 0;
    if (message->missingSequences.size() > NativeNACKMessage::maxSequencesPerMessage)
        std::abort();
    const auto encoded = message->encode();
    if (size != encoded.size() || !std::equal(encoded.begin(), encoded.end(), data))
        std::abort();
    return 0;
}
