// The two listeners start-up installs: the audio-device topology and the
// network configuration. Each raises its epoch on the main thread, once per
// burst of changes; the pages list devices and interfaces again. Neither
// restarts the engine. A listener that cannot be installed is journaled in
// the system log and start-up goes on without it.

#include <exception>

#include "model/server_model.h"
#include "platform/log.h"

namespace rudodivo {

namespace {

void raiseEpoch(Observable<std::uint64_t>& epoch)
{
    epoch.modify([](std::uint64_t& value) { ++value; });
}

}  // namespace

void ServerModel::installCoreAudioTopologyListener()
{
    if (audioTopologyMonitor_ || !services_.audioTopologySources) {
        return;
    }
    try {
        audioTopologyMonitor_ =
            std::make_unique<AudioTopologyMonitor>(main_, whileAlive([](ServerModel& model) {
                                                       // Channel counts may have changed with the topology.
                                                       model.deviceCatalog().invalidateChannelCountCache();
                                                       raiseEpoch(model.state_.coreAudioEpoch);
                                                       // A device that could not open may be there now.
                                                       model.retryUnavailableAudioPaths();
                                                   }),
                                                   *services_.audioTopologySources);
    } catch (const std::exception& error) {
        logLine(LogLevel::error, "audio", std::string("audio device changes are not followed: ") + error.what());
    }
}

void ServerModel::installNetworkPathListener()
{
    if (pathMonitor_ || !services_.followsNetworkChanges) {
        return;
    }
    try {
        pathMonitor_ = std::make_unique<NetlinkRouteMonitor>(
            main_, whileAlive([](ServerModel& model) { raiseEpoch(model.state_.networkEpoch); }));
    } catch (const std::exception& error) {
        logLine(LogLevel::error, "network", std::string("network changes are not followed: ") + error.what());
    }
}

}  // namespace rudodivo
