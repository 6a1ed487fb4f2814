#pragma once

// What the application shell (main window frame, tray menu, launch set-up)
// reads of the server model and asks of it, as a narrow interface: the
// application wires it to the one ServerModel, tests give a fake that
// records its calls. The quit flow's steps are a separate interface
// (QuitSteps, quit_flow.h).
//
// Main thread: every call, and the change callback, run there.

#include <functional>
#include <optional>
#include <string>

#include "model/log_entry.h"

namespace rudodivo::ui {

// One reading of the model fields the shell shows.
struct ShellFlags {
    bool isConfigLoading = false;       // the start-up load has not finished
    bool isConfigBusy = false;          // loading, a configuration operation, or quitting
    bool isRunning = false;             // the engine runs
    bool portCheckInProgress = false;   // a port-forwarding check runs
    bool isUILocked = false;            // the interface is PIN-locked
    bool isTerminating = false;         // a quit is being prepared
    bool showsTaskbarEntry = true;      // the window has a taskbar entry
    std::string configOperationStatus;  // a running export or restore; empty when none
    std::string statusLine;             // the tray's first row

    bool operator==(const ShellFlags&) const = default;
};

// The watchdog's autostart entry as read once at launch.
enum class CrashRecoveryStatus {
    notRegistered,
    enabled,
    notFound,
    requiresApproval,
    unavailable,
};

// How arming crash recovery ended: registered now, nothing to do, or an error.
struct CrashRecoveryArming {
    bool registered = false;
    std::optional<std::string> error;
};

class ShellModel {
public:
    virtual ~ShellModel() = default;

    virtual ShellFlags flags() const = 0;
    // `onChange` runs after any field behind flags() may have changed (it
    // may run when nothing did). One callback; a new one replaces it.
    virtual void setOnChange(std::function<void()> onChange) = 0;

    // --- Tray menu ---------------------------------------------------------
    virtual void exportConfig() = 0;
    virtual void importConfig() = 0;
    virtual void checkPortStatus() = 0;

    // --- Window frame ------------------------------------------------------
    virtual void applyDockPolicy() = 0;
    virtual void applyLaunchLockArgument() = 0;
    virtual void reconcileLoginItem() = 0;
    virtual void promptLock() = 0;
    virtual void promptUnlock() = 0;

    // --- Launch and documents ----------------------------------------------
    virtual CrashRecoveryStatus crashRecoveryStatus() = 0;
    // Arms crash recovery; `done` runs on the main thread, maybe later.
    virtual void armCrashRecovery(std::function<void(CrashRecoveryArming)> done) = 0;
    virtual void appendLog(LogCategory category, const std::string& chip, LogTone tone, const std::string& message) = 0;
    // Asks to restore the configuration document at `path` (absolute).
    virtual void restoreConfig(const std::string& path) = 0;
};

}  // namespace rudodivo::ui
