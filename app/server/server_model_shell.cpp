#include "server_model_shell.h"

#include <QApplication>

#include <exception>

namespace rudodivo {

namespace {

template <class T>
std::function<void()> watchField(const Observable<T>& field, std::function<void()> onChange)
{
    const auto id = field.observe(std::move(onChange));
    return [&field, id] { field.unobserve(id); };
}

std::string errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

ServerModelShell::ServerModelShell(ServerModel& model, AdminConfigWriter& writer, OperatorDialogs& dialogs)
    : model_(model), writer_(writer), dialogs_(dialogs)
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
    lock_.setOnLockChange([this](bool) { changed(); });
}

ServerModelShell::~ServerModelShell()
{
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
    flags.isUILocked = lock_.isUILocked();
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

void ServerModelShell::applyDockPolicy() {}

void ServerModelShell::applyLaunchLockArgument() {}

void ServerModelShell::reconcileLoginItem() {}

void ServerModelShell::promptLock()
{
    lock_.promptLock(dialogs_);
}

void ServerModelShell::promptUnlock()
{
    lock_.promptUnlock(dialogs_);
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
    if (lock_.isUILocked()) {
        beep();
        return;
    }
    notAvailableYet("Restore “" + path + "”");
}

bool ServerModelShell::isUILocked() const
{
    return lock_.isUILocked();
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
    writer_.saveAndWait(model_.state().config.get(), [this, done = std::move(done)](std::exception_ptr error) {
        lastSaveError_ = error ? errorText(error) : std::string();
        done(!error);
    });
}

std::string ServerModelShell::lastError() const
{
    return lastSaveError_.empty() ? model_.state().lastError.get() : lastSaveError_;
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
