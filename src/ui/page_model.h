#pragma once

// What the admin pages read of the server model and ask of it, as a narrow
// interface beside ShellModel: the live configuration and the status the
// pages show, the one update path, the operator dialogs, and the host
// services behind the pickers (audio devices, network interfaces, the port
// check). The application wires it to the one ServerModel
// (ServerPageModel); tests give a fake (tests/support/fake_page_model.h).
// A page needing one more call of the model adds it here, to the adapter
// and to the fake.
//
// Following changes: an implementation calls changed() whenever anything
// the readers below answer may have changed (it may when nothing did);
// each observer then runs once, on the main loop's next turn, for a whole
// burst of changes. An observer never runs inside update() or inside the
// model's own notifications, so it may rebuild the widget whose signal
// made the edit.
//
// Main thread: every call, and every observer, run there. The model
// outlives every page and every observer's owner.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/session.h"
#include "base/uuid.h"
#include "config/admin_config.h"
#include "model/audio_device_catalog.h"
#include "model/config_edits.h"
#include "model/network_interface_scanner.h"
#include "model/operator_dialogs.h"

namespace rudodivo::ui {

class PageModel {
public:
    PageModel();
    virtual ~PageModel();

    PageModel(const PageModel&) = delete;
    PageModel& operator=(const PageModel&) = delete;

    // --- Reading --------------------------------------------------------------
    // The live configuration; the reference stays valid until the next
    // change, so read it again after update() or in an observer.
    virtual const AdminConfig& config() const = 0;
    virtual bool isConfigLoading() const = 0;  // the start-up load has not finished
    // Loading, an export or restore, or a quit under way: update() is
    // ignored meanwhile.
    virtual bool isConfigBusy() const = 0;
    virtual bool isUILocked() const = 0;          // edits are refused with the beep
    virtual bool isRunning() const = 0;           // the engine runs
    virtual std::uint16_t boundPort() const = 0;  // the engine's port; 0 while it is not running
    // Raised by one at every change of the audio devices (of the network):
    // pages listing device channels (interfaces) list them again.
    virtual std::uint64_t coreAudioEpoch() const = 0;
    virtual std::uint64_t networkEpoch() const = 0;
    // Signed-in consoles per group, by group identifier.
    virtual const std::map<Uuid, int>& onlineGroupCounts() const = 0;
    // The signed-in sessions, as of the last poll.
    virtual const std::vector<Session>& sessions() const = 0;
    // Signed-in users whose media has gone silent.
    virtual const std::set<std::string>& mediaSilentUsernames() const = 0;
    // Channels whose test tone is on.
    virtual const std::set<Uuid>& toneChannels() const = 0;
    virtual bool portCheckInProgress() const = 0;

    // The user names of sessions().
    std::set<std::string> onlineUsernames() const;

    // --- Asking ---------------------------------------------------------------
    // The one way a page edits the configuration: `mutation` runs on a copy,
    // which becomes live (and is saved) when it differs. Nothing while busy;
    // the beep while locked.
    virtual void update(const ConfigMutation& mutation) = 0;
    // The short audible refusal (an add or a delete while locked).
    virtual void beep() = 0;
    // Warnings, notices and confirmations, centred over the window.
    virtual OperatorDialogs& dialogs() = 0;
    // Signs the user's live session out ("disconnected by administrator");
    // the beep while locked, nothing while no engine runs. No confirmation.
    virtual void kick(const std::string& username) = 0;
    // Switches the channel's test tone on or off in the engine and in
    // toneChannels(); the beep, and nothing else, while locked.
    virtual void toggleTestTone(const Uuid& channelID) = 0;
    // Switches the channel's test tone off when it is on (a deleted
    // channel's), locked or not.
    virtual void clearTestTone(const Uuid& channelID) = 0;

    // --- Host services --------------------------------------------------------
    virtual AudioDeviceCatalog& deviceCatalog() = 0;
    // The machine's usable IPv4 interfaces, read now.
    virtual std::vector<NetworkInterfaceInfo> scanInterfaces() = 0;
    // Asks the outside service whether the engine's port is reachable; the
    // answer reaches the journal and a notice. Nothing while one runs.
    virtual void checkPortStatus() = 0;
    // The name the server announces while its configured name is empty:
    // the computer's name, else "Korvel Rudodivo". Asks the host-name
    // service (a short bus call), so read it once, not at every redraw.
    virtual std::string computerName() const = 0;
    // Asks where to save the diagnostics report and writes it there; the
    // model reports a failed write itself ("Export Failed").
    virtual void exportDiagnostics() = 0;

    // --- Following changes ----------------------------------------------------
    // `onChange` runs after changes (see the top) until `owner` is
    // destroyed. Observers run in the order they were added.
    void observe(QObject* owner, std::function<void()> onChange);

protected:
    // Something the readers answer may have changed.
    void changed();

private:
    struct Observer {
        QPointer<QObject> owner;
        std::function<void()> onChange;
    };
    void deliverChanges();

    std::vector<Observer> observers_;
    bool deliveryQueued_ = false;
    // Carries the queued delivery; dropped with the model, and with it a
    // delivery still queued.
    QObject deliveryContext_;
};

}  // namespace rudodivo::ui
