#pragma once

// What the server runs in either mode, in the order it is made: its
// journal (the Logs folder, standard output and, with bench telemetry, the
// system journal), the main executor on Qt's event loop, the configuration
// store and its one writer, and the one ServerModel, which begins loading
// the configuration at once. Destroyed in reverse order.
//
// Main thread. The Qt application exists before and after it.

#include <optional>

#include "config/admin_config_store.h"
#include "config/admin_config_writer.h"
#include "deployment/deployment_settings.h"
#include "model/persistent_journal.h"
#include "model/server_model.h"
#include "model/system_journal_mirror.h"
#include "qt_main_executor.h"
#include "standard_output_sink.h"

namespace rudodivo {

class ServerRuntime {
public:
    explicit ServerRuntime(const DeploymentSettings& deployment)
        : journal_(PersistentJournal::logsDirectory(deployment.dataDirectory)),
          store_(deployment.dataDirectory),
          writer_(store_, main_),
          model_(services(deployment))
    {
    }

    ServerRuntime(const ServerRuntime&) = delete;
    ServerRuntime& operator=(const ServerRuntime&) = delete;

    ServerModel& model() { return model_; }
    AdminConfigWriter& writer() { return writer_; }
    PersistentJournal& journal() { return journal_; }

private:
    ServerModelServices services(const DeploymentSettings& deployment)
    {
        ServerModelServices made;
        made.main = &main_;
        made.configStore = &store_;
        made.configWriter = &writer_;
        made.deployment = deployment;
        made.logSinks = {&journal_, &standardOutput_};
        if (deployment.benchTelemetry)
            made.logSinks.push_back(&mirror_.emplace());
        return made;
    }

    PersistentJournal journal_;
    StandardOutputSink standardOutput_;
    std::optional<SystemJournalMirror> mirror_;
    QtMainExecutor main_;
    const AdminConfigStore store_;
    AdminConfigWriter writer_;
    ServerModel model_;
};

}  // namespace rudodivo
