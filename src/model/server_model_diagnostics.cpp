// The diagnostics export: the report of the model's state and its journal,
// written where the administrator chooses. Main thread from start to end;
// the journal read waits for the journal's queue, so every entry already
// handed to it is in the report.

#include <algorithm>

#include "config/admin_config_store.h"
#include "config/file_error.h"
#include "model/persistent_journal.h"
#include "model/server_model.h"

namespace rudodivo {

void ServerModel::exportDiagnostics()
{
    if (services_.fileChoosers == nullptr) {
        return;
    }
    const std::optional<std::filesystem::path> file =
        services_.fileChoosers->chooseDiagnosticsDestination(diagnosticsFileName);
    if (!file) {
        return;
    }
    try {
        AdminConfigStore::writeOwnerOnly(diagnosticsReport(diagnosticsSnapshot()), *file);
    } catch (...) {
        if (services_.dialogs != nullptr) {
            services_.dialogs->presentWarning("Export Failed", errorDescription(std::current_exception()));
        }
    }
}

DiagnosticsSnapshot ServerModel::diagnosticsSnapshot()
{
    const AdminConfig& config = state_.config.get();
    DiagnosticsSnapshot s;
    s.shortVersion = services_.shortVersion;
    s.buildVersion = services_.buildVersion;
    s.exportedAt = diagnosticsExportTime(services_.wallClock());
    s.statusLine = statusLine();
    s.serverName = effectiveServerName();
    s.port = state_.boundPort.get() != 0 ? state_.boundPort.get() : config.effectivePort();
    s.interfaceName = config.networkInterface.value_or("Any");
    s.inputDevice = deviceName(config.inputDeviceUID, true);
    s.outputDevice = deviceName(config.outputDeviceUID, false);
    s.users = config.users.size();
    s.channels = config.channels.size();
    s.groups = config.groups.size();
    s.liveFeeds = static_cast<std::size_t>(std::count_if(
        config.feeds.begin(), config.feeds.end(), [](const FeedConfig& feed) { return feed.source.has_value(); }));
    s.online = state_.sessions->size();
    s.logEntryCount = state_.log->size();
    if (services_.journal != nullptr) {
        s.eventLines = services_.journal->recentLines(diagnosticsJournalLines);
    }
    if (s.eventLines.empty()) {
        for (const LogEntry& entry : state_.log.get()) {
            s.eventLines.push_back(diagnosticsFallbackLine(entry));
        }
    }
    return s;
}

}  // namespace rudodivo
