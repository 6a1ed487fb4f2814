#pragma once

// One row of the Users page: an account's own settings cell by cell, in
// the columns of the page's header (status, Enable, Admin, User Name,
// Password, Display Name, Mic Trim, the two locks, Allowed and Default
// Group, and the talk and listen chips of the ten console slots of the
// displayed group). The row keeps no copy of the account: it reads it
// through the binding it is given and writes every change back through it
// as one whole account, but for the user name, which goes through the
// page's name binding (a name another account has is shown, not stored). A click the controls do not take selects the
// row; the context menu offers Disconnect while the user is online.
//
// Rows are slots the table reuses: show() gives one a new set of inputs.
// Its only state of its own, whether the password is shown in clear,
// starts hidden whenever the slot shows another account. Main thread.

#include <QPointer>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "config/admin_config.h"
#include "ui/binding.h"
#include "ui/table_rules.h"

class QLabel;
class QMenu;

namespace rudodivo::ui {

class GroupMenuFace;
class RowLockButton;
class NativeMenuButton;
class RevealButton;
class RowField;
class RowPillToggle;
class StatusDot;
class TLChip;
template <class T>
class RowDropdown;

// What the page hands a row each time it shows it.
struct UserRowInputs {
    std::size_t index = 0;
    Binding<UserAccount> user;
    std::function<const AdminConfig&()> config;  // the live configuration, read when needed
    std::vector<std::optional<Uuid>> slots;      // the displayed group's slots
    bool online = false;
    bool mediaSilent = false;
    bool selected = false;
    bool zebra = false;
    // The User Name cell: reads the name shown, takes each typed text.
    Binding<QString> userName;
    // Why the User Name shows in red (a typed name another account has, a
    // stored one an earlier account has); empty when it does not.
    QString nameProblem;
    std::function<void()> select;
    std::function<void()> disconnect;
    std::function<void(const std::vector<EnableBlocker>&)> enableRefused;
};

class UserRow : public TableRow {
    Q_OBJECT
public:
    static constexpr int slotCount = 10;

    UserRow();

    void show(UserRowInputs inputs);

    // --- For tests and tools -----------------------------------------------
    const UserRowInputs& inputs() const { return inputs_; }
    StatusDot* statusDot() const { return status_; }
    RowPillToggle* enableToggle() const { return enable_; }
    RowPillToggle* adminToggle() const { return admin_; }
    RowField* nameField() const { return name_; }
    // The password field shown now (hidden or clear form).
    RowField* passwordField() const;
    RevealButton* revealButton() const { return reveal_; }
    RowField* displayNameField() const { return displayName_; }
    RowDropdown<std::int64_t>* micTrim() const { return micTrim_; }
    RowLockButton* settingsLock() const { return settingsLock_; }
    RowLockButton* channelsLock() const { return channelsLock_; }
    NativeMenuButton* allowedGroupsCell() const { return allowedGroups_; }
    GroupMenuFace* allowedGroupsFace() const { return allowedFace_; }
    NativeMenuButton* defaultGroupCell() const { return defaultGroup_; }
    GroupMenuFace* defaultGroupFace() const { return defaultFace_; }
    TLChip* talkChip(int slot) const { return slots_[static_cast<std::size_t>(slot)].talk; }
    TLChip* listenChip(int slot) const { return slots_[static_cast<std::size_t>(slot)].listen; }
    QLabel* slotDash(int slot) const { return slots_[static_cast<std::size_t>(slot)].dash; }
    // The context menu opened last, while it is open.
    QMenu* contextMenu() const { return contextMenu_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct SlotCell {
        QWidget* box = nullptr;
        QLabel* dash = nullptr;
        TLChip* talk = nullptr;
        TLChip* listen = nullptr;
    };

    void buildCells();
    void showAccount(const UserAccount& user);
    void showSlots(const UserAccount& user);
    void edit(const std::function<void(UserAccount&)>& change, bool selects);
    void setEnabled(bool on);
    void setRevealed(bool revealed);

    UserRowInputs inputs_;
    std::optional<Uuid> shownID_;
    bool passwordRevealed_ = false;

    StatusDot* status_ = nullptr;
    RowPillToggle* enable_ = nullptr;
    RowPillToggle* admin_ = nullptr;
    RowField* name_ = nullptr;
    RowField* hiddenPassword_ = nullptr;
    RowField* clearPassword_ = nullptr;
    RevealButton* reveal_ = nullptr;
    RowField* displayName_ = nullptr;
    RowDropdown<std::int64_t>* micTrim_ = nullptr;
    RowLockButton* settingsLock_ = nullptr;
    RowLockButton* channelsLock_ = nullptr;
    NativeMenuButton* allowedGroups_ = nullptr;
    GroupMenuFace* allowedFace_ = nullptr;
    NativeMenuButton* defaultGroup_ = nullptr;
    GroupMenuFace* defaultFace_ = nullptr;
    std::array<SlotCell, slotCount> slots_{};
    QPointer<QMenu> contextMenu_;
};

}  // namespace rudodivo::ui
