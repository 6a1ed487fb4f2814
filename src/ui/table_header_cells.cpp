/*
 * Both cells settle their font and horizontal sizing when constructed and then paint their text
 * directly, without child labels. In a column header, stackWidth measures title, unit and leading
 * inset as one stack, titleLeft places that stack in the cell, and paintEvent draws both texts
 * into one box of that width, so the unit sits centred under the title. Everything is measured
 * again at each paint, so a stretched cell follows its current width.
 */
#include "ui/table_header_cells.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

#include "ui/design_font.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double groupFontSize = 11;
constexpr double titleFontSize = 11.5;
constexpr double unitFontSize = 9;
constexpr double leadingInset = 10;

// A fixed width makes the minimum and maximum width equal, which is how TableHeaderLine::addCell
// tells such a cell from a stretching one.
void fixOrStretch(QWidget* cell, std::optional<int> width)
{
    if (width) {
        cell->setFixedWidth(*width);
        cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
}

}  // namespace

GroupHeaderCell::GroupHeaderCell(const QString& title, std::optional<int> width, QWidget* parent)
    : QWidget(parent), title_(title)
{
    setFont(designFont(groupFontSize, QFont::DemiBold));
    fixOrStretch(this, width);
}

void GroupHeaderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(Theme::sectionTitle());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, title_);
}

ColumnHeaderCell::ColumnHeaderCell(const QString& title, std::optional<QString> unit, std::optional<int> width,
                                   Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), title_(title), unit_(std::move(unit)), width_(width), alignment_(alignment)
{
    setFont(designFont(titleFontSize, QFont::DemiBold));
    fixOrStretch(this, width);
}

// The inset counts as part of the stack, and the cell's width caps the sum. A left-aligned title
// 60 wide over a unit 20 wide gives 60 + 10 = 70; in a cell 50 wide it gives 50, which leaves 40
// for the text, so the title wraps.
double ColumnHeaderCell::stackWidth() const
{
    double widest = QFontMetricsF(font()).horizontalAdvance(title_);
    if (unit_)
        widest = std::max(widest, QFontMetricsF(designFont(unitFontSize)).horizontalAdvance(*unit_));
    const double padding = (alignment_ & Qt::AlignLeft) ? leadingInset : 0;
    return std::min<double>(widest + padding, width());
}

// With a fixed width of 100 and a left-aligned stack of 70, the stack starts at 15 and the text at
// 25. Without a width the same stack starts at 0 and the text at 10.
double ColumnHeaderCell::titleLeft() const
{
    const double padding = (alignment_ & Qt::AlignLeft) ? leadingInset : 0;
    double stackLeft = 0;
    if (width_)
        stackLeft = (width() - stackWidth()) / 2;  // the padded stack centred in the width
    else if (alignment_ & Qt::AlignRight)
        stackLeft = width() - stackWidth();
    else if (alignment_ & Qt::AlignHCenter)
        stackLeft = (width() - stackWidth()) / 2;
    return stackLeft + padding;
}

void ColumnHeaderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double padding = (alignment_ & Qt::AlignLeft) ? leadingInset : 0;
    const double left = titleLeft();
    // titleLeft has already stepped over the inset, so it is taken off here to keep the text box
    // within the stack.
    const double textWidth = stackWidth() - padding;
    const QFont unitFont = designFont(unitFontSize);
    // A title wider than its cell wraps: its box is as tall as its lines.
    const int titleFlags = Qt::AlignHCenter | Qt::TextWordWrap;
    const double titleHeight =
        QFontMetricsF(font()).boundingRect(QRectF(0, 0, textWidth, height()), titleFlags, title_).height();
    const double unitHeight = unit_ ? QFontMetricsF(unitFont).height() : 0;
    // Centred unless the alignment says top or bottom: in a height of 64, a title of 28 and a unit
    // of 12 start at 12, with the unit at 40.
    double top = (height() - titleHeight - unitHeight) / 2;
    if (alignment_ & Qt::AlignTop)
        top = 0;
    else if (alignment_ & Qt::AlignBottom)
        top = height() - titleHeight - unitHeight;

    painter.setPen(Theme::rowLabel());
    painter.drawText(QRectF(left, top, textWidth, titleHeight), titleFlags, title_);
    if (unit_) {
        painter.setFont(unitFont);
        painter.setPen(Theme::muted());
        painter.drawText(QRectF(left, top + titleHeight, textWidth, unitHeight), Qt::AlignHCenter, *unit_);
    }
}

}  // namespace rudodivo::ui
