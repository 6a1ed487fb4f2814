/*
 * Runs the PIN dialogs that set and clear the lock, and words the quit confirmation. A PIN and a
 * locked flag are the shared state, and the flag changes through one setter that notifies its
 * observers. Each prompt blocks in a modal dialog, then checks the answer, and changes state only
 * after every check has passed.
 */
#include "model/interface_lock.h"

namespace rudodivo {

namespace {

const std::string lockTitle = "Lock Korvel Rudodivo Server";
const std::string unlockTitle = "Unlock Korvel Rudodivo Server";

// The PIN dialogs: a warning without an icon of its own, the PIN accessory,
// and the action button first (so Return in a field chooses it).
AlertRequest pinRequest(const std::string& title, const std::string& message, const std::string& action)
{
    return {AlertStyle::warning, title, message, false, {action, "Cancel"}, true};
}

// Index into the button list that pinRequest builds, where the action precedes "Cancel";
// reordering that list would swap their meaning.
constexpr int pinActionButton = 0;

}  // namespace

void InterfaceLock::promptLock(OperatorDialogs& dialogs)
{
    const AlertAnswer answer = dialogs.runCenteredModalAlert(
        pinRequest(lockTitle,
                   "Enter a PIN to lock the interface against changes. Audio keeps running. The PIN is not saved — "
                   "quitting is blocked while locked, and restarting the app clears the lock.",
                   "Lock"));
    if (answer.button != pinActionButton)
        return;
    // Tested before the comparison, because two empty fields would otherwise match and set an
    // empty PIN.
    if (answer.pin.empty()) {
        dialogs.presentWarning(lockTitle, "PIN cannot be empty.");
        return;
    }
    if (answer.confirmation != answer.pin) {
        dialogs.presentWarning(lockTitle, "PIN and confirmation do not match.");
        return;
    }
    // Stored before the flag changes, so observers of the lock already find its PIN.
    pin_ = answer.pin;
    setLocked(true);
    dialogs.releaseKeyboardFocus();
}

void InterfaceLock::promptUnlock(OperatorDialogs& dialogs)
{
    const AlertAnswer answer =
        dialogs.runCenteredModalAlert(pinRequest(unlockTitle, "Enter the PIN to unlock the interface.", "Unlock"));
    if (answer.button != pinActionButton)
        return;
    // Compared with the PIN as it is now: it may have changed while the
    // dialog was open.
    const bool matches =
        !answer.pin.empty() && answer.confirmation == answer.pin && pin_.has_value() && answer.pin == *pin_;
    if (!matches) {
        dialogs.presentWarning(unlockTitle, "Incorrect PIN.");
        return;
    }
    // The reverse of locking: observers run while the old PIN is still held, and it is dropped
    // afterwards.
    setLocked(false);
    pin_.reset();
}

void InterfaceLock::lockAtStart(const std::string& pin)
{
    // An existing lock keeps its own PIN; the given one is ignored.
    if (locked_.get())
        return;
    pin_ = pin;
    setLocked(true);
}

void InterfaceLock::setLocked(bool locked)
{
    locked_.set(locked);
}

std::string quitConfirmationMessage(std::size_t sessions)
{
    if (sessions == 0)
        return {};
    if (sessions == 1)
        return "1 operator is connected — their rudodivo stops.";
    return std::to_string(sessions) + " operators are connected — their rudodivo stops.";
}

bool confirmQuit(OperatorDialogs& dialogs, std::size_t sessions)
{
    return dialogs.presentConfirmation("Quit Korvel Rudodivo Server?", quitConfirmationMessage(sessions), "Quit");
}

}  // namespace rudodivo
