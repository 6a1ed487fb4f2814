#pragma once

// The Users page apart from its widgets: the page's own state (selected
// account, displayed group, permission clipboard), what the toolbar and
// the slot headers show, the account binding each row edits through, and
// the page's operations (add, remove, copy, paste, enable, disconnect).
// It keeps no copy of the configuration: every read goes to the model, and
// every edit is one PageModel::update that replaces or adds whole accounts.
//
// Main thread. The model outlives this object; `onStateChange` runs after
// every change of the page's own state (not of the configuration, which
// the page follows through PageModel::observe).

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/page_model.h"
#include "ui/user_clipboard.h"

namespace rudodivo::ui {

class UsersPageModel {
public:
    explicit UsersPageModel(PageModel& model);

    PageModel& model() const { return model_; }
    const AdminConfig& config() const { return model_.config(); }
    void setOnStateChange(std::function<void()> onStateChange) { onStateChange_ = std::move(onStateChange); }

    // --- State -----------------------------------------------------------------
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    const std::optional<Uuid>& displayedGroupID() const { return displayedGroupID_; }
    const std::optional<UserClipboard>& clipboard() const { return clipboard_; }
    void select(const Uuid& id);
    // The selected account's row; none without one, or when it is gone.
    std::optional<std::int64_t> selectedRow() const;
    // Selects the account in row `index`; nothing outside the list.
    void selectRow(std::int64_t index);

    // The page came on screen: without a usable displayed group it shows
    // the server's default group (taken as stored), else the first group.
    void appear();

    // --- Displayed group and slot headers --------------------------------------
    // The chosen group, else the first group, else none.
    const GroupConfig* displayedGroup() const;
    // The displayed group's slots; empty without a group.
    std::vector<std::optional<Uuid>> displayedSlots() const;
    const ChannelConfig* channelAt(int slot) const;
    // The picker: every group in order, titled by its display name.
    std::vector<std::pair<Uuid, QString>> groupOptions() const;
    void chooseGroup(const Uuid& id);
    // "—" without a channel; its abbreviation, or its position from 1.
    QString headerLabel(const ChannelConfig* channel) const;
    // "PRI", "LSTN" or empty.
    static QString modeTag(const ChannelConfig* channel);
    QString headerHelp(int slot, const ChannelConfig* channel) const;

    // --- Toolbar ---------------------------------------------------------------
    // Below the account limit loading keeps (a further account would be
    // dropped at the next launch).
    bool canAdd() const;
    QString addHelp() const;
    bool canRemove() const;
    bool canCopy() const { return selectedID_.has_value(); }
    bool canPaste() const { return selectedID_.has_value() && clipboard_.has_value(); }
    QString pasteHelp() const;

    void addUser();
    void removeSelected();
    void copySelected();
    void pasteToSelected();

    // --- Rows --------------------------------------------------------------------
    // The account with `id`, or a blank stand-in when it is gone.
    UserAccount account(const Uuid& id) const;
    // Replaces the account with `id` by `value`; nothing when it is gone.
    // A user name that another account has is never stored: the account
    // keeps its stored name (and takes the rest of `value`).
    void write(const Uuid& id, const UserAccount& value);
    // Switching the account on, refused (with the warning, the row
    // selected) while a user name or a password is missing.
    void setEnabled(const Uuid& id, bool on);
    void enableRefused(const Uuid& id, const std::vector<EnableBlocker>& blockers);
    void disconnect(const std::string& username);

    // --- User names ------------------------------------------------------------
    // Loading keeps only the first of two accounts with one user name, so a
    // name another account has is never stored: the name typed is held here
    // and shown, in red with the reason, while the account keeps its stored
    // name; the next name typed that no other account has is stored.

    // The User Name cell of account `id`: the name held for it while another
    // account has that name, else the stored name.
    QString shownUserName(const Uuid& id) const;
    // A name typed into account `id`'s User Name cell (its first 20
    // characters are kept): stored when no other account has it, else held.
    void typeUserName(const Uuid& id, const QString& typed);
    // Why account `id`'s User Name cell shows a name that is not stored;
    // empty while it shows the stored one.
    QString heldNameHelp(const Uuid& id) const;

private:
    void stateChanged();
    // The name held for account `id`, while another account has it.
    const std::string* heldName(const Uuid& id) const;

    PageModel& model_;
    std::optional<Uuid> selectedID_;
    std::optional<Uuid> displayedGroupID_;
    std::optional<UserClipboard> clipboard_;
    // Typed names another account had when typed, by account.
    std::map<Uuid, std::string> heldNames_;
    std::function<void()> onStateChange_;
};

// A fresh disabled account: no name or password, every group, no grants.
UserAccount newUserAccount();
// The missing fields named by the enable warning.
QString blockerList(const std::vector<EnableBlocker>& blockers);

}  // namespace rudodivo::ui
