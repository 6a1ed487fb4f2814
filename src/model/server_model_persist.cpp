// Saving the live configuration and the engine restart debounce. An edit
// never writes the file itself: persist() (re)starts a 0.5 s timer whose
// expiry hands a copy to the configuration writer, but edits that keep
// coming are written at least every 2 s; a revision counter keeps the
// failure of a save that a newer one overtook quiet. persistNow() is the
// immediate write that the quit and restore paths wait for.
// scheduleRestart() (re)starts a 0.7 s timer that stops and starts a
// running engine.

#include <algorithm>
#include <utility>

#include "config/file_error.h"
#include "model/server_model.h"

namespace rudodivo {

namespace {

constexpr const char* persistBlockedText = "Config save blocked — the original configuration could not be loaded";

void cancelPending(Observable<CancellableTask>& timer)
{
    CancellableTask pending = timer.get();
    pending.cancel();
    timer.set(CancellableTask());
}

}  // namespace

void ServerModel::persist()
{
    if (isConfigBusy()) {
        return;
    }
    state_.persistRevision.modify([](std::uint64_t& revision) { ++revision; });
    const std::uint64_t now = main_.nowNanoseconds();
    if (!unsavedEditSince_)
        unsavedEditSince_ = now;
    const std::chrono::nanoseconds sinceFirst(now - *unsavedEditSince_);
    const std::chrono::nanoseconds untilCeiling = std::max<std::chrono::nanoseconds>(persistCeiling - sinceFirst, {});
    const std::chrono::nanoseconds delay = std::min<std::chrono::nanoseconds>(persistDelay, untilCeiling);
    cancelPending(state_.persistTimer);
    state_.persistTimer.set(
        CancellableTask::after(main_, delay, whileAlive([](ServerModel& model) { model.persistInBackground(); })));
}

void ServerModel::persistInBackground()
{
    if (isConfigBusy()) {
        return;
    }
    cancelPending(state_.persistTimer);
    unsavedEditSince_.reset();
    if (state_.configStorageUnavailable.get()) {
        state_.lastError.set(persistBlockedText);
        appendLog(LogCategory::configuration, "CONFIG", LogTone::red, persistBlockedText);
        return;
    }
    if (services_.configWriter == nullptr) {
        return;
    }
    services_.configWriter->saveInBackground(
        state_.config.get(), [alive = std::weak_ptr<ServerModel*>(lifetime_),
                              revision = state_.persistRevision.get()](std::exception_ptr error) {
            const std::shared_ptr<ServerModel*> model = alive.lock();
            if (!model || !error || (*model)->state_.persistRevision.get() != revision) {
                return;
            }
            ServerModel& self = **model;
            self.state_.lastError.set("Config save failed: " + errorDescription(error));
            self.appendLog(LogCategory::configuration, "CONFIG", LogTone::red, self.state_.lastError.get());
        });
}

void ServerModel::persistNow(std::function<void(bool written)> done)
{
    if (state_.isConfigLoading.get()) {
        done(false);
        return;
    }
    state_.persistRevision.modify([](std::uint64_t& revision) { ++revision; });
    cancelPending(state_.persistTimer);
    unsavedEditSince_.reset();
    if (state_.configStorageUnavailable.get()) {
        state_.lastError.set(persistBlockedText);
        appendLog(LogCategory::configuration, "CONFIG", LogTone::red, persistBlockedText);
        done(false);
        return;
    }
    if (services_.configWriter == nullptr) {
        done(false);
        return;
    }
    services_.configWriter->saveAndWait(state_.config.get(), [alive = std::weak_ptr<ServerModel*>(lifetime_),
                                                              done = std::move(done)](std::exception_ptr error) {
        const std::shared_ptr<ServerModel*> model = alive.lock();
        if (model && error) {
            ServerModel& self = **model;
            self.state_.lastError.set("Config save failed: " + errorDescription(error));
            self.appendLog(LogCategory::configuration, "CONFIG", LogTone::red, self.state_.lastError.get());
        }
        done(model && !error);
    });
}

void ServerModel::scheduleRestart()
{
    cancelPending(state_.restartDebounce);
    state_.restartDebounce.set(CancellableTask::after(main_, restartDelay, whileAlive([](ServerModel& model) {
                                                          if (model.state_.isRunning.get()) {
                                                              model.stop();
                                                              model.start();
                                                          }
                                                      })));
}

}  // namespace rudodivo
