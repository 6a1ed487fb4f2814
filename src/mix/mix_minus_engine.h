#pragma once

// A pure mix-minus: sums the non-silent inputs once, then gives every
// listener that sum less its own frame, hard-limited to -1 dBFS.

#include <string>
#include <unordered_map>
#include <vector>

#include "mix/mix_input.h"

namespace rudodivo {

struct MixMinusEngine {
    // Every input must hold exactly DSPConstants::samplesPerFrame samples;
    // anything else is a caller's programming error and throws
    // std::invalid_argument before anything is summed.
    std::unordered_map<std::string, std::vector<float>> mix(const std::vector<MixInput>& inputs,
                                                            const std::vector<std::string>& forListeners) const;
};

}  // namespace rudodivo
