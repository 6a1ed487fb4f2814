/*
 * Carries out the steps of a stop on the server model, where the dialogs, crash recovery and the
 * beep may each be absent. Without dialogs a question is answered no and a warning is skipped;
 * without crash recovery, disarming counts as done. Steps that may take time report through a done
 * callback instead of a return value.
 */
#include "server_quit_steps.h"

#include <exception>

#include "config/file_error.h"

namespace rudodivo {

ServerQuitSteps::ServerQuitSteps(ServerModel& model, OperatorDialogs* dialogs, DesktopCrashRecovery* crashRecovery,
                                 std::function<void()> beep)
    : model_(model), dialogs_(dialogs), crashRecovery_(crashRecovery), beep_(std::move(beep))
{
}

bool ServerQuitSteps::isUILocked() const
{
    return model_.interfaceLock().isUILocked();
}

void ServerQuitSteps::beep()
{
    if (beep_)
        beep_();
}

bool ServerQuitSteps::confirmQuit()
{
    // The qualified name reaches the free function, which this member would otherwise hide. False
    // means either a refusal or that nobody could be asked.
    return dialogs_ != nullptr && rudodivo::confirmQuit(*dialogs_, model_.state().sessions->size());
}

void ServerQuitSteps::setTerminating(bool terminating)
{
    // Passing false has the same effect as cancelTermination().
    if (terminating)
        model_.beginTermination();
    else
        model_.cancelTermination();
}

void ServerQuitSteps::prepareForTermination(std::function<void(bool saved)> done)
{
    model_.prepareForTermination(std::move(done));
}

std::string ServerQuitSteps::lastError() const
{
    return model_.state().lastError.get();
}

bool ServerQuitSteps::presentConfirmation(const std::string& title, const std::string& message,
                                          const std::string& confirmTitle)
{
    return dialogs_ != nullptr && dialogs_->presentConfirmation(title, message, confirmTitle);
}

void ServerQuitSteps::presentWarning(const std::string& title, const std::string& message)
{
    if (dialogs_ != nullptr)
        dialogs_->presentWarning(title, message);
}

void ServerQuitSteps::disarmCrashRecovery(std::function<void(std::optional<std::string> error)> done)
{
    if (crashRecovery_ == nullptr) {
        // Here done runs before this method returns, so a caller must be ready for its result
        // before making the call.
        done(std::nullopt);
        return;
    }
    crashRecovery_->recovery().disarmForIntentionalTermination([done = std::move(done)](std::exception_ptr error) {
        // A null exception pointer means success and becomes an empty optional.
        done(error ? std::optional<std::string>(errorDescription(error)) : std::nullopt);
    });
}

void ServerQuitSteps::cancelTermination()
{
    model_.cancelTermination();
}

void ServerQuitSteps::abandonStartupLoad()
{
    CancellableTask loading = model_.state().configLoadTask.get();
    loading.cancel();
}

void ServerQuitSteps::stop()
{
    model_.stop();
}

void ServerQuitSteps::reportStopProblem(const std::string& message)
{
    model_.appendLog(LogCategory::engine, "ENGINE", LogTone::red, message);
}

}  // namespace rudodivo
