/*
 * Answers a console's bootstrap request from the configuration passed in: the protocol version is
 * tested first, then the credentials, and only then is the payload built. It keeps no state of its
 * own; the password comparison comes from the caller as a callback. Channels and feeds are named
 * to the console by their configured positions, while groups are filtered and so renumbered, with
 * adminGroupIndexes leading back to the configured ones. credentialsHold runs the same check
 * without a payload, and sameCredentialFacts compares two configurations for changes that bear on
 * a sign-in.
 */
#include "control/control_plane.h"

#include <algorithm>
#include <map>
#include <span>

#include "accounts/cloud_ticket.h"
#include "accounts/password_hash.h"
#include "accounts/user_record.h"
#include "config/text_rules.h"
#include "mix/routing_snapshot_builder.h"

namespace rudodivo {

namespace {

// Channel and group identifiers go to consoles in lower case.
std::string lowerCaseText(const Uuid& id)
{
    std::string text = id.uuidString();
    // Maps only A to Z, so the result does not depend on the locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The first account whose user name is canonically equal to `username`.
const UserAccount* findAccount(const AdminConfig& config, const std::string& username)
{
    const auto found = std::find_if(config.users.begin(), config.users.end(), [&](const UserAccount& account) {
        return text::canonicallyEqual(account.username, username);
    });
    // The pointer leads into config.users, so it is good only while that configuration lives
    // unchanged.
    return found == config.users.end() ? nullptr : &*found;
}

// Takes the keys from one source and never merges them: the request's list, the request's single
// key, the configured list, then the deployment's keys. A list that is present but empty still
// wins, leaving no key to verify with instead of falling through to the next source.
std::vector<std::string> ticketKeys(const AdminConfig& config, const BootstrapRequest& request)
{
    if (request.ticketPublicKeysBase64) {
        return *request.ticketPublicKeysBase64;
    }
    if (request.ticketPublicKeyBase64) {
        return {*request.ticketPublicKeyBase64};
    }
    if (config.cloudTicketPublicKeys) {
        return *config.cloudTicketPublicKeys;
    }
    return request.deploymentTicketKeys;
}

// The credential check. Every refusal spends one derivation (of the stand-in
// form when the account's own would not), so its timing does not tell an
// unknown, disabled or password-less account, a rejected ticket or a wrong
// password against a plainly stored one from a wrong password against a
// derived one.
bool credentialsAccepted(const AdminConfig& config, const UserAccount* account, const BootstrapRequest& request,
                         const ControlPlane::PasswordCheck& check)
{
    const auto refused = [&] {
        (void)check(request.secret, PasswordHash::refusalStandIn);
        return false;
    };
    // The null test has to come first, as the others read the account. An account without a
    // password is refused here, before the ticket branch, so a valid ticket does not open it
    // either.
    if (account == nullptr || !account->enabled || account->password.empty()) {
        return refused();
    }
    // Once the request names a production, a secret shaped like a ticket is judged as a ticket
    // alone; when rejected it is not tried as a password. Without a production the same text is
    // compared with the stored password.
    if (!request.productionID.empty() && CloudTicket::looksLikeATicket(request.secret)) {
        const std::vector<std::string> keys = ticketKeys(config, request);
        return CloudTicket::verify(request.secret, request.username, request.productionID, request.now, keys)
                   ? true
                   : refused();
    }
    if (check(request.secret, account->password)) {
        return true;
    }
    // A derived form has cost its derivation; a plain one was compared at once.
    return PasswordHash::isHashed(account->password) ? false : refused();
}

std::vector<BootstrapPayload::Channel> channelsOf(const AdminConfig& config)
{
    std::vector<BootstrapPayload::Channel> channels;
    channels.reserve(config.channels.size());
    for (const ChannelConfig& channel : config.channels) {
        // A colour that has no hex form is sent as absent; the channel itself still goes out, so
        // positions stay those of config.channels.
        const auto colorHex = hex(channel.color);
        channels.push_back(BootstrapPayload::Channel{lowerCaseText(channel.id), channel.label, channel.abbreviation,
                                                     colorHex ? std::optional<std::string>(*colorHex) : std::nullopt,
                                                     std::string(rawValue(channel.mode))});
    }
    return channels;
}

// Fills `groups` and `adminGroupIndexes`: the groups the account may use,
// console placeholders left out, slots as channel positions.
void addGroups(const AdminConfig& config, const UserAccount& account, BootstrapPayload& payload)
{
    std::map<Uuid, int64_t> channelIndex;
    for (std::size_t c = 0; c < config.channels.size(); ++c) {
        // emplace keeps the first entry, so when an id occurs twice its slots point to the earlier
        // channel.
        channelIndex.emplace(config.channels[c].id, static_cast<int64_t>(c));
    }
    for (std::size_t p = 0; p < config.groups.size(); ++p) {
        const GroupConfig& group = config.groups[p];
        if (!account.allowedGroups.contains(group.id) || AdminConfig::isConsolePlaceholder(group)) {
            continue;
        }
        BootstrapPayload::Group entry{lowerCaseText(group.id), config.groupDisplayName(group.id), {}};
        for (const auto& slot : group.slots) {
            // An empty slot and one whose channel is not configured both become nullopt. They are
            // still pushed, so that the slots after them keep their places.
            const auto position = slot ? channelIndex.find(*slot) : channelIndex.end();
            entry.slots.push_back(position == channelIndex.end() ? std::nullopt
                                                                 : std::optional<int64_t>(position->second));
        }
        payload.groups.push_back(std::move(entry));
        // Grows in step with payload.groups: when only the first and third of three configured
        // groups pass the filter, this holds 0 and 2.
        payload.adminGroupIndexes.push_back(static_cast<int64_t>(p));
    }
}

// Gives the startup group's position among the groups sent, not among the configured ones: with
// adminGroupIndexes 0 and 2, a startup group at configured position 2 yields 1. One that addGroups
// left out yields nullopt.
std::optional<int64_t> startupGroupIndex(const AdminConfig& config, const UserAccount& account,
                                         const std::vector<int64_t>& adminGroupIndexes)
{
    const auto startup = config.startupGroupID(account);
    if (!startup) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < adminGroupIndexes.size(); ++i) {
        if (config.groups[static_cast<std::size_t>(adminGroupIndexes[i])].id == *startup) {
            return static_cast<int64_t>(i);
        }
    }
    return std::nullopt;
}

// Talk and listen are decided separately, so a channel may stand in both lists, in one or in
// neither. The numbers also fit payload.channels, because channelsOf keeps every channel in
// configured order.
void addGrants(const AdminConfig& config, const UserAccount& account, BootstrapPayload& payload)
{
    for (std::size_t c = 0; c < config.channels.size(); ++c) {
        const Uuid& id = config.channels[c].id;
        if (config.effectiveTalkGrant(account, id) == ChannelGrant::allowed) {
            payload.talkAllowed.push_back(static_cast<int64_t>(c));
        }
        if (effectiveListenGrant(config, account, id) == ChannelGrant::allowed) {
            payload.listenAllowed.push_back(static_cast<int64_t>(c));
        }
    }
}

void addFeeds(const AdminConfig& config, const UserAccount& account, BootstrapPayload& payload)
{
    std::vector<std::string> names;
    for (const int feed : activeFeedGrants(config, account)) {
        payload.allowedFeeds.push_back(feed);
        const std::string& name = config.feeds[static_cast<std::size_t>(feed)].name;
        // Names run parallel to allowedFeeds. Positions count from 0 but the substitute name from
        // 1, so an unnamed feed 0 is shown as "Feed 1".
        names.push_back(name.empty() ? "Feed " + std::to_string(feed + 1) : name);
    }
    payload.allowedFeedNames = std::move(names);
    const auto allowed = [&](const std::optional<int64_t>& feed) {
        return feed &&
               std::find(payload.allowedFeeds.begin(), payload.allowedFeeds.end(), *feed) != payload.allowedFeeds.end();
    };
    // A default counts only if the account may use that feed. With feeds 1 and 3 allowed, an
    // account default of 2 is passed over and a server default of 3 is taken; were that 2 as well,
    // the first allowed feed, 1, would be. With no feed allowed the default stays unset.
    if (allowed(account.defaultFeed)) {
        payload.defaultFeed = account.defaultFeed;
    } else if (allowed(config.serverDefaultFeed)) {
        payload.defaultFeed = config.serverDefaultFeed;
    } else if (!payload.allowedFeeds.empty()) {
        payload.defaultFeed = payload.allowedFeeds.front();
    }
}

// Every account's user name and stored password text, as configured.
std::vector<BootstrapPayload::CrewCredential> crewCredentials(const AdminConfig& config)
{
    std::vector<BootstrapPayload::CrewCredential> crew;
    crew.reserve(config.users.size());
    for (const UserAccount& account : config.users) {
        crew.push_back(BootstrapPayload::CrewCredential{account.username, account.password});
    }
    return crew;
}

BootstrapPayload payloadFor(const AdminConfig& config, const UserAccount& account, const BootstrapRequest& request)
{
    BootstrapPayload payload;
    payload.protocolVersion = BootstrapPayload::currentProtocolVersion;
    payload.serverName = request.serverName;
    payload.mediaPort = request.mediaPort;
    payload.role = std::string(rawValue(account.isAdmin ? UserRole::admin : UserRole::operator_));
    payload.displayName = account.effectiveDisplayName();
    payload.channelsLocked = account.channelsLocked;
    payload.settingsLocked = account.settingsLocked;
    payload.channels = channelsOf(config);
    addGroups(config, account, payload);
    // Must follow addGroups, which fills adminGroupIndexes; with that list still empty no startup
    // group would be found.
    payload.startupGroupIndex = startupGroupIndex(config, account, payload.adminGroupIndexes);
    addGrants(config, account, payload);
    addFeeds(config, account, payload);
    payload.configEpoch = request.configEpoch;
    // The stored password texts of all accounts go only into an admin's payload.
    if (account.isAdmin) {
        payload.crewCredentials = crewCredentials(config);
    }
    return payload;
}

}  // namespace

BootstrapResult ControlPlane::bootstrap(const AdminConfig& config, const BootstrapRequest& request,
                                        const PasswordCheck& check)
{
    // Tested before the credentials, so a console of another version costs no derivation and
    // learns the real reason.
    if (request.protocolVersion != BootstrapPayload::currentProtocolVersion) {
        return BootstrapError::unsupportedVersion;
    }
    const UserAccount* account = findAccount(config, request.username);
    if (!credentialsAccepted(config, account, request, check)) {
        return BootstrapError::badCredentials;
    }
    // The account cannot be null here, since credentialsAccepted refuses a null one.
    return payloadFor(config, *account, request);
}

// A wrong version gives false without calling `check`; otherwise this costs as much as the check
// in bootstrap.
bool ControlPlane::credentialsHold(const AdminConfig& config, const BootstrapRequest& request,
                                   const PasswordCheck& check)
{
    return request.protocolVersion == BootstrapPayload::currentProtocolVersion &&
           credentialsAccepted(config, findAccount(config, request.username), request, check);
}

// True when the account's enabled flag and stored password, the production and the configured
// ticket keys are all unchanged. Changes to groups, grants or display names do not count.
bool ControlPlane::sameCredentialFacts(const AdminConfig& before, const AdminConfig& after, const std::string& username)
{
    const UserAccount* was = findAccount(before, username);
    const UserAccount* is = findAccount(after, username);
    // If either side lacks the account, the pointers are equal only when both are null, so an
    // account added or removed counts as a change. Two found accounts are compared by content, as
    // they lie in different configurations.
    const bool sameAccount =
        was == nullptr || is == nullptr ? was == is : was->enabled == is->enabled && was->password == is->password;
    return sameAccount && before.productionID == after.productionID &&
           before.cloudTicketPublicKeys == after.cloudTicketPublicKeys;
}

}  // namespace rudodivo
