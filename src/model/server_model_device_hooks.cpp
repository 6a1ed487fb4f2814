// What the update path asks of the audio-device binding when an edit
// touches the feeds, the devices or the channels' device outputs: the new
// feed list handed to the capture, the bridge output re-opened, opened or
// released, the feed capture re-opened.

#include "model/server_model.h"

namespace rudodivo {

void ServerModel::applyFeedsToCapture()
{
    if (audio_.feedCapture)
        audio_.feedCapture->apply(state_.config->feeds);
}

void ServerModel::reopenBridgeOutput(bool onlyWhenOpen)
{
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    if (!engine || (onlyWhenOpen && !audio_.bridgeOutput))
        return;
    engine->setBridgeSink(nullptr);
    if (const auto output = std::exchange(audio_.bridgeOutput, nullptr))
        output->stop();
    startBridgeOutputIfConfigured(engine);
}

void ServerModel::reconcileBridgeOutput(bool routesToDeviceOutput)
{
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    if (!engine)
        return;
    if (routesToDeviceOutput) {
        if (!audio_.bridgeOutput)
            startBridgeOutputIfConfigured(engine);
        return;
    }
    if (!audio_.bridgeOutput)
        return;
    engine->setBridgeSink(nullptr);
    std::exchange(audio_.bridgeOutput, nullptr)->stop();
    appendLog(LogCategory::engine, "BRIDGE", LogTone::neutral,
              "Bridge outputs released (no channel routes to a device output)");
}

void ServerModel::reopenFeedCapture()
{
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    if (!engine)
        return;
    engine->setFeedSource(nullptr);
    if (const auto capture = std::exchange(audio_.feedCapture, nullptr))
        capture->stop();
    startFeedCapture(engine);
}

}  // namespace rudodivo
