#pragma once

// The rows of the application's menu (the tray icon's menu, or the window's
// menu bar where the desktop has no tray), top to bottom, with the rules
// that enable them. Built again from the model's flags whenever they
// change. Pure: no Qt objects; any thread.

#include <string>
#include <vector>

#include "ui/shell_model.h"

namespace rudodivo::ui {

enum class TrayCommand {
    none,  // the status line and separators
    about,
    settings,
    saveConfiguration,
    restoreConfiguration,
    manual,
    checkForUpdate,
    checkPortStatus,
    quit,
    makerPage,  // the Help menu's one item (menu bar only)
};

struct TrayMenuRow {
    bool separator = false;
    std::string title;     // verbatim for the status line
    std::string shortcut;  // portable key text ("Ctrl+,"), empty for none
    TrayCommand command = TrayCommand::none;
    bool enabled = true;

    bool operator==(const TrayMenuRow&) const = default;
};

inline constexpr const char* settingsShortcut = "Ctrl+,";
inline constexpr const char* quitShortcut = "Ctrl+Q";

// The 13 rows for one reading of the flags: Save and Restore are disabled
// while the model is busy (loading, an export or restore, quitting); Check
// Port Status is enabled only while the engine runs and no check runs.
std::vector<TrayMenuRow> trayMenuRows(const ShellFlags& flags);

}  // namespace rudodivo::ui
