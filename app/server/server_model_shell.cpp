/*
 * Connects the shell interface to the server model: state goes out as a snapshot of flags, and
 * commands come in as direct calls. The observers set up in the constructor all lead to one
 * callback that carries no values, so a listener has to call flags() to learn what changed. The
 * lock prompts are also handed the dialogs, and crash recovery results are translated into the ui
 * types.
 */
#include "server_model_shell.h"

#include <exception>

#include "config/file_error.h"

namespace rudodivo {

ServerModelShell::ServerModelShell(ServerModel& model, OperatorDialogs& dialogs, DesktopCrashRecovery& crashRecovery)
    : model_(model), dialogs_(dialogs), crashRecovery_(crashRecovery)
{
    const ServerModelState& state = model_.state();
    const auto notify = [this] { changed(); };
    // A field that flags() comes to depend on needs its observer here, or the listener is not told
    // when it changes.
    unobservers_ = {
        observeUntilCalled(state.isConfigLoading, notify),
        observeUntilCalled(state.configOperationTask, notify),
        observeUntilCalled(state.configOperationStatus, notify),
        observeUntilCalled(state.isTerminating, notify),
        observeUntilCalled(state.isRunning, notify),
        observeUntilCalled(state.boundPort, notify),
        observeUntilCalled(state.sessions, notify),
        observeUntilCalled(state.startRetryTask, notify),
        observeUntilCalled(state.portCheckInProgress, notify),
        observeUntilCalled(state.showsTaskbarEntry, notify),
        observeUntilCalled(model_.interfaceLock().lockedField(), notify),
    };
}

ServerModelShell::~ServerModelShell()
{
    // The callbacks capture this object and the model outlives it, so an observer left in place
    // could call into a destroyed shell.
    for (const auto& unobserve : unobservers_)
        unobserve();
}

void ServerModelShell::changed()
{
    // A change that arrives before a listener is set, or after an empty one was passed, is
    // dropped.
    if (onChange_)
        onChange_();
}

ui::ShellFlags ServerModelShell::flags() const
{
    const ServerModelState& state = model_.state();
    ui::ShellFlags flags;
    flags.isConfigLoading = state.isConfigLoading.get();
    flags.isTerminating = state.isTerminating.get();
    flags.isConfigBusy = model_.isConfigBusy();
    flags.isRunning = state.isRunning.get();
    flags.showsTaskbarEntry = state.showsTaskbarEntry.get();
    flags.portCheckInProgress = state.portCheckInProgress.get();
    flags.isUILocked = model_.interfaceLock().isUILocked();
    flags.configOperationStatus = state.configOperationStatus.get();
    flags.statusLine = model_.statusLine();
    return flags;
}

void ServerModelShell::setOnChange(std::function<void()> onChange)
{
    // Replaces the earlier listener without calling the new one, which has to read the present
    // state through flags() itself.
    onChange_ = std::move(onChange);
}

void ServerModelShell::exportConfig()
{
    model_.exportConfig();
}

void ServerModelShell::importConfig()
{
    model_.importConfig();
}

void ServerModelShell::checkPortStatus()
{
    model_.checkPortStatus();
}

void ServerModelShell::applyDockPolicy()
{
    model_.applyDockPolicy();
}

void ServerModelShell::applyLaunchLockArgument()
{
    model_.applyLaunchLockArgument();
}

void ServerModelShell::reconcileLoginItem()
{
    model_.reconcileLoginItem();
}

void ServerModelShell::promptLock()
{
    model_.interfaceLock().promptLock(dialogs_);
}

void ServerModelShell::promptUnlock()
{
    model_.interfaceLock().promptUnlock(dialogs_);
}

ui::CrashRecoveryStatus ServerModelShell::crashRecoveryStatus()
{
    switch (crashRecovery_.status()) {
    case AutostartStatus::notRegistered:
        return ui::CrashRecoveryStatus::notRegistered;
    case AutostartStatus::enabled:
        return ui::CrashRecoveryStatus::enabled;
    case AutostartStatus::disabledByUser:
        // Switched off in the desktop's startup settings: only the user
        // can turn it on again there.
        return ui::CrashRecoveryStatus::requiresApproval;
    }
    // Reached when the status matches none of the cases above.
    return ui::CrashRecoveryStatus::unavailable;
}

void ServerModelShell::armCrashRecovery(std::function<void(ui::CrashRecoveryArming)> done)
{
    crashRecovery_.recovery().armIfNeeded([done = std::move(done)](bool registered, std::exception_ptr error) {
        ui::CrashRecoveryArming outcome;
        // An error outranks the flag: registered true together with an error is reported as false,
        // with the error's text.
        outcome.registered = registered && !error;
        if (error)
            outcome.error = errorDescription(error);
        done(outcome);
    });
}

void ServerModelShell::appendLog(LogCategory category, const std::string& chip, LogTone tone,
                                 const std::string& message)
{
    model_.appendLog(category, chip, tone, message);
}

void ServerModelShell::restoreConfig(const std::string& path)
{
    model_.restoreConfig(path);
}

}  // namespace rudodivo
