// Received heartbeat payloads: only an exact 21-byte probe decodes, and it
// re-encodes to the bytes it came from.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/native_latency_probe_message.h"

using rudodivo::link::NativeLatencyProbeMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto message = NativeLatencyProbeMessage::decode(std::span<const uint8_t>(data, size));
    if (!message)
        return 0;
    const auto encoded = message->encode();
    if (size != encoded.size() || !std::equal(encoded.begin(), encoded.end(), data))
        std::abort();
    return 0;
}
