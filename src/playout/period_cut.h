#pragma once

#include "playout/continuous_playout_buffer.h"

namespace rudodivo {

// One whole waveform period just ahead of the reader, between two rising
// zero crossings: cutting or repeating it joins the signal where it already
// matches. `at` is the offset of the first crossing from the read position
// (an output index within the block), `length` the period in frames.
struct PeriodCut {
    int at = -1;
    int length = 0;
    bool found() const { return length > 0; }
    bool operator==(const PeriodCut&) const = default;
};

// Shortest period a cut may have, in frames.
inline constexpr int minPeriodFrames = 32;

// Searches the ring's channel 0 from the reader's whole frame, over at most
// maxCut + 960 readable frames: the first rising crossing must lie within the
// block (before 960), the period is measured to the first crossing at least
// minPeriodFrames after it and is used only if it is at most maxCut long.
// Reader thread only.
PeriodCut findPeriodCut(ContinuousPlayoutBuffer& buffer, int maxCut);

}  // namespace rudodivo
