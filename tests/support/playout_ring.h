#pragma once

#include <vector>

#include "playout/continuous_playout_buffer.h"

namespace rudodivo::testing {

// A one-channel playout ring of 8192 frames holding `samples` from timeline
// frame 0, with the reader at frame 0.
struct PlayoutRing {
    explicit PlayoutRing(const std::vector<float>& samples) : buffer(1, 8192)
    {
        buffer.writeAtPosition(
            0, [&](int) { return samples.data(); }, static_cast<int>(samples.size()), 1);
    }
    ContinuousPlayoutBuffer buffer;
};

}  // namespace rudodivo::testing
