#include "abuse_config.h"

#include <fstream>
#include <stdexcept>

#include "accounts/password_hash.h"
#include "config/admin_config.h"
#include "control_messages/engine_identity.h"

namespace rudodivo {

AbuseAccounts abuseAccounts(int count, uint32_t passwordIterations)
{
    AbuseAccounts accounts;
    accounts.password = "party-line-7";
    accounts.passwordIterations = passwordIterations;
    for (int i = 1; i <= count; ++i)
        accounts.usernames.push_back("user" + std::to_string(i));
    return accounts;
}

void writeAbuseConfig(const std::string& path, const AbuseAccounts& accounts)
{
    AdminConfig config = AdminConfig::factoryDefault();
    // An identity of its own, so that a host restarted from this
    // configuration signs with the key its consoles already trust.
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    ChannelConfig channel;
    channel.id = Uuid::random();
    channel.label = "Party";
    channel.abbreviation = "P";
    std::vector<std::optional<Uuid>> slots(GroupConfig::slotCount);
    slots[0] = channel.id;
    config.channels = {channel};
    config.groups.clear();
    config.groups.emplace_back(Uuid::random(), "Party", std::move(slots));
    config.serverDefaultGroupID = config.groups.front().id;
    // One derivation for every account: each login still costs the host one.
    const std::string stored = PasswordHash::hash(accounts.password, accounts.passwordIterations);
    if (stored.empty())
        throw std::runtime_error("cannot derive the accounts' password at " +
                                 std::to_string(accounts.passwordIterations) + " iterations");
    for (const auto& name : accounts.usernames) {
        UserAccount user;
        user.id = Uuid::random();
        user.username = name;
        user.password = stored;
        user.enabled = true;
        user.allowedGroups = AllowedGroups::list({config.groups.front().id});
        user.defaultGroupID = config.groups.front().id;
        user.talk[channel.id] = ChannelGrant::allowed;
        user.listen[channel.id] = ChannelGrant::allowed;
        config.users.push_back(std::move(user));
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << config.encode();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace rudodivo
