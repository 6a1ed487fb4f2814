#pragma once

// What the server mix loop has done so far: its ticks, and per attached user
// the samples its playout concealed instead of playing received audio.

#include <cstdint>
#include <map>
#include <string>

namespace rudodivo {

struct MixLoopMetrics {
    std::int64_t ticks = 0;
    // Running total per attached user (48 kHz samples); an entry starts at 0
    // on attach and goes away on detach.
    std::map<std::string, std::int64_t> concealedSamples;

    friend bool operator==(const MixLoopMetrics&, const MixLoopMetrics&) = default;
};

}  // namespace rudodivo
