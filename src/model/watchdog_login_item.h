#pragma once

// The crash watchdog as an autostart program of the desktop session: its XDG
// autostart entry "app.korvel.rudodivo.server.watchdog.desktop" starts it at
// every login, registration writes that entry and starts the watchdog at
// once, and unregistration removes the entry and stops the watchdog, waiting
// on a background thread until it has ended (at most stopTimeout).
//
// Main thread, except the wait, which runs on the shared background pool.

#include <chrono>
#include <filesystem>
#include <memory>

#include "model/login_item_service.h"
#include "model/watchdog_process.h"
#include "model/xdg_autostart_entry.h"

namespace rudodivo {

class WatchdogLoginItem final : public LoginItemService {
public:
    // The watchdog ends within milliseconds of SIGTERM; one that has not
    // after this long is hung, and the quit fails instead of waiting forever.
    static constexpr std::chrono::milliseconds stopTimeout{5000};

    // `autostartDirectory` is XdgAutostartEntry::autostartDirectory(configHome).
    WatchdogLoginItem(std::filesystem::path autostartDirectory, std::filesystem::path watchdogExecutable,
                      std::filesystem::path runtimeDirectory);

    AutostartStatus status() const override { return entry_.status(); }
    bool isRunning() const override;
    void registerItem() override;
    void keepRunning() override;
    void unregister(std::function<void(std::exception_ptr error)> done) override;

    const XdgAutostartEntry& entry() const { return entry_; }

private:
    XdgAutostartEntry entry_;
    // Shared with the background wait, which may outlive this object.
    std::shared_ptr<WatchdogProcess> process_;
};

}  // namespace rudodivo
