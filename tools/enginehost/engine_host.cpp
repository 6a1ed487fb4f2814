// rudodivo-enginehost: runs the media engine and the control plane on the
// configured port (UDP media and TCP control on one port number) from a
// config.json, prints every engine event as one JSON line on standard
// output (secrets redacted) and stops cleanly on SIGTERM or SIGINT.
// SIGHUP reads the configuration again and takes it live as an
// administrator's edit does (a new configuration epoch).
//
// Lines besides the events: {"event":"engineStarted","port":N,...} once both
// ports are bound, {"event":"configApplied","configEpoch":N} after a reload,
// {"event":"listenerLost",...} and {"event":"engineStopped","threads":N} at
// the end, N counting the threads left (1 when every engine thread ended).
// SIGUSR1 prints the status line {"event":"status","media":{...},
// "control":{...}} with the counters of what the servers dropped and refused
// (EngineRun::status()).
// Failures go to standard error with exit status 1 (2 for a bad command
// line).

#include <pthread.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "config/admin_config.h"
#include "deployment/deployment_settings.h"
#include "engine_host_options.h"
#include "engine_run.h"
#include "net/bind_error.h"
#include "platform/log.h"
#include "probe_authorization_file.h"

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

// The signals the host acts on, blocked in every thread so that only the
// main thread's wait takes them.
sigset_t hostSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    return set;
}

// The threads of this process (entries of /proc/self/task).
int threadCount()
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

// How often the main thread looks at lost listeners between signals.
constexpr timespec listenerCheckPeriod{0, 200'000'000};

void reload(EngineRun& run, const std::string& path)
{
    try {
        const uint64_t epoch = run.reload(loadConfig(path));
        printLine({{"event", "configApplied"}, {"configEpoch", epoch}});
    } catch (const std::exception& error) {
        // The running configuration stays.
        printLine({{"event", "configRejected"}, {"reason", error.what()}});
    }
}

void rebindLost(EngineRun& run)
{
    const auto lost = run.takeLostListeners();
    try {
        if (lost.media)
            run.rebindMedia();
        if (lost.control)
            run.rebindControl();
        if (lost.media || lost.control)
            printLine({{"event", "listenerRebound"}, {"port", run.port()}});
    } catch (const std::exception& error) {
        printLine({{"event", "listenerRebindFailed"}, {"reason", error.what()}});
    }
}

// Serves until SIGTERM or SIGINT; the signal's number.
int serve(EngineRun& run, const std::string& configPath)
{
    const sigset_t signals = hostSignals();
    // The presence poll runs every 5th wake, once a second.
    for (uint64_t wake = 1;; ++wake) {
        const int received = sigtimedwait(&signals, nullptr, &listenerCheckPeriod);
        if (received == SIGHUP)
            reload(run, configPath);
        else if (received == SIGUSR1)
            printLine(run.status());
        else if (received > 0)
            return received;
        rebindLost(run);
        if (wake % 5 == 0)
            run.pollPresence();
    }
}

int run(const EngineHostOptions& options)
{
    const DeploymentSettings deployment = DeploymentSettings::fromEnvironment();
    setLogMirrorsToStderr(deployment.logToStderr);
    std::unique_ptr<EngineRun> engineRun;
    try {
        engineRun = EngineRun::start(loadConfig(options.configPath), options.run, deployment, printLine);
    } catch (const BindError& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    if (options.probeAuthorizationPath && !engineRun->configureProbe(withProbeAuthorizationFile(
                                              loadConfig(options.configPath), *options.probeAuthorizationPath))) {
        std::cerr << "rudodivo-enginehost: the probe authorization is not usable with this configuration; "
                     "probes stay off\n";
    }
    const auto& engine = engineRun->engine();
    printLine({{"event", "engineStarted"},
               {"port", engineRun->port()},
               {"transports", "tcp+udp"},
               {"advertising", engine.isAdvertising()},
               {"discoveryFailure", engine.discoveryFailure()},
               {"enginePublicKey", engineRun->identity().publicKeyBase64()}});
    const int received = serve(*engineRun, options.configPath);
    engineRun->stop();
    engineRun.reset();
    printLine({{"event", "engineStopped"}, {"signal", received}, {"threads", threadCount()}});
    return 0;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    using namespace rudodivo;
    // Before any thread exists, so every engine thread inherits the mask.
    const sigset_t signals = hostSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << engineHostUsage << '\n';
        return 0;
    }
    if (arguments.empty()) {
        std::cerr << engineHostUsage << '\n';
        return 2;
    }
    EngineHostOptions options;
    try {
        options = parseEngineHostOptions(arguments);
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
