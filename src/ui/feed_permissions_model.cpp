/*
 * Keeps what the feed permission page remembers (search text, selected account, copied feed set
 * and readout) and turns grid gestures into edits of the configuration. Rows are positions in
 * visibleUsers(), the same list matrixModel() is built from, so a row is first resolved to an
 * account id and the edit then finds the account by that id. Edits go through the PageModel, while
 * stateChanged() announces only changes of the state kept here.
 */
#include "ui/feed_permissions_model.h"

#include <algorithm>

#include "config/text_rules.h"
#include "model/config_edits.h"

namespace rudodivo::ui {

namespace {

// Run inside an edit, on the configuration being edited. An account that is gone gives null, and
// the edit then changes nothing.
UserAccount* findFeedUser(AdminConfig& config, const Uuid& id)
{
    for (UserAccount& user : config.users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

bool namesFeed(const AdminConfig& config, std::int64_t column)
{
    // The sign is tested first, as -1 cast to an unsigned size would become a huge number.
    return column >= 0 && static_cast<std::size_t>(column) < config.feeds.size();
}

}  // namespace

FeedPermissionsModel::FeedPermissionsModel(PageModel& model) : model_(model) {}

void FeedPermissionsModel::stateChanged()
{
    if (onStateChange_)
        onStateChange_();
}

void FeedPermissionsModel::setQuery(const QString& query)
{
    if (query_ == query)
        return;
    query_ = query;
    stateChanged();
}

void FeedPermissionsModel::appear()
{
    // A selection already made stays, even one naming an account gone since.
    const AdminConfig& config = this->config();
    if (selectedUserID_ || config.users.empty())
        return;
    // The first account of the configuration, whether or not the search text lists it.
    selectedUserID_ = config.users.front().id;
    stateChanged();
}

// Matches the trimmed search text anywhere in the username, ignoring case: " Bob " finds "bobby",
// and blanks alone list everyone. The order is the configuration's. The pointers lead into its
// user list and must not be kept across an edit.
std::vector<const UserAccount*> FeedPermissionsModel::visibleUsers() const
{
    const AdminConfig& config = this->config();
    const QString needle = QString::fromStdString(text::trimmingWhitespace(query_.toStdString())).toLower();
    std::vector<const UserAccount*> listed;
    listed.reserve(config.users.size());
    for (const UserAccount& user : config.users) {
        if (needle.isEmpty() || QString::fromStdString(user.username).toLower().contains(needle))
            listed.push_back(&user);
    }
    return listed;
}

// Null when nothing is selected and also when the selected account is gone. An account hidden by
// the search text is still found.
const UserAccount* FeedPermissionsModel::selectedUser() const
{
    if (!selectedUserID_)
        return nullptr;
    for (const UserAccount& user : config().users) {
        if (user.id == *selectedUserID_)
            return &user;
    }
    return nullptr;
}

// Counts over every account, not just the listed ones, as clearPatch() removes them all.
std::size_t FeedPermissionsModel::patchCount() const
{
    std::size_t count = 0;
    for (const UserAccount& user : config().users)
        count += user.allowedFeeds.size();
    return count;
}

QString FeedPermissionsModel::readoutLine() const
{
    if (!readout_.isEmpty())
        return readout_;
    const UserAccount* selected = selectedUser();
    if (selected == nullptr)
        return QStringLiteral(" ");
    QString name = QString::fromStdString(selected->username);
    if (name.isEmpty()) {
        const std::vector<UserAccount>& users = config().users;
        // The distance from the start of the list gives the position: an unnamed account at index
        // 2 reads "User 3".
        name = QStringLiteral("User %1").arg(selected - users.data() + 1);
    }
    return QStringLiteral("Selected: %1 \u00B7 hover a crosspoint to inspect it.").arg(name);
}

FeedMatrixModel FeedPermissionsModel::matrixModel() const
{
    return buildFeedMatrixModel(config(), visibleUsers(), selectedUserID_);
}

QString FeedPermissionsModel::pasteHelp() const
{
    if (!clipboard_)
        return QStringLiteral("Copy a user's feed set first");
    return QStringLiteral("Overwrite the selected user's allowed feeds and personal default feed with the copied ones");
}

QString FeedPermissionsModel::clearPatchHelp() const
{
    if (!canClearPatch())
        return QStringLiteral("No feed permissions to clear");
    return QStringLiteral("Remove every program feed permission for every user on this server");
}

// Without a selected account, an earlier copy stays on the clipboard.
void FeedPermissionsModel::copySelected()
{
    if (const UserAccount* source = selectedUser()) {
        clipboard_ = FeedClipboard::of(*source);
        stateChanged();
    }
}

void FeedPermissionsModel::pasteFeeds()
{
    if (!clipboard_ || !selectedUserID_)
        return;
    // The set and the target id are captured by value, so the edit does not depend on this
    // object's later state. The feed count comes from the configuration being edited.
    model_.update([set = *clipboard_, target = *selectedUserID_](AdminConfig& config) {
        if (UserAccount* user = findFeedUser(config, target))
            set.apply(*user, config.feeds.size());
    });
}

void FeedPermissionsModel::clearPatch()
{
    // Tested first, so a locked page beeps and never gets as far as the confirmation.
    if (model_.isUILocked()) {
        model_.beep();
        return;
    }
    const std::size_t count = patchCount();
    if (count < 1)
        return;
    if (!model_.dialogs().presentConfirmation(
            "Clear Feed Permissions?",
            "All " + std::to_string(count) +
                " feed permissions are removed, and every operator's personal default feed with them.",
            "Clear"))
        return;
    model_.update(config_edits::clearFeedPermissions());
}

void FeedPermissionsModel::mutateUser(int row, const std::function<void(UserAccount&)>& change)
{
    const std::vector<const UserAccount*> listed = visibleUsers();
    if (row < 0 || static_cast<std::size_t>(row) >= listed.size())
        return;
    // `change` is captured by reference and lives only as long as the caller's statement, so the
    // edit has to run before update() returns.
    model_.update([id = listed[static_cast<std::size_t>(row)]->id, &change](AdminConfig& config) {
        if (UserAccount* user = findFeedUser(config, id))
            change(*user);
    });
}

void FeedPermissionsModel::allow(int row, int column)
{
    if (!namesFeed(config(), column))
        return;
    mutateUser(row, [column](UserAccount& user) { user.allowedFeeds.insert(column); });
}

void FeedPermissionsModel::deny(int row, int column)
{
    if (!namesFeed(config(), column))
        return;
    mutateUser(row, [column](UserAccount& user) {
        user.allowedFeeds.erase(column);
        // A personal default must be an allowed feed, so denying it clears it too: denying feed 3
        // resets a default of 3 but leaves a default of 5.
        if (user.defaultFeed == column)
            user.defaultFeed.reset();
    });
}

void FeedPermissionsModel::makeDefault(int row, int column)
{
    const AdminConfig& config = this->config();
    // The column is checked before it is used as an index. A feed without a source cannot become a
    // default.
    if (!namesFeed(config, column) || !config.feeds[static_cast<std::size_t>(column)].source)
        return;
    mutateUser(row, [column](UserAccount& user) {
        // Allowed along with it, to keep the default among the allowed feeds; inserting one
        // already there changes nothing.
        user.allowedFeeds.insert(column);
        user.defaultFeed = column;
    });
}

void FeedPermissionsModel::clearDefault(int row)
{
    mutateUser(row, [](UserAccount& user) { user.defaultFeed.reset(); });
}

void FeedPermissionsModel::selectRow(int row)
{
    const std::vector<const UserAccount*> listed = visibleUsers();
    if (row < 0 || static_cast<std::size_t>(row) >= listed.size())
        return;
    // Stored as an id, so the selection stays with the account when the search text changes the
    // rows.
    const Uuid id = listed[static_cast<std::size_t>(row)]->id;
    if (selectedUserID_ == id)
        return;
    selectedUserID_ = id;
    stateChanged();
}

void FeedPermissionsModel::hover(const QString& readout)
{
    // An unchanged readout announces nothing. An empty one makes readoutLine() fall back to the
    // selected account.
    if (readout_ == readout)
        return;
    readout_ = readout;
    stateChanged();
}

}  // namespace rudodivo::ui
