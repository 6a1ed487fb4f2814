#pragma once

// What the server runs in either mode, in the order it is made: its
// journal (the Logs folder, standard output and, with bench telemetry, the
// system journal), the main executor on Qt's event loop, the configuration
// store and its one writer, the user defaults, crash recovery, the login
// item, and the one ServerModel, which begins loading the configuration at
// once. Destroyed in reverse order.
//
// Main thread. The Qt application exists before and after it.

#include <optional>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "deployment/deployment_settings.h"
#include "model/application_login_item.h"
#include "model/desktop_crash_recovery.h"
#include "model/locked_start.h"
#include "model/persistent_journal.h"
#include "model/server_model.h"
#include "model/system_journal_mirror.h"
#include "model/user_defaults.h"
#include "model/xdg_autostart_entry.h"
#include "standard_output_sink.h"
#include "ui/qt_main_executor.h"

namespace rudodivo {

// What the windowed application adds to the model's services.
struct ServerShellHooks {
    std::function<void()> beep;
    std::function<void()> raiseMainWindow;
    OperatorDialogs* dialogs = nullptr;    // outlives the runtime
    FileChoosers* fileChoosers = nullptr;  // outlives the runtime
};

class ServerRuntime {
public:
    // The user defaults that start the interface locked, and hold its PIN
    // (the locked start's default PIN when none is set).
    static constexpr const char* lockedKey = "locked";
    static constexpr const char* lockedPINKey = "lockedPIN";

    explicit ServerRuntime(const DeploymentSettings& deployment, ServerShellHooks hooks = {})
        : journal_(PersistentJournal::logsDirectory(deployment.dataDirectory)),
          store_(deployment.dataDirectory),
          writer_(store_, main_),
          defaults_(UserDefaults::defaultsFile(deployment.configHome)),
          crashRecovery_(deployment, main_, RUDODIVO_VERSION),
          loginItem_(XdgAutostartEntry::autostartDirectory(deployment.configHome), ApplicationLoginItem::thisProgram()),
          model_(services(deployment, std::move(hooks)))
    {
    }

    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    ServerModel& model() { return model_; }
    AdminConfigWriter& writer() { return writer_; }
    PersistentJournal& journal() { return journal_; }
    const UserDefaults& defaults() const { return defaults_; }
    MainExecutor& main() { return main_; }
    DesktopCrashRecovery& crashRecovery() { return crashRecovery_; }

private:
    ServerModelServices services(const DeploymentSettings& deployment, ServerShellHooks hooks)
    {
        ServerModelServices made;
        made.beep = std::move(hooks.beep);
        made.raiseMainWindow = std::move(hooks.raiseMainWindow);
        made.dialogs = hooks.dialogs;
        made.fileChoosers = hooks.fileChoosers;
        made.lockedStart.requested = [this] { return defaults_.boolean(lockedKey).value_or(false); };
        made.lockedStart.pin = defaults_.string(lockedPINKey).value_or(LockedStartSettings::defaultPIN);
        made.main = &main_;
        made.configStore = &store_;
        made.configWriter = &writer_;
        made.loginItem = &loginItem_;
        made.deployment = deployment;
        made.logSinks = {&journal_, &standardOutput_};
        made.journal = &journal_;
        made.shortVersion = RUDODIVO_VERSION;
        made.buildVersion = RUDODIVO_VERSION;  // the crash digest falls back on the same build text
        made.pushWaker.endpointURL = deployment.pushServiceURL;
        made.pushWaker.credentialFile = deployment.pushCredentialFile;
        if (deployment.benchTelemetry)
            made.logSinks.push_back(&mirror_.emplace());
        return made;
    }

    PersistentJournal journal_;
    StandardOutputSink standardOutput_;
    std::optional<SystemJournalMirror> mirror_;
    ui::QtMainExecutor main_;
    const AdminConfigStore store_;
    AdminConfigWriter writer_;
    const UserDefaults defaults_;
    DesktopCrashRecovery crashRecovery_;
    // Start at login: the desktop's autostart entry of this program.
    ApplicationLoginItem loginItem_;
    ServerModel model_;
};

}  // namespace rudodivo
