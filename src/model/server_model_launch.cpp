// Launch behaviour that aligns the application with the desktop when the
// main window appears and whenever a busy period ends: the taskbar entry,
// the locked start, and start at login following the desktop's autostart
// settings.

#include "model/server_model.h"

namespace rudodivo {

void ServerModel::applyDockPolicy()
{
    if (state_.isConfigLoading.get()) {
        return;
    }
    state_.showsTaskbarEntry.set(state_.config->showInDock);
    if (!services_.raiseMainWindow) {
        return;
    }
    // Once now and once on the next turn, after the shell has applied the
    // taskbar change (which may hide and show the window again).
    services_.raiseMainWindow();
    main_.async(whileAlive([](ServerModel& model) { model.services_.raiseMainWindow(); }));
}

void ServerModel::applyLaunchLockArgument()
{
    const LockedStartSettings& lockedStart = services_.lockedStart;
    if (lockedStart.requested && lockedStart.requested() && !interfaceLock_.isUILocked()) {
        interfaceLock_.lockAtStart(lockedStart.pin);
    }
}

void ServerModel::reconcileLoginItem()
{
    if (state_.isConfigLoading.get() || services_.loginItem == nullptr) {
        return;
    }
    bool on = false;
    switch (services_.loginItem->status()) {
    case LoginItem::Status::enabled:
        on = true;
        break;
    case LoginItem::Status::notRegistered:
    case LoginItem::Status::notFound:
        on = false;
        break;
    case LoginItem::Status::requiresApproval:
        return;
    }
    if (on == state_.config->startAtLogin) {
        return;
    }
    appendLog(LogCategory::configuration, "CONFIG", LogTone::neutral,
              std::string("Start at login is ") + (on ? "on" : "off") +
                  " in the desktop's autostart settings — following it");
    update(config_edits::startAtLogin(on));
}

}  // namespace rudodivo
