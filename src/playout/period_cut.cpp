#include "playout/period_cut.h"

#include <algorithm>

#include "base/media_format.h"

namespace rudodivo {

namespace {
// Frames beyond maxCut searched for the first crossing, and the output block
// it must fall in.
constexpr int periodSearchWindow = MediaFormat::frameSamples;
constexpr int cutBlockFrames = MediaFormat::frameSamples;
}  // namespace

PeriodCut findPeriodCut(ContinuousPlayoutBuffer& buffer, int maxCut)
{
    if (maxCut < minPeriodFrames)
        return {};
    const int64_t n = std::min<int64_t>(buffer.readableAhead(), maxCut + periodSearchWindow);
    if (n < 2)
        return {};
    const int64_t r = wholeFrameOf(buffer.readPosition());
    int at = -1;
    float previous = buffer.sampleAt(r);
    for (int64_t k = 1; k < n; ++k) {
        const float current = buffer.sampleAt(r + k);
        const bool risingCrossing = previous <= 0 && current > 0;
        previous = current;
        if (!risingCrossing)
            continue;
        if (at < 0) {
            if (k > cutBlockFrames - 1)
                return {};
            at = static_cast<int>(k);
            continue;
        }
        const int length = static_cast<int>(k) - at;
        if (length < minPeriodFrames)
            continue;
        return length <= maxCut ? PeriodCut{at, length} : PeriodCut{};
    }
    return {};
}

}  // namespace rudodivo
