/*
 * Joins a writer and a reader on different clocks by letting the reader move through the buffer at
 * a slightly variable speed. Positions are running sample totals, reduced to buffer slots only on
 * access, so the fill is simply writtenTotal_ minus the fractional readPos_. write() moves a
 * reader that has fallen too far behind; read() measures what is left after each frame, derives
 * its step from that and interpolates. A negative readPos_ means that reading has not begun.
 */
#include "audio/channel_ring.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace rudodivo {

ChannelRing::ChannelRing(double rateScale)
    : targetFill_(targetFillSamples * rateScale),
      troughFill_(troughFillSamples * rateScale),
      overflowMarginSamples_(static_cast<int64_t>(overflowMarginSamples * rateScale)),
      buffer_(static_cast<size_t>(capacitySamples * rateScale), 0.0f)
{
}

void ChannelRing::write(const float* samples, size_t count)
{
    std::lock_guard<Lock> guard(lock_);
    // An empty buffer must be turned away, as the index arithmetic below divides by the capacity.
    const size_t capacity = buffer_.size();
    if (capacity == 0) {
        return;
    }
    size_t done = 0;
    while (done < count) {
        // Each piece ends at the buffer's end at the latest, and the next one starts again at slot
        // 0.
        const size_t chunk = std::min(count - done, capacity - writeIndex_);
        std::copy_n(samples + done, chunk, buffer_.begin() + static_cast<std::ptrdiff_t>(writeIndex_));
        done += chunk;
        writeIndex_ = (writeIndex_ + chunk) % capacity;
    }
    writtenTotal_ += static_cast<int64_t>(count);
    // With a scale of 1 the limit is 15360 - 960 = 14400 samples; beyond it the reader jumps
    // forward to 2880 behind the writer, skipping the audio between. A reader that has not begun
    // is left alone, since its first read picks its own position.
    if (readPos_ >= 0 && static_cast<double>(writtenTotal_) - readPos_ >
                             static_cast<double>(static_cast<int64_t>(capacity) - overflowMarginSamples_)) {
        readPos_ = static_cast<double>(writtenTotal_) - targetFill_;
        ++diagOverflowResyncs_;
    }
}

double ChannelRing::rateCorrection(double lowPointError) const
{
    // Above the trough the error has the whole ring to grow into; below it
    // only the trough itself, so the slope there reaches the full correction
    // as the low point reaches empty.
    const double perSample = lowPointError < 0 ? maxRateCorrection / troughFill_ : correctionPerSample;
    return std::clamp(lowPointError * perSample, -maxRateCorrection, maxRateCorrection);
}

float ChannelRing::sampleAt(int64_t writtenIndex) const
{
    const auto capacity = static_cast<int64_t>(buffer_.size());
    int64_t slot = writtenIndex % capacity;
    // The first read may start at position 0, and its left neighbour is then index -1. C++ keeps
    // the sign in %, so the capacity is added to reach the last slot, which still holds its
    // initial zero.
    if (slot < 0) {
        slot += capacity;
    }
    return buffer_[static_cast<size_t>(slot)];
}

bool ChannelRing::read(float* out, size_t count, float gain)
{
    std::lock_guard<Lock> guard(lock_);
    const auto written = static_cast<double>(writtenTotal_);
    // Reading begins only once the full cushion is there, so the position set here is never
    // negative and cannot be mistaken for "not begun".
    if (readPos_ < 0) {
        if (written < targetFill_ || buffer_.empty()) {
            ++diagUnderruns_;
            return false;
        }
        readPos_ = written - targetFill_;
    }
    const double available = written - readPos_;
    if (static_cast<double>(count) + readHeadroomSamples > available) {
        ++diagUnderruns_;
        return false;
    }

    ++diagReads_;
    const double remaining = available - static_cast<double>(count);
    // The first read takes the fill as it is. With 2880 available and 960 read, 1920 remain, 480
    // above the trough, so the step is 1.00096. The slow rise keeps a single large block from the
    // writer from speeding up the reader.
    leakyMinFill_ = leakyMinFill_ < 0 ? remaining : std::min(leakyMinFill_ + lowPointRisePerRead, remaining);
    const double step = 1.0 + rateCorrection(leakyMinFill_ - troughFill_);

    double pos = readPos_;
    for (size_t i = 0; i < count; ++i) {
        // The whole part picks the samples and the fraction t places the output between x0 and x1;
        // at t = 0 the result is exactly x0.
        const double whole = std::floor(pos);
        const auto f = static_cast<int64_t>(whole);
        const auto t = static_cast<float>(pos - whole);
        const float xm1 = sampleAt(f - 1);
        const float x0 = sampleAt(f);
        const float x1 = sampleAt(f + 1);
        const float x2 = sampleAt(f + 2);
        // Catmull-Rom cubic through the four neighbours.
        out[i] =
            x0 +
            t / 2.0f * (x1 - xm1 + t * (2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2 + t * (3.0f * (x0 - x1) + x2 - xm1)));
        pos += step;
    }
    diagReadSamples_ += pos - readPos_;
    readPos_ = pos;

    // Clipping comes before the gain, so the clipper's state carried between frames does not
    // depend on the reader's gain.
    softClip_.process(out, count);
    if (gain != 1.0f) {
        for (size_t i = 0; i < count; ++i) {
            out[i] *= gain;
        }
    }
    return true;
}

std::optional<ChannelRing::DiagSnapshot> ChannelRing::diagSnapshot()
{
    std::lock_guard<Lock> guard(lock_);
    std::optional<DiagSnapshot> snapshot;
    if (diagReads_ != 0 || diagUnderruns_ != 0) {
        snapshot =
            DiagSnapshot{diagReads_,           diagUnderruns_,
                         diagOverflowResyncs_, writtenTotal_ - diagWrittenBase_,
                         diagReadSamples_,     readPos_ >= 0 ? static_cast<double>(writtenTotal_) - readPos_ : -1.0};
    }
    diagReads_ = 0;
    diagUnderruns_ = 0;
    diagOverflowResyncs_ = 0;
    // The base moves up instead of writtenTotal_ being reset, because the read position is
    // measured against that total.
    diagWrittenBase_ = writtenTotal_;
    diagReadSamples_ = 0;
    return snapshot;
}

}  // namespace rudodivo
