#pragma once

// The interface lock: a lock against configuration changes, not against
// audio. While it is set, edits, switching a test tone on, kicking and
// quitting are refused with a beep and the lock shield makes the page area
// inert; the engine keeps running. The PIN that unlocks it lives in this
// object only: it is never written to disk and never logged, and a new
// launch starts unlocked (unless the locked start sets it).
//
// Also the quit confirmation, which needs only the dialogs and a count.
//
// Main thread. The dialogs run a modal loop, so the state is read again
// after each returns.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "model/observable.h"
#include "model/operator_dialogs.h"

namespace rudodivo {

class InterfaceLock {
public:
    bool isUILocked() const { return locked_.get(); }
    // The PIN of the current lock; none when no lock was set.
    const std::optional<std::string>& ephemeralPIN() const { return pin_; }

    // The lock as a field: its observers run after every change of
    // isUILocked (the frame shows or drops the lock shield, the pages
    // follow).
    const Observable<bool>& lockedField() const { return locked_; }

    // Asks for a PIN twice; locks when the first is not empty and the second
    // equals it exactly. A wrong entry ends in one warning and no change; a
    // cancelled dialog shows nothing.
    void promptLock(OperatorDialogs& dialogs);
    // Asks for the PIN twice; unlocks when both fields equal the held PIN
    // exactly. Anything else (an empty or different confirmation, no PIN
    // held) warns "Incorrect PIN." and leaves the lock as it was.
    void promptUnlock(OperatorDialogs& dialogs);
    // The locked start: locked with the given PIN unless already locked.
    void lockAtStart(const std::string& pin);

private:
    void setLocked(bool locked);

    Observable<bool> locked_{false};
    std::optional<std::string> pin_;
};

// The quit confirmation's informative text for `sessions` connected
// operators: empty for none.
std::string quitConfirmationMessage(std::size_t sessions);
// Asks whether to quit while `sessions` operators are connected; true when
// the administrator clicked "Quit" (Return cancels).
bool confirmQuit(OperatorDialogs& dialogs, std::size_t sessions);

}  // namespace rudodivo
