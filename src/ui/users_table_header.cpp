/*
 * Stacks two bands and their rules in a vertical layout without margins or spacing, so columns
 * line up only because each band's cells add up to the same width. Building the column band also
 * fills slots_, the array slotCell() reads, so the cells exist once the constructor returns. From
 * then on the caller pushes texts into a cell through show(), which stores them and schedules a
 * repaint, and paintEvent() draws from the stored values alone.
 */
#include "ui/users_table_header.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/design_font.h"
#include "ui/table_header_cells.h"
#include "ui/table_rules.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int superBandHeight = 22;
constexpr int columnBandHeight = 42;
constexpr double slotLabelSize = 12;
constexpr double slotTagSize = 8.5;
constexpr double slotTagSpacing = 0.4;
// The tag's line keeps its height when empty, so labels line up.
constexpr double slotTagLineHeight = 11;
// A slot without a channel: its dash in the muted colour, fainter.
constexpr double emptySlotLabelOpacity = 0.7;

// Returns the cell it was given so that the call can sit inside addWidget(). The cell has no
// parent until the layout takes it.
QWidget* withRule(QWidget* cell, bool strong)
{
    addGridLine(cell, strong);
    return cell;
}

QWidget* blankCell(int width)
{
    auto* cell = new QWidget;
    cell->setFixedWidth(width);
    return cell;
}

}  // namespace

SlotHeaderCell::SlotHeaderCell(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(UsersColumns::slot);
}

void SlotHeaderCell::show(const QString& label, const QString& tag, bool hasChannel, const QString& help)
{
    // Setting the same content again costs no repaint. The help text has no field of its own, so
    // the tooltip itself is compared.
    if (label_ == label && tag_ == tag && hasChannel_ == hasChannel && toolTip() == help)
        return;
    label_ = label;
    tag_ = tag;
    hasChannel_ = hasChannel;
    setToolTip(help);
    update();
}

void SlotHeaderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont labelFont = designFont(slotLabelSize, QFont::DemiBold);
    QFont tagFont = designFont(slotTagSize, QFont::Bold);
    tagFont.setLetterSpacing(QFont::AbsoluteSpacing, slotTagSpacing);
    const double labelHeight = QFontMetricsF(labelFont).height();
    // Centres label and tag line as one block, counting the tag's 11 px even when the tag is
    // empty. In a cell 41 px high with a 16 px label, top is (41 - 16 - 11) / 2 = 7.
    const double top = (height() - labelHeight - slotTagLineHeight) / 2;

    QColor labelInk = hasChannel_ ? Theme::rowLabel() : Theme::muted();
    if (!hasChannel_)
        labelInk.setAlphaF(float(emptySlotLabelOpacity));
    painter.setFont(labelFont);
    painter.setPen(labelInk);
    // Keeps 2 px free on each side, so a 72 px cell elides its label at 68 px. The metrics come
    // from the painter, so the label font has to be set before this.
    const QRectF labelBox(2, top, width() - 4, labelHeight);
    painter.drawText(labelBox, Qt::AlignCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(label_, Qt::ElideRight, int(labelBox.width())));
    painter.setFont(tagFont);
    painter.setPen(Theme::amber());
    painter.drawText(QRectF(0, top + labelHeight, width(), slotTagLineHeight), Qt::AlignCenter, tag_);
}

UsersTableHeader::UsersTableHeader(QWidget* parent) : QWidget(parent)
{
    auto* bands = new QVBoxLayout(this);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);
    bands->addWidget(superBand());
    bands->addWidget(new Hairline(false, true));
    bands->addWidget(columnBand());
    bands->addWidget(new Hairline(false, true));
}

QWidget* UsersTableHeader::superBand()
{
    auto* band = new QWidget;
    // One pixel of the band's 22 is left to the rule the constructor adds below it.
    band->setFixedHeight(superBandHeight - 1);
    auto* cells = new QHBoxLayout(band);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    // The stretch gives this cell what the slot title leaves. That title is fixed at 72 * 10 = 720
    // px, the width of the ten slot cells below, so the strong rule falls where the slots begin.
    cells->addWidget(withRule(new GroupHeaderCell(QStringLiteral("USER & PERMISSIONS"), std::nullopt), true), 1);
    cells->addWidget(
        new GroupHeaderCell(QStringLiteral("CHANNEL TALK / LISTEN"), UsersColumns::slot * UsersColumns::slotCount));
    return band;
}

QWidget* UsersTableHeader::columnBand()
{
    auto* band = new QWidget;
    band->setFixedHeight(columnBandHeight - 1);
    auto* cells = new QHBoxLayout(band);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    const auto column = [](const char* title, std::optional<QString> unit, std::optional<int> width) {
        return new ColumnHeaderCell(QString::fromUtf8(title), std::move(unit), width);
    };
    cells->addWidget(blankCell(UsersColumns::strip));
    cells->addWidget(withRule(blankCell(UsersColumns::status), false));
    cells->addWidget(withRule(column("Enable", std::nullopt, UsersColumns::enable), false));
    cells->addWidget(withRule(column("Admin", std::nullopt, UsersColumns::admin), false));
    // The one column built without a width: it has a minimum and the band's only stretch. At a
    // table width of 1,764 px it gets 1764 - 1628 = 136 px, just above its minimum of 132.
    auto* userName = withRule(column("User Name", std::nullopt, std::nullopt), false);
    userName->setMinimumWidth(UsersColumns::userNameMinimum);
    cells->addWidget(userName, 1);
    cells->addWidget(withRule(column("Password", std::nullopt, UsersColumns::password), false));
    cells->addWidget(withRule(column("Display Name", std::nullopt, UsersColumns::displayName), false));
    cells->addWidget(withRule(column("Mic Trim", QStringLiteral("dB"), UsersColumns::micTrim), false));
    cells->addWidget(withRule(column("Settings", QStringLiteral("lock"), UsersColumns::lock), false));
    cells->addWidget(withRule(column("Channels", QStringLiteral("lock"), UsersColumns::lock), true));
    cells->addWidget(withRule(column("Allowed Groups", std::nullopt, UsersColumns::allowedGroups), true));
    cells->addWidget(withRule(column("Default Group", std::nullopt, UsersColumns::defaultGroup), true));
    // Iterates by reference so that each new pointer lands in slots_. The layout hands the cells
    // to the band, which owns them, and the array only refers to them.
    for (SlotHeaderCell*& slot : slots_) {
        slot = new SlotHeaderCell;
        cells->addWidget(slot);
    }
    return band;
}

}  // namespace rudodivo::ui
