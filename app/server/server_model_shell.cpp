#include "server_model_shell.h"

#include <QApplication>

namespace rudodivo {

namespace {

template <class T>
std::function<void()> watchField(const Observable<T>& field, std::function<void()> onChange)
{
    const auto id = field.observe(std::move(onChange));
    return [&field, id] { field.unobserve(id); };
}

}  // namespace

ServerModelShell::ServerModelShell(ServerModel& model, OperatorDialogs& dialogs) : model_(model), dialogs_(dialogs)
{
    const ServerModelState& state = model_.state();
    const auto notify = [this] { changed(); };
    unobservers_ = {
        watchField(state.isConfigLoading, notify),
        watchField(state.configOperationTask, notify),
        watchField(state.configOperationStatus, notify),
        watchField(state.isTerminating, notify),
        watchField(state.isRunning, notify),
        watchField(state.boundPort, notify),
        watchField(state.sessions, notify),
        watchField(state.startRetryTask, notify),
    };
    model_.interfaceLock().setOnLockChange([this](bool) { changed(); });
}

ServerModelShell::~ServerModelShell()
{
    model_.interfaceLock().setOnLockChange({});
    for (const auto& unobserve : unobservers_)
        unobserve();
}

void ServerModelShell::changed()
{
    if (onChange_)
        onChange_();
}

ui::ShellFlags ServerModelShell::flags() const
{
    const ServerModelState& state = model_.state();
    ui::ShellFlags flags;
    flags.isConfigLoading = state.isConfigLoading.get();
    flags.isTerminating = state.isTerminating.get() || terminating_;
    flags.isConfigBusy = model_.isConfigBusy() || terminating_;
    flags.isRunning = state.isRunning.get();
    flags.isUILocked = model_.interfaceLock().isUILocked();
    flags.configOperationStatus = state.configOperationStatus.get();
    flags.statusLine = terminating_ ? std::string("Saving before quitting…") : model_.statusLine();
    return flags;
}

void ServerModelShell::setOnChange(std::function<void()> onChange)
{
    onChange_ = std::move(onChange);
}

void ServerModelShell::notAvailableYet(const std::string& what)
{
    dialogs_.presentInfo(what, "This build of the server cannot do this yet.");
}

void ServerModelShell::exportConfig()
{
    notAvailableYet("Save Configuration");
}

void ServerModelShell::importConfig()
{
    notAvailableYet("Restore Configuration");
}

void ServerModelShell::checkPortStatus()
{
    notAvailableYet("Check Port Status");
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
    return ui::CrashRecoveryStatus::unavailable;
}

void ServerModelShell::armCrashRecovery(std::function<void(ui::CrashRecoveryArming)> done)
{
    done({});
}

void ServerModelShell::appendLog(LogCategory category, const std::string& chip, LogTone tone,
                                 const std::string& message)
{
    model_.appendLog(category, chip, tone, message);
}

void ServerModelShell::restoreConfig(const std::string& path)
{
    if (isUILocked()) {
        beep();
        return;
    }
    notAvailableYet("Restore “" + path + "”");
}

bool ServerModelShell::isUILocked() const
{
    return model_.interfaceLock().isUILocked();
}

void ServerModelShell::beep()
{
    QApplication::beep();
}

bool ServerModelShell::confirmQuit()
{
    return rudodivo::confirmQuit(dialogs_, model_.state().sessions->size());
}

void ServerModelShell::setTerminating(bool terminating)
{
    terminating_ = terminating;
    changed();
}

void ServerModelShell::prepareForTermination(std::function<void(bool saved)> done)
{
    if (model_.state().isConfigLoading.get()) {
        done(true);
        return;
    }
    model_.persistNow(std::move(done));
}

std::string ServerModelShell::lastError() const
{
    return model_.state().lastError.get();
}

bool ServerModelShell::presentConfirmation(const std::string& title, const std::string& message,
                                           const std::string& confirmTitle)
{
    return dialogs_.presentConfirmation(title, message, confirmTitle);
}

void ServerModelShell::presentWarning(const std::string& title, const std::string& message)
{
    dialogs_.presentWarning(title, message);
}

void ServerModelShell::disarmCrashRecovery(std::function<void(std::optional<std::string> error)> done)
{
    done(std::nullopt);
}

void ServerModelShell::cancelTermination()
{
    terminating_ = false;
    changed();
}

void ServerModelShell::abandonStartupLoad()
{
    CancellableTask loading = model_.state().configLoadTask.get();
    loading.cancel();
}

void ServerModelShell::stop()
{
    model_.stop();
}

void ServerModelShell::reportStopProblem(const std::string& message)
{
    model_.appendLog(LogCategory::engine, "ENGINE", LogTone::red, message);
}

}  // namespace rudodivo
