/*
 * Wires the crash recovery to its parts. The helper gathers plain pointers to the executor, login
 * item and defaults into one services value, so the two sibling members must exist before the
 * recovery and outlive it.
 */
#include "model/desktop_crash_recovery.h"

#include <utility>

namespace rudodivo {

namespace {

CrashRecoveryServices desktopCrashRecoveryServices(MainExecutor& main, LoginItemService& loginItem,
                                                   const UserDefaults& defaults, std::filesystem::path watchdog,
                                                   std::string buildVersion)
{
    CrashRecoveryServices services;
    services.main = &main;
    services.loginItem = &loginItem;
    services.defaults = &defaults;
    services.watchdogExecutable = std::move(watchdog);
    services.buildVersion = std::move(buildVersion);
    return services;
}

}  // namespace

// Members are built in the header's order, so declaring recovery_ before defaults_ or loginItem_
// would pass on pointers to unbuilt objects. Both watchdog paths derive from the same executable
// path.
DesktopCrashRecovery::DesktopCrashRecovery(const DeploymentSettings& deployment, MainExecutor& main,
                                           std::string buildVersion)
    : defaults_(UserDefaults::defaultsFile(deployment.configHome)),
      loginItem_(XdgAutostartEntry::autostartDirectory(deployment.configHome),
                 WatchdogProcess::installedWatchdogPath(WatchdogProcess::ownExecutable()), deployment.runtimeDirectory),
      recovery_(desktopCrashRecoveryServices(main, loginItem_, defaults_,
                                             WatchdogProcess::installedWatchdogPath(WatchdogProcess::ownExecutable()),
                                             std::move(buildVersion)))
{
}

}  // namespace rudodivo
