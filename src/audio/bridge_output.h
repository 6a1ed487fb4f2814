#pragma once

// Bridge output: the party-line channels bridged to an audio output device.
//
// Every 20 ms the tick writes one 48 kHz frame per bridged output channel;
// the device's render thread pulls blocks of its own size. Between the two
// clocks sits one ChannelRing per device channel, scaled to the device rate;
// a device that does not run at 48 kHz gets each frame converted to its rate
// on the write side, before the ring. A render callback that finds a ring
// short (an underrun) plays zeros.
//
// Threads: start/stop on a control thread (not concurrently with each
// other); writeFrame and diagLines on the tick thread; the flags from any
// thread. The render thread reads only the rings of its start and the
// counter, taking no lock of this object. onEdgeInterrupted runs on the
// edge's watch thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_device_tuning.h"
#include "audio/audio_edge_state.h"
#include "audio/audio_edge_stream.h"
#include "audio/channel_ring.h"
#include "audio/edge_interrupt_callback.h"
#include "audio/render_counter.h"
#include "mix/bridge_frame_sink.h"
#include "platform/lock.h"
#include "resample/soxr_resampler.h"

namespace rudodivo {

class BridgeOutput final : public BridgeFrameSink, private AudioBlockHandler {
public:
    // Frames the tick writes at once, the converters' largest input.
    static constexpr int64_t maxWriteFrames = 960;

    BridgeOutput();
    ~BridgeOutput() override;
    BridgeOutput(const BridgeOutput&) = delete;
    BridgeOutput& operator=(const BridgeOutput&) = delete;

    // Stops, then opens the output device (the UID's, else the default
    // output) and starts playing its rings. Exclusive access is never
    // granted by this device layer: asking for it only sets
    // exclusiveAccessRefused. A device without output channels starts
    // nothing and is no error; no device at all (none chosen, no default
    // output) is. Throws FeedCaptureError (naming the output device), or
    // std::runtime_error when the stream does not start.
    void start(const std::optional<std::string>& outputDeviceUID, bool lowLatency, bool exclusive);
    void stop();

    void writeFrame(int outputChannel, std::span<const float> samples) override;
    std::vector<std::string> diagLines() override;

    void setOnEdgeInterrupted(std::function<void()> callback);

    // Running, channels, buffer request, 48 kHz pinning, exclusive access.
    AudioEdgeState state() const;
    int64_t outputRate() const;
    int64_t droppedChannelWrites() const;
    int64_t renderCallbacks() const { return renderCounter_.count(); }
    float emittedPeak(int outputChannel) const { return renderCounter_.peak(outputChannel); }

private:
    struct Outputs;

    void onInputBlock(const float* const*, int, size_t) override {}
    void onOutputBlock(float* const* channels, int channelCount, size_t frames) override;

    EdgeInterruptCallback onEdgeInterrupted_;
    AudioEdgeStream stream_{AudioEdgeRole::output};
    RenderCounter renderCounter_;

    mutable Lock lock_;  // guards everything below but live_
    std::shared_ptr<Outputs> outputs_;
    int64_t outputRate_ = 48000;
    int64_t droppedChannelWrites_ = 0;
    AudioEdgeState state_;

    // The render thread's view of the current rings.
    std::atomic<Outputs*> live_{nullptr};
};

}  // namespace rudodivo
