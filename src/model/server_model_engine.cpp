// The engine's lifecycle in the model: start, its failure path and retries,
// stop, and the two values a start needs (bind address, server name).

#include <algorithm>
#include <utility>

#include "accounts/session_registry.h"
#include "control_messages/engine_identity.h"
#include "mix/routing_snapshot_builder.h"
#include "model/server_model.h"
#include "server/known_hosts_file.h"

namespace rudodivo {

namespace {

// Brings the media engine and its control plane up and down as a pair, and keeps trying when a
// start fails. start() builds the engine, wires its callbacks and then builds the control plane;
// an exception from either goes to failStart(), which has scheduleStartRetry() call start() again
// later. Engine and control-plane callbacks do not touch the model directly: they post work to the
// main queue, where it is dropped if the engine generation has moved on. stop() advances that
// generation, cancels pending starts and releases both servers, so a restart is stop() followed by
// start().
constexpr int engineMediaLaneCapacityHint = 500;
// The retry back-off doubles from 1 s and stops growing here.
constexpr std::chrono::seconds longestRetryDelay{10};

}  // namespace

// Attempts count from 1, and attempts 1 to 5 wait 1, 2, 4, 8 and 10 s. Attempt 4 shifts to 1 << 3
// = 8, still under the cap; later attempts return the cap before the shift, so a long run of
// failures cannot shift past the width of int.
std::chrono::seconds ServerModel::retryDelay(int attempt)
{
    if (attempt <= 1) {
        return std::chrono::seconds(1);
    }
    if (attempt > 4) {
        return longestRetryDelay;
    }
    return std::min(std::chrono::seconds(1 << (attempt - 1)), longestRetryDelay);
}

std::string ServerModel::effectiveServerName() const
{
    if (!state_.config->serverName.empty()) {
        return state_.config->serverName;
    }
    return computerName();
}

// An absent and an empty host name are treated alike, so a blank answer from the system also ends
// in the fallback name.
std::string ServerModel::computerName() const
{
    if (const std::optional<std::string> host = services_.hostName(); host && !host->empty()) {
        return *host;
    }
    return fallbackServerName;
}

// With no interface configured the result is nullopt. A configured interface that the scan does
// not list throws instead, so it cannot be mistaken for having no preference; start() calls this
// inside its try block.
std::optional<std::string> ServerModel::resolveBindAddress() const
{
    const std::optional<std::string>& wanted = state_.config->networkInterface;
    if (!wanted) {
        return std::nullopt;
    }
    for (const NetworkInterfaceInfo& info : services_.scanInterfaces()) {
        if (info.name == *wanted) {
            return info.address;
        }
    }
    throw InterfaceUnavailable(*wanted);
}

void ServerModel::start()
{
    if (isConfigBusy()) {
        // A start refused because of a running operation is remembered, and
        // continueAfterConfigOperation() or cancelTermination() makes it later. One refused during
        // loading is not recorded here.
        if (!state_.isConfigLoading.get()) {
            state_.startAfterConfigOperation.set(true);
        }
        return;
    }
    state_.startAfterConfigOperation.set(false);
    if (state_.configStorageUnavailable.get() || state_.engine.get()) {
        return;
    }
    const AdminConfig& config = state_.config.get();
    std::optional<EngineIdentity> identity;
    if (config.engineIdentitySeed) {
        identity = EngineIdentity::fromSeedBase64(*config.engineIdentitySeed);
    }
    // This path bypasses failStart(), so a missing or undecodable seed does not schedule a retry.
    if (!identity) {
        state_.lastError.set("Server identity is missing or unreadable");
        appendLog(LogCategory::engine, "ENGINE", LogTone::red, state_.lastError.get());
        return;
    }
    // This start takes the place of a delayed one. The tasks are replaced by empty ones as well as
    // cancelled, because stop() reads a set task as a start still pending.
    CancellableTask delay = state_.startupDelayTask.get();
    delay.cancel();
    state_.startupDelayTask.set(CancellableTask());
    CancellableTask retry = state_.startRetryTask.get();
    retry.cancel();
    state_.startRetryTask.set(CancellableTask());

    // Kept outside the try block because the control plane further down must bind to the same
    // address as the engine.
    std::optional<std::string> bindAddress;
    std::shared_ptr<UDPMediaServer> engine;
    try {
        bindAddress = resolveBindAddress();
        SessionRegistry registry(config.engineUserRecords(), organisationID, services_.deployment.cloudTicketKeys);
        UDPMediaServerOptions options;
        if (!config.disableDiscovery) {
            options.advertiseName = effectiveServerName();
        }
        options.routing = routingSnapshot(config);
        options.hostedSourcesExclusive = false;
        options.localAddress = bindAddress;
        options.mediaLaneCapacityHint = engineMediaLaneCapacityHint;
        options.wire = services_.deployment.wireKind;
        options.deployment = services_.deployment;
        if (!services_.deployment.dataDirectory.empty()) {
            options.knownHostsFile = services_.deployment.dataDirectory / KnownHostsFile::filename;
        }
        // Runs after the options above are filled in, so the hook sees those values and can
        // override them.
        if (services_.adjustEngineOptions) {
            services_.adjustEngineOptions(options);
        }
        engine = UDPMediaServer::create(std::move(registry), config.effectivePort(), std::move(options));
    } catch (const std::exception& error) {
        failStart(error.what());
        return;
    }
    engine->setEngineIdentity(identity);
    // The generation advances before the callbacks are installed, since they capture its number.
    // Counting from 0, start, stop, start gives the two engines generations 1 and 3, so work
    // queued for the first no longer matches.
    state_.engineGeneration.modify([](std::uint64_t& generation) { ++generation; });
    const std::uint64_t generation = state_.engineGeneration.get();
    installEngineCallbacks(engine, generation);
    state_.engine.set(engine);
    state_.boundPort.set(engine->port());

    std::shared_ptr<ControlPlaneServer> controlPlane;
    try {
        ControlPlaneServerOptions options;
        options.heartbeat = controlHeartbeat;
        options.localAddress = bindAddress;
        options.engineIdentity = identity;
        options.cloudTicketKeys = services_.deployment.cloudTicketKeys;
        controlPlane = ControlPlaneServer::create(config, effectiveServerName(), advertisedMediaPort(engine->port()),
                                                  engine->port(), std::move(options));
    } catch (const std::exception& error) {
        // The engine is already published in state_ here, so failStart() also stops and clears it,
        // and the next attempt builds both servers anew.
        failStart(error.what());
        return;
    }
    state_.controlPlane.set(controlPlane);
    installControlPlaneCallbacks(controlPlane, generation);
    reapplyTestTones(*engine);
    startAudioPaths(engine);
    state_.isRunning.set(true);
    state_.lastError.set(std::string());
    journalStarted(engine->port());
    // Failed discovery does not fail the start: the engine keeps running and the journal tells
    // operators how to connect.
    if (const std::string failure = engine->discoveryFailure(); !failure.empty()) {
        appendLog(LogCategory::configuration, "DISCOVERY", LogTone::amber,
                  "Consoles cannot find this server on the network — " + failure +
                      ". Operators must enter the address by hand.");
    }
    startPolling();
}

// The deployment may advertise another port than the one the engine bound. With an override of
// 7000 and an engine on 5000, the control plane receives 7000 and 5000; without an override it
// receives 5000 twice.
std::uint16_t ServerModel::advertisedMediaPort(std::uint16_t enginePort) const
{
    return services_.deployment.advertisedMediaPort.value_or(enginePort);
}

// A channel may have left the configuration since its tone was switched on. With tones on A and C
// and channels A and B configured, A is kept and passed to the engine, while C is dropped from the
// state too.
void ServerModel::reapplyTestTones(UDPMediaServer& engine)
{
    std::set<Uuid> kept;
    for (const ChannelConfig& channel : state_.config->channels) {
        if (state_.toneChannels->count(channel.id) != 0) {
            kept.insert(channel.id);
        }
    }
    state_.toneChannels.set(kept);
    for (const Uuid& channel : kept) {
        engine.setTestTone(channel, true);
    }
}

// The counter holds the failures before this start, so two failed starts are reported as "after 3
// attempts". Resetting both retry fields makes the next failure wait 1 s again and be journalled
// even if its text is the same.
void ServerModel::journalStarted(std::uint16_t port)
{
    const int attempts = state_.startRetryAttempt.get();
    const std::string suffix = attempts >= 1 ? " · after " + std::to_string(attempts + 1) + " attempts" : "";
    state_.startRetryAttempt.set(0);
    state_.lastLoggedStartError.set(std::string());
    appendLog(LogCategory::engine, "ENGINE STARTED", LogTone::neutral,
              "Engine started · 48 kHz · " + std::to_string(state_.config->channels.size()) + " channels · tcp+udp " +
                  std::to_string(port) + suffix);
}

void ServerModel::failStart(const std::string& description)
{
    // Null when the failure came before the engine was published; then there is nothing to stop.
    if (const std::shared_ptr<UDPMediaServer> engine = state_.engine.get()) {
        engine->stop();
        state_.engine.set(nullptr);
    }
    state_.lastError.set("Engine start failed: " + description);
    // Ten retries failing with the same text leave one pair of journal lines; a different text is
    // journalled again.
    if (state_.lastError.get() != state_.lastLoggedStartError.get()) {
        state_.lastLoggedStartError.set(state_.lastError.get());
        appendLog(LogCategory::engine, "ENGINE", LogTone::red, state_.lastError.get());
        appendLog(LogCategory::engine, "ENGINE", LogTone::amber, retryNotice);
    }
    scheduleStartRetry();
}

// The counter goes up before the delay is computed, so the first failure is attempt 1 and waits 1
// s. When the timer fires, nothing happens if the model is gone or an engine exists by then;
// otherwise start() runs, and another exception there leads back here.
void ServerModel::scheduleStartRetry()
{
    state_.startRetryAttempt.modify([](int& attempt) { ++attempt; });
    const std::weak_ptr<ServerModel*> alive = lifetime_;
    state_.startRetryTask.set(CancellableTask::after(main_, retryDelay(state_.startRetryAttempt.get()), [alive] {
        const std::shared_ptr<ServerModel*> model = alive.lock();
        if (!model || (*model)->state_.engine.get()) {
            return;
        }
        (*model)->state_.startRetryTask.set(CancellableTask());
        (*model)->start();
    }));
}

ServerModel::RunPoster ServerModel::currentRunPoster(std::uint64_t generation)
{
    // Holds neither the model nor the engine: a callback raised while
    // either goes away only queues work that then finds the model gone.
    return [main = &main_, alive = std::weak_ptr<ServerModel*>(lifetime_),
            generation](std::function<void(ServerModel&)> work) {
        main->async([alive, generation, work = std::move(work)] {
            // Compared when the work runs, not when it is posted, so work queued just before
            // stop() is still discarded.
            const std::shared_ptr<ServerModel*> model = alive.lock();
            if (model && (*model)->state_.engineGeneration.get() == generation) {
                work(**model);
            }
        });
    };
}

void ServerModel::installEngineCallbacks(const std::shared_ptr<UDPMediaServer>& engine, std::uint64_t generation)
{
    // A strong reference inside the engine's own callback would keep the engine alive through
    // itself.
    const std::weak_ptr<UDPMediaServer> weakEngine = engine;
    const RunPoster post = currentRunPoster(generation);
    engine->setOnEvent([post, weakEngine](const MediaServerEvent& event) {
        post([weakEngine, event](ServerModel& model) {
            // The generation alone does not suffice: failStart() clears the engine without
            // advancing it, so the raiser must also be the engine now in state_.
            const std::shared_ptr<UDPMediaServer> raiser = weakEngine.lock();
            if (raiser && raiser == model.state_.engine.get()) {
                model.deliverEngineEvent(event);
            }
        });
    });
    engine->setOnListenerLost([post, weakEngine](const std::string& reason) {
        post([weakEngine, reason](ServerModel& model) {
            const std::shared_ptr<UDPMediaServer> raiser = weakEngine.lock();
            if (raiser && raiser == model.state_.engine.get()) {
                model.handleListenerLost(reason, ListenerSource::media);
            }
        });
    });
}

// Follows the same scheme as the engine's callbacks, but matches the raiser against
// state_.controlPlane. Losing either listener stops both servers, because handleListenerLost()
// calls stop() before it schedules a retry.
void ServerModel::installControlPlaneCallbacks(const std::shared_ptr<ControlPlaneServer>& controlPlane,
                                               std::uint64_t generation)
{
    const std::weak_ptr<ControlPlaneServer> weakControlPlane = controlPlane;
    controlPlane->setOnListenerLost([post = currentRunPoster(generation), weakControlPlane](const std::string& reason) {
        post([weakControlPlane, reason](ServerModel& model) {
            const std::shared_ptr<ControlPlaneServer> raiser = weakControlPlane.lock();
            if (raiser && raiser == model.state_.controlPlane.get()) {
                model.handleListenerLost(reason, ListenerSource::controlPlane);
            }
        });
    });
}

void ServerModel::deliverEngineEvent(const MediaServerEvent& event)
{
    // Not null when called from the engine's callback, which has just matched it with the raiser.
    // Authorization is checked at delivery because the event waited in the main queue since it was
    // raised.
    const std::shared_ptr<UDPMediaServer> engine = state_.engine.get();
    if (const std::optional<AdminCommandOrigin> origin = adminCommandOrigin(event)) {
        if (!engine->authorizesAdminCommand(*origin)) {
            appendLog(LogCategory::loginRejections, "ADMIN REFUSED", LogTone::red,
                      "Rejected stale admin command from " + origin->username);
            return;
        }
    }
    append(event);
}

// Also serves to call off a start that is merely delayed or waiting to retry. The flag for a
// deferred start is cleared too, or the end of a configuration operation would start the engine
// again.
void ServerModel::stop()
{
    cancelPortCheck();
    state_.startAfterConfigOperation.set(false);
    state_.startupWasStopped.set(true);
    for (Observable<std::uint64_t>* counter :
         {&state_.engineGeneration, &state_.feedStartAttempt, &state_.bridgeStartAttempt}) {
        counter->modify([](std::uint64_t& value) { ++value; });
    }
    // Must be read before the loop below empties the tasks. It decides whether there is anything
    // to end and, with wasRunning, which journal text is written.
    const bool startWasPending = state_.startupDelayTask->isSet() || state_.startRetryTask->isSet();
    for (Observable<CancellableTask>* pending :
         {&state_.startupDelayTask, &state_.startRetryTask, &state_.restartDebounce}) {
        CancellableTask task = pending->get();
        task.cancel();
        pending->set(CancellableTask());
    }
    if (!state_.isRunning.get() && !startWasPending) {
        return;
    }
    const bool wasRunning = state_.isRunning.get();
    state_.startRetryAttempt.set(0);
    state_.lastLoggedStartError.set(std::string());
    pollTimer_.reset();
    releaseEngine();
    state_.isRunning.set(false);
    state_.sessions.set({});
    state_.onlineGroupCounts.set({});
    state_.toneChannels.set({});
    appendLog(LogCategory::engine, "ENGINE STOPPED", LogTone::neutral,
              wasRunning ? "Engine stopped" : "Engine start retries cancelled");
}

// When only retries were pending, both pointers are null and just the audio paths are stopped.
// Clearing the pointers matters as much as stopping: start() refuses to run while state_.engine is
// set.
void ServerModel::releaseEngine()
{
    if (const std::shared_ptr<UDPMediaServer> engine = state_.engine.get()) {
        engine->stop();
        state_.engine.set(nullptr);
    }
    stopAudioPaths();
    if (const std::shared_ptr<ControlPlaneServer> controlPlane = state_.controlPlane.get()) {
        controlPlane->stop();
        state_.controlPlane.set(nullptr);
    }
}

}  // namespace rudodivo
