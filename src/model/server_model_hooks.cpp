// The model's hooks for the parts around the engine that come with their
// own operations: engine events, listener recovery and the port check.
// Each does the least that keeps the engine lifecycle sound.

#include "model/server_model.h"

namespace rudodivo {

void ServerModel::append(const MediaServerEvent& event)
{
    (void)event;
    ++deliveredEngineEvents_;
}

void ServerModel::handleListenerLost(const std::string& reason, ListenerSource source)
{
    const char* which = source == ListenerSource::media ? "media" : "control-plane";
    appendLog(LogCategory::engine, "NETWORK", LogTone::red,
              std::string("The ") + which + " listener was lost: " + reason);
    stop();
    scheduleStartRetry();
}

void ServerModel::cancelPortCheck() {}

}  // namespace rudodivo
