/*
 * Turns one reading of the shell's flags into a complete list of menu rows. The two helpers build
 * item rows and separators, and trayMenuRows() works out the two enabling conditions first and
 * then lists the rows in display order.
 */
#include "ui/tray_menu_rows.h"

namespace rudodivo::ui {

namespace {

TrayMenuRow trayRow(std::string title, TrayCommand command, bool enabled = true, std::string shortcut = {})
{
    // Filled by position in the struct's field order, where the shortcut comes before the command,
    // unlike this function's parameters.
    return {false, std::move(title), std::move(shortcut), command, enabled};
}

TrayMenuRow traySeparator()
{
    TrayMenuRow row;
    row.separator = true;
    return row;
}

}  // namespace

std::vector<TrayMenuRow> trayMenuRows(const ShellFlags& flags)
{
    // Loading counts as busy even in a reading taken mid-change.
    const bool configIdle = !flags.isConfigBusy && !flags.isConfigLoading;
    // The check's flag matters only while the engine runs.
    const bool portCheckable = flags.isRunning && !flags.portCheckInProgress;
    // With isRunning true and portCheckInProgress true, portCheckable is false and the port row is
    // greyed out; the configuration rows do not depend on either flag.
    return {
        trayRow(flags.statusLine, TrayCommand::none),
        traySeparator(),
        trayRow("About", TrayCommand::about),
        trayRow("Settings", TrayCommand::settings, true, settingsShortcut),
        traySeparator(),
        trayRow("Save Configuration", TrayCommand::saveConfiguration, configIdle),
        trayRow("Restore Configuration", TrayCommand::restoreConfiguration, configIdle),
        traySeparator(),
        trayRow("Manual", TrayCommand::manual),
        trayRow("Check for Software Update", TrayCommand::checkForUpdate),
        trayRow("Check Port Status", TrayCommand::checkPortStatus, portCheckable),
        traySeparator(),
        trayRow("Quit Korvel Rudodivo Server", TrayCommand::quit, true, quitShortcut),
    };
}

}  // namespace rudodivo::ui
