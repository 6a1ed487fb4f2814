#pragma once

// Crash recovery as the installed application uses it: the watchdog beside
// this executable (<prefix>/libexec/rudodivo/rudodivo-watchdog), its
// autostart entry in the user's configuration folder, the fingerprint in the
// user defaults there, and the runtime folder of the deployment. The
// application makes one at launch, arms it once and disarms it before a quit
// that the user chose.
//
// Main thread; owns its parts; the main executor outlives it.

#include <string>

#include "deployment/deployment_settings.h"
#include "model/crash_recovery.h"
#include "model/user_defaults.h"
#include "model/watchdog_login_item.h"

namespace rudodivo {

class DesktopCrashRecovery {
public:
    DesktopCrashRecovery(const DeploymentSettings& deployment, MainExecutor& main, std::string buildVersion);

    CrashRecovery& recovery() { return recovery_; }
    // The watchdog's autostart entry as the session sees it.
    AutostartStatus status() const { return loginItem_.status(); }
    const WatchdogLoginItem& loginItem() const { return loginItem_; }

private:
    UserDefaults defaults_;
    WatchdogLoginItem loginItem_;
    CrashRecovery recovery_;
};

}  // namespace rudodivo
