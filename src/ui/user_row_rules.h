#pragma once

// What a row of the Users page shows and writes, apart from its widgets:
// the status dot, the cuts of the typed texts, the Display Name
// placeholder, the Disconnect item, the channel of each console slot and
// the talk and listen chips of that channel. A channel without a grant
// entry counts as allowed; grants are keyed by channel, so a grant shows
// in every group that holds the channel. Pure; main thread in practice.

#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "config/admin_config.h"

namespace rudodivo::ui {

// The status dot: its colour and help text.
struct StatusLook {
    QColor color;
    QString help;
};

// Which grant map a chip edits.
enum class GrantKind {
    talk,
    listen,
};

// What one chip shows and whether it takes clicks.
struct ChipState {
    ChannelGrant grant = ChannelGrant::allowed;
    bool frozen = false;  // a talk chip on a listen-only channel
    QString help;
};

namespace UserRowRules {

// Characters kept of a typed user name and display name.
constexpr std::size_t userNameLength = 20;
constexpr std::size_t displayNameLength = UserAccount::maxDisplayNameLength;

// Grey while offline, green while online, red while online and silent.
StatusLook status(bool online, bool mediaSilent);

// The typed text as stored: the first 20 (12) characters of a name; the
// password as typed, up to the longest the configuration keeps when it is
// loaded again (a longer one would be cut then and no longer sign in).
std::string userName(const QString& typed);
std::string displayName(const QString& typed);
std::string password(const QString& typed);

// The grey text of an empty Display Name: the name the consoles fall back
// to, or "Name".
QString displayNamePlaceholder(const std::string& username);

// "Disconnect “<name>”", or "Disconnect user" for an empty name.
QString disconnectTitle(const std::string& username);

// The channel of `slot` (counted from 0) among `slots`: none for a slot
// past the end, an empty slot or a channel that no longer exists.
const ChannelConfig* slotChannel(const AdminConfig& config, const std::vector<std::optional<Uuid>>& slots, int slot);

// The grant stored for `channel` (allowed without an entry).
ChannelGrant storedGrant(const UserAccount& user, GrantKind kind, const Uuid& channel);
// The talk chip (frozen and denied on a listen-only channel) and the
// listen chip of `channel` for `user`, with their help texts.
ChipState talkChip(const UserAccount& user, const ChannelConfig& channel);
ChipState listenChip(const UserAccount& user, const ChannelConfig& channel);
// Flips one grant: allowed or missing becomes an explicit denied, denied
// becomes allowed. The other map is untouched.
void toggleGrant(UserAccount& user, GrantKind kind, const Uuid& channel);

// For each account, whether an earlier one has the same non-empty user
// name (canonically equal): loading keeps only the first of them, so such
// an account would be dropped at the next launch. The row says so.
std::vector<bool> repeatedNames(const AdminConfig& config);
QString repeatedNameHelp();

}  // namespace UserRowRules
}  // namespace rudodivo::ui
