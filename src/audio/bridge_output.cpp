/*
 * Carries the tick's 48 kHz frames to an output device that pulls blocks on a thread of its own.
 * start() builds one Outputs for the opened stream's channel count and rate, shares it with
 * writers under the lock and with the render thread through an atomic pointer, and only then
 * starts the stream. writeFrame() fills a channel's ring, converting first if the device rate
 * differs, and onOutputBlock() drains the rings. The render thread holds no ownership, so stop()
 * has to close the stream before it releases the rings.
 */
#include "audio/bridge_output.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/ring_diag_line.h"

namespace rudodivo {

// What one start of the output made: a ring per device channel at the device
// rate and, when that is not 48 kHz, a converter per channel and their
// output buffer. The render thread reads only `rings`.
struct BridgeOutput::Outputs {
    // The rings take their sizes from the device rate: at 44100 the scale is 0.91875, so the
    // 2880-sample cushion becomes 2646 samples, still 60 ms. The converter slots start out null.
    Outputs(int count, int64_t rate) : converters(static_cast<size_t>(count))
    {
        const double rateScale = static_cast<double>(rate) / AudioDeviceTuning::engineSampleRate;
        rings.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            rings.push_back(std::make_unique<ChannelRing>(rateScale));
        }
        if (rate != static_cast<int64_t>(AudioDeviceTuning::engineSampleRate)) {
            // Sized for the largest frame written, so writeFrame() never has to grow it. One
            // buffer serves all channels because each write holds the output's lock; at 48 kHz it
            // stays empty.
            scratch.assign(static_cast<size_t>(ResamplingMathPolicy::resamplerOutputCapacity(
                               maxWriteFrames, static_cast<int64_t>(AudioDeviceTuning::engineSampleRate), rate)),
                           0.0f);
        }
    }

    std::vector<std::unique_ptr<ChannelRing>> rings;
    // Tick side, under the output's lock: made on a channel's first write.
    std::vector<std::unique_ptr<SoxrResampler>> converters;
    std::vector<float> scratch;
};

BridgeOutput::BridgeOutput() = default;

BridgeOutput::~BridgeOutput()
{
    stop();
}

void BridgeOutput::start(const std::optional<std::string>& outputDeviceUID, bool lowLatency, bool exclusive)
{
    stop();
    {
        // Recorded before the device is opened, so the refusal is reported even when opening fails
        // or finds no output channels.
        std::lock_guard<Lock> guard(lock_);
        // No host API here hands a device to one process alone.
        state_.exclusiveAccessRefused = exclusive;
    }
    if (!stream_.open(outputDeviceUID, lowLatency, *this)) {
        return;
    }
    const double rate = stream_.sampleRate();
    if (rate < 1) {
        const int count = stream_.channelCount();
        stream_.close();
        throw FeedCaptureError::unsupportedInputFormat(AudioEdgeRole::output, count, rate);
    }
    // Any fraction of the rate is dropped here, and rings and converters both use this whole
    // number, so they agree with each other. Pinning is judged on the unrounded rate.
    const auto wholeRate = static_cast<int64_t>(rate);
    auto outputs = std::make_shared<Outputs>(stream_.channelCount(), wholeRate);
    {
        std::lock_guard<Lock> guard(lock_);
        outputs_ = outputs;
        outputRate_ = wholeRate;
        state_.channelCount = static_cast<int>(outputs->rings.size());
        state_.sampleRatePinned48k = AudioDeviceTuning::pinnedAt48k(rate);
    }
    // Must come before the stream starts, since the first block may arrive while start() is still
    // waiting for it; without the pointer that block would be silence. The release store pairs
    // with the acquire load in onOutputBlock().
    live_.store(outputs.get(), std::memory_order_release);
    try {
        stream_.start([this] { onEdgeInterrupted_(); });
    } catch (...) {
        // The render thread's pointer is withdrawn before the rings it names are released.
        live_.store(nullptr, std::memory_order_release);
        std::lock_guard<Lock> guard(lock_);
        outputs_.reset();
        throw;
    }
    std::lock_guard<Lock> guard(lock_);
    // Read only after the stream has started, because the real block size is known from the first
    // callback.
    state_.tuning = stream_.tuning();
    state_.running = true;
}

void BridgeOutput::stop()
{
    // Closing comes first: the render thread uses a raw pointer, and releasing the rings while it
    // was still rendering would leave it reading freed memory.
    stream_.close();
    live_.store(nullptr, std::memory_order_release);
    std::lock_guard<Lock> guard(lock_);
    state_.tuning = {};
    state_.channelCount = 0;
    outputs_.reset();
    state_.running = false;
}

void BridgeOutput::setOnEdgeInterrupted(std::function<void()> callback)
{
    onEdgeInterrupted_.set(std::move(callback));
}

void BridgeOutput::writeFrame(int outputChannel, std::span<const float> samples)
{
    std::lock_guard<Lock> guard(lock_);
    // Writes made while no output is up, or to a channel the device lacks, are counted and
    // discarded. On a stereo device, channel 2 ends here.
    if (!outputs_ || outputChannel < 0 || static_cast<size_t>(outputChannel) >= outputs_->rings.size()) {
        ++droppedChannelWrites_;
        return;
    }
    const auto c = static_cast<size_t>(outputChannel);
    ChannelRing& ring = *outputs_->rings[c];
    if (outputRate_ == static_cast<int64_t>(AudioDeviceTuning::engineSampleRate)) {
        ring.write(samples.data(), samples.size());
        return;
    }
    auto& converter = outputs_->converters[c];
    // Made on demand, so channels that are never written cost no converter. Each channel keeps its
    // own from frame to frame, because a streaming resampler carries filter history between calls.
    // If creation fails the slot stays null and the next frame tries again.
    if (!converter) {
        converter = SoxrResampler::create(static_cast<int64_t>(AudioDeviceTuning::engineSampleRate), outputRate_,
                                          maxWriteFrames);
        if (!converter) {
            return;  // the frame is dropped
        }
    }
    auto& scratch = outputs_->scratch;
    // The number of samples made can differ from call to call: 960 in at 48 kHz gives 882 on
    // average at 44.1 kHz. Only what was made goes into the ring.
    const int64_t made = converter->process(samples.data(), static_cast<int64_t>(samples.size()), scratch.data(),
                                            static_cast<int64_t>(scratch.size()));
    if (made > 0) {
        ring.write(scratch.data(), static_cast<size_t>(made));
    }
}

void BridgeOutput::onOutputBlock(float* const* channels, int channelCount, size_t frames)
{
    renderCounter_.noteCallback();
    // Loaded once per block, so all channels of the block come from the same start.
    Outputs* outputs = live_.load(std::memory_order_acquire);
    if (channels == nullptr) {
        return;
    }
    for (int i = 0; i < channelCount; ++i) {
        float* buffer = channels[i];
        if (buffer == nullptr) {
            continue;
        }
        const auto c = static_cast<size_t>(i);
        // A failed read leaves the buffer untouched, so the else branch must clear it or the
        // device would play whatever was there. Device channels beyond the rings are cleared the
        // same way.
        if (outputs != nullptr && c < outputs->rings.size() && outputs->rings[c]->read(buffer, frames, 1.0f)) {
            float peak = 0;
            for (size_t k = 0; k < frames; ++k) {
                peak = std::max(peak, std::fabs(buffer[k]));
            }
            if (peak > 0) {
                renderCounter_.notePeak(i, peak);
            }
        } else {
            std::fill(buffer, buffer + frames, 0.0f);
        }
    }
}

std::vector<std::string> BridgeOutput::diagLines()
{
    // The copied pointer keeps the rings alive if stop() runs meanwhile, and lets the lines be
    // built without holding up writers on the output's lock.
    std::shared_ptr<Outputs> outputs;
    {
        std::lock_guard<Lock> guard(lock_);
        outputs = outputs_;
    }
    std::vector<std::string> lines;
    if (outputs) {
        appendRingDiagLines("DIAG bridge out ch", outputs->rings, lines);
    }
    return lines;
}

AudioEdgeState BridgeOutput::state() const
{
    std::lock_guard<Lock> guard(lock_);
    return state_;
}

int64_t BridgeOutput::outputRate() const
{
    // Keeps the rate of the last start after a stop; 48000 until the first one.
    std::lock_guard<Lock> guard(lock_);
    return outputRate_;
}

int64_t BridgeOutput::droppedChannelWrites() const
{
    std::lock_guard<Lock> guard(lock_);
    return droppedChannelWrites_;
}

}  // namespace rudodivo
