// Configuration start-up: the background load, the journal entry of its
// result, the engine identity, the check of the configured interface, and
// the engine's first start, at once or after the configured delay. Each
// step runs on the main thread and ends start-up quietly once the loading
// task is cancelled (a quit while loading).

#include <type_traits>
#include <utility>
#include <variant>

#include "config/file_error.h"
#include "control_messages/engine_identity.h"
#include "model/server_model.h"

namespace rudodivo {

namespace {

// A configured delay below this starts the engine at once.
constexpr std::int64_t shortestStartupDelaySeconds = 1;

}  // namespace

// Wraps work for a callback that may outlive the model: it holds the lifetime token weakly and
// turns into a no-op once the token is gone. The token does not keep the model alive during the
// call, so the wrapper belongs on the main thread.
std::function<void()> ServerModel::whileAlive(std::function<void(ServerModel&)> work)
{
    return [alive = std::weak_ptr<ServerModel*>(lifetime_), work = std::move(work)] {
        if (const std::shared_ptr<ServerModel*> model = alive.lock()) {
            work(**model);
        }
    };
}

void ServerModel::beginConfigLoading()
{
    // A set task means that a load is under way, and a second call is ignored;
    // finishConfigStartup() clears it.
    if (state_.configLoadTask->isSet() || services_.configStore == nullptr) {
        return;
    }
    state_.isConfigLoading.set(true);
    // This task has no work of its own. It serves as a cancellation token that is handed from step
    // to step, so that calling it off ends start-up wherever it stands.
    const CancellableTask loading = CancellableTask::unscheduled();
    state_.configLoadTask.set(loading);
    services_.configStore->loadInBackground(
        main_, [alive = std::weak_ptr<ServerModel*>(lifetime_), loading](AdminConfigStore::LoadResult result) {
            // Both tests come before the result is applied, so a load that finishes after a quit
            // leaves the configuration as it was.
            const std::shared_ptr<ServerModel*> model = alive.lock();
            if (loading.isCancelled() || !model) {
                return;
            }
            (*model)->loadConfigFromDisk(result);
            (*model)->completeConfigStartup(loading);
        });
}

// Turns the load result into the live configuration plus the messages the operator sees. The
// storage flag is cleared first and raised again by the unavailable outcome alone.
void ServerModel::loadConfigFromDisk(const AdminConfigStore::LoadResult& result)
{
    state_.configStorageUnavailable.set(false);
    // Recoveries go through here too, not just hard failures. The two texts differ where the
    // journal also names the file that was kept.
    auto fail = [this](const std::string& lastError, const std::string& journal) {
        state_.lastError.set(lastError);
        appendLog(LogCategory::configuration, "CONFIG", LogTone::red, journal);
    };
    // What loading left out stays on disk in the file it came from (copied
    // into the configuration file when that came from the backup); the
    // store keeps that file as loaded before a save writes over it.
    const std::string primary = services_.configStore->primaryURL().filename().string();
    // For a primary file named config.json the note ends in "config.as-loaded-<time>-<id>.json.";
    // the parts in angle brackets are literal text, not filled in here.
    const std::string keptNote = primary + " stays as it is until the next save, which first keeps a copy of it " +
                                 "beside it, owner-only, as " + services_.configStore->primaryURL().stem().string() +
                                 ".as-loaded-<time>-<id>.json.";
    std::visit(
        [&](const auto& outcome) {
            using Outcome = std::decay_t<decltype(outcome)>;
            // The branches are chosen at compile time because the outcome types have different
            // members; a plain if would not compile for a type without them.
            if constexpr (std::is_same_v<Outcome, AdminConfigStore::Loaded>) {
                state_.config.set(outcome.config);
                journalLeftOut("Loading", primary, outcome.leftOut, keptNote);
            } else if constexpr (std::is_same_v<Outcome, AdminConfigStore::RecoveredFromBackup>) {
                state_.config.set(outcome.config);
                const std::string text = "Config file was unreadable — recovered from the backup copy";
                fail(text, text + "; the damaged file is kept as " + outcome.quarantined.filename().string());
                journalLeftOut("Loading", services_.configStore->backupURL().filename().string(), outcome.leftOut,
                               keptNote);
            } else if constexpr (std::is_same_v<Outcome, AdminConfigStore::RecoveredMissingPrimary>) {
                state_.config.set(outcome.config);
                const std::string text = "Config file was missing — recovered from the backup copy";
                fail(text, text);
                journalLeftOut("Loading", services_.configStore->backupURL().filename().string(), outcome.leftOut,
                               keptNote);
            } else if constexpr (std::is_same_v<Outcome, AdminConfigStore::CorruptStartedFactory>) {
                state_.config.set(AdminConfig::factoryDefault());
                const std::string text = "No decodable configuration remained — started with the factory configuration";
                fail(text, text + "; the damaged file is kept as " + outcome.quarantined.filename().string());
            } else if constexpr (std::is_same_v<Outcome, AdminConfigStore::Unavailable>) {
                // The configuration in memory is left alone, and the flag makes the save paths
                // refuse, so the unreadable store is not overwritten.
                state_.configStorageUnavailable.set(true);
                const std::string text = "Config storage unavailable: " + outcome.reason +
                                         ". Start and autosave are blocked; correct storage access and restart, or "
                                         "explicitly restore a configuration.";
                fail(text, text);
            } else {
                // Any other outcome is no error: the factory configuration is used without a
                // message.
                state_.config.set(AdminConfig::factoryDefault());
            }
        },
        result);
}

// With storage unavailable the identity step is skipped, since a fresh seed could not be saved.
// The remaining steps still run, so the listeners are installed and the loading state ends.
void ServerModel::completeConfigStartup(CancellableTask loading)
{
    if (state_.configStorageUnavailable.get()) {
        checkConfiguredInterface(loading);
        return;
    }
    ensureEngineIdentity(loading,
                         whileAlive([loading](ServerModel& model) { model.checkConfiguredInterface(loading); }));
}

void ServerModel::checkConfiguredInterface(CancellableTask loading)
{
    if (loading.isCancelled()) {
        return;
    }
    // A copy, because the setting it comes from is reset below while the name is still needed for
    // the journal.
    const std::optional<std::string> name = state_.config->networkInterface;
    // Index 0 means that the system does not know the interface. No configured name already stands
    // for all interfaces, so there is nothing to check then.
    if (state_.configStorageUnavailable.get() || !name || services_.interfaceIndex(*name) != 0) {
        finishConfigStartup(loading);
        return;
    }
    // Reset before saving, so that the written copy carries the change and this run listens on all
    // interfaces even if the write fails.
    state_.config.modify([](AdminConfig& config) { config.networkInterface.reset(); });
    persistStartupConfig(loading, [this, loading, interfaceName = *name,
                                   alive = std::weak_ptr<ServerModel*>(lifetime_)](bool saved) {
        // The callback holds a plain this pointer, so the lifetime test must come before any
        // member is used.
        if (loading.isCancelled() || alive.expired()) {
            return;
        }
        appendLog(LogCategory::configuration, "NETWORK", LogTone::amber,
                  "Network interface " + interfaceName +
                      (saved ? " is no longer on this computer — listening on all interfaces"
                             : " is no longer on this computer — listening on all interfaces for THIS run only; the "
                               "change could not be saved and will be needed again next launch"));
        finishConfigStartup(loading);
    });
}

// Both the normal path and the one with storage unavailable end here. A cancelled start-up stops
// before the listeners are installed and leaves the loading flag as it is.
void ServerModel::finishConfigStartup(CancellableTask loading)
{
    if (loading.isCancelled()) {
        return;
    }
    installCoreAudioTopologyListener();
    installNetworkPathListener();
    // Cleared before the restore step, because persistNow() refuses to write while this flag is
    // set.
    state_.isConfigLoading.set(false);
    state_.configLoadTask.set(CancellableTask());
    // A document opened while loading is offered first; the engine starts
    // after its restore.
    restorePendingDocumentThen(whileAlive([](ServerModel& model) {
        // Tested when the restore has ended rather than before it, so a stop made in the meantime
        // still counts.
        if (!model.state_.startupWasStopped.get()) {
            model.scheduleFirstStart();
        }
    }));
}

void ServerModel::scheduleFirstStart()
{
    const std::int64_t delay = state_.config->startupDelaySeconds;
    // A delay of 0 or a negative one falls through to the immediate start; 1 or more is journaled
    // and put on a timer.
    if (delay >= shortestStartupDelaySeconds) {
        appendLog(LogCategory::engine, "ENGINE", LogTone::neutral,
                  "Engine start delayed " + std::to_string(delay) + " s (configured)");
        state_.startupDelayTask.set(CancellableTask::after(main_, std::chrono::seconds(delay),
                                                           whileAlive([](ServerModel& model) { model.start(); })));
        return;
    }
    // A stop(), or a start() that built an engine, before this runs raises
    // the generation and so suppresses it.
    main_.async(whileAlive([generation = state_.engineGeneration.get()](ServerModel& model) {
        if (model.state_.engineGeneration.get() == generation) {
            model.start();
        }
    }));
}

// Makes sure the configuration holds a usable identity seed, then calls next. A failed save also
// leads to next, with storage marked unavailable; only a cancelled start-up or a model that has
// gone ends the chain.
void ServerModel::ensureEngineIdentity(CancellableTask loading, std::function<void()> next)
{
    const std::optional<std::string>& seed = state_.config->engineIdentitySeed;
    // A seed that does not decode counts as missing and is replaced below. The reference points
    // into the live configuration and is not used after that change.
    if (seed && EngineIdentity::fromSeedBase64(*seed)) {
        next();
        return;
    }
    state_.config.modify([](AdminConfig& config) { config.engineIdentitySeed = EngineIdentity::generateSeedBase64(); });
    persistStartupConfig(loading, [this, loading, next = std::move(next),
                                   alive = std::weak_ptr<ServerModel*>(lifetime_)](bool saved) {
        if (loading.isCancelled() || alive.expired()) {
            return;
        }
        if (saved) {
            appendLog(LogCategory::configuration, "IDENTITY", LogTone::neutral,
                      "Created the server identity used for automatic client trust");
        } else {
            // An unsaved seed would be lost at exit and the next launch would create a different
            // one. Raising the flag also makes checkConfiguredInterface() skip its own save.
            state_.configStorageUnavailable.set(true);
            state_.lastError.set("Server identity could not be saved; startup is blocked to prevent identity churn");
            appendLog(LogCategory::configuration, "IDENTITY", LogTone::red, state_.lastError.get());
        }
        next();
    });
}

// Writes straight through the writer, because persistNow() refuses during loading and the steps
// need the result before they go on. Without a writer, done is called before this returns, so
// callers must be ready for that.
void ServerModel::persistStartupConfig(CancellableTask loading, std::function<void(bool saved)> done)
{
    if (state_.configStorageUnavailable.get() || services_.configWriter == nullptr) {
        done(false);
        return;
    }
    services_.configWriter->saveAndWait(
        state_.config.get(), [this, loading, done = std::move(done),
                              alive = std::weak_ptr<ServerModel*>(lifetime_)](std::exception_ptr error) {
            // done is dropped here, since the callers' callbacks work on the model.
            if (alive.expired()) {
                return;
            }
            if (!error || loading.isCancelled()) {
                // A cancelled start-up is told false even when the write succeeded, and a write
                // error is then not reported.
                done(!error && !loading.isCancelled());
                return;
            }
            state_.lastError.set("Config save failed: " + errorDescription(error));
            appendLog(LogCategory::configuration, "CONFIG", LogTone::red, state_.lastError.get());
            done(false);
        });
}

}  // namespace rudodivo
