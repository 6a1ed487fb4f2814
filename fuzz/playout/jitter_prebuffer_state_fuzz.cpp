// Decoding a prebuffer state record from arbitrary JSON text: a clear error or
// a value that encodes back to the same value.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "playout/jitter_prebuffer_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    try {
        const auto state = json.get<rudodivo::JitterPrebufferState>();
        const nlohmann::json again = state;
        if (!(again.get<rudodivo::JitterPrebufferState>() == state) && !std::isnan(state.audioBufferMs))
            std::abort();
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
