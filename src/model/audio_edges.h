#pragma once

// The two optional audio-device paths as the model drives them: program-feed
// capture (an input device read into the engine's feed source) and the
// bridge output (mix channels played on an output device through the
// engine's bridge sink). The application uses FeedCapture and BridgeOutput
// behind these interfaces; tests give fakes.
//
// Threads: start() blocks while the device opens and runs on the model's
// device-opening executor; stop() there or on the main thread, never
// concurrently with start(); state() after a start returned; the
// interruption callback is raised on the edge's own thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_edge_state.h"
#include "config/feed_config.h"
#include "mix/bridge_frame_sink.h"
#include "mix/feed_frame_source.h"
#include "model/audio_device_catalog.h"
#include "platform/executor.h"

namespace rudodivo {

class CaptureEdge {
public:
    virtual ~CaptureEdge() = default;
    // The configured feeds (which device input each reads, at what level).
    virtual void apply(const std::vector<FeedConfig>& feeds) = 0;
    // Opens the input device (none: the system default input); throws with
    // a text for the journal.
    virtual void start(const std::optional<std::string>& inputDeviceUID, bool lowLatency) = 0;
    virtual void stop() = 0;
    virtual void setOnEdgeInterrupted(std::function<void()> callback) = 0;
    virtual AudioEdgeState state() const = 0;
    // What the engine's tick reads.
    virtual std::shared_ptr<FeedFrameSource> frameSource() = 0;
};

class OutputEdge {
public:
    virtual ~OutputEdge() = default;
    // Opens the output device (none: the system default output); throws
    // with a text for the journal.
    virtual void start(const std::optional<std::string>& outputDeviceUID, bool lowLatency, bool exclusive) = 0;
    virtual void stop() = 0;
    virtual void setOnEdgeInterrupted(std::function<void()> callback) = 0;
    virtual AudioEdgeState state() const = 0;
    // What the engine's tick writes.
    virtual std::shared_ptr<BridgeFrameSink> frameSink() = 0;
};

// The audio-device services a model is given.
struct AudioDeviceServices {
    // The device catalog (PortAudio when empty).
    std::shared_ptr<AudioDeviceCatalog> catalog;
    // New capture and output objects (FeedCapture and BridgeOutput when empty).
    std::function<std::shared_ptr<CaptureEdge>()> makeCapture;
    std::function<std::shared_ptr<OutputEdge>()> makeOutput;
    // Where devices open (a queue of the model's own at user-initiated
    // priority when empty).
    std::shared_ptr<Executor> opener;
    // Shows a modal warning (title, message); the window's dialogs when
    // empty (none in a headless server).
    std::function<void(const std::string&, const std::string&)> presentWarning;
};

// FeedCapture and BridgeOutput as model edges.
std::shared_ptr<CaptureEdge> makeFeedCaptureEdge();
std::shared_ptr<OutputEdge> makeBridgeOutputEdge();

}  // namespace rudodivo
