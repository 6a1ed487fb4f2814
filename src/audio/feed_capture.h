#pragma once

// Program-feed capture: the channels of one audio input device brought into
// the engine. Program feeds, IFB programs and bridged device inputs are all
// read from it through FeedFrameSource.
//
// The device's audio thread writes every device channel into a ring of its
// own (ChannelRing, 48 kHz audio); the 20 ms tick reads one frame per channel
// it needs, each ring at most once per tick. A device that does not run at
// 48 kHz has the channels the tick uses converted to 48 kHz on the device
// thread; converters are made on the tick, at most
// newConvertersPerTick per tick, so the device thread never allocates.
//
// Threads: start/stop on a control thread (not concurrently with each
// other); apply() and the flags from any thread; beginTick, the reads and
// diagLines from the tick thread; the device thread only writes rings and
// counters, taking no lock of this object. onEdgeInterrupted runs on the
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
#include "audio/capture_channels.h"
#include "audio/edge_interrupt_callback.h"
#include "codec/opus_soft_clipper.h"
#include "config/feed_config.h"
#include "mix/feed_frame_source.h"
#include "platform/lock.h"

namespace rudodivo {

class FeedCapture final : public FeedFrameSource, private AudioBlockHandler {
public:
    static constexpr int maxFeeds = 128;  // feed indices 0...127

    FeedCapture();
    ~FeedCapture() override;
    FeedCapture(const FeedCapture&) = delete;
    FeedCapture& operator=(const FeedCapture&) = delete;

    // Stops, then opens the input device (the UID's, else the default input)
    // and starts capturing all its channels. A device without input channels
    // starts nothing and is no error; no device at all (none chosen, no
    // default input) is. Throws FeedCaptureError, or std::runtime_error
    // when the stream does not start.
    void start(const std::optional<std::string>& inputDeviceUID, bool lowLatency);
    // Stops capturing; the rings stay readable (and run dry).
    void stop();

    // Feed i reads device input source − 1 at its level; a level above unity
    // gain gets a soft clipper of its own. Feeds without a device source get
    // no entry.
    void apply(const std::vector<FeedConfig>& feeds);

    bool readFrame(int feed, std::span<float> into) override;
    bool readRawInput(int channel, std::span<float> into) override;
    void beginTick() override;
    std::vector<std::string> diagLines() override;

    // Called once when the running stream stops on its own.
    void setOnEdgeInterrupted(std::function<void()> callback);

    // Running, channels, buffer request and 48 kHz pinning.
    AudioEdgeState state() const;

private:
    struct FeedRoute {
        int channel = -1;  // -1: no device source
        float gain = 1;
        std::unique_ptr<OpusSoftClipper> clipper;
    };

    void onInputBlock(const float* const* channels, int channelCount, size_t frames) override;
    void onOutputBlock(float* const*, int, size_t) override {}
    void noteTapCall(size_t frames);
    bool readInput(int channel, float gain, std::span<float> into);

    EdgeInterruptCallback onEdgeInterrupted_;
    AudioEdgeStream stream_{AudioEdgeRole::input};

    mutable Lock lock_;  // guards everything below up to the tap statistics
    std::shared_ptr<CaptureChannels> channels_;
    std::vector<FeedRoute> feedMap_;
    uint64_t tickGeneration_ = 0;
    AudioEdgeState state_;

    // The device thread's view of the current channels (set before the
    // stream starts, cleared after it stops).
    std::atomic<CaptureChannels*> live_{nullptr};

    // Tap statistics since the last diagLines(); written by the device thread.
    std::atomic<int64_t> diagTapCallbacks_{0};
    std::atomic<int64_t> diagTapFrames_{0};
    std::atomic<uint64_t> diagTapLastNS_{0};
    std::atomic<uint64_t> diagTapMaxGapNS_{0};
    std::atomic<int64_t> diagTapMinFrames_{INT64_MAX};
    std::atomic<int64_t> diagTapMaxFrames_{0};
};

}  // namespace rudodivo
