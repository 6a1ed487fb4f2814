/*
 * Builds the header of the feed list and the rows under it. buildCells() makes a row's widgets
 * once, with callbacks that read through look() and write through the list model, using whatever
 * index_ holds when they run. show() then points the row at a feed and pushes in what the widgets
 * do not fetch themselves, so the same widgets can serve another feed later. It has to run again
 * when the feed, the configuration or the device's options change.
 */
#include "ui/program_feed_row.h"

#include <QFontMetricsF>
#include <QHBoxLayout>

#include <cmath>

#include "ui/design_font.h"
#include "ui/design_text_field.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/server_default_radio.h"
#include "ui/table_geometry.h"
#include "ui/table_header_cells.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

// Qt's fixed sizes are whole pixels, so a fraction in the table's metrics would be dropped here.
constexpr int feedRowHeight = static_cast<int>(TableMetricsOf::programFeeds.rowHeight);
constexpr int feedHeaderHeight = static_cast<int>(TableMetricsOf::programFeeds.headerHeight);
constexpr double feedRowNumberFontSize = 12;
constexpr double keptLevelFontSize = 12;
// Text of something that does not apply now (the kept level of a silent feed).
constexpr double inactiveTextOpacity = 0.38;
// The Source title of a feed without a source.
constexpr double silentSourceOpacity = 0.7;

// A cell of the row: `width` wide, `height` high (the row's when none),
// centred on the row, its content centred, with the column's plain rule on
// its trailing edge, as tall as the cell.
QWidget* feedCell(QHBoxLayout* row, QWidget* content, int width, std::optional<int> height)
{
    // The box starts without a parent; adding it to the row's layout hands it to the row's widget,
    // which then destroys it together with the content.
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 0, Qt::AlignCenter);
    box->setFixedSize(width, height.value_or(feedRowHeight));
    addGridLine(box, false);
    row->addWidget(box, 0, Qt::AlignVCenter);
    return box;
}

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with opacity
// 0.7 ends at 0.35.
QColor feedRowInk(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor sourceTitleColor(bool sourced)
{
    return sourced ? Theme::rowLabel() : feedRowInk(Theme::muted(), silentSourceOpacity);
}

std::vector<RowDropdown<std::optional<std::int64_t>>::Option>
sourceItems(const ProgramFeedListModel::SourceOptions& sources)
{
    std::vector<RowDropdown<std::optional<std::int64_t>>::Option> items;
    items.reserve(sources.size());
    for (const auto& [value, title] : sources)
        items.push_back({value, title, std::nullopt});
    return items;
}

std::vector<RowDropdown<std::int64_t>::Option> levelItems()
{
    std::vector<RowDropdown<std::int64_t>::Option> items;
    for (const auto& [value, title] : ProgramFeedListModel::levelOptions())
        items.push_back({value, title, std::nullopt});
    return items;
}

QWidget* headerCell(QHBoxLayout* band, const char* title, std::optional<int> width, Qt::Alignment alignment)
{
    auto* cell = new ColumnHeaderCell(QString::fromUtf8(title), std::nullopt, width, alignment);
    // A column with a width keeps it through stretch 0; one without a width takes what is left of
    // the band.
    band->addWidget(cell, width ? 0 : 1);
    return cell;
}

}  // namespace

QWidget* programFeedsHeader()
{
    // Returned without a parent, so the caller must put it into a layout or a parent widget, or
    // delete it.
    auto* header = new QWidget;
    header->setFixedHeight(feedHeaderHeight);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* band = new QHBoxLayout;
    band->setSpacing(0);
    const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignVCenter;
    addGridLine(headerCell(band, "#", ProgramFeedColumns::number, Qt::AlignCenter), true);
    QWidget* serverDefault = headerCell(band, "Server default", ProgramFeedColumns::serverDefault, Qt::AlignCenter);
    serverDefault->setToolTip(QStringLiteral("The fallback feed for operators with no personal default."));
    addGridLine(serverDefault, true);
    addGridLine(headerCell(band, "Source", ProgramFeedColumns::source, leading), true);
    addGridLine(headerCell(band, "Input Level", ProgramFeedColumns::level, Qt::AlignCenter), true);
    headerCell(band, "Program Feed Name", std::nullopt, leading);
    // The cells were added to a band that belonged to no widget yet; joining it to the header's
    // layout makes them children of the header. The stretch gives the band all the height above
    // the hairline.
    lines->addLayout(band, 1);
    lines->addWidget(new Hairline(false, true));
    return header;
}

ProgramFeedRow::ProgramFeedRow(ProgramFeedListModel& list) : list_(list)
{
    setFixedHeight(feedRowHeight);
    buildCells();
}

// The cells go in from left to right in the order of programFeedsHeader() and with the same
// ProgramFeedColumns widths. A column added, moved or resized in one place must change in the
// other too, or the titles no longer stand over their cells.
void ProgramFeedRow::buildCells()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    number_ = new QLabel;
    number_->setFont(designFont(feedRowNumberFontSize, QFont::Bold));
    QPalette numberInk = number_->palette();
    numberInk.setColor(QPalette::WindowText, Theme::muted());
    number_->setPalette(numberInk);
    feedCell(layout, number_, ProgramFeedColumns::number, std::nullopt);

    radio_ = new ServerDefaultRadio;
    // index_ is read at the click, not at the connection, so this one connection serves each feed
    // the row comes to show.
    connect(radio_, &QAbstractButton::clicked, this, [this] { list_.chooseServerDefault(index_); });
    feedCell(layout, radio_, ProgramFeedColumns::serverDefault, ServerDefaultRadio::side);

    // Created without options, because they depend on the device and on the feed's stored source;
    // show() supplies them.
    source_ = new RowDropdown<std::optional<std::int64_t>>(
        {},
        {[this] { return look().source; },
         [this](const std::optional<std::int64_t>& v) { list_.setSource(index_, v); }},
        ProgramFeedColumns::sourceDropdown, Theme::rowLabel());
    feedCell(layout, source_, ProgramFeedColumns::source, RowDropdownBase::cellHeight);

    // The levels on offer are the same for each feed, so they are filled in once here and show()
    // leaves them alone.
    level_ = new RowDropdown<std::int64_t>(
        levelItems(), {[this] { return look().levelDB; }, [this](const std::int64_t& v) { list_.setLevel(index_, v); }},
        ProgramFeedColumns::levelDropdown, Theme::rowLabel());
    keptLevel_ = new QLabel;
    keptLevel_->setFont(designFont(keptLevelFontSize));
    keptLevel_->setAlignment(Qt::AlignCenter);
    QPalette keptInk = keptLevel_->palette();
    keptInk.setColor(QPalette::WindowText, feedRowInk(Theme::text(), inactiveTextOpacity));
    keptLevel_->setPalette(keptInk);
    keptLevel_->setToolTip(QStringLiteral("Level kept for when this feed has a source again"));
    // The dropdown and the kept level share one cell. show() makes one visible and hides the
    // other, and a layout gives a hidden widget no room, so the visible one has the cell to
    // itself.
    auto* levelStack = new QWidget;
    auto* levelLayout = new QHBoxLayout(levelStack);
    levelLayout->setContentsMargins(0, 0, 0, 0);
    levelLayout->addWidget(level_);
    levelLayout->addWidget(keptLevel_);
    // Kept in a member because show() changes this cell's height.
    levelCell_ = feedCell(layout, levelStack, ProgramFeedColumns::level, RowDropdownBase::cellHeight);

    RowFieldOptions nameOptions;
    nameOptions.textColor = Theme::text();
    name_ = new RowField(
        {[this] { return look().name; }, [this](const QString& typed) { list_.setName(index_, typed); }}, nameOptions);
    auto* nameCell = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameCell);
    nameLayout->setContentsMargins(ProgramFeedColumns::nameSidePadding, 0, ProgramFeedColumns::nameSidePadding, 0);
    nameLayout->addWidget(name_);
    // The only cell with a stretch: it has no fixed width and takes what the fixed columns leave,
    // like its title in the header.
    layout->addWidget(nameCell, 1);
}

void ProgramFeedRow::show(std::size_t index, const ProgramFeedListModel::SourceOptions& sources)
{
    // Set before look() is called, as look() takes no index, and the callbacks made in
    // buildCells() use index_ too.
    index_ = index;
    const ProgramFeedRowLook shown = look();
    // The second argument is true for odd indexes, that is for the feeds numbered 2, 4, 6 and so
    // on.
    setLook(false, index % 2 == 1);
    number_->setText(shown.number);
    radio_->setLook(shown.serverDefault, shown.sourced);
    radio_->setToolTip(shown.radioHelp);
    const ProgramFeedListModel::SourceOptions kept = ProgramFeedListModel::keepingStoredSource(sources, shown.source);
    // The list grows only when the stored source is missing from the device. With OFF, 1 and 2 in
    // `sources` and 5 stored, `kept` has four entries against three, and the title turns amber.
    const bool present = kept.size() == sources.size();
    source_->setOptions(sourceItems(kept));
    source_->setTitleColor(present ? sourceTitleColor(shown.sourced) : Theme::amber());
    source_->setToolTip(ProgramFeedListModel::sourceHelp(sources, shown.source));
    level_->setVisible(shown.sourced);
    // The level is not handed over: the dropdown's binding reads it through look(), so a repaint
    // is asked for in case only the value changed.
    level_->update();
    keptLevel_->setVisible(!shown.sourced);
    keptLevel_->setText(shown.levelText);
    // Rounded up to whole pixels so that the text is not clipped: a line height of 14.2 gives 15.
    const int keptHeight = static_cast<int>(std::ceil(QFontMetricsF(keptLevel_->font()).height()));
    // The column's rule is as tall as its cell, so for a feed without a source it shrinks to the
    // height of the kept level's text.
    levelCell_->setFixedHeight(shown.sourced ? RowDropdownBase::cellHeight : keptHeight);
    name_->field()->setPlaceholderText(shown.namePlaceholder);
    // The name itself comes through the field's binding, which by now answers for the new index.
    name_->field()->refresh();
}

}  // namespace rudodivo::ui
