/*
 * Connects the page model to the toolbar and to a table of ChannelRow widgets. A change in the
 * model runs refresh(), which sets the buttons and has the table update its rows; the table draws
 * a row by calling renderRow(), which hands it the channel's values, binding and callbacks. User
 * actions go the other way, through act() or the channel's binding into the model. refresh() uses
 * the buttons and the table, so the constructor builds them before it observes the model.
 */
#include "ui/channels_page.h"

#include "ui/table_header_cells.h"
#include "ui/table_header_line.h"
#include "ui/table_page_layout.h"

namespace rudodivo::ui {

namespace {

// Heights of the header's two lines; together the table's header height.
constexpr int channelGroupLineHeight = 26;
constexpr int channelTitleLineHeight = 40;
// 26 + 40 = 66: a change to one height needs a matching change to the other or to the table's
// metrics, or the build stops here.
static_assert(channelGroupLineHeight + channelTitleLineHeight == TableMetricsOf::channels.headerHeight);

// A group heading spans its columns, so these sums have to name the same columns as the titles
// under it: 84 + 92 + 92 + 84 = 352 for input, 280 for IFB and 176 for output.
constexpr int inputGroupWidth =
    ChannelColumns::inputNumber + ChannelColumns::level + ChannelColumns::gate + ChannelColumns::inDucks;
constexpr int ifbGroupWidth = ChannelColumns::ifbInput + ChannelColumns::level + ChannelColumns::duck;
constexpr int outputGroupWidth = ChannelColumns::outputNumber + ChannelColumns::level;

}  // namespace

ChannelsPage::ChannelsPage(PageModel& model, QWidget* parent) : QWidget(parent), pageModel_(model)
{
    add_ = new TableToolbarButton(QStringLiteral("plus"), QStringLiteral("Add Channel"), true,
                                  [this] { act([this] { pageModel_.addChannel(); }); });
    remove_ = new TableToolbarButton(QStringLiteral("minus"), QStringLiteral("Remove Channel"), false,
                                     [this] { act([this] { pageModel_.removeSelected(); }); });
    // The scroller gets a function that makes a row and one that fills it. The first makes nothing
    // but ChannelRow, which is what the casts here and in row() rely on.
    table_ = new TableScroller(
        TableMetricsOf::channels, makeHeader(), pageModel_.rowCount(), [] { return new ChannelRow; },
        [this](QWidget* row, std::int64_t index) { renderRow(static_cast<ChannelRow*>(row), index); });
    // The third callback clicks the Remove button instead of calling the model, so key and mouse
    // take the same path.
    table_->setKeys({[this] { return pageModel_.selectedRow(); },
                     [this](std::int64_t index) { act([&] { pageModel_.selectRow(index); }); },
                     [this] { remove_->click(); }});
    layOutTablePage(this, {add_, remove_}, table_);

    model.observe(this, [this] { refresh(); });
    // Gives the buttons their first enabled state without waiting for a change in the model.
    refresh();
}

QWidget* ChannelsPage::makeHeader() const
{
    auto* groups = new TableHeaderLine(channelGroupLineHeight);
    // Without a width, this heading takes what the other groups leave, as the Label column does in
    // the line below.
    groups->addCell(new GroupHeaderCell(QStringLiteral("CHANNEL"), std::nullopt), ColumnRule::strong);
    groups->addCell(new GroupHeaderCell(QStringLiteral("INPUT"), inputGroupWidth), ColumnRule::strong);
    groups->addCell(new GroupHeaderCell(QStringLiteral("IFB"), ifbGroupWidth), ColumnRule::strong);
    groups->addCell(new GroupHeaderCell(QStringLiteral("OUTPUT"), outputGroupWidth), ColumnRule::strong);
    groups->addCell(new GroupHeaderCell(QStringLiteral("TEST"), ChannelColumns::tone), ColumnRule::none);

    auto* titles = new TableHeaderLine(channelTitleLineHeight);
    const auto title = [&](const char* text, std::optional<int> width, ColumnRule rule,
                           std::optional<QString> unit = std::nullopt) {
        // Label is the one title without a width and is aligned left; the titles with a fixed
        // width are centred.
        const Qt::Alignment alignment = width ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
        titles->addCell(new ColumnHeaderCell(QString::fromUtf8(text), unit, width, alignment), rule);
    };
    const QString dB = QStringLiteral("dB");
    title("#", ChannelColumns::number, ColumnRule::plain);
    title("Label", std::nullopt, ColumnRule::plain);
    title("Abbrev.", ChannelColumns::abbreviation, ColumnRule::plain);
    title("Color", ChannelColumns::color, ColumnRule::plain);
    title("Mode", ChannelColumns::mode, ColumnRule::strong);
    title("Number", ChannelColumns::inputNumber, ColumnRule::plain);
    title("Level", ChannelColumns::level, ColumnRule::plain, dB);
    title("Gate", ChannelColumns::gate, ColumnRule::plain, dB);
    title("In Ducks", ChannelColumns::inDucks, ColumnRule::strong);
    title("Input", ChannelColumns::ifbInput, ColumnRule::plain);
    title("Level", ChannelColumns::level, ColumnRule::plain, dB);
    title("Duck", ChannelColumns::duck, ColumnRule::strong, dB);
    title("Number", ChannelColumns::outputNumber, ColumnRule::plain);
    title("Level", ChannelColumns::level, ColumnRule::strong, dB);
    title("Tone", ChannelColumns::tone, ColumnRule::none);
    return TableHeaderLine::band({groups, titles});
}

ChannelRow* ChannelsPage::row(std::int64_t index) const
{
    return static_cast<ChannelRow*>(table_->rowWidget(index));
}

void ChannelsPage::refresh()
{
    add_->setEnabled(pageModel_.canAdd());
    remove_->setEnabled(pageModel_.canRemove());
    table_->updateRows(pageModel_.rowCount());
}

void ChannelsPage::renderRow(ChannelRow* row, std::int64_t index)
{
    const std::optional<ChannelsPageModel::Row> shown = pageModel_.row(index);
    // The model may have no row at this index; the widget then keeps what it showed before.
    if (!shown)
        return;
    // The callbacks hold the id and not the index: adding or removing channels can shift positions
    // while a row still carries older callbacks, and an index could then reach another channel.
    const Uuid id = shown->id;
    // The values go by position into ChannelRow::Values. The three flags share a type, as do the
    // two callbacks and the two option lists, so a swap among them would still compile.
    row->render({shown->index, pageModel_.binding(id), shown->selected, shown->zebra, shown->toneOn,
                 [this, id] { act([&] { pageModel_.select(id); }); },
                 [this, id] { act([&] { pageModel_.toggleTone(id); }); }, pageModel_.inputNumberOptions(),
                 pageModel_.outputNumberOptions()});
}

}  // namespace rudodivo::ui
