// Waking an offline operator: when a console calls a user whom no session
// can reach, the user's last registered device is woken through the
// outside push service on a worker thread; a device the service calls gone
// is forgotten, any other failure is one amber entry.

#include "model/server_model.h"

namespace rudodivo {

namespace {

const UserAccount* findAccount(const AdminConfig& config, const std::string& username)
{
    for (const UserAccount& user : config.users) {
        if (user.username == username) {
            return &user;
        }
    }
    return nullptr;
}

// The device with the latest registration; the first among equal times.
const UserAccount::PushDevice& latestDevice(const std::vector<UserAccount::PushDevice>& devices)
{
    const UserAccount::PushDevice* chosen = &devices.front();
    for (const UserAccount::PushDevice& device : devices) {
        if (device.registeredAt > chosen->registeredAt) {
            chosen = &device;
        }
    }
    return *chosen;
}

}  // namespace

void ServerModel::alertOfflineUser(const std::string& target, const std::string& by)
{
    const UserAccount* account = findAccount(state_.config.get(), target);
    if (account == nullptr || !account->pushDevices || account->pushDevices->empty()) {
        appendLog(LogCategory::sessions, "ALERT", LogTone::amber,
                  by + " called " + target +
                      ", who is offline and has never signed in from a device that can be woken");
        return;
    }
    const Uuid accountID = account->id;
    const UserAccount::PushDevice device = latestDevice(*account->pushDevices);
    const UserAccount* caller = findAccount(state_.config.get(), by);
    const std::string callerName = caller != nullptr ? caller->effectiveDisplayName() : by;
    appendLog(LogCategory::sessions, "ALERT", LogTone::neutral,
              by + " called " + target + ", who is offline — waking their last device (" + device.kind + ")");
    runInBackground([settings = services_.pushWaker, device, callerName, accountID, target] {
        const PushWakeOutcome outcome = PushWaker::wake(settings, device.platform, device.token, callerName);
        return std::function<void(ServerModel&)>([outcome, device, accountID, target](ServerModel& model) {
            if (const auto* gone = std::get_if<PushDeviceGone>(&outcome)) {
                model.forgetPushDevice(accountID, device, gone->reason.value_or("unknown"));
            } else if (const auto* error = std::get_if<PushWakeError>(&outcome)) {
                model.noteAlertFailure(target, device.kind, error->description());
            }
        });
    });
}

void ServerModel::noteAlertFailure(const std::string& target, const std::string& kind, const std::string& description)
{
    appendLog(LogCategory::sessions, "ALERT", LogTone::amber,
              "could not wake " + target + "'s " + kind + ": " + description);
}

}  // namespace rudodivo
