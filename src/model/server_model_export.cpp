// Configuration operations: saving the live configuration to a document of
// its own and restoring one, each as one operation that keeps the model busy
// (edits ignored, starts deferred) until finishConfigOperation(); and the
// model's side of quitting, which waits for a running operation and saves.
// Main thread; the file work runs in the configuration store's background
// jobs, and every step after one checks the model's state again.

#include <ctime>
#include <utility>

#include "config/file_error.h"
#include "control_messages/engine_identity.h"
#include "model/server_model.h"

namespace rudodivo {

namespace {

// Saves the live configuration to a document, restores one, and holds back quitting until such
// work is done. An operation marks the model busy, hands the file work to a background job and
// returns through finishExport() or applyRestoredConfig(); both routes end in
// finishConfigOperation(), which clears the mark, continues a deferred start or restart and runs
// the waiters. Restoring makes the new configuration live first, then saves it, then restarts a
// running engine. During termination a restart is only noted, and cancelTermination() catches up
// on it.
std::string restoreConfirmationTitle(const std::filesystem::path& file)
{
    return "Restore \u201c" + file.filename().string() + "\u201d?";
}

}  // namespace

// Has an audible side effect: a refusal beeps when a beep service is set. Call it only where the
// user should notice the refusal.
bool ServerModel::refusedWhileLocked()
{
    if (!interfaceLock_.isUILocked()) {
        return false;
    }
    if (services_.beep) {
        services_.beep();
    }
    return true;
}

bool ServerModel::mayStartConfigOperation()
{
    // Busy is tested first, so a request made during another operation is refused without a beep.
    return !isConfigBusy() && !refusedWhileLocked();
}

// The date is in UTC, so late in the day west of Greenwich the name can carry tomorrow's date. The
// text takes 10 characters and a terminator, which fits the 16-byte buffer.
std::string ServerModel::suggestedExportName(std::chrono::system_clock::time_point now)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return std::string("Korvel Rudodivo-Config-") + date + ".kvrudodivo";
}

void ServerModel::exportConfig()
{
    if (!mayStartConfigOperation()) {
        return;
    }
    if (services_.fileChoosers == nullptr) {
        return;
    }
    const std::optional<std::filesystem::path> destination =
        services_.fileChoosers->chooseConfigExportDestination(suggestedExportName(services_.wallClock()));
    if (destination) {
        exportConfig(*destination);
    }
}

void ServerModel::exportConfig(const std::filesystem::path& file)
{
    // Checked again although the chooser variant has done so, since the state may have changed
    // while the chooser was open and this overload can be called directly.
    if (!mayStartConfigOperation()) {
        return;
    }
    // Later edits do not reach the document.
    AdminConfig copy = state_.config.get();
    state_.configOperationStatus.set("Saving configuration…");
    // A placeholder that marks the operation as running until finishConfigOperation() replaces it.
    // It is set before the job begins, so that a quit arriving meanwhile finds it and waits.
    state_.configOperationTask.set(CancellableTask::unscheduled());
    AdminConfigStore::exportInBackground(
        std::move(copy), file, main_, [alive = std::weak_ptr<ServerModel*>(lifetime_), file](std::exception_ptr error) {
            if (const std::shared_ptr<ServerModel*> model = alive.lock()) {
                (*model)->finishExport(file, error);
            }
        });
}

void ServerModel::finishExport(const std::filesystem::path& file, std::exception_ptr error)
{
    if (error) {
        appendLog(LogCategory::configuration, "CONFIG", LogTone::red,
                  "Config export failed: " + errorDescription(error));
    } else {
        appendLog(LogCategory::configuration, "CONFIG SAVED", LogTone::neutral,
                  "Configuration saved to " + file.filename().string() +
                      " — readable only by you, and it contains every operator password");
    }
    // No restart is asked for, because an export leaves the live configuration untouched. The
    // failure path must come here too, or the model would stay busy.
    finishConfigOperation(false);
}

void ServerModel::importConfig()
{
    if (!mayStartConfigOperation()) {
        return;
    }
    if (services_.fileChoosers == nullptr) {
        return;
    }
    if (const std::optional<std::filesystem::path> document = services_.fileChoosers->chooseConfigDocument()) {
        restoreConfig(*document);
    }
}

void ServerModel::restoreConfig(const std::filesystem::path& file)
{
    if (state_.isTerminating.get()) {
        return;
    }
    if (refusedWhileLocked()) {
        return;
    }
    if (state_.isConfigLoading.get()) {
        // Offered once loading has finished; a later document replaces it.
        state_.pendingRestoreURL.set(file);
        return;
    }
    // Loading was handled above by keeping the document for later; other busy states simply drop
    // the request.
    if (isConfigBusy() || services_.dialogs == nullptr) {
        return;
    }
    const std::string message = state_.sessions->empty()
                                    ? "The current configuration is replaced."
                                    : "The current configuration is replaced and connected operators reconnect.";
    if (!services_.dialogs->presentConfirmation(restoreConfirmationTitle(file), message, "Restore")) {
        return;
    }
    // The dialog ran a modal loop: the model may have changed meanwhile.
    if (!mayStartConfigOperation()) {
        return;
    }
    state_.configOperationStatus.set("Restoring configuration…");
    state_.configOperationTask.set(CancellableTask::unscheduled());
    AdminConfigStore::readConfigInBackground(
        file, main_,
        [alive = std::weak_ptr<ServerModel*>(lifetime_), file](std::optional<AdminConfig> config, LeftOut leftOut,
                                                               std::exception_ptr error) {
            if (const std::shared_ptr<ServerModel*> model = alive.lock()) {
                (*model)->applyRestoredConfig(file, std::move(config), leftOut, error);
            }
        });
}

void ServerModel::applyRestoredConfig(const std::filesystem::path& file, std::optional<AdminConfig> restored,
                                      const LeftOut& leftOut, std::exception_ptr error)
{
    // Each early exit below calls finishConfigOperation(false), which frees the model and lets a
    // waiting quit proceed with the configuration it had.
    if (error || !restored) {
        appendLog(LogCategory::configuration, "CONFIG", LogTone::red,
                  "Config restore failed: " + errorDescription(error));
        finishConfigOperation(false);
        return;
    }
    if (state_.isTerminating.get()) {
        finishConfigOperation(false);
        return;
    }
    // The interface may have been locked while the file was being read.
    if (refusedWhileLocked()) {
        finishConfigOperation(false);
        return;
    }
    journalLeftOut("Restoring", file.filename().string(), leftOut, file.filename().string() + " itself is unchanged.");
    // Settled before the configuration goes live, because start() refuses to run without a seed it
    // can decode.
    restored->engineIdentitySeed = restoredIdentitySeed(*restored, state_.config.get());
    // Remembered before the flag is cleared, so that finishRestore() can put it back if the save
    // fails.
    const bool storageWasUnavailable = state_.configStorageUnavailable.get();
    // persistNow() refuses to save while the storage counts as unavailable.
    state_.configStorageUnavailable.set(false);
    state_.config.set(std::move(*restored));
    persistNow([alive = std::weak_ptr<ServerModel*>(lifetime_), file, storageWasUnavailable](bool saved) {
        if (const std::shared_ptr<ServerModel*> model = alive.lock()) {
            (*model)->finishRestore(file, saved, storageWasUnavailable);
        }
    });
}

std::string ServerModel::restoredIdentitySeed(const AdminConfig& restored, const AdminConfig& live)
{
    // A document of another server brings that server's identity; one
    // without a usable seed keeps this server's.
    for (const std::optional<std::string>& seed : {restored.engineIdentitySeed, live.engineIdentitySeed}) {
        // Decoding is the same test start() applies, so a seed that is present but unreadable
        // counts as absent. With an unreadable seed in the document and a good one in the live
        // configuration, the live one is returned.
        if (seed && EngineIdentity::fromSeedBase64(*seed)) {
            return *seed;
        }
    }
    return EngineIdentity::generateSeedBase64();
}

// There are three outcomes. A successful save leaves the storage available; a failed one on
// storage that worked before keeps the restored configuration live until the server restarts; a
// failed one on storage that was already unavailable sets the flag again, which keeps start()
// blocked.
void ServerModel::finishRestore(const std::filesystem::path& file, bool saved, bool storageWasUnavailable)
{
    const std::string name = file.filename().string();
    if (saved) {
        appendLog(LogCategory::configuration, "CONFIG RESTORED", LogTone::neutral,
                  "Configuration restored from " + name);
    } else if (!storageWasUnavailable) {
        appendLog(LogCategory::configuration, "CONFIG RESTORED", LogTone::amber,
                  "Configuration restored from " + name +
                      " and is live NOW, but it could not be written to disk — the previous configuration returns "
                      "if the server restarts");
    } else {
        state_.configStorageUnavailable.set(true);
        appendLog(LogCategory::configuration, "CONFIG RESTORED", LogTone::amber,
                  "Configuration read from " + name + ", but it could not be saved — startup remains blocked");
    }
    // Skipped while quitting; cancelTermination() applies both if the quit is called off.
    if (!state_.isTerminating.get()) {
        applyDockPolicy();
        applyLoginItem();
    }
    finishConfigOperation(true);
}

// The task is cleared before anything continues, because start() would otherwise be deferred
// again. Waiters run last and from a list already detached from the member, so one that queues
// another waiter does not alter the list being walked.
void ServerModel::finishConfigOperation(bool restartEngine)
{
    state_.configOperationTask.set(CancellableTask());
    state_.configOperationStatus.set("");
    continueAfterConfigOperation(restartEngine);
    // A quit waiting for this operation saves now.
    std::vector<std::function<void()>> waiters = std::exchange(configOperationWaiters_, {});
    for (auto& waiter : waiters) {
        waiter();
    }
}

void ServerModel::continueAfterConfigOperation(bool restartEngine)
{
    if (state_.isTerminating.get()) {
        // The restart is left to cancelTermination(), as the application is about to exit.
        if (restartEngine) {
            state_.restoredDuringTermination.set(true);
        }
        return;
    }
    // A save still waiting on its timer is made now instead.
    if (state_.persistTimer->isSet()) {
        persistInBackground();
    }
    // The running engine was built from the earlier configuration, so it has to be rebuilt. stop()
    // also clears the deferred-start flag, which the direct start() makes unnecessary.
    if (restartEngine && state_.isRunning.get()) {
        stop();
        start();
        return;
    }
    if (state_.isRunning.get()) {
        return;
    }
    if (state_.startAfterConfigOperation.get()) {
        start();
    }
}

// Runs next at once if no operation is under way after the restore request, for example because
// the user declined, and otherwise when that operation finishes. The pending document is cleared
// first, since restoreConfig() may store it again.
void ServerModel::restorePendingDocumentThen(std::function<void()> next)
{
    const std::optional<std::filesystem::path> pending = state_.pendingRestoreURL.get();
    state_.pendingRestoreURL.set(std::nullopt);
    if (pending) {
        restoreConfig(*pending);
    }
    if (!state_.configOperationTask->isSet()) {
        next();
        return;
    }
    configOperationWaiters_.push_back(std::move(next));
}

// From here on restoreConfig() refuses new documents and a finished operation does not start the
// engine, until cancelTermination() lifts the flag.
void ServerModel::beginTermination()
{
    state_.isTerminating.set(true);
}

void ServerModel::prepareForTermination(std::function<void(bool saved)> done)
{
    // Nothing is written while the configuration is still loading, yet done receives true so that
    // the quit is not held up.
    if (state_.isConfigLoading.get()) {
        done(true);
        return;
    }
    auto save = [this, done = std::move(done)]() mutable {
        persistBeforeExit(terminationSaveAttempts, std::move(done));
    };
    if (state_.configOperationTask->isSet()) {
        configOperationWaiters_.push_back(std::move(save));
        return;
    }
    save();
}

// attempts includes the current one: with 3 there are up to three writes and two pauses, and done
// receives false if the last write fails too. Expiry is tested before main_ is used, because the
// model may be gone when the result arrives.
void ServerModel::persistBeforeExit(int attempts, std::function<void(bool saved)> done)
{
    persistNow([this, alive = std::weak_ptr<ServerModel*>(lifetime_), attempts, done = std::move(done)](bool written) {
        if (written || attempts <= 1 || alive.expired()) {
            done(written);
            return;
        }
        CancellableTask::after(main_, terminationSaveRetryDelay, whileAlive([attempts, done](ServerModel& model) {
                                   model.persistBeforeExit(attempts - 1, done);
                               }));
    });
}

void ServerModel::cancelTermination()
{
    state_.isTerminating.set(false);
    // Catches up on what finishRestore() and continueAfterConfigOperation() left undone during the
    // quit. If the engine was not running, control goes on to the deferred start below.
    if (state_.restoredDuringTermination.get()) {
        state_.restoredDuringTermination.set(false);
        applyDockPolicy();
        applyLoginItem();
        if (state_.isRunning.get()) {
            stop();
            start();
            return;
        }
    }
    // The operation still running will handle a deferred start itself, now that isTerminating is
    // false.
    if (isConfigBusy()) {
        return;
    }
    if (state_.startAfterConfigOperation.get()) {
        start();
    }
}

}  // namespace rudodivo
