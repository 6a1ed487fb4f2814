#pragma once

// A small configuration for the Audio Feeds page's tests, and a real
// server model over it whose engine does not start (a start delay of an
// hour) and whose audio devices come from a list: one input device, "Desk
// In" (two channels unless the test says otherwise). Five accounts: "ann", "Joanna",
// "hannah", "bob" (display name "Ann") and one without a user name; feeds
// 1 and 3 (indexes 0 and 2) have sources 1 and 2, feed 2 is named "Program".

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "config/admin_config.h"
#include "support/fake_page_model.h"
#include "ui/real_page_model_rig.h"

namespace rudodivo::testing {

struct FeedsTestConfig {
    Uuid ann = Uuid::random();
    Uuid joanna = Uuid::random();
    Uuid hannah = Uuid::random();
    Uuid bob = Uuid::random();
    Uuid unnamed = Uuid::random();

    static UserAccount account(const Uuid& id, const char* name, const char* displayName, std::set<std::int64_t> feeds,
                               std::optional<std::int64_t> defaultFeed)
    {
        return UserAccount(id, name, "secret-1", displayName, true, false, false, false, 0, AllowedGroups::all(),
                           std::nullopt, {}, {}, std::move(feeds), defaultFeed);
    }

    AdminConfig config() const
    {
        AdminConfig made = AdminConfig::factoryDefault();
        made.startupDelaySeconds = 3600;
        made.feeds[0].source = 1;
        made.feeds[1].name = "Program";
        made.feeds[2].source = 2;
        made.users = {account(ann, "ann", "", {0, 1}, 0), account(joanna, "Joanna", "", {}, std::nullopt),
                      account(hannah, "hannah", "", {2, 5, 7}, 2), account(bob, "bob", "Ann", {}, std::nullopt),
                      account(unnamed, "", "", {}, std::nullopt)};
        return made;
    }
};

// The account `id` of `config`; throws when there is none.
inline const UserAccount& accountOf(const AdminConfig& config, const Uuid& id)
{
    for (const UserAccount& user : config.users) {
        if (user.id == id)
            return user;
    }
    throw std::runtime_error("no such account");
}

// The listed devices: one input device, "Desk In", with `channels` channels.
inline std::shared_ptr<ListedAudioDevices> deskInput(std::int64_t channels)
{
    auto devices = std::make_shared<ListedAudioDevices>();
    devices->listed = {{"pa:Desk In", "Desk In", channels, 0}};
    return devices;
}

// A real model over `stored` whose only device is deskInput(channels).
inline std::unique_ptr<RealPageModelRig> feedsRig(const AdminConfig& stored, std::int64_t channels = 2)
{
    return std::make_unique<RealPageModelRig>(stored, [channels](ServerModelServices& services) {
        services.audio.catalog = std::make_shared<AudioDeviceCatalog>(deskInput(channels));
    });
}

// Locks the real model's interface with a PIN, and unlocks it through the
// unlock dialog (its first button, the PIN typed twice).
inline constexpr const char* feedsTestPin = "2468";
inline void lockInterface(RealPageModelRig& rig)
{
    rig.model->interfaceLock().lockAtStart(feedsTestPin);
}
inline void unlockInterface(RealPageModelRig& rig)
{
    rig.dialogs.answers.push_back({0, feedsTestPin, feedsTestPin});
    rig.model->interfaceLock().promptUnlock(rig.dialogs);
}

// How often the page asked "Clear Feed Permissions?".
inline std::size_t clearQuestions(const ScriptedDialogs& dialogs)
{
    return static_cast<std::size_t>(std::ranges::count_if(
        dialogs.shown, [](const AlertRequest& request) { return request.title == "Clear Feed Permissions?"; }));
}

}  // namespace rudodivo::testing
