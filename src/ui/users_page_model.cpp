/*
 * Holds the page's own state (selection, displayed group, copied permissions and refused user
 * names) and carries out its commands on the shared configuration. Reads go to the live
 * configuration; edits go through the model's update(), where the account is found again by id.
 * Changes of the page's own state are announced by stateChanged(), while pure account edits leave
 * the redraw to the model's observers. A typed name passes through typeUserName(), which either
 * stores it by way of write() or holds it back while another account has it.
 */
#include "ui/users_page_model.h"

#include <algorithm>

#include "config/text_rules.h"
#include "ui/row_selection.h"
#include "ui/user_row_rules.h"

namespace rudodivo::ui {

namespace {

// Loading a configuration keeps at most this many accounts: the page adds
// none beyond it, so no account it made can be dropped at the next launch.
constexpr std::size_t accountLimit = AdminConfig::maxUsers;

// The pointer leads into the configuration's list, so use it at once and do not keep it across an
// update.
const UserAccount* findAccount(const AdminConfig& config, const Uuid& id)
{
    for (const UserAccount& user : config.users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

// Another account than `id` has the user name (canonically equal, as
// loading compares them); an empty name is never taken.
bool nameTakenByAnother(const AdminConfig& config, const Uuid& id, const std::string& name)
{
    if (name.empty())
        return false;
    const std::string key = text::canonicalKey(name);
    return std::ranges::any_of(config.users, [&](const UserAccount& user) {
        // The account itself is left out, so typing its own name again is no clash.
        return user.id != id && !user.username.empty() && text::canonicalKey(user.username) == key;
    });
}

}  // namespace

// Each call draws a new random id, so two calls never describe the same account.
UserAccount newUserAccount()
{
    return UserAccount(Uuid::random(), "", "", "", false, false, false, false, 0, AllowedGroups::all(), std::nullopt,
                       {}, {}, {}, std::nullopt);
}

// Expects at least one blocker: whatever does not include the user name is reported as the
// password. Order and duplicates make no difference.
QString blockerList(const std::vector<EnableBlocker>& blockers)
{
    const bool name = std::ranges::find(blockers, EnableBlocker::userName) != blockers.end();
    const bool password = std::ranges::find(blockers, EnableBlocker::password) != blockers.end();
    if (name && password)
        return QStringLiteral("the user name and the password");
    if (name)
        return QStringLiteral("the user name");
    return QStringLiteral("the password");
}

UsersPageModel::UsersPageModel(PageModel& model) : model_(model) {}

void UsersPageModel::stateChanged()
{
    if (onStateChange_)
        onStateChange_();
}

void UsersPageModel::select(const Uuid& id)
{
    // A click on the row already selected causes no redraw.
    if (selectedID_ == id)
        return;
    selectedID_ = id;
    stateChanged();
}

std::optional<std::int64_t> UsersPageModel::selectedRow() const
{
    return selectedPosition(config().users, selectedID_);
}

void UsersPageModel::selectRow(std::int64_t index)
{
    // An index that yields no id leaves the selection as it was.
    if (const std::optional<Uuid> id = idAtRow(config().users, index))
        select(*id);
}

void UsersPageModel::appear()
{
    // A group chosen earlier is kept when the user leaves the page and comes back.
    if (displayedGroupID_ && displayedGroup() != nullptr)
        return;
    const AdminConfig& config = this->config();
    // The first choice is the server's default group, then the first group in the list, then none.
    if (config.serverDefaultGroupID)
        displayedGroupID_ = config.serverDefaultGroupID;
    else if (!config.groups.empty())
        displayedGroupID_ = config.groups.front().id;
    else
        displayedGroupID_.reset();
    stateChanged();
}

// Null only when there are no groups at all. An id that matches nothing, such as that of a deleted
// group, falls back to the first group, so callers need not check the stored id.
const GroupConfig* UsersPageModel::displayedGroup() const
{
    const AdminConfig& config = this->config();
    if (displayedGroupID_) {
        for (const GroupConfig& group : config.groups) {
            if (group.id == *displayedGroupID_)
                return &group;
        }
    }
    return config.groups.empty() ? nullptr : &config.groups.front();
}

std::vector<std::optional<Uuid>> UsersPageModel::displayedSlots() const
{
    const GroupConfig* group = displayedGroup();
    // Without a group the list is empty, which readers treat as ten slots without a channel.
    return group == nullptr ? std::vector<std::optional<Uuid>>{} : group->slots;
}

const ChannelConfig* UsersPageModel::channelAt(int slot) const
{
    const GroupConfig* group = displayedGroup();
    if (group == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= group->slots.size())
        return nullptr;
    const std::optional<Uuid>& id = group->slots[static_cast<std::size_t>(slot)];
    if (!id)
        return nullptr;
    for (const ChannelConfig& channel : config().channels) {
        if (channel.id == *id)
            return &channel;
    }
    return nullptr;
}

std::vector<std::pair<Uuid, QString>> UsersPageModel::groupOptions() const
{
    const AdminConfig& config = this->config();
    std::vector<std::pair<Uuid, QString>> options;
    for (const GroupConfig& group : config.groups)
        options.emplace_back(group.id, QString::fromStdString(config.groupDisplayName(group.id)));
    return options;
}

void UsersPageModel::chooseGroup(const Uuid& id)
{
    // Stored unchecked, as displayedGroup() copes with an unknown id.
    displayedGroupID_ = id;
    stateChanged();
}

QString UsersPageModel::headerLabel(const ChannelConfig* channel) const
{
    if (channel == nullptr)
        return QStringLiteral("\u2014");
    if (!channel->abbreviation.empty())
        return QString::fromStdString(channel->abbreviation);
    // A channel without an abbreviation is labelled by its place in the whole channel list, not by
    // its slot: the third channel reads "3" wherever it appears. The channel has to come from this
    // configuration.
    const std::vector<ChannelConfig>& channels = config().channels;
    const auto position = std::find_if(channels.begin(), channels.end(),
                                       [&](const ChannelConfig& candidate) { return candidate.id == channel->id; });
    return QString::number(std::distance(channels.begin(), position) + 1);
}

QString UsersPageModel::modeTag(const ChannelConfig* channel)
{
    if (channel == nullptr)
        return {};
    switch (channel->mode) {
    case ChannelMode::priority:
        return QStringLiteral("PRI");
    case ChannelMode::listenOnly:
        return QStringLiteral("LSTN");
    case ChannelMode::normal:
        break;
    }
    return {};
}

QString UsersPageModel::headerHelp(int slot, const ChannelConfig* channel) const
{
    // Slots count from 0 in the code and from 1 on screen.
    const QString position = QString::number(slot + 1);
    if (channel == nullptr) {
        const GroupConfig* group = displayedGroup();
        const QString where = group == nullptr ? QStringLiteral("this group") : QString::fromStdString(group->name);
        return QStringLiteral("Slot %1 \u2192 None in %2").arg(position, where);
    }
    // All values go into a single arg() call, which fills the places in one pass. With chained
    // calls, a label that itself contains "%2" would be taken for a placeholder.
    QString help =
        QStringLiteral("Slot %1 \u2192 %2 (%3)")
            .arg(position, QString::fromStdString(channel->label), QString::fromStdString(channel->abbreviation));
    if (channel->mode == ChannelMode::priority)
        help += QStringLiteral(" \u00B7 Priority \u2014 talk here ducks all other channels in listeners' mixes");
    else if (channel->mode == ChannelMode::listenOnly)
        help += QStringLiteral(" \u00B7 Listen-only \u2014 talk disabled for everyone");
    return help;
}

bool UsersPageModel::canAdd() const
{
    return config().users.size() < accountLimit;
}

QString UsersPageModel::addHelp() const
{
    if (canAdd())
        return QStringLiteral("Add User");
    // The figure is written into the text and not taken from accountLimit, so a new limit means
    // editing this line too.
    return QStringLiteral("The server keeps at most 4,096 accounts: remove one to add another");
}

bool UsersPageModel::canRemove() const
{
    // The last account cannot be removed: with a single user the page turns the button off. The
    // rule is kept here, not in removeSelected().
    return selectedID_.has_value() && config().users.size() > 1;
}

QString UsersPageModel::pasteHelp() const
{
    if (!clipboard_)
        return QStringLiteral("Copy a user first");
    return QStringLiteral("Overwrite the selected user's talk and listen grants, mic trim, allowed groups, default "
                          "group and both locks with the copied ones. The name, password and Admin flag are left "
                          "alone.");
}

void UsersPageModel::addUser()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    if (!canAdd()) {
        model_.beep();
        return;
    }
    // Made once, outside the update, so that the id added and the id selected below are the same.
    const UserAccount account = newUserAccount();
    model_.update([&account](AdminConfig& config) {
        // Checked again on the copy: nothing may take it past the limit.
        if (config.users.size() < accountLimit)
            config.users.push_back(account);
    });
    selectedID_ = account.id;
    stateChanged();
}

void UsersPageModel::removeSelected()
{
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    if (!selectedID_)
        return;
    const AdminConfig& config = this->config();
    const auto found = std::find_if(config.users.begin(), config.users.end(),
                                    [this](const UserAccount& user) { return user.id == *selectedID_; });
    if (found == config.users.end())
        return;
    // An account without a name is called by its place, counted from 1: the third one becomes
    // "User 3".
    const std::string name = found->username.empty()
                                 ? "User " + std::to_string(std::distance(config.users.begin(), found) + 1)
                                 : found->username;
    if (!model_.dialogs().presentConfirmation("Delete User \u201C" + name + "\u201D?",
                                              "The account and its channel and feed permissions are removed.",
                                              "Delete"))
        return;
    const Uuid removed = *selectedID_;
    // Erases by id, because the iterator found above belongs to the configuration read before the
    // dialog, not to the one handed to this lambda.
    model_.update([removed](AdminConfig& next) {
        std::erase_if(next.users, [&](const UserAccount& user) { return user.id == removed; });
    });
    // Cleared so that the selection does not name an account that is gone.
    selectedID_.reset();
    stateChanged();
}

void UsersPageModel::copySelected()
{
    if (!selectedID_)
        return;
    // If the selected account no longer exists, the permissions copied earlier stay on the
    // clipboard.
    if (const UserAccount* source = findAccount(config(), *selectedID_)) {
        clipboard_ = UserClipboard::of(*source);
        // Needed for the Paste button, whose state and help depend on the clipboard.
        stateChanged();
    }
}

void UsersPageModel::pasteToSelected()
{
    if (!clipboard_ || !selectedID_)
        return;
    // The copied set and the target are captured by value, so the edit does not depend on the
    // page's state. If the target has gone, nothing is changed.
    model_.update([set = *clipboard_, target = *selectedID_](AdminConfig& config) {
        for (UserAccount& user : config.users) {
            if (user.id == target) {
                set.apply(user, config);
                return;
            }
        }
    });
}

UserAccount UsersPageModel::account(const Uuid& id) const
{
    if (const UserAccount* found = findAccount(config(), id))
        return *found;
    // A row can still ask about an account just removed, so it gets a blank one instead of an
    // error. Writing that back under the old id finds no match and does nothing.
    return newUserAccount();
}

void UsersPageModel::write(const Uuid& id, const UserAccount& value)
{
    // Captures by reference, so it relies on update() running the lambda before write() returns.
    model_.update([&](AdminConfig& config) {
        for (UserAccount& user : config.users) {
            if (user.id == id) {
                // Remembered before the whole account is overwritten, to be put back if the new
                // name is taken.
                const std::string stored = user.username;
                user = value;
                // Only a changed name is tested, so an account that already shares its name can
                // still have other settings edited. On a clash just the name is undone: writing
                // "Ann" and a new mic trim over "Bob", while another account is "Ann", stores the
                // trim and keeps "Bob".
                if (user.username != stored && nameTakenByAnother(config, id, user.username))
                    user.username = stored;
                return;
            }
        }
    });
}

const std::string* UsersPageModel::heldName(const Uuid& id) const
{
    const auto held = heldNames_.find(id);
    // The clash is tested again at each read. As soon as the other account is renamed or removed,
    // the held name stops counting and the stored one shows.
    if (held == heldNames_.end() || !nameTakenByAnother(config(), id, held->second))
        return nullptr;
    return &held->second;
}

QString UsersPageModel::shownUserName(const Uuid& id) const
{
    if (const std::string* held = heldName(id))
        return QString::fromStdString(*held);
    return QString::fromStdString(account(id).username);
}

void UsersPageModel::typeUserName(const Uuid& id, const QString& typed)
{
    // Cut first, so the test is made on what would be stored: a longer text whose first 20
    // characters are another account's name counts as taken.
    const std::string name = UserRowRules::userName(typed);
    // Has to be read before the entry is erased below.
    const bool wasHeld = heldName(id) != nullptr;
    if (nameTakenByAnother(config(), id, name)) {
        // The account itself is left untouched; only the page remembers the text, and the redraw
        // shows it with its explanation.
        heldNames_[id] = name;
        stateChanged();
        return;
    }
    heldNames_.erase(id);
    UserAccount user = account(id);
    user.username = name;
    write(id, user);
    // Ending a held name changes the page's own state, so it is announced here. Going back from a
    // refused "Ann" to the stored "Bob" alters nothing in the account, yet the red must go.
    if (wasHeld)
        stateChanged();
}

QString UsersPageModel::heldNameHelp(const Uuid& id) const
{
    const std::string* held = heldName(id);
    if (held == nullptr)
        return {};
    const std::string stored = account(id).username;
    const QString kept = stored.empty()
                             ? QStringLiteral("no user name")
                             : QStringLiteral("its user name \u201C%1\u201D").arg(QString::fromStdString(stored));
    // Both names are filled in by one arg() call, so a percent sign typed in a name stays plain
    // text.
    return QStringLiteral("Another account already has the user name \u201C%1\u201D, so it is not stored: this account "
                          "keeps %2 until you type a name of its own.")
        .arg(QString::fromStdString(*held), kept);
}

void UsersPageModel::setEnabled(const Uuid& id, bool on)
{
    UserAccount user = account(id);
    // Only switching on has conditions; switching off always goes ahead. A refusal returns before
    // the write, so the account stays as it was.
    if (on) {
        const std::vector<EnableBlocker> blockers = user.enableBlockers();
        if (!blockers.empty()) {
            enableRefused(id, blockers);
            return;
        }
    }
    user.enabled = on;
    write(id, user);
    select(id);
}

void UsersPageModel::enableRefused(const Uuid& id, const std::vector<EnableBlocker>& blockers)
{
    // Selected before the warning opens, so the account concerned is the marked one.
    select(id);
    model_.dialogs().presentWarning("Cannot enable this user",
                                    "A user name and a password are both required before an account can be enabled. "
                                    "Fill in " +
                                        blockerList(blockers).toStdString() + " first.");
}

void UsersPageModel::disconnect(const std::string& username)
{
    // Works by user name, the same key the page uses to tell who is online, not by account id.
    model_.kick(username);
}

}  // namespace rudodivo::ui
