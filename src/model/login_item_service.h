#pragma once

// The autostart service that keeps the crash watchdog running, as
// CrashRecovery uses it: its state, registration (which also starts the
// watchdog at once) and unregistration (which also stops it). The desktop
// implementation is WatchdogLoginItem; tests give a scripted one.
//
// status(), registerItem() and keepRunning() on the main thread;
// unregister() starts there and reports on any thread.

#include <exception>
#include <functional>

#include "model/xdg_autostart_entry.h"

namespace rudodivo {

class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual AutostartStatus status() const = 0;
    // Whether a watchdog runs now (registered or not).
    virtual bool isRunning() const = 0;
    // Registers the item and starts the watchdog. Throws the failure.
    virtual void registerItem() = 0;
    // Starts the watchdog of an item that stays registered when none runs.
    // Never throws (a watchdog that cannot start stays as it was).
    virtual void keepRunning() = 0;
    // Unregisters the item and stops the watchdog; `done` gets null or the
    // failure, once, on any thread.
    virtual void unregister(std::function<void(std::exception_ptr error)> done) = 0;
};

}  // namespace rudodivo
