/*
 * Builds the model, keeps its journal and answers what it is doing now. The constructor fills in
 * the services left empty before loading may begin. journalLeftOut() reports through appendLog(),
 * which updates the log in state_ and then the sinks, while statusLine() and isConfigBusy() only
 * read state_.
 */
#include "model/server_model.h"

#include <net/if.h>

#include <utility>

#include "model/host_name.h"
#include "model/left_out_journal.h"

namespace rudodivo {

// The main executor must not be null: it is dereferenced here, through the member because the
// parameter has already been moved from.
ServerModel::ServerModel(ServerModelServices services)
    : services_(std::move(services)),
      main_(*services_.main),
      lastHealthReport_(main_.nowNanoseconds()),
      lifetime_(std::make_shared<ServerModel*>(this))
{
    if (!services_.hostName) {
        services_.hostName = localHostName;
    }
    if (!services_.processUsage) {
        services_.processUsage = readProcessUsage;
    }
    if (!services_.interfaceIndex) {
        services_.interfaceIndex = [](const std::string& name) { return ::if_nametoindex(name.c_str()); };
    }
    if (services_.configStore != nullptr) {
        beginConfigLoading();
    }
}

ServerModel::~ServerModel() = default;

void ServerModel::adoptLoadedConfig(AdminConfig config)
{
    // Set before the flag is cleared, so whoever sees loading ended finds the new configuration in
    // place.
    state_.config.set(std::move(config));
    state_.isConfigLoading.set(false);
}

void ServerModel::appendLog(LogCategory category, std::string chip, LogTone tone, std::string message)
{
    LogEntry entry{Uuid::random(), services_.wallClock(), category, std::move(chip), tone, std::move(message)};
    state_.log.modify([&entry](std::vector<LogEntry>& log) { log.push_back(entry); });
    // With 501 entries the oldest one goes. The size check also keeps the subtraction below from
    // reaching before the start of the vector.
    if (state_.log->size() > logCapacity) {
        state_.log.modify([](std::vector<LogEntry>& log) {
            log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(logCapacity));
        });
    }
    for (LogEntrySink* sink : services_.logSinks) {
        sink->record(entry);
    }
}

void ServerModel::journalLeftOut(std::string_view action, std::string_view fileName, const LeftOut& leftOut,
                                 std::string_view afterwards)
{
    for (std::string& line : leftOutJournalLines(action, fileName, leftOut, afterwards)) {
        appendLog(LogCategory::configuration, "CONFIG", LogTone::amber, std::move(line));
    }
}

// The first matching state wins, so the order is a priority: the text of a configuration operation
// hides the port of a running engine, and quitting hides both.
std::string ServerModel::statusLine() const
{
    if (state_.isTerminating.get()) {
        return "Saving before quitting…";
    }
    if (!state_.configOperationStatus->empty()) {
        return state_.configOperationStatus.get();
    }
    if (state_.isConfigLoading.get()) {
        return "Loading configuration…";
    }
    if (state_.isRunning.get()) {
        return "Running · port " + std::to_string(state_.boundPort.get()) + " · " +
               std::to_string(state_.sessions->size()) + " online";
    }
    if (state_.startRetryTask->isSet()) {
        return "Waiting to start · retrying";
    }
    return "Stopped";
}

bool ServerModel::isConfigBusy() const
{
    return state_.isConfigLoading.get() || state_.configOperationTask->isSet() || state_.isTerminating.get();
}

}  // namespace rudodivo
