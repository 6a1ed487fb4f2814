// Recovery of a lost network listener: the engine's UDP listener or the
// control plane's TCP listener is rebuilt in place on a worker thread, with
// the sessions kept; a media listener that comes back on another port is
// told to the control plane's bootstrap; a rebuild that fails stops the
// engine and leaves it to the start retries until the interface returns.

#include "mix/routing_snapshot_builder.h"
#include "model/server_model.h"

namespace rudodivo {

void ServerModel::handleListenerLost(const std::string& reason, ListenerSource source)
{
    if (!state_.isRunning.get()) {
        return;
    }
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    const std::shared_ptr<ControlPlaneServer> controlPlane = state_.controlPlane.get();
    if (source == ListenerSource::media ? !engine : !controlPlane) {
        restartAfterListenerLoss(reason);
        return;
    }
    const std::uint64_t generation = state_.engineGeneration.get();
    runInBackground([source, engine, controlPlane, rebindMedia = services_.rebindMediaListener, reason,
                     generation]() -> std::function<void(ServerModel&)> {
        // The port the media listener holds after its rebuild; none when
        // the rebuild threw (its own text is not shown).
        std::optional<std::uint16_t> reboundPort;
        try {
            if (source == ListenerSource::media) {
                if (rebindMedia) {
                    reboundPort = rebindMedia(*engine);
                } else {
                    engine->rebindListener();
                    reboundPort = engine->port();
                }
            } else {
                controlPlane->rebindListener();
                reboundPort = 0;
            }
        } catch (const std::exception&) {
            reboundPort.reset();
        }
        return [reason, generation, reboundPort](ServerModel& model) {
            if (model.state_.isRunning.get() && model.state_.engineGeneration.get() == generation) {
                model.finishListenerRebuild(reason, reboundPort);
            }
        };
    });
}

void ServerModel::finishListenerRebuild(const std::string& reason, std::optional<std::uint16_t> reboundPort)
{
    if (!reboundPort) {
        restartAfterListenerLoss(reason);
        return;
    }
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    // 0: the control plane's TCP listener was rebuilt, which leaves the
    // media port as it was.
    const std::uint16_t port = *reboundPort;
    if (engine && port != 0 && port != state_.boundPort.get()) {
        state_.boundPort.set(port);
        if (const std::shared_ptr<ControlPlaneServer> controlPlane = state_.controlPlane.get()) {
            const std::uint64_t epoch = controlPlane->update(state_.config.get(), effectiveServerName(), port);
            engine->applyRouting(routingSnapshot(state_.config.get()), epoch);
        }
        appendLog(LogCategory::engine, "NETWORK", LogTone::amber,
                  "Media port is now " + std::to_string(port) + " — bootstrap updated");
    }
    appendLog(LogCategory::engine, "NETWORK", LogTone::amber,
              "Network listener lost (" + reason + ") — socket rebuilt, sessions kept");
}

void ServerModel::restartAfterListenerLoss(const std::string& reason)
{
    appendLog(LogCategory::engine, "NETWORK", LogTone::red,
              "Network listener lost (" + reason + ") — engine stopped, retrying until the interface returns");
    stop();
    scheduleStartRetry();
}

}  // namespace rudodivo
