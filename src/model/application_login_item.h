#pragma once

// The server application's own start at login on a Linux desktop: the XDG
// autostart entry "app.korvel.rudodivo.server.desktop", which starts the
// application at every login. An entry the user switched off in the
// desktop's start-up settings counts as off (not found), so the model
// follows the desktop; registering writes the entry again.
//
// Main thread, like the model that calls it.

#include <filesystem>
#include <string>
#include <vector>

#include "model/login_item.h"
#include "model/xdg_autostart_entry.h"

namespace rudodivo {

class ApplicationLoginItem final : public LoginItem {
public:
    static constexpr const char* identifier = "app.korvel.rudodivo.server";

    // `autostartDirectory` is XdgAutostartEntry::autostartDirectory(configHome);
    // `command` the application's absolute path, then its arguments.
    ApplicationLoginItem(std::filesystem::path autostartDirectory, std::vector<std::string> command);

    // This program by its absolute path (from /proc/self/exe), as the
    // session starts it at login.
    static std::vector<std::string> thisProgram();

    Status status() const override;
    // Both throw FileError.
    void registerItem() override;
    void unregisterItem() override;

    const XdgAutostartEntry& entry() const { return entry_; }

private:
    XdgAutostartEntry entry_;
    std::vector<std::string> command_;
};

}  // namespace rudodivo
