/*
 * Builds the toolbar and the table, then keeps both in step with the page model. Every change, of
 * the configuration or of the page's own state, ends in refresh(), which first gathers the data
 * shared by all rows and then gives the table its row count. The table calls back into renderRow()
 * to fill its reusable rows, and each row gets closures tied to an account's id, through which its
 * edits return to the page model. Showing and hiding the page arms and disarms the copy and paste
 * keys.
 */
#include "ui/users_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/copy_paste_keys.h"
#include "ui/design_font.h"
#include "ui/key_hint_button.h"
#include "ui/table_card.h"
#include "ui/table_scroller.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"
#include "ui/user_row.h"
#include "ui/user_row_rules.h"
#include "ui/users_table_header.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {

namespace {

constexpr int pageSpacing = 14;
constexpr int toolbarSpacing = 10;
constexpr int groupPickerWidth = 150;
constexpr double groupCaptionSize = 12.5;

const QString copyHelp = QStringLiteral(
    "Copy the selected user's permissions: talk and listen on every channel, mic trim, allowed groups, default group, "
    "and both locks. The name, password and Admin flag are not copied.");

// The thin upright rule between toolbar groups: 0.5 × 20 px with 2 px of
// room on each side.
QWidget* toolbarDivider()
{
    // Of the 5 px width, the two margins leave a 1 px column for the line.
    auto* holder = new QWidget;
    holder->setFixedSize(5, 20);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(new Hairline(true, true));
    return holder;
}

}  // namespace

// The order counts: the table takes the header when it is made, the key callbacks use the Remove
// button that buildToolbar() creates, and the closing refresh() touches every one of these
// widgets.
UsersPage::UsersPage(PageModel& model, QWidget* parent) : QWidget(parent), page_(model)
{
    header_ = new UsersTableHeader;
    // The factory makes nothing but UserRow, which is what the static casts here and in row() rely
    // on.
    table_ = new TableScroller(
        TableMetricsOf::users, header_, 0, [] { return new UserRow; },
        [this](QWidget* row, std::int64_t index) {
            renderRow(static_cast<UserRow*>(row), static_cast<std::size_t>(index));
        });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 20);
    layout->setSpacing(pageSpacing);
    layout->addLayout(buildToolbar());
    layout->addWidget(new TableCard(table_), 1);

    // Removal goes through the button and not straight to the model, so the button's enabled state
    // governs the keyboard too.
    table_->setKeys({[this] { return page_.selectedRow(); }, [this](std::int64_t index) { page_.selectRow(index); },
                     [this] { remove_->click(); }});
    page_.setOnStateChange([this] { refresh(); });
    model.observe(this, [this] { refresh(); });
    refresh();
}

UsersPage::~UsersPage()
{
    // Once the base destructor runs, hideEvent() of this class is no longer reached, so a visible
    // page must disarm here or the key closures would keep a dead pointer. A hidden page has
    // already disarmed and leaves the keys alone, as something else may hold them by then.
    if (isVisible())
        CopyPasteKeys::disarm();
}

QLayout* UsersPage::buildToolbar()
{
    add_ = new TableToolbarButton("plus", "Add User", true, [this] { page_.addUser(); });
    remove_ = new TableToolbarButton("minus", "Remove User", false, [this] { page_.removeSelected(); });
    auto* caption = new QLabel(QStringLiteral("Currently displayed group"));
    caption->setFont(designFont(groupCaptionSize));
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, Theme::muted());
    caption->setPalette(palette);
    // Starts without options; refreshToolbar() fills them in. The value is read through
    // displayedGroup(), so the picker names the group the table really shows, and a null id stands
    // for having no group.
    picker_ = new WidthLockedPicker<Uuid>({},
                                          {[this] {
                                               const GroupConfig* group = page_.displayedGroup();
                                               return group ? group->id : Uuid();
                                           },
                                           [this](const Uuid& id) { page_.chooseGroup(id); }},
                                          groupPickerWidth, true, QFont::DemiBold, false);
    copy_ = new KeyHintButton(QStringLiteral("Copy User"), QStringLiteral("Ctrl+C"));
    copy_->setToolTip(copyHelp);
    connect(copy_, &QAbstractButton::clicked, this, [this] { page_.copySelected(); });
    paste_ = new KeyHintButton(QStringLiteral("Paste User"), QStringLiteral("Ctrl+V"));
    connect(paste_, &QAbstractButton::clicked, this, [this] { page_.pasteToSelected(); });

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(toolbarSpacing);
    toolbar->addWidget(add_);
    toolbar->addWidget(remove_);
    toolbar->addWidget(toolbarDivider());
    toolbar->addWidget(caption);
    toolbar->addWidget(picker_);
    toolbar->addWidget(toolbarDivider());
    toolbar->addWidget(copy_);
    toolbar->addWidget(paste_);
    toolbar->addStretch(1);
    return toolbar;
}

UserRow* UsersPage::row(std::size_t index) const
{
    return static_cast<UserRow*>(table_->rowWidget(static_cast<std::int64_t>(index)));
}

void UsersPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The keys call the page model directly, not the buttons, so they depend on its own checks for
    // a selection and a copied user.
    CopyPasteKeys::arm([this] { page_.copySelected(); }, [this] { page_.pasteToSelected(); });
    page_.appear();
}

void UsersPage::hideEvent(QHideEvent* event)
{
    CopyPasteKeys::disarm();
    QWidget::hideEvent(event);
}

void UsersPage::refresh()
{
    const AdminConfig& config = page_.config();
    // These three are gathered before updateRows(), because renderRow() reads them for each row.
    online_ = page_.model().onlineUsernames();
    repeatedNames_ = UserRowRules::repeatedNames(config);
    slots_ = page_.displayedSlots();
    refreshToolbar();
    refreshHeader();
    table_->updateRows(static_cast<std::int64_t>(config.users.size()));
}

void UsersPage::refreshToolbar()
{
    add_->setEnabled(page_.canAdd());
    add_->setToolTip(page_.addHelp());
    remove_->setEnabled(page_.canRemove());
    picker_->setOptions(page_.groupOptions());
    copy_->setEnabled(page_.canCopy());
    paste_->setEnabled(page_.canPaste());
    paste_->setToolTip(page_.pasteHelp());
}

void UsersPage::refreshHeader()
{
    // Runs over the fixed number of columns, not the group's slots, so a column without a channel
    // is reset as well.
    for (int slot = 0; slot < UsersColumns::slotCount; ++slot) {
        const ChannelConfig* channel = page_.channelAt(slot);
        header_->slotCell(slot)->show(page_.headerLabel(channel), UsersPageModel::modeTag(channel), channel != nullptr,
                                      page_.headerHelp(slot, channel));
    }
}

void UsersPage::renderRow(UserRow* row, std::size_t index)
{
    const AdminConfig& config = page_.config();
    // A row can be asked for after its account has gone; it then keeps its earlier inputs.
    if (index >= config.users.size())
        return;
    const UserAccount& user = config.users[index];
    // The closures capture the id, not the index or the reference, since both can go stale. When
    // the account at index 1 is removed, the one at 3 moves to 2, and its row still writes to the
    // right account.
    const Uuid id = user.id;
    UserRowInputs inputs;
    inputs.index = index;
    inputs.user = {[this, id] { return page_.account(id); },
                   [this, id](const UserAccount& value) { page_.write(id, value); }};
    inputs.config = [this]() -> const AdminConfig& { return page_.config(); };
    inputs.slots = slots_;
    // Looked up by the stored name, so a typed name that was refused does not affect the dot.
    inputs.online = online_.contains(user.username);
    inputs.mediaSilent = page_.model().mediaSilentUsernames().contains(user.username);
    inputs.selected = page_.selectedID() == id;
    inputs.zebra = index % 2 == 1;
    inputs.userName = {[this, id] { return page_.shownUserName(id); },
                       [this, id](const QString& typed) { page_.typeUserName(id, typed); }};
    inputs.nameProblem = page_.heldNameHelp(id);
    // A refused typed name takes precedence over a repeated stored one. The size check is needed
    // because the flags date from the last refresh, while the account list is read live.
    if (inputs.nameProblem.isEmpty() && index < repeatedNames_.size() && repeatedNames_[index])
        inputs.nameProblem = UserRowRules::repeatedNameHelp();
    inputs.select = [this, id] { page_.select(id); };
    // Keeps the name this row's online state was looked up with.
    inputs.disconnect = [this, name = user.username] { page_.disconnect(name); };
    inputs.enableRefused = [this, id](const std::vector<EnableBlocker>& blockers) {
        page_.enableRefused(id, blockers);
    };
    row->show(std::move(inputs));
}

}  // namespace rudodivo::ui
