/*
 * Builds the Groups table page and routes its input. Each toolbar button, key and row callback
 * ends in act(), which changes pageModel_ or its selection and then calls refresh(); a change of
 * the model reaches refresh() through the observer. refresh() sets the buttons' enabled states and
 * hands the row count to the table, which fills its rows by calling back into renderRow(). A row's
 * callbacks carry its group's id, so they follow the group and not the position it was shown at.
 */
#include "ui/groups_page.h"

#include <QLabel>

#include "ui/design_font.h"
#include "ui/table_header_cells.h"
#include "ui/table_header_line.h"
#include "ui/table_page_layout.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// Heights of the header's two lines; together the table's header height.
constexpr int groupGroupLineHeight = 26;
constexpr int groupTitleLineHeight = 36;
// Checked when compiling: 26 + 36 has to equal the header height in the table's metrics, so
// changing one of the three numbers alone stops the build.
static_assert(groupGroupLineHeight + groupTitleLineHeight == TableMetricsOf::groups.headerHeight);

// The CONSOLE SLOTS cell spans all the slot columns, so its width follows a change of the column
// width or of slotCount.
constexpr int slotsGroupWidth = GroupColumns::slot * static_cast<int>(GroupConfig::slotCount);
constexpr double slotNumberFontSize = 13;

constexpr const char* defaultColumnHelp =
    "Server-wide fallback group, used for any operator without a personal default group.";
constexpr const char* inUseColumnHelp =
    "Operators currently on this group \u2014 live from presence. A group in use keeps working while you edit; "
    "changes apply as operators re-sync.";

// A slot column's title: its number, bold, in the row-label colour.
QWidget* slotNumberTitle(std::size_t slot)
{
    auto* title = new QLabel(QString::number(slot + 1));
    title->setFont(designFont(slotNumberFontSize, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::rowLabel());
    title->setPalette(palette);
    title->setFixedWidth(GroupColumns::slot);
    return title;
}

}  // namespace

// The buttons come first because the table's keys use remove_, and all four widgets have to exist
// before refresh() runs, which uses them without a null check.
GroupsPage::GroupsPage(PageModel& model, QWidget* parent) : QWidget(parent), pageModel_(model)
{
    add_ = new TableToolbarButton(QStringLiteral("plus"), QStringLiteral("Add Group"), true,
                                  [this] { act([this] { pageModel_.addGroup(); }); });
    remove_ = new TableToolbarButton(QStringLiteral("minus"), QStringLiteral("Remove Group"), false,
                                     [this] { act([this] { pageModel_.removeSelected(); }); });
    duplicate_ = new TableToolbarButton(
        QStringLiteral("plus.square.on.square"),
        QStringLiteral(
            "Duplicate Group \u2014 copy the selected group's full slot mapping, then edit the differences."),
        false, [this] { act([this] { pageModel_.duplicateSelected(); }); });
    // The cast in the render callback relies on the factory beside it, which makes nothing but
    // GroupRow.
    table_ = new TableScroller(
        TableMetricsOf::groups, makeHeader(), pageModel_.rowCount(), [] { return new GroupRow; },
        [this](QWidget* row, std::int64_t index) { renderRow(static_cast<GroupRow*>(row), index); });
    // The third action clicks the Remove button instead of calling removeSelected(), so key and
    // button share one path.
    table_->setKeys({[this] { return pageModel_.selectedRow(); },
                     [this](std::int64_t index) { act([&] { pageModel_.selectRow(index); }); },
                     [this] { remove_->click(); }});
    layOutTablePage(this, {add_, remove_, duplicate_}, table_);

    // The refresh() after it gives the buttons their first enabled states without waiting for a
    // change of the model.
    model.observe(this, [this] { refresh(); });
    refresh();
}

QWidget* GroupsPage::makeHeader() const
{
    auto* groups = new TableHeaderLine(groupGroupLineHeight);
    // The strong rule after GROUP and the one after In use in the line below mark the same border,
    // between the group's own columns and the slots.
    groups->addCell(new GroupHeaderCell(QStringLiteral("GROUP"), std::nullopt), ColumnRule::strong);
    groups->addCell(new GroupHeaderCell(QStringLiteral("CONSOLE SLOTS"), slotsGroupWidth), ColumnRule::none);

    auto* titles = new TableHeaderLine(groupTitleLineHeight);
    const auto title = [&](const char* text, std::optional<int> width, ColumnRule rule, const char* help = nullptr) {
        auto* cell = new ColumnHeaderCell(QString::fromUtf8(text), std::nullopt, width, Qt::AlignCenter);
        if (help != nullptr)
            cell->setToolTip(QString::fromUtf8(help));
        titles->addCell(cell, rule);
    };
    title("#", GroupColumns::number, ColumnRule::plain);
    title("Name", std::nullopt, ColumnRule::plain);
    title("Default", GroupColumns::isDefault, ColumnRule::plain, defaultColumnHelp);
    title("In use", GroupColumns::inUse, ColumnRule::strong, inUseColumnHelp);
    for (std::size_t slot = 0; slot < GroupConfig::slotCount; ++slot)
        titles->addCell(slotNumberTitle(slot), ColumnRule::plain);
    return TableHeaderLine::band({groups, titles});
}

// A null from the table passes through the cast as null, so callers have to check the result.
GroupRow* GroupsPage::row(std::int64_t index) const
{
    return static_cast<GroupRow*>(table_->rowWidget(index));
}

// May run twice for one action, from the observer and from act(); it only copies the present state
// to the widgets, so a repeat changes nothing.
void GroupsPage::refresh()
{
    add_->setEnabled(pageModel_.canAdd());
    remove_->setEnabled(pageModel_.canRemove());
    duplicate_->setEnabled(pageModel_.canDuplicate());
    table_->updateRows(pageModel_.rowCount());
}

// An index past the end of the group list leaves the row as it was.
void GroupsPage::renderRow(GroupRow* row, std::int64_t index)
{
    const std::optional<GroupsPageModel::Row> shown = pageModel_.row(index);
    if (!shown)
        return;
    // Copied because the row's callbacks run long after `shown` has gone.
    const Uuid id = shown->id;
    // The channels are passed as a function returning a reference, so the row reads the list as it
    // is when it asks, not as it was at this render.
    row->render({shown->index, pageModel_.binding(id),
                 [this]() -> const std::vector<ChannelConfig>& { return pageModel_.channels(); }, shown->isDefault,
                 shown->selected, shown->zebra, shown->onlineCount, [this, id] { act([&] { pageModel_.select(id); }); },
                 [this, id] { act([&] { pageModel_.makeDefault(id); }); }});
}

}  // namespace rudodivo::ui
