/*
 * Builds a configuration for load runs by replacing the factory default's channels and groups with
 * party lines and adding one enabled account per console, all with the same password. The lines
 * must exist before the accounts, because joinPartyLine() finds them by index.
 */
#include "load_accounts_config.h"

#include <fstream>
#include <stdexcept>

namespace rudodivo {
namespace {

// Party line g's channel on slot 1 of a group of its own.
void addPartyLines(AdminConfig& config, int count)
{
    config.channels.clear();
    config.groups.clear();
    for (int g = 1; g <= count; ++g) {
        ChannelConfig channel;
        channel.id = Uuid::random();
        channel.label = "Party " + std::to_string(g);
        channel.abbreviation = "P" + std::to_string(g);
        std::vector<std::optional<Uuid>> slots(GroupConfig::slotCount);
        slots[0] = channel.id;
        config.groups.emplace_back(Uuid::random(), "Party " + std::to_string(g), std::move(slots));
        config.channels.push_back(std::move(channel));
    }
    // front() needs a group, so count must be at least 1; the modulo in loadAccountsConfig()
    // relies on the same.
    config.serverDefaultGroupID = config.groups.front().id;
}

// Talk and listen on the party line's own channel only.
void joinPartyLine(const AdminConfig& config, UserAccount& user, size_t line)
{
    // One index serves both lists, because addPartyLines() appends one group and one channel per
    // pass.
    const Uuid ownGroup = config.groups[line].id;
    user.allowedGroups = AllowedGroups::list({ownGroup});
    user.defaultGroupID = ownGroup;
    for (size_t c = 0; c < config.channels.size(); ++c) {
        const ChannelGrant grant = c == line ? ChannelGrant::allowed : ChannelGrant::denied;
        user.talk[config.channels[c].id] = grant;
        user.listen[config.channels[c].id] = grant;
    }
}

}  // namespace

AdminConfig loadAccountsConfig(const LoadOptions& options)
{
    AdminConfig config = AdminConfig::factoryDefault();
    addPartyLines(config, options.groups);
    for (int i = 1; i <= options.consoles; ++i) {
        UserAccount user;
        user.id = Uuid::random();
        user.username = options.userName(i);
        user.password = options.password;
        user.enabled = true;
        joinPartyLine(config, user, static_cast<size_t>((i - 1) % options.groups));
        config.users.push_back(std::move(user));
    }
    return config;
}

void writeLoadAccountsConfig(const std::string& path, const LoadOptions& options)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << loadAccountsConfig(options).encode();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace rudodivo
