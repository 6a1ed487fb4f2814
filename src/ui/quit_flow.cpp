/*
 * Carries a quit through a chain of callbacks: begin() posts save(), and the completions lead
 * through saved() and disarmed() to complete() or callOff(). pending_ keeps a second chain from
 * starting, and finished_ is set for good, so only a quit that was called off can be followed by
 * another.
 */
#include "ui/quit_flow.h"

namespace rudodivo::ui {

QuitFlow::QuitFlow(QuitSteps& steps, Post post, std::function<void(bool quit)> finish)
    : steps_(steps), post_(std::move(post)), finish_(std::move(finish))
{
}

std::string QuitFlow::notSavedMessage(const std::string& lastError)
{
    return "Saving the configuration failed (" + lastError + "). " +
           "Quitting now loses the changes made in this session.";
}

std::string QuitFlow::disarmFailedMessage(const std::string& error)
{
    return "The background recovery helper could not be stopped (" + error + "). Try Quit again.";
}

QuitFlow::Reply QuitFlow::requestQuit()
{
    if (pending_ || finished_)
        return Reply::later;
    if (steps_.isUILocked()) {
        steps_.beep();
        return Reply::cancel;
    }
    // The confirmation runs a modal loop: a stop without questions may have
    // begun (or ended) meanwhile.
    const bool confirmed = steps_.confirmQuit();
    if (pending_ || finished_)
        return Reply::later;
    if (!confirmed)
        return Reply::cancel;
    begin(true);
    return Reply::later;
}

void QuitFlow::requestStop()
{
    if (finished_)
        return;
    if (pending_) {
        // The running chain goes on; its next failure is reported instead of asked about.
        interactive_ = false;
        return;
    }
    begin(false);
}

void QuitFlow::begin(bool interactive)
{
    pending_ = true;
    interactive_ = interactive;
    steps_.setTerminating(true);
    // Posted, so requestQuit() has returned `later` before finish_ can be called, even when the
    // steps complete at once.
    post_([this] { save(); });
}

void QuitFlow::save()
{
    steps_.prepareForTermination([this](bool ok) { saved(ok); });
}

void QuitFlow::saved(bool ok)
{
    if (!ok) {
        const std::string message = notSavedMessage(steps_.lastError());
        // interactive_ is read again after the dialog: a requestStop() arriving while it is open
        // clears the flag, and declining then no longer calls the quit off.
        if (!interactive_) {
            steps_.reportStopProblem(message);
        } else if (!steps_.presentConfirmation(notSavedTitle, message, quitAnywayTitle) && interactive_) {
            callOff();
            return;
        }
    }
    disarm();
}

void QuitFlow::disarm()
{
    steps_.disarmCrashRecovery([this](std::optional<std::string> error) { disarmed(error); });
}

void QuitFlow::disarmed(const std::optional<std::string>& error)
{
    if (error) {
        if (!interactive_) {
            steps_.reportStopProblem(disarmFailedMessage(*error));
        } else {
            steps_.presentWarning(disarmFailedTitle, disarmFailedMessage(*error));
            if (interactive_) {
                callOff();
                return;
            }
        }
    }
    complete();
}

void QuitFlow::complete()
{
    steps_.abandonStartupLoad();
    steps_.stop();
    // Both flags are settled before finish_, so the callback already sees hasFinished().
    pending_ = false;
    finished_ = true;
    finish_(true);
}

void QuitFlow::callOff()
{
    pending_ = false;
    steps_.cancelTermination();
    finish_(false);
}

}  // namespace rudodivo::ui
