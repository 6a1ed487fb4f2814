#pragma once

// One run of the engine as the application will build it, without the
// application: the session registry and the media server on the configured
// port, then the control plane on TCP with the same port number, both
// signing with the configuration's engine identity. Events and the host's
// own notices go out as JSON lines through `print`.
//
// Threads: start(), reload(), rebind*() and stop() run on the host's main
// thread. `print` is called from engine and control-plane threads and must
// be safe for that. The engine's events leave the thread that raised them
// (the network reader, for a sign-in) at once: their lines and the presence
// inputs they give are made on the run's event queue, in the order raised,
// as the server model takes them on a thread of its own. The lost-listener notices set flags that the main
// thread reads through takeLostListeners().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "config/admin_config.h"
#include "control/control_plane_server.h"
#include "control_messages/engine_identity.h"
#include "deployment/deployment_settings.h"
#include "engine_run_settings.h"
#include "platform/serial_queue.h"
#include "server/udp_media_server.h"

namespace rudodivo {

class EngineRun {
public:
    using Print = std::function<void(const nlohmann::json&)>;

    static constexpr const char* identityUnreadable = "Server identity is missing or unreadable";
    // The name when neither the configuration nor the system gives one.
    static constexpr const char* fallbackServerName = "Korvel Rudodivo";

    // How many system-chosen ports are tried before the host gives up: each
    // try fails only when another socket holds the chosen number on TCP.
    static constexpr int systemChosenPairAttempts = 16;

    // Builds and starts both servers. Throws BindError when a port cannot
    // be opened (the media server built before it is stopped again; with a
    // system-chosen port, only after `systemChosenPairAttempts` ports held
    // on TCP) and std::runtime_error for an unreadable identity seed.
    static std::unique_ptr<EngineRun> start(const AdminConfig& config, const EngineRunSettings& settings,
                                            const DeploymentSettings& deployment, Print print);
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    uint16_t port() const { return engine_->port(); }
    const EngineIdentity& identity() const { return identity_; }
    const UDPMediaServer& engine() const { return *engine_; }
    // Turns on readiness probes as `config` authorizes them; whether it does.
    bool configureProbe(const AdminConfig& config) { return engine_->configureProbe(config); }

    // Takes a changed configuration live: the control plane serves it under
    // a new configuration epoch, the engine gets the accounts and the
    // routing with that epoch. Returns the epoch.
    uint64_t reload(const AdminConfig& config);

    // Which listeners reported a loss since the last call.
    struct LostListeners {
        bool media = false;
        bool control = false;
    };
    LostListeners takeLostListeners();
    // Rebuilds the listeners; throw BindError.
    void rebindMedia() { engine_->rebindListener(); }
    void rebindControl() { controlPlane_->rebindListener(); }

    // The status line: {"event":"status","media":{the dispatcher's counters},
    // "control":{the control plane's, with its connection counters}}.
    nlohmann::json status() const;

    // The users' groups to the control plane's presence, as the server
    // model's 1 s poll does (main thread).
    void pollPresence();

    // The media server, then the control plane. Once.
    void stop();

    // The configured name, else the computer's name, else the fallback.
    static std::string effectiveServerName(const AdminConfig& config);

private:
    EngineRun(EngineIdentity identity, Print print) : identity_(std::move(identity)), print_(std::move(print)) {}
    void startEngine(const AdminConfig& config, const EngineRunSettings& settings,
                     const DeploymentSettings& deployment);
    void startControlPlane(const AdminConfig& config, const EngineRunSettings& settings,
                           const DeploymentSettings& deployment);

    // The engine's event handler for this run: posts each event to events_.
    UDPMediaServer::EventHandler eventPoster(std::weak_ptr<ControlPlaneServer> control) const;

    static constexpr const char* eventQueueLabel = "rudodivo.enginehost.events";

    const EngineIdentity identity_;
    const Print print_;
    const std::shared_ptr<SerialQueue> events_ = std::make_shared<SerialQueue>(eventQueueLabel, ThreadQoS::utility);
    std::shared_ptr<UDPMediaServer> engine_;
    std::shared_ptr<ControlPlaneServer> controlPlane_;
    // The media port consoles are told.
    uint16_t advertisedMediaPort_ = 0;
    std::atomic<bool> mediaLost_{false};
    std::atomic<bool> controlLost_{false};
    bool stopped_ = false;
};

// The identity of the configuration's seed; a fresh one when it has none.
// Throws std::runtime_error (identityUnreadable) for a seed that does not read.
EngineIdentity engineIdentityOf(const AdminConfig& config);

}  // namespace rudodivo
