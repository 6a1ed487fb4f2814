// Configuration edits that consoles ask for through the engine: an admin's
// user settings and password changes, and push-device registrations; and
// the forgetting of a device the push service no longer accepts. Each goes
// through the single update path and shares its refusals (busy, locked).
//
// A password is stored as given (consoles receive it in their credentials)
// and never journaled: the entries name only who changed whose password.

#include <algorithm>
#include <memory>

#include "accounts/password_hash.h"
#include "config/text_rules.h"
#include "model/config_edits.h"
#include "model/server_model.h"

namespace rudodivo {

namespace {

// An admin console's mic trim is kept inside the configuration's level range.
constexpr std::int64_t lowestAdminMicTrimDB = -20;
constexpr std::int64_t highestAdminMicTrimDB = 12;

UserAccount* firstAccountWithName(AdminConfig& config, const std::string& username)
{
    for (UserAccount& user : config.users) {
        if (user.username == username) {
            return &user;
        }
    }
    return nullptr;
}

// Carries out one user-settings command on the account; the summary of what
// it did, empty for the commands the engine carries out itself.
std::string applyUserCommand(UserAccount& user, MediaDispatcher::AdminUserCommand command, int param)
{
    using Command = MediaDispatcher::AdminUserCommand;
    const std::string& target = user.username;
    switch (command) {
    case Command::unlatchUser:
    case Command::kickUser:
        return {};
    case Command::setMicTrim:
        user.micTrimDB = std::clamp<std::int64_t>(param, lowestAdminMicTrimDB, highestAdminMicTrimDB);
        return "set " + target + " mic trim to " + std::to_string(user.micTrimDB) + " dB";
    case Command::setSettingsLock:
        user.settingsLocked = param != 0;
        return (param != 0 ? "locked " : "unlocked ") + target + "'s settings";
    case Command::setChannelsLock:
        user.channelsLocked = param != 0;
        return (param != 0 ? "locked " : "unlocked ") + target + "'s channels";
    case Command::setDisabled:
        user.enabled = param == 0;
        return (param != 0 ? "disabled " : "enabled ") + target;
    }
    return {};
}

}  // namespace

void ServerModel::applyAdminUserConfig(const std::string& target, MediaDispatcher::AdminUserCommand command, int param,
                                       const std::string& by)
{
    // Filled by the mutation, so it stays empty whenever the mutation did not run.
    auto summary = std::make_shared<std::string>();
    update([target, command, param, summary](AdminConfig& config) {
        if (UserAccount* user = firstAccountWithName(config, target)) {
            *summary = applyUserCommand(*user, command, param);
        }
    });
    if (!summary->empty()) {
        appendLog(LogCategory::sessions, "ADMIN", LogTone::neutral, by + " " + *summary);
    }
}

void ServerModel::changePassword(const std::string& target, const std::string& password, const std::string& by)
{
    if (password.empty()) {
        return;
    }
    const std::string refusal = passwordChangeRefusal(password);
    if (!refusal.empty()) {
        (void)refusedWhileLocked();  // the beep of a locked interface
        appendLog(LogCategory::sessions, "ADMIN EDIT", LogTone::amber,
                  by + " tried to change " + target + "'s password — " + refusal);
        return;
    }
    auto found = std::make_shared<bool>(false);
    update(config_edits::changePassword(target, password, found));
    if (*found) {
        appendLog(LogCategory::sessions, "ADMIN EDIT", LogTone::neutral, by + " changed " + target + "'s password");
    } else {
        appendLog(LogCategory::sessions, "ADMIN EDIT", LogTone::amber,
                  by + " tried to change a password for " + target + ", who is not on this server");
    }
}

std::string ServerModel::passwordChangeRefusal(const std::string& password) const
{
    if (!PasswordHash::isUsable(password)) {
        return "a password cannot hold a NUL character; not changed";
    }
    if (text::characterCount(password) > AdminConfig::maxPasswordLength) {
        return "longer than " + std::to_string(AdminConfig::maxPasswordLength) +
               " characters, so it would stop working at the next launch; not changed";
    }
    if (isUILocked()) {
        return "the interface is locked; not changed";
    }
    if (isConfigBusy()) {
        return "the configuration is busy; not changed";
    }
    return {};
}

void ServerModel::registerPushDevice(const std::string& username, MediaDispatcher::PushPlatform platform,
                                     const std::string& token)
{
    const double unixSeconds = std::chrono::duration<double>(services_.wallClock().time_since_epoch()).count();
    update(config_edits::registerPushDevice(username, platform, token, ReferenceDate::fromUnixSeconds(unixSeconds)));
}

void ServerModel::forgetPushDevice(const Uuid& account, const UserAccount::PushDevice& device,
                                   const std::string& reason)
{
    // The account's user name once the device was removed.
    auto forgotten = std::make_shared<std::optional<std::string>>();
    update([account, device, forgotten](AdminConfig& config) {
        for (UserAccount& user : config.users) {
            if (user.id != account) {
                continue;
            }
            if (!user.pushDevices) {
                return;
            }
            std::vector<UserAccount::PushDevice> kept;
            for (const UserAccount::PushDevice& registered : *user.pushDevices) {
                if (!(registered == device)) {
                    kept.push_back(registered);
                }
            }
            if (kept.size() == user.pushDevices->size()) {
                return;
            }
            if (kept.empty()) {
                user.pushDevices.reset();
            } else {
                user.pushDevices = std::move(kept);
            }
            *forgotten = user.username;
            return;
        }
    });
    if (*forgotten) {
        appendLog(LogCategory::sessions, "ALERT", LogTone::amber,
                  **forgotten + "'s " + device.kind + " can no longer be woken (" + reason +
                      ") — forgotten; it registers again the next time they sign in from it");
    }
}

}  // namespace rudodivo
