#pragma once

// The Audio Feeds page's permissions panel apart from its widgets: the
// page's own state (selected account, user filter, feed clipboard, hover
// readout), what the toolbar and the readout line show, the grid's
// snapshot, and every change the panel makes: copy and paste of one
// account's feed set, Clear Patch, and the grid's allow, deny and
// personal-default gestures. It keeps no copy of the configuration: every
// read goes to the model, and every edit is one PageModel::update.
//
// Grid rows are positions in visibleUsers(); a row's account is taken from
// that list when the gesture arrives and found again by identifier inside
// the edit, so a row acts on the account it shows while the list is
// filtered. Columns are feed indexes.
//
// Main thread. The model outlives this object; `onStateChange` runs after
// every change of the page's own state (not of the configuration, which
// the page follows through PageModel::observe).

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "ui/feed_clipboard.h"
#include "ui/feed_matrix_model.h"
#include "ui/page_model.h"

namespace rudodivo::ui {

class FeedPermissionsModel {
public:
    explicit FeedPermissionsModel(PageModel& model);

    PageModel& model() const { return model_; }
    const AdminConfig& config() const { return model_.config(); }
    void setOnStateChange(std::function<void()> onStateChange) { onStateChange_ = std::move(onStateChange); }

    // --- State -------------------------------------------------------------------
    const std::optional<Uuid>& selectedUserID() const { return selectedUserID_; }
    const QString& query() const { return query_; }
    const std::optional<FeedClipboard>& clipboard() const { return clipboard_; }
    const QString& readout() const { return readout_; }
    void setQuery(const QString& query);

    // The page came on screen: without a selection, the first account.
    void appear();

    // --- Derived, read afresh each time ----------------------------------------
    // The accounts whose user name holds the trimmed query, ignoring case,
    // in configuration order (every account for a blank query).
    std::vector<const UserAccount*> visibleUsers() const;
    // The selected account among all accounts, filtered or not.
    const UserAccount* selectedUser() const;
    // Feed permissions over all accounts (defaults are not counted apart).
    std::size_t patchCount() const;
    // The hover readout, else the selection sentence, else one space.
    QString readoutLine() const;
    FeedMatrixModel matrixModel() const;

    // --- Toolbar ---------------------------------------------------------------
    bool canCopy() const { return selectedUser() != nullptr; }
    bool canPaste() const { return clipboard_.has_value() && selectedUser() != nullptr; }
    QString pasteHelp() const;
    bool canClearPatch() const { return patchCount() > 0; }
    QString clearPatchHelp() const;

    void copySelected();
    // The clipboard onto the selected account, hidden by the filter or not.
    void pasteFeeds();
    // Asks first; only the beep while locked.
    void clearPatch();

    // --- Grid ------------------------------------------------------------------
    // Applies `change` to the account of grid row `row`; nothing for a row
    // outside the list or an account gone meanwhile.
    void mutateUser(int row, const std::function<void(UserAccount&)>& change);
    void allow(int row, int column);
    // Also clears the personal default when it is this feed.
    void deny(int row, int column);
    // Allows the feed and makes it the default; only for a feed with a source.
    void makeDefault(int row, int column);
    void clearDefault(int row);
    void selectRow(int row);
    void hover(const QString& readout);

private:
    void stateChanged();

    PageModel& model_;
    std::optional<Uuid> selectedUserID_;
    QString query_;
    std::optional<FeedClipboard> clipboard_;
    QString readout_;
    std::function<void()> onStateChange_;
};

}  // namespace rudodivo::ui
