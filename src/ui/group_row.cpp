/*
 * Builds a table row's controls once and repoints them at a group on each render(). The
 * constructor's handlers look in values_ when they run, so they follow the latest render without
 * being connected again. render() pushes state out to the labels, radio and slot faces; an edit
 * goes the other way, through a callback or binding copied out of values_ first, since the call
 * can replace values_ before it returns. The radio and the faces hold only what they were last
 * told and repaint when that changes.
 */
#include "ui/group_row.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/group_row_rules.h"
#include "ui/symbol_icon.h"
#include "ui/table_row_cell.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double radioRingWidth = 1.5;
constexpr double radioDotDiameter = 8;
// The ring of a group that is not the default: faint white.
constexpr float radioIdleOpacity = 0.28f;

constexpr QSize slotFaceSize{88, 24};
// A slot's menu is never narrower than this.
constexpr int slotMenuMinimumWidth = 176;
constexpr double slotPadding = 8;
constexpr double slotPartGap = 5;
constexpr double slotSwatchSize = 6;
constexpr double slotSwatchRadius = 2;
constexpr double slotChevronSize = 8.5;
// The title of an empty slot: muted, and fainter still.
constexpr float emptyGroupSlotOpacity = 0.7f;

constexpr double groupCellFontSize = 12;
// Padding on each side of the Name field.
constexpr int namePadding = 8;

}  // namespace

DefaultRadio::DefaultRadio(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(side, side);
    takeFocusByKeyboard(*this);
}

void DefaultRadio::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    update();
}

bool DefaultRadio::hitButton(const QPoint& pos) const
{
    // Compares squared distances from the centre with the squared radius, 64. An offset of (6, 5)
    // gives 61 and hits; (6, 6) gives 72 and misses. QAbstractButton ignores a press that misses,
    // so it passes on to the parent widget.
    const QPointF offset = QPointF(pos) - QRectF(rect()).center();
    return offset.x() * offset.x() + offset.y() * offset.y() <= (diameter / 2.0) * (diameter / 2.0);
}

void DefaultRadio::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor ring = Theme::accent();
    if (!on_)
        ring = QColor::fromRgbF(1, 1, 1, radioIdleOpacity);
    // A pen draws half its width on each side of the path. Moving the path in by the margin plus
    // 0.75 makes the ellipse 14.5 px wide, so the ring's outer edge measures exactly 16 px.
    const double inset = focusRingMargin + radioRingWidth / 2;
    painter.setPen(QPen(ring, radioRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    if (on_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent());
        painter.drawEllipse(QRectF(rect()).center(), radioDotDiameter / 2, radioDotDiameter / 2);
    }
    paintFocusRingIfFocused(painter, *this, rect(), side / 2.0);
}

SlotFace::SlotFace(QWidget* parent) : QWidget(parent)
{
    setFont(designFont(groupCellFontSize));
    setFixedSize(slotFaceSize);
}

QSize SlotFace::sizeHint() const
{
    return slotFaceSize;
}

void SlotFace::display(const QString& title, bool named, std::optional<QColor> swatch)
{
    // Each render() calls this for every slot, so unchanged faces return here without a repaint.
    if (title == title_ && named == named_ && swatch == swatch_)
        return;
    title_ = title;
    named_ = named;
    swatch_ = swatch;
    update();
}

void SlotFace::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintControlFace(painter, rect(), controlCornerRadius, Theme::RowOpaque::control(), ControlChrome::border());
    // The title gets what the swatch and chevron leave. In the 88 px face the chevron starts at 88
    // - 8 - 8.5 = 71.5, so the title ends at 66.5. It starts at 8 without a swatch and at 8 + 6 +
    // 5 = 19 with one, which leaves 58.5 or 47.5 px before it is elided.
    double left = slotPadding;
    if (swatch_) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        fillRoundedBox(painter, QRectF(left, (height() - slotSwatchSize) / 2, slotSwatchSize, slotSwatchSize),
                       slotSwatchRadius, *swatch_);
        left += slotSwatchSize + slotPartGap;
    }
    const QRectF chevron(width() - slotPadding - slotChevronSize, 0, slotChevronSize, height());
    paintSymbol(painter, chevron, QStringLiteral("chevron.up.chevron.down"), slotChevronSize, Theme::muted(), 1.6);
    QColor titleColor = Theme::text();
    // The fade multiplies the muted colour's own alpha, so a translucent theme colour gets fainter
    // and not more solid.
    if (!named_) {
        titleColor = Theme::muted();
        titleColor.setAlphaF(titleColor.alphaF() * emptyGroupSlotOpacity);
    }
    const QRectF titleBox(left, 0, chevron.left() - slotPartGap - left, height());
    painter.setPen(titleColor);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(title_, Qt::ElideRight, static_cast<int>(titleBox.width())));
    // The face covers the menu button it labels: it shows that button's ring.
    if (const QWidget* button = parentWidget())
        paintFocusRingIfFocused(painter, *button, rect(), controlCornerRadius);
}

GroupRow::GroupRow(QWidget* parent) : TableRow(parent)
{
    number_ = new QLabel;
    number_->setFont(designFont(groupCellFontSize, QFont::Bold));
    number_->setAlignment(Qt::AlignCenter);
    QPalette muted = number_->palette();
    muted.setColor(QPalette::WindowText, Theme::muted());
    number_->setPalette(muted);

    // There is no group yet, so the field starts on an empty binding; render() gives it the real
    // one.
    name_ = new RowField(Binding<QString>{});
    default_ = new DefaultRadio;
    default_->setToolTip(group_row::defaultHelp);
    connect(default_, &QAbstractButton::clicked, this, [this] {
        // A copy: making the default re-renders this row, which replaces its values.
        const std::function<void()> makeDefault = values_.makeDefault;
        if (makeDefault)
            makeDefault();
    });
    inUse_ = new QLabel;
    inUse_->setFont(designFont(groupCellFontSize));
    inUse_->setAlignment(Qt::AlignCenter);

    auto* cells = new QHBoxLayout(this);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    cells->addWidget(tableRowCell(number_, GroupColumns::number, ColumnRule::plain));
    cells->addWidget(tableRowCell(name_, std::nullopt, ColumnRule::plain, namePadding), 1);
    // The radio's cell, and so its column rule, is only as tall as the mark
    // with the room of its focus ring: a cell of the mark's own height cut
    // the ring's bottom off.
    QWidget* radioCell = tableRowCell(default_, GroupColumns::isDefault, ColumnRule::plain);
    radioCell->setFixedHeight(DefaultRadio::side);
    cells->addWidget(radioCell, 0, Qt::AlignVCenter);
    cells->addWidget(tableRowCell(inUse_, GroupColumns::inUse, ColumnRule::strong));
    for (std::size_t slot = 0; slot < GroupConfig::slotCount; ++slot) {
        // The face is made first because the button's constructor takes it. The menu callback
        // captures the slot number by value, as the loop variable is gone by the time a menu
        // opens.
        faces_[slot] = new SlotFace;
        slots_[slot] = new NativeMenuButton(
            slotMenuMinimumWidth, [this, slot] { return slotItems(static_cast<std::int64_t>(slot)); }, faces_[slot]);
        slots_[slot]->setFixedSize(slotFaceSize);
        cells->addWidget(tableRowCell(slots_[slot], GroupColumns::slot, ColumnRule::plain));
    }
}

void GroupRow::render(Values values)
{
    // Everything below reads the new values, so they are stored first. `group.get` and `channels`
    // are called here without a check: the page must set both before it renders a row.
    values_ = std::move(values);
    // The Name field's callbacks capture this copy and not the row, so a write through them
    // reaches the group they were made for, even after values_ has moved on to another.
    const Binding<GroupConfig> group = values_.group;
    const GroupConfig shown = group.get();
    const std::vector<ChannelConfig>& channels = values_.channels();
    setLook(values_.selected, values_.zebra);
    number_->setText(QString::number(values_.index + 1));

    name_->field()->setPlaceholderText(group_row::namePlaceholder(values_.index));
    // A write starts from the group as it stands at that moment, not from `shown`, so a slot
    // assigned since this render survives a change of name.
    name_->setBinding({[group] { return QString::fromStdString(group.get().name); },
                       [group](const QString& typed) { group.write(group_row::withName(group.get(), typed)); }});
    default_->setOn(values_.isDefault);

    QColor countColor = Theme::muted();
    countColor.setAlphaF(static_cast<float>(group_row::inUseOpacity(values_.onlineCount)));
    // Setting a palette makes the label handle a change and repaint, so it is skipped while the
    // colour stays the same.
    if (inUse_->palette().color(QPalette::WindowText) != countColor) {
        QPalette palette = inUse_->palette();
        palette.setColor(QPalette::WindowText, countColor);
        inUse_->setPalette(palette);
    }
    inUse_->setText(group_row::inUseText(values_.onlineCount));
    inUse_->setToolTip(group_row::inUseTooltip(values_.onlineCount));

    for (std::size_t slot = 0; slot < GroupConfig::slotCount; ++slot) {
        const auto i = static_cast<std::int64_t>(slot);
        // The result is null both for an empty slot and for an id that no listed channel has; the
        // face then reads "None" and is drawn as unnamed.
        const ChannelConfig* channel = group_row::slotChannel(channels, group_row::slotValue(shown, i));
        faces_[slot]->display(group_row::closedTitle(channels, channel), channel != nullptr,
                              channel != nullptr ? group_row::channelSwatch(*channel) : std::nullopt);
        slots_[slot]->setToolTip(group_row::slotTooltip(i, channels, channel));
    }
}

std::vector<NativeMenuItem> GroupRow::slotItems(std::int64_t slot) const
{
    std::vector<NativeMenuItem> items;
    // Before the first render() there is no channel list or group to read, and the menu is empty.
    if (!values_.channels || !values_.group.get)
        return items;
    const std::optional<Uuid> current = group_row::slotValue(values_.group.get(), slot);
    for (group_row::SlotMenuEntry& entry : group_row::slotMenu(values_.channels(), current)) {
        // The entries die with this function, so the title is moved out and the channel id is
        // copied into the action. The action holds no group: assign() takes it from values_ when
        // it runs.
        items.push_back({std::move(entry.title), entry.selected, entry.swatch, false,
                         [this, slot, value = entry.value] { assign(slot, value); }});
    }
    return items;
}

void GroupRow::assign(std::int64_t slot, std::optional<Uuid> value) const
{
    // A copy: the write re-renders this row, which replaces its values.
    const Binding<GroupConfig> group = values_.group;
    // Changes one slot in a fresh copy of the group, leaving its other fields as they are now. An
    // out-of-range slot gives no group, and nothing is written.
    if (const std::optional<GroupConfig> changed = group_row::withSlot(group.get(), slot, value))
        group.write(*changed);
}

void GroupRow::mousePressEvent(QMouseEvent* event)
{
    // A copy: selecting re-renders this row, which replaces its values.
    const std::function<void()> select = values_.select;
    if (event->button() == Qt::LeftButton && select)
        select();
    // Accepted for other buttons too, so that no press on the row is passed on to the widget
    // behind it.
    event->accept();
}

}  // namespace rudodivo::ui
