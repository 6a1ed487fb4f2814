/*
 * Puts a capture object and an output object behind the model's edge interfaces by passing each
 * call on unchanged. Each edge makes its device object once and keeps it across starts and stops,
 * so settings and callbacks go to the same object that later runs. That object is also handed out
 * as the engine's frame source or sink, so control calls and audio data meet in it. An exception
 * from opening a device passes straight through to the caller.
 */
#include "model/audio_edges.h"

#include "audio/bridge_output.h"
#include "audio/feed_capture.h"

namespace rudodivo {

namespace {

class FeedCaptureEdge final : public CaptureEdge {
public:
    void apply(const std::vector<FeedConfig>& feeds) override { capture_->apply(feeds); }
    void start(const std::optional<std::string>& inputDeviceUID, bool lowLatency) override
    {
        capture_->start(inputDeviceUID, lowLatency);
    }
    void stop() override { capture_->stop(); }
    void setOnEdgeInterrupted(std::function<void()> callback) override
    {
        capture_->setOnEdgeInterrupted(std::move(callback));
    }
    AudioEdgeState state() const override { return capture_->state(); }
    // Shared ownership: a holder of the source keeps the capture object alive even after this edge
    // is gone.
    std::shared_ptr<FeedFrameSource> frameSource() override { return capture_; }

private:
    std::shared_ptr<FeedCapture> capture_ = std::make_shared<FeedCapture>();
};

class BridgeOutputEdge final : public OutputEdge {
public:
    void start(const std::optional<std::string>& outputDeviceUID, bool lowLatency, bool exclusive) override
    {
        output_->start(outputDeviceUID, lowLatency, exclusive);
    }
    void stop() override { output_->stop(); }
    void setOnEdgeInterrupted(std::function<void()> callback) override
    {
        output_->setOnEdgeInterrupted(std::move(callback));
    }
    AudioEdgeState state() const override { return output_->state(); }
    std::shared_ptr<BridgeFrameSink> frameSink() override { return output_; }

private:
    std::shared_ptr<BridgeOutput> output_ = std::make_shared<BridgeOutput>();
};

}  // namespace

std::shared_ptr<CaptureEdge> makeFeedCaptureEdge()
{
    return std::make_shared<FeedCaptureEdge>();
}

std::shared_ptr<OutputEdge> makeBridgeOutputEdge()
{
    return std::make_shared<BridgeOutputEdge>();
}

}  // namespace rudodivo
