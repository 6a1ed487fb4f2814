// What the update path asks of the audio-device binding when an edit
// touches the feeds, the devices or the channels' device outputs. Until the
// binding holds a feed capture or a bridge output there is nothing to hand
// over, re-open or release.

#include "model/server_model.h"

namespace rudodivo {

void ServerModel::applyFeedsToCapture() {}

void ServerModel::reopenBridgeOutput(bool onlyWhenOpen)
{
    (void)onlyWhenOpen;
}

void ServerModel::reconcileBridgeOutput(bool routesToDeviceOutput)
{
    (void)routesToDeviceOutput;
}

void ServerModel::reopenFeedCapture() {}

}  // namespace rudodivo
