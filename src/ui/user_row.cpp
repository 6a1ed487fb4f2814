/*
 * Builds one row of the accounts table and keeps it in step with the account bound to it. The
 * cells are created once, over a blank account, and show() then swaps in new inputs and brings the
 * cells up to date. Bindings and menu callbacks read inputs_ when they are called, not when they
 * are built, which is what lets one row serve different accounts. Changes pass through edit(),
 * which alters a copy of the account and writes it back whole; only the typed user name goes to a
 * binding of its own.
 */
#include "ui/user_row.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include "ui/db_format.h"
#include "ui/design_font.h"
#include "ui/design_text_field.h"
#include "ui/group_access.h"
#include "ui/menu_text.h"
#include "ui/native_menu_button.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/theme.h"
#include "ui/tl_chip.h"
#include "ui/user_row_cells.h"
#include "ui/user_row_rules.h"
#include "ui/users_table_columns.h"

namespace rudodivo::ui {

namespace {

constexpr int rowHeight = 34;
constexpr int textCellPadding = 8;
constexpr int passwordFieldWidth = 112;
constexpr int passwordGap = 3;
constexpr int micTrimWidth = 70;
constexpr int chipGap = 6;
// The dash of a slot without a channel: muted, faint.
constexpr double emptySlotOpacity = 0.4;

const QString settingsLockHelp = QStringLiteral(
    "Lock the audio-critical client settings for this user: echo cancel, AGC, mic level, gate, and buffer. Everything "
    "personal (sidetone, feed mix, beeps, clock) stays editable.");
const QString channelsLockHelp = QStringLiteral("Lock this user's channel assignments in the client.");
const QString displayNameHelp = QStringLiteral(
    "Role name shown to other operators (PRODUCER, CAM 1\u2026). Left empty, the first word of the user name is used, "
    "uppercased and cut to 12 \u2014 that is the grey text here.");
const QString defaultGroupHelp = QStringLiteral(
    "Personal default group (must be one of the allowed groups). Empty falls back to the server-wide Default.");

// A cell of the row: fixed width (or stretching), full row height, its
// content centred, with the column's rule on its trailing edge.
QWidget* rowCell(QLayout* row, QWidget* content, std::optional<int> width, bool strongRule, int sidePadding = 0)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(sidePadding, 0, sidePadding, 0);
    layout->setSpacing(0);
    if (content != nullptr)
        layout->addWidget(content, 0, Qt::AlignCenter);
    if (width)
        box->setFixedWidth(*width);
    else
        box->setMinimumWidth(UsersColumns::userNameMinimum);
    addGridLine(box, strongRule);
    row->addWidget(box);
    return box;
}

std::vector<RowDropdown<std::int64_t>::Option> micTrimOptions()
{
    std::vector<RowDropdown<std::int64_t>::Option> options;
    for (int decibels : DBFormat::micTrimOptions())
        options.push_back({decibels, DBFormat::db(decibels), std::nullopt});
    return options;
}

// The handler of an item holds its own copies of `choose` and of the item, because it runs after
// this function's arguments are gone.
std::vector<NativeMenuItem> menuItems(const std::vector<GroupMenuItem>& items,
                                      const std::function<void(const GroupMenuItem&)>& choose)
{
    std::vector<NativeMenuItem> shown;
    for (const GroupMenuItem& item : items)
        shown.push_back({item.title, item.selected, std::nullopt, item.dimmed, [choose, item] { choose(item); }});
    return shown;
}

}  // namespace

UserRow::UserRow()
{
    // Until the table first shows the slot: a blank account, no channels.
    static const AdminConfig nothingShown = AdminConfig::factoryDefault();
    // The blank inputs are set before buildCells(), so a cell that reads its binding before the
    // first show() finds an account and a configuration.
    inputs_.user = Binding<UserAccount>::owning(UserAccount{});
    // Returns a reference, so the object behind it has to outlive the row; being static, it does,
    // and the rows share it.
    inputs_.config = []() -> const AdminConfig& { return nothingShown; };
    setFixedHeight(rowHeight);
    // A selected account is marked by its whole leading strip.
    setSelectionMark({UsersColumns::strip, 0});
    buildCells();
}

void UserRow::buildCells()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(UsersColumns::strip);

    status_ = new StatusDot;
    status_->setFixedSize(UsersColumns::status - 1, rowHeight);
    rowCell(layout, status_, UsersColumns::status, false);

    // Writes through setEnabled() and not straight through edit(), because switching an account on
    // can be refused.
    enable_ = new RowPillToggle({[this] { return inputs_.user.get().enabled; }, [this](bool on) { setEnabled(on); }});
    enable_->setToolTip(QStringLiteral("Whether this account can log in."));
    rowCell(layout, enable_, UsersColumns::enable, false);

    admin_ = new RowPillToggle({[this] { return inputs_.user.get().isAdmin; },
                                [this](bool on) { edit([on](UserAccount& user) { user.isAdmin = on; }, true); }});
    admin_->setToolTip(QStringLiteral("Admins can unlatch all talk keys and edit the server."));
    rowCell(layout, admin_, UsersColumns::admin, false);

    RowFieldOptions nameOptions;
    nameOptions.placeholder = QStringLiteral("User Name");
    nameOptions.fontSize = 13;
    nameOptions.fontWeight = QFont::Medium;
    // Shows the name from its own binding when there is one, else the stored user name. Typing
    // goes to that binding and not into the account here, so the text shown can differ from the
    // stored name, as when inputs_.nameProblem is set.
    name_ = new RowField({[this] {
                              return inputs_.userName.get ? inputs_.userName.get()
                                                          : QString::fromStdString(inputs_.user.get().username);
                          },
                          [this](const QString& typed) { inputs_.userName.write(typed); }},
                         nameOptions);
    // The one cell without a fixed width: its stretch factor gives it the width the other columns
    // leave over.
    auto* nameBox = rowCell(layout, nullptr, std::nullopt, false, textCellPadding);
    nameBox->layout()->addWidget(name_);
    layout->setStretchFactor(nameBox, 1);

    // Shared by the hidden and the clear field, so both show and write the same password. Typed
    // text passes through UserRowRules::password() before it is stored, and typing does not select
    // the row.
    const Binding<QString> password{[this] { return QString::fromStdString(inputs_.user.get().password); },
                                    [this](const QString& typed) {
                                        edit([&](UserAccount& user) { user.password = UserRowRules::password(typed); },
                                             false);
                                    }};
    RowFieldOptions passwordOptions;
    passwordOptions.placeholder = QStringLiteral("Password");
    passwordOptions.width = passwordFieldWidth;
    passwordOptions.secure = true;
    hiddenPassword_ = new RowField(password, passwordOptions);
    passwordOptions.secure = false;
    clearPassword_ = new RowField(password, passwordOptions);
    for (RowField* field : {hiddenPassword_, clearPassword_})
        field->setToolTip(QStringLiteral("The password this user logs in with."));
    // One of the two fields is visible at a time; setRevealed() swaps them.
    clearPassword_->setVisible(false);
    reveal_ = new RevealButton([this] { setRevealed(!passwordRevealed_); });
    auto* passwordPair = new QWidget;
    auto* pairLayout = new QHBoxLayout(passwordPair);
    pairLayout->setContentsMargins(0, 0, 0, 0);
    pairLayout->setSpacing(passwordGap);
    pairLayout->addWidget(hiddenPassword_);
    pairLayout->addWidget(clearPassword_);
    pairLayout->addWidget(reveal_);
    rowCell(layout, passwordPair, UsersColumns::password, false);

    displayName_ =
        new RowField({[this] { return QString::fromStdString(inputs_.user.get().displayName); },
                      [this](const QString& typed) {
                          edit([&](UserAccount& user) { user.displayName = UserRowRules::displayName(typed); }, false);
                      }},
                     RowFieldOptions{});
    displayName_->setToolTip(displayNameHelp);
    auto* displayBox = rowCell(layout, nullptr, UsersColumns::displayName, false, textCellPadding);
    displayBox->layout()->addWidget(displayName_);

    micTrim_ = new RowDropdown<std::int64_t>(
        micTrimOptions(),
        {[this] { return inputs_.user.get().micTrimDB; },
         [this](const std::int64_t& decibels) { edit([&](UserAccount& user) { user.micTrimDB = decibels; }, true); }},
        micTrimWidth, Theme::rowLabel());
    rowCell(layout, micTrim_, UsersColumns::micTrim, false);

    settingsLock_ = new RowLockButton(settingsLockHelp);
    rowCell(layout, settingsLock_, UsersColumns::lock, false);
    channelsLock_ = new RowLockButton(channelsLockHelp);
    rowCell(layout, channelsLock_, UsersColumns::lock, true);

    allowedFace_ = new GroupMenuFace;
    // The items are made inside the callback, from the configuration and account bound when it
    // runs, so a later show() needs no new menu. Choosing a group writes the account without
    // selecting the row, unlike the toggles, the trim and the chips.
    allowedGroups_ = new NativeMenuButton(
        UsersColumns::allowedGroups,
        [this] {
            return menuItems(GroupAccess::allowedItems(inputs_.config(), inputs_.user.get()),
                             [this](const GroupMenuItem& item) {
                                 edit([&](UserAccount& user) { GroupAccess::chooseAllowed(user, item); }, false);
                             });
        },
        allowedFace_);
    // Expands both ways so that the button fills its cell rather than only the label.
    allowedGroups_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* allowedBox = rowCell(layout, nullptr, UsersColumns::allowedGroups, true, textCellPadding);
    allowedBox->layout()->addWidget(allowedGroups_);

    defaultFace_ = new GroupMenuFace;
    defaultGroup_ = new NativeMenuButton(
        UsersColumns::defaultGroup,
        [this] {
            return menuItems(GroupAccess::defaultItems(inputs_.config(), inputs_.user.get()),
                             [this](const GroupMenuItem& item) {
                                 edit([&](UserAccount& user) { GroupAccess::chooseDefault(user, item); }, false);
                             });
        },
        defaultFace_);
    defaultGroup_->setToolTip(defaultGroupHelp);
    defaultGroup_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* defaultBox = rowCell(layout, nullptr, UsersColumns::defaultGroup, true, textCellPadding);
    defaultBox->layout()->addWidget(defaultGroup_);

    QColor dashInk = Theme::muted();
    dashInk.setAlphaF(float(emptySlotOpacity));
    // A slot gets its dash and both chips from the start, and showSlots() only switches which of
    // them are visible. The stretches on either side keep the visible part centred.
    for (SlotCell& cell : slots_) {
        cell.box = new QWidget;
        auto* pair = new QHBoxLayout(cell.box);
        pair->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(chipGap);
        pair->addStretch(1);
        cell.dash = new QLabel(QStringLiteral("\u2014"));
        cell.dash->setFont(designFont(11));
        QPalette palette = cell.dash->palette();
        palette.setColor(QPalette::WindowText, dashInk);
        cell.dash->setPalette(palette);
        cell.dash->setToolTip(QStringLiteral("This slot maps to no channel in the displayed group."));
        cell.talk = new TLChip(QStringLiteral("T"), true);
        cell.listen = new TLChip(QStringLiteral("L"), false);
        pair->addWidget(cell.dash);
        pair->addWidget(cell.talk);
        pair->addWidget(cell.listen);
        pair->addStretch(1);
        cell.box->setFixedWidth(UsersColumns::slot);
        addGridLine(cell.box, false);
        layout->addWidget(cell.box);
    }
}

// Points the row at an account and renders it. The inputs are replaced first, since the cells
// refreshed below read through them.
void UserRow::show(UserRowInputs inputs)
{
    inputs_ = std::move(inputs);
    const UserAccount user = inputs_.user.get();
    // A row that moves to another account hides the password again, so one user's revealed
    // password does not lead to the next one's being shown. Rendering the same account again, as
    // after an edit, leaves the choice alone.
    if (shownID_ != user.id) {
        shownID_ = user.id;
        setRevealed(false);
    }
    setLook(inputs_.selected, inputs_.zebra);
    showAccount(user);
    showSlots(user);
}

void UserRow::showAccount(const UserAccount& user)
{
    const StatusLook look = UserRowRules::status(inputs_.online, inputs_.mediaSilent);
    status_->show(look.color, look.help);
    // The toggles read their state through their bindings, so a repaint is enough.
    enable_->update();
    admin_->update();

    const bool nameProblem = !inputs_.nameProblem.isEmpty();
    // A name problem outranks the enabled state: a disabled account with a problem is red, not
    // muted.
    name_->field()->setTextColor(nameProblem ? Theme::red() : user.enabled ? Theme::text() : Theme::muted());
    name_->setToolTip(inputs_.nameProblem);
    // Includes the password field that is hidden at the moment, so both hold the current text.
    for (RowField* field : {name_, hiddenPassword_, clearPassword_, displayName_})
        field->field()->refresh();
    displayName_->field()->setPlaceholderText(UserRowRules::displayNamePlaceholder(user.username));
    micTrim_->update();

    // The action flips the lock as it stands in the account when clicked, not the value shown at
    // this render.
    settingsLock_->show(user.settingsLocked,
                        [this] { edit([](UserAccount& u) { u.settingsLocked = !u.settingsLocked; }, true); });
    channelsLock_->show(user.channelsLocked,
                        [this] { edit([](UserAccount& u) { u.channelsLocked = !u.channelsLocked; }, true); });

    const GroupMenuLabel allowed = GroupAccess::allowedLabel(inputs_.config(), user);
    allowedFace_->show(allowed.title, allowed.dim);
    const GroupMenuLabel fallback = GroupAccess::defaultLabel(inputs_.config(), user);
    defaultFace_->show(fallback.title, fallback.dim);
}

// Matches the slots to channels of the current configuration. A slot without one shows its dash,
// and its hidden chips keep their earlier state until a channel returns.
void UserRow::showSlots(const UserAccount& user)
{
    for (int slot = 0; slot < slotCount; ++slot) {
        SlotCell& cell = slots_[static_cast<std::size_t>(slot)];
        const ChannelConfig* channel = UserRowRules::slotChannel(inputs_.config(), inputs_.slots, slot);
        cell.dash->setVisible(channel == nullptr);
        cell.talk->setVisible(channel != nullptr);
        cell.listen->setVisible(channel != nullptr);
        if (channel == nullptr)
            continue;
        // The chip's action keeps the id and not the pointer, because it runs later, when the
        // configuration the pointer leads into may have changed.
        const Uuid id = channel->id;
        const ChipState talk = UserRowRules::talkChip(user, *channel);
        cell.talk->show(talk.grant, talk.frozen, talk.help, [this, id] {
            edit([&](UserAccount& u) { UserRowRules::toggleGrant(u, GrantKind::talk, id); }, true);
        });
        const ChipState listen = UserRowRules::listenChip(user, *channel);
        cell.listen->show(listen.grant, listen.frozen, listen.help, [this, id] {
            edit([&](UserAccount& u) { UserRowRules::toggleGrant(u, GrantKind::listen, id); }, true);
        });
    }
}

RowField* UserRow::passwordField() const
{
    return passwordRevealed_ ? clearPassword_ : hiddenPassword_;
}

// Applies `change` to a copy of the account and writes the copy back whole, so the binding gets
// one finished account. For a trim going from 0 to 3, the account is read, micTrimDB becomes 3 in
// the copy, and the other fields go back as they were read. `selects` tells whether the change
// also selects the row; text typing and group choices pass false.
void UserRow::edit(const std::function<void(UserAccount&)>& change, bool selects)
{
    // Copies first: the write may re-render this row with new inputs.
    const Binding<UserAccount> user = inputs_.user;
    const std::function<void()> select = inputs_.select;
    UserAccount next = user.get();
    change(next);
    // From here on only the local copies are used. Reading inputs_.select after the write could
    // pick up the callback of another account.
    user.write(next);
    if (selects && select)
        select();
}

// Only switching on is checked; switching off goes straight to the write. With blockers present
// nothing is written, the list goes to the enableRefused callback if there is one, and the account
// stays off.
void UserRow::setEnabled(bool on)
{
    if (on) {
        const std::vector<EnableBlocker> blockers = inputs_.user.get().enableBlockers();
        if (!blockers.empty()) {
            // Copied before the call, because the callback may cause a new render that replaces
            // inputs_ while it is still running.
            const auto refused = inputs_.enableRefused;
            if (refused)
                refused(blockers);
            // No write happened, so the toggle is repainted from the stored value, which is still
            // off.
            enable_->update();
            return;
        }
    }
    edit([on](UserAccount& user) { user.enabled = on; }, true);
}

void UserRow::setRevealed(bool revealed)
{
    if (passwordRevealed_ == revealed)
        return;
    // Has to be set before passwordField() is called, since that picks the field by this flag.
    passwordRevealed_ = revealed;
    RowField* shown = passwordField();
    RowField* other = revealed ? hiddenPassword_ : clearPassword_;
    // Read before the field is hidden, because hiding a focused widget takes its focus away; the
    // cursor then moves to the field that replaces it.
    const bool hadFocus = other->field()->hasFocus();
    other->setVisible(false);
    // Loads the bound password before the field appears, so it does not come up with older text.
    shown->field()->refresh();
    shown->setVisible(true);
    if (hadFocus)
        shown->field()->setFocus();
    reveal_->show(revealed);
}

void UserRow::mousePressEvent(QMouseEvent* event)
{
    if (inputs_.select) {
        // A copy, because selecting may render the row again and replace the stored function
        // during its own call.
        const auto select = inputs_.select;
        select();
    }
    // Stops the press here, whether or not there was a callback, so it does not go on to the
    // parent widget.
    event->accept();
}

void UserRow::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted before the online test, so a right click on an offline account opens nothing and
    // does not reach the parent's context menu either.
    event->accept();
    if (!inputs_.online)
        return;
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to live on the heap; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Taken when the menu opens, so the item acts on the account its title names even if the row
    // shows another one by the time it is chosen.
    const auto disconnect = inputs_.disconnect;
    menu->addAction(menuText(UserRowRules::disconnectTitle(inputs_.user.get().username)), menu, [disconnect] {
        if (disconnect)
            disconnect();
    });
    contextMenu_ = menu;
    menu->popup(event->globalPos());
}

}  // namespace rudodivo::ui
