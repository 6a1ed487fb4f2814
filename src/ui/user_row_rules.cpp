/*
 * Works out what a user row displays and how its edits change an account, as plain functions that
 * keep no state between calls. Both chips and toggleGrant() read grants through storedGrant(), so
 * a click always flips the value the chip was showing, including the implied one of a channel
 * without an entry. Channels are found by id in the configuration passed in, and the pointers
 * returned point into it.
 */
#include "ui/user_row_rules.h"

#include <unordered_set>

#include "config/text_rules.h"
#include "ui/theme.h"

namespace rudodivo::ui::UserRowRules {

namespace {

// The offline dot: white, faint.
constexpr double offlineDotOpacity = 0.14;

QString grantWord(ChannelGrant grant)
{
    return grant == ChannelGrant::denied ? QStringLiteral("denied") : QStringLiteral("allowed");
}

// Hands out the map itself, not a copy, so that toggleGrant() can add an entry to the account.
UserAccount::GrantMap& grantsOf(UserAccount& user, GrantKind kind)
{
    return kind == GrantKind::talk ? user.talk : user.listen;
}

}  // namespace

StatusLook status(bool online, bool mediaSilent)
{
    // Tested first, so the silence flag has no effect on a user who is offline.
    if (!online) {
        QColor faint = Qt::white;
        faint.setAlphaF(float(offlineDotOpacity));
        return {faint, QStringLiteral("Offline")};
    }
    if (!mediaSilent)
        return {Theme::green(), QStringLiteral("Online now")};
    return {Theme::red(), QStringLiteral("Connected, but no audio packets are arriving from this user (3 s watchdog) "
                                         "\u2014 they may not hear or be heard.")};
}

std::string userName(const QString& typed)
{
    return text::prefix(typed.toStdString(), userNameLength);
}

std::string displayName(const QString& typed)
{
    return text::prefix(typed.toStdString(), displayNameLength);
}

std::string password(const QString& typed)
{
    return text::prefix(typed.toStdString(), AdminConfig::maxPasswordLength);
}

QString displayNamePlaceholder(const std::string& username)
{
    const std::string fallback = UserAccount::displayNameFallback(username);
    return fallback.empty() ? QStringLiteral("Name") : QString::fromStdString(fallback);
}

QString disconnectTitle(const std::string& username)
{
    if (username.empty())
        return QStringLiteral("Disconnect user");
    return QStringLiteral("Disconnect \u201C%1\u201D").arg(QString::fromStdString(username));
}

const ChannelConfig* slotChannel(const AdminConfig& config, const std::vector<std::optional<Uuid>>& slots, int slot)
{
    // The order matters: the range is checked before the slot is read, and the slot before its id
    // is used. Slot 9 of a group with four slots ends here.
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size() || !slots[static_cast<std::size_t>(slot)])
        return nullptr;
    const Uuid& id = *slots[static_cast<std::size_t>(slot)];
    // The result points into config.channels, so it must not be kept past a change of the
    // configuration.
    for (const ChannelConfig& channel : config.channels) {
        if (channel.id == id)
            return &channel;
    }
    return nullptr;
}

ChannelGrant storedGrant(const UserAccount& user, GrantKind kind, const Uuid& channel)
{
    const UserAccount::GrantMap& grants = kind == GrantKind::talk ? user.talk : user.listen;
    const auto found = grants.find(channel);
    return found == grants.end() ? ChannelGrant::allowed : found->second;
}

ChipState talkChip(const UserAccount& user, const ChannelConfig& channel)
{
    const QString who = QString::fromStdString(user.username);
    const QString abbreviation = QString::fromStdString(channel.abbreviation);
    // Answered before the stored grant is looked at. That grant stays in the account and shows
    // again once the channel leaves listen-only mode.
    if (channel.mode == ChannelMode::listenOnly) {
        return {ChannelGrant::denied, true,
                who + " \u00B7 " + abbreviation + " \u2014 Listen-only channel \u2014 talk disabled for everyone"};
    }
    const ChannelGrant grant = storedGrant(user, GrantKind::talk, channel.id);
    return {grant, false,
            who + " \u00B7 Talk on " + abbreviation + " \u2014 " + grantWord(grant) +
                " (follows the channel through every group)"};
}

ChipState listenChip(const UserAccount& user, const ChannelConfig& channel)
{
    // A listen chip is never frozen, whatever the channel's mode.
    const ChannelGrant grant = storedGrant(user, GrantKind::listen, channel.id);
    return {grant, false,
            QString::fromStdString(user.username) + " \u00B7 Listen on " +
                QString::fromStdString(channel.abbreviation) + " \u2014 " + grantWord(grant)};
}

void toggleGrant(UserAccount& user, GrantKind kind, const Uuid& channel)
{
    // Read before the map is indexed, because indexing creates a missing entry. A channel without
    // one goes to denied on the first click and to an explicit allowed on the second.
    const bool denied = storedGrant(user, kind, channel) == ChannelGrant::denied;
    grantsOf(user, kind)[channel] = denied ? ChannelGrant::allowed : ChannelGrant::denied;
}

std::vector<bool> repeatedNames(const AdminConfig& config)
{
    std::vector<bool> repeated(config.users.size(), false);
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < config.users.size(); ++i) {
        const std::string& name = config.users[i].username;
        // Empty names are skipped before the insert, so they never count as repeats. The names
        // "Ann", "", "Ann", "" give false, false, true, false.
        repeated[i] = !name.empty() && !seen.insert(text::canonicalKey(name)).second;
    }
    return repeated;
}

QString repeatedNameHelp()
{
    return QStringLiteral("Another account above already has this user name. Only the first of them can sign in, "
                          "and this one is dropped when the server next starts: give it a name of its own.");
}

}  // namespace rudodivo::ui::UserRowRules
