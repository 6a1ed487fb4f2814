#include "playout/period_cut.h"

#include <algorithm>

#include "base/media_format.h"

namespace rudodivo {

namespace {
// Frames beyond maxCut searched for the first crossing, and the output block
// it must fall in.
constexpr int periodSearchWindow = MediaFormat::frameSamples;
constexpr int cutBlockFrames = MediaFormat::frameSamples;
// The ring is read in straight runs of this many frames into a local block:
// a crossing pair of a voiced period mostly lies within the first one or two,
// and a run costs one wrap test rather than one ring index per sample.
constexpr int periodScanChunkFrames = 128;

// The crossing search, fed one chunk of samples at a time.
class CrossingScan {
public:
    explicit CrossingScan(int maxCut) : maxCut_(maxCut) {}

    // Scans samples of timeline offsets k0 .. k0 + count - 1 (k0 >= 1);
    // `previous` holds the sample before k0. Returns true once decided.
    bool scan(int64_t k0, const float* samples, int count, float& previous)
    {
        for (int i = 0; i < count; ++i) {
            const float current = samples[i];
            const bool risingCrossing = previous <= 0 && current > 0;
            previous = current;
            if (risingCrossing && crossingAt(k0 + i))
                return true;
        }
        return false;
    }

    PeriodCut result() const { return result_; }

private:
    bool crossingAt(int64_t k)
    {
        if (at_ < 0) {
            if (k > cutBlockFrames - 1)
                return true;
            at_ = static_cast<int>(k);
            return false;
        }
        const int length = static_cast<int>(k) - at_;
        if (length < minPeriodFrames)
            return false;
        if (length <= maxCut_)
            result_ = PeriodCut{at_, length};
        return true;
    }

    int maxCut_;
    int at_ = -1;
    PeriodCut result_;
};
}  // namespace

PeriodCut findPeriodCut(ContinuousPlayoutBuffer& buffer, int maxCut)
{
    if (maxCut < minPeriodFrames)
        return {};
    const int64_t n = std::min<int64_t>(buffer.readableAhead(), maxCut + periodSearchWindow);
    if (n < 2)
        return {};
    const int64_t r = wholeFrameOf(buffer.readPosition());
    CrossingScan search(maxCut);
    float previous = buffer.sampleAt(r);
    float chunk[periodScanChunkFrames];
    for (int64_t k = 1; k < n; k += periodScanChunkFrames) {
        const int count = static_cast<int>(std::min<int64_t>(periodScanChunkFrames, n - k));
        buffer.copyFrames(r + k, count, chunk);
        if (search.scan(k, chunk, count, previous))
            return search.result();
    }
    return {};
}

}  // namespace rudodivo
