/*
 * Brings up a media server and a control plane that share one identity, hands both a changed
 * configuration, and takes them down again. The engine comes first because the control plane is
 * created with the port the engine got; if the control plane fails, the engine is stopped and, for
 * a system-chosen port, a new pair may be tried. Engine events pass through one serial queue that
 * prints them and, once there is a control plane, feeds its presence. Lost listeners are printed
 * and kept as atomic flags until takeLostListeners() collects them.
 */
#include "engine_run.h"

#include <cerrno>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "engine_status.h"
#include "mix/routing_snapshot_builder.h"
#include "model/host_name.h"
#include "net/bind_error.h"
#include "presence_feed.h"

namespace rudodivo {

EngineIdentity engineIdentityOf(const AdminConfig& config)
{
    if (!config.engineIdentitySeed) {
        std::cerr << "rudodivo-enginehost: the configuration has no engine identity; "
                     "using a fresh one for this run\n";
        return EngineIdentity();
    }
    auto identity = EngineIdentity::fromSeedBase64(*config.engineIdentitySeed);
    if (!identity)
        throw std::runtime_error(EngineRun::identityUnreadable);
    return std::move(*identity);
}

std::string EngineRun::effectiveServerName(const AdminConfig& config)
{
    if (!config.serverName.empty())
        return config.serverName;
    // An empty host name is passed over like a missing one, so the returned name is never empty.
    if (const auto host = localHostName(); host && !host->empty())
        return *host;
    return fallbackServerName;
}

namespace {

// A system-chosen UDP port's number can be held on TCP by any other socket
// of the machine (an outgoing connection's own port, most often), and then
// the control plane cannot follow it there. Another pair is asked for; a
// configured port has no other to try.
bool anotherPairMayBind(const EngineRunSettings& settings, const AdminConfig& config, const BindError& error)
{
    // Has to choose the port as startEngine() does: a 0 in the settings counts as system-chosen
    // even when the configuration names a port.
    const uint16_t requested = settings.port.value_or(config.effectivePort());
    return requested == 0 && error.kind() == BindError::Kind::tcpBindFailed && error.posixCode() == EADDRINUSE;
}

}  // namespace

std::unique_ptr<EngineRun> EngineRun::start(const AdminConfig& config, const EngineRunSettings& settings,
                                            const DeploymentSettings& deployment, Print print)
{
    // Resolved once, ahead of the loop: without a seed each call makes a different identity, and
    // an unreadable seed throws here before either server is created.
    const EngineIdentity identity = engineIdentityOf(config);
    for (int attempt = 1;; ++attempt) {
        // Each attempt needs a new object, because stop() is final: it sets stopped_ and stops the
        // event queue, and neither is ever reset.
        std::unique_ptr<EngineRun> run(new EngineRun(identity, print));
        // Outside the try, so a failure to create the engine is not retried. The exception
        // destroys the run, whose stop() copes with a null engine_.
        run->startEngine(config, settings, deployment);
        try {
            run->startControlPlane(config, settings, deployment);
            return run;
        } catch (const BindError& error) {
            run->stop();
            // Attempts count from 1, so with systemChosenPairAttempts at 16 the sixteenth failure
            // is passed on.
            if (attempt == systemChosenPairAttempts || !anotherPairMayBind(settings, config, error))
                throw;
        } catch (...) {
            run->stop();
            throw;
        }
    }
}

EngineRun::~EngineRun()
{
    stop();
}

void EngineRun::startEngine(const AdminConfig& config, const EngineRunSettings& settings,
                            const DeploymentSettings& deployment)
{
    UDPMediaServerOptions options;
    if (settings.advertise && !config.disableDiscovery)
        options.advertiseName = settings.advertiseName.value_or(effectiveServerName(config));
    options.routing = routingSnapshot(config);
    options.localAddress = settings.localAddress;
    options.mediaLaneCapacityHint = UDPMediaServer::defaultLaneCapacityHint;
    options.wire = deployment.wireKind;
    options.deployment = deployment;
    if (settings.knownHostsFile)
        options.knownHostsFile = *settings.knownHostsFile;
    SessionRegistry registry(config.engineUserRecords(), "default", deployment.cloudTicketKeys);
    engine_ =
        UDPMediaServer::create(std::move(registry), settings.port.value_or(config.effectivePort()), std::move(options));
    engine_->setEngineIdentity(identity_);
    // There is no control plane yet, so the empty weak pointer makes these events print only.
    // startControlPlane() installs the handler that also feeds presence.
    engine_->setOnEvent(eventPoster({}));
    engine_->setOnListenerLost([this](const std::string& reason) {
        print_({{"event", "listenerLost"}, {"source", "media"}, {"reason", reason}});
        mediaLost_ = true;
    });
}

void EngineRun::startControlPlane(const AdminConfig& config, const EngineRunSettings& settings,
                                  const DeploymentSettings& deployment)
{
    // The port consoles are told can differ from the bound one, so create() below takes both. It
    // is stored because reload() has to pass it again.
    advertisedMediaPort_ = deployment.advertisedMediaPort.value_or(engine_->port());
    ControlPlaneServerOptions options;
    options.heartbeat = settings.presenceHeartbeat;
    options.localAddress = settings.localAddress;
    options.engineIdentity = identity_;
    options.cloudTicketKeys = deployment.cloudTicketKeys;
    controlPlane_ = ControlPlaneServer::create(config, effectiveServerName(config), advertisedMediaPort_,
                                               engine_->port(), std::move(options));
    controlPlane_->setOnListenerLost([this](const std::string& reason) {
        print_({{"event", "listenerLost"}, {"source", "control"}, {"reason", reason}});
        controlLost_ = true;
    });
    // From now on every event also feeds the presence roster, as the server
    // model does.
    engine_->setOnEvent(eventPoster(controlPlane_));
}

UDPMediaServer::EventHandler EngineRun::eventPoster(std::weak_ptr<ControlPlaneServer> control) const
{
    // Captures copies of the queue, print and the weak pointer instead of this, so a queued event
    // does not reach into the run. The weak pointer keeps the engine's handler from owning the
    // control plane; an event handled after that is gone is still printed.
    return [events = events_, print = print_, control = std::move(control)](const MediaServerEvent& event) {
        events->async([print, control, event] {
            print(eventJSON(event));
            if (const auto target = control.lock())
                feedPresence(*target, event);
        });
    };
}

void EngineRun::pollPresence()
{
    pollPresenceGroups(*controlPlane_, *engine_);
}

nlohmann::json EngineRun::status() const
{
    // Both servers are used without a null check, which holds because start() returns a run only
    // after creating both.
    return {{"event", "status"},
            {"media", mediaStatsJSON(engine_->dispatcherStats())},
            {"knownHosts", knownHostsJSON(engine_->knownHostsFigures())},
            {"control", controlStatsJSON(controlPlane_->stats(), controlPlane_->connectionStats())}};
}

uint64_t EngineRun::reload(const AdminConfig& config)
{
    // The control plane is updated first because it yields the epoch that applyRouting() needs.
    // The advertised media port stays the one set at the start, whatever port the new
    // configuration names.
    const uint64_t epoch = controlPlane_->update(config, effectiveServerName(config), advertisedMediaPort_);
    engine_->updateUsers(config.engineUserRecords());
    engine_->applyRouting(routingSnapshot(config), epoch);
    return epoch;
}

EngineRun::LostListeners EngineRun::takeLostListeners()
{
    // Reading and clearing are one step, so a loss reported meanwhile is kept for the next call.
    // Two losses of one listener between calls show up as one.
    return LostListeners{mediaLost_.exchange(false), controlLost_.exchange(false)};
}

void EngineRun::stop()
{
    // A failed start() calls this and the destructor then calls it again, so the second call must
    // do nothing.
    if (stopped_)
        return;
    stopped_ = true;
    if (engine_)
        engine_->stop();
    // The events raised before the engine stopped are printed before the
    // host's last line.
    (void)events_->stop(SerialQueue::destructorStopTimeout);
    // Stopped after the event queue, so that the last events still find a control plane to feed.
    // It is null when start() failed before creating it.
    if (controlPlane_)
        controlPlane_->stop();
}

}  // namespace rudodivo
