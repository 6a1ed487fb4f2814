// rudodivo-enginehost: runs the media engine on the configured port from a
// config.json, prints every engine event as one JSON line on standard
// output (secrets redacted) and stops cleanly on SIGTERM or SIGINT.
//
// Lines besides the events: {"event":"engineStarted","port":N,...} once the
// port is bound, {"event":"listenerLost","reason":...} and
// {"event":"engineStopped"} at the end. Failures go to standard error with
// exit status 1 (2 for a bad command line).

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/admin_config.h"
#include "deployment/deployment_settings.h"
#include "engine_host_options.h"
#include "mix/routing_snapshot_builder.h"
#include "net/bind_error.h"
#include "platform/log.h"
#include "server/udp_media_server.h"

namespace rudodivo {
namespace {

std::mutex outputMutex;

void printLine(const nlohmann::json& line)
{
    std::lock_guard guard(outputMutex);
    std::cout << line.dump() << '\n' << std::flush;
}

// A missing file gives the factory configuration (no accounts yet), as a
// first start of the server does.
AdminConfig loadConfig(const std::string& path)
{
    if (!std::filesystem::exists(path)) {
        std::cerr << "rudodivo-enginehost: no configuration at " << path
                  << "; starting with the factory configuration (no accounts)\n";
        return AdminConfig::factoryDefault();
    }
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return AdminConfig::decodeMigrating(bytes);
}

// The signals that stop the host, blocked in every thread so that only the
// main thread's sigwait takes them.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

int run(const EngineHostOptions& options)
{
    const DeploymentSettings deployment = DeploymentSettings::fromEnvironment();
    setLogMirrorsToStderr(deployment.logToStderr);
    const AdminConfig config = loadConfig(options.configPath);

    UDPMediaServerOptions engineOptions;
    if (options.advertise && !config.disableDiscovery)
        engineOptions.advertiseName = options.advertiseName.value_or(config.serverName);
    engineOptions.routing = routingSnapshot(config);
    engineOptions.localAddress = options.localAddress;
    engineOptions.mediaLaneCapacityHint = UDPMediaServer::defaultLaneCapacityHint;
    engineOptions.wire = deployment.wireKind;
    engineOptions.deployment = deployment;
    SessionRegistry registry(config.engineUserRecords(), "default", deployment.cloudTicketKeys);
    const uint16_t port = options.port.value_or(config.effectivePort());

    std::shared_ptr<UDPMediaServer> server;
    try {
        server = UDPMediaServer::create(std::move(registry), port, std::move(engineOptions));
    } catch (const BindError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    std::optional<EngineIdentity> identity;
    if (config.engineIdentitySeed)
        identity = EngineIdentity::fromSeedBase64(*config.engineIdentitySeed);
    server->setEngineIdentity(identity ? std::move(identity) : std::optional<EngineIdentity>(EngineIdentity()));
    server->setOnEvent([](const MediaServerEvent& event) { printLine(eventJSON(event)); });
    server->setOnListenerLost([](const std::string& reason) {
        printLine({{"event", "listenerLost"}, {"reason", reason}});
    });
    printLine({{"event", "engineStarted"},
               {"port", server->port()},
               {"advertising", server->isAdvertising()},
               {"discoveryFailure", server->discoveryFailure()},
               {"enginePublicKey", server->engineIdentity()->publicKeyBase64()}});

    const sigset_t signals = stopSignals();
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
    server.reset();
    printLine({{"event", "engineStopped"}, {"signal", received}});
    return 0;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    using namespace rudodivo;
    // Before any thread exists, so every engine thread inherits the mask.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    EngineHostOptions options;
    try {
        options = parseEngineHostOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& error) {
        std::cerr << error.what() << '\n' << engineHostUsage << '\n';
        return 2;
    }
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "rudodivo-enginehost: " << error.what() << '\n';
        return 1;
    }
}
