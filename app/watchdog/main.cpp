// rudodivo-watchdog: keeps the server running. Every check it asks whether a
// server holds its lock or the one it started last still runs and, when
// neither, starts the server again. It has no stop condition of its own: the
// server's quit flow stops it before a quit that the user chose. Everything
// runs on the one main thread.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "install_layout.h"
#include "relauncher.h"
#include "server_presence.h"
#include "single_instance.h"
#include "watchdog/lock_file_path.h"
#include "watchdog_log.h"
#include "watchdog_options.h"

namespace {

using namespace rudodivo;
using namespace rudodivo::watchdog;

// EX_CONFIG of the sysexits convention: installed or configured wrongly.
constexpr int exitConfiguration = 78;
// An unknown argument, as every tool of the project answers it.
constexpr int exitUsage = 2;
constexpr const char* usage =
    "usage: rudodivo-watchdog [--interval-ms=<10..60000>]\n"
    "Relaunches <prefix>/bin/rudodivo-server whenever no server holds its lock (checked every 3 s);\n"
    "started by the server's crash recovery, not by hand.\n";

void check(const std::string& lockPath, const std::string& serverPath)
{
    if (serverHoldsLock(lockPath) || relaunchedServerRunning()) {
        return;
    }
    if (relaunch(serverPath)) {
        logLine(LogPriority::notice, "server disappeared \u2014 relaunch requested");
    } else {
        logLine(LogPriority::error, "server disappeared \u2014 relaunch request failed");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    const auto options = parseOptions(argc, argv);
    if (!options) {
        logLine(LogPriority::error, "usage: rudodivo-watchdog [--interval-ms=<10..60000>]");
        std::fputs(usage, stderr);
        return exitUsage;
    }
    const InstallLayout layout = installLayoutOf(ownExecutablePath());
    if (!layout.inside) {
        logLine(LogPriority::critical, "watchdog is not inside the install layout: " + layout.serverPath);
        std::exit(exitConfiguration);
    }
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir == nullptr || runtimeDir[0] != '/') {
        logLine(LogPriority::critical, "watchdog has no runtime folder (XDG_RUNTIME_DIR is not set)");
        std::exit(exitConfiguration);
    }
    switch (takeInstanceLock(lockFilePath(runtimeDir, watchdogIdentifier))) {
    case InstanceLock::taken:
        break;
    case InstanceLock::heldByAnother:
        // Arming starts a watchdog at once while the session may start the
        // autostart entry's: the second one leaves the watching to the first.
        return 0;
    case InstanceLock::unavailable:
        logLine(LogPriority::critical, "watchdog cannot take its lock in " + std::string(runtimeDir));
        std::exit(exitConfiguration);
    }
    const std::string lockPath = lockFilePath(runtimeDir, serverIdentifier);
    logLine(LogPriority::notice, "watchdog active for " + layout.serverPath);
    blockChildSignals();
    for (;;) {
        check(lockPath, layout.serverPath);
        waitForChildren(options->intervalMilliseconds);
    }
}
