#pragma once

// One channel of audio carried between two clocks: an audio-device thread on
// one side and the 20 ms engine tick on the other (program-feed capture
// writes from the device and the tick reads; the bridge output the reverse).
//
// The reader stays a cushion of audio behind the writer. It absorbs drift
// between the two clocks by reading up to 0.5 % fast or slow with cubic
// interpolation, steering the lowest fill seen after reads toward 30 ms; a
// writer that runs away pulls the reader back to 60 ms behind. Every frame
// read is soft-clipped. All thresholds are durations, scaled by the ring's
// rate scale (device rate ÷ 48 kHz; 1 for rings of 48 kHz audio).
//
// One writer thread and one reader thread; each call holds the ring's lock
// for its whole duration and none allocates.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/opus_soft_clipper.h"
#include "platform/lock.h"

namespace rudodivo {

class ChannelRing final {
public:
    // Durations at 48 kHz, in samples.
    static constexpr double targetFillSamples = 2880;     // 60 ms behind at start and after a resync
    static constexpr double troughFillSamples = 1440;     // 30 ms: where the low point is steered
    static constexpr double overflowMarginSamples = 960;  // 20 ms kept free before the writer overruns
    static constexpr double capacitySamples = 15360;      // 320 ms
    // Samples that must lie beyond a read besides the read itself: the
    // interpolation looks two samples ahead, and the position only moves
    // faster than the output while the fill stands well above the trough
    // (the speed-up is bounded by the fill), so 8 samples cover every count.
    static constexpr double readHeadroomSamples = 8;
    // Rate correction per sample of low point above the trough, and its limit
    // either way. Below the trough the slope is the limit over the trough, so
    // a slow writer is followed to the full limit before the ring runs dry.
    static constexpr double correctionPerSample = 2e-6;
    static constexpr double maxRateCorrection = 0.005;
    // How far the low-point estimate may rise per read (it follows drops at once).
    static constexpr double lowPointRisePerRead = 8;

    struct DiagSnapshot {
        int64_t reads = 0;
        int64_t underruns = 0;
        int64_t resyncs = 0;
        int64_t writtenSamples = 0;
        double readSamples = 0;
        double fill = 0;  // writer minus read position; -1 before reading starts

        friend bool operator==(const DiagSnapshot&, const DiagSnapshot&) = default;
    };

    // rateScale > 0.
    explicit ChannelRing(double rateScale);

    ChannelRing(const ChannelRing&) = delete;
    ChannelRing& operator=(const ChannelRing&) = delete;

    // Appends `count` samples.
    void write(const float* samples, size_t count);

    // Fills `count` samples of `out`, soft-clipped and then scaled by `gain`.
    // False (an underrun, counted) when not enough audio is buffered; then
    // neither `out` nor the read position changes.
    bool read(float* out, size_t count, float gain);

    // Statistics since the previous snapshot, or nothing when there were no
    // reads and no underruns; starts a new statistics period either way.
    std::optional<DiagSnapshot> diagSnapshot();

    size_t capacity() const { return buffer_.size(); }
    double targetFill() const { return targetFill_; }
    double troughFill() const { return troughFill_; }

private:
    // Step change for a low point `lowPointError` samples off the trough.
    double rateCorrection(double lowPointError) const;
    float sampleAt(int64_t writtenIndex) const;

    Lock lock_;
    const double targetFill_;
    const double troughFill_;
    const int64_t overflowMarginSamples_;
    std::vector<float> buffer_;
    size_t writeIndex_ = 0;
    int64_t writtenTotal_ = 0;
    double readPos_ = -1;
    OpusSoftClipper softClip_{1};
    double leakyMinFill_ = -1;
    int64_t diagReads_ = 0;
    int64_t diagUnderruns_ = 0;
    int64_t diagOverflowResyncs_ = 0;
    int64_t diagWrittenBase_ = 0;
    double diagReadSamples_ = 0;
};

}  // namespace rudodivo
