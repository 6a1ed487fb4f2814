// rudodivo-server: the server application. So far it runs headless (the
// admin window comes later): the server model on Qt's event loop, starting
// the engine once the configuration in the data folder is loaded (start-up
// as the window's server has it: recovery, identity, delay), writing its journal
// to the Logs folder and to standard output. SIGTERM or SIGINT stops the
// engine, writes what the journal still owes and exits 0.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "deployment/deployment_settings.h"
#include "model/persistent_journal.h"
#include "model/server_model.h"
#include "model/system_journal_mirror.h"
#include "platform/log.h"
#include "qt_main_executor.h"
#include "standard_output_sink.h"
#include "stop_signals.h"
#include "watchdog/server_lock.h"

namespace rudodivo {
namespace {

constexpr const char* usage = "usage: rudodivo-server [--headless]";

// The lock the crash watchdog looks for; held until the process ends.
std::optional<ServerLock> takeServerLock()
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || runtimeDir[0] == '\0') {
        logLine(LogLevel::notice, "watchdog", "no XDG_RUNTIME_DIR: the crash watchdog cannot see this server");
        return std::nullopt;
    }
    ServerLock::Result result = ServerLock::acquire(runtimeDir);
    switch (result.status) {
    case ServerLockStatus::acquired:
        return std::move(result.lock);
    case ServerLockStatus::heldByAnother:
        logLine(LogLevel::error, "watchdog", "another server of this build already holds the server lock");
        break;
    case ServerLockStatus::unavailable:
        logLine(LogLevel::error, "watchdog", "the server lock is unavailable: " + result.error);
        break;
    }
    return std::nullopt;
}

int runHeadless(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const DeploymentSettings deployment = DeploymentSettings::fromEnvironment();
    setLogMirrorsToStderr(deployment.logToStderr);
    const std::optional<ServerLock> lock = takeServerLock();

    PersistentJournal journal(PersistentJournal::logsDirectory(deployment.dataDirectory));
    StandardOutputSink standardOutput;
    std::optional<SystemJournalMirror> mirror;
    QtMainExecutor main;
    const AdminConfigStore store(deployment.dataDirectory);
    AdminConfigWriter writer(store, main);
    ServerModelServices services;
    services.main = &main;
    services.configStore = &store;
    services.configWriter = &writer;
    services.deployment = deployment;
    services.logSinks = {&journal, &standardOutput};
    if (deployment.benchTelemetry) {
        services.logSinks.push_back(&mirror.emplace());
    }
    ServerModel model(std::move(services));

    StopSignals stopSignals([&](int) {
        model.stop();
        journal.flush();
        QCoreApplication::quit();
    });
    const int status = application.exec();
    journal.flush();
    return status;
}

}  // namespace
}  // namespace rudodivo

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread inherits the mask.
    rudodivo::StopSignals::block();
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--headless") {
            std::fprintf(stderr, "%s\n", rudodivo::usage);
            return 2;
        }
    }
    return rudodivo::runHeadless(argc, argv);
}
