/*
 * Draws the closed cell and opens its menu for dropdowns of every value type. The template
 * subclass supplies face() and menuItems(), which are asked anew at each paint and each opening,
 * so the base holds no copy of the selection or the options.
 */
#include "ui/row_dropdown.h"

#include <QFontMetricsF>
#include <QPainter>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double dropdownFontSize = 12;
constexpr double dropdownChevronSize = 8.5;
constexpr double partGap = 4;
constexpr double chipSize = 12;
constexpr double chipRadius = 3;

// Without a selected swatch only a light outline is drawn; a filled chip gets a dark one over its
// colour.
void paintChip(QPainter& painter, const QRectF& chip, const DropdownFace& face)
{
    if (face.swatch) {
        fillRoundedBox(painter, chip, chipRadius, *face.swatch);
        strokePixelBorder(painter, chip, chipRadius, QColor::fromRgbF(0, 0, 0, 0.35f));
    } else {
        strokePixelBorder(painter, chip, chipRadius, QColor::fromRgbF(1, 1, 1, 0.28f));
    }
}

}  // namespace

RowDropdownBase::RowDropdownBase(int width, const QColor& titleColor, QWidget* parent)
    : QAbstractButton(parent), titleColor_(titleColor.isValid() ? titleColor : Theme::text())
{
    setFixedSize(width, cellHeight);
    setFont(designFont(dropdownFontSize));
    takeFocusByKeyboard(*this);
    connect(this, &QAbstractButton::clicked, this, &RowDropdownBase::openMenu);
}

void RowDropdownBase::setTitleColor(const QColor& color)
{
    const QColor chosen = color.isValid() ? color : Theme::text();
    // Compared after an invalid colour has become the theme's, so passing an invalid colour twice
    // causes no second repaint.
    if (chosen == titleColor_)
        return;
    titleColor_ = chosen;
    update();
}

NativeMenu* RowDropdownBase::openMenu()
{
    // menu_ is a QPointer: a menu already destroyed elsewhere reads as null here, and the delete
    // does nothing.
    delete menu_;
    menu_ = presentNativeMenu(this, width(), menuItems());
    return menu_;
}

void RowDropdownBase::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintControlFace(painter, rect(), controlCornerRadius, Theme::RowOpaque::control(), ControlChrome::border());
    const DropdownFace shown = face();
    const bool chip = shown.swatch.has_value() || shown.swatchPicker;
    const double left = chip ? 6 : 9;
    // The chevron is placed from the right edge and the title gets what remains. In a 74 px cell
    // the chevron starts at 74 - 4 - 8.5 = 61.5, leaving a title box of 61.5 - 4 - 9 = 48.5 px.
    const QRectF chevron(width() - 4 - dropdownChevronSize, 0, dropdownChevronSize, height());
    paintSymbol(painter, chevron, QStringLiteral("chevron.up.chevron.down"), dropdownChevronSize, Theme::muted(), 1.6);
    if (chip) {
        paintChip(painter, QRectF(left, (height() - chipSize) / 2, chipSize, chipSize), shown);
    } else {
        const QRectF titleBox(left, 0, chevron.left() - partGap - left, height());
        painter.setPen(titleColor_);
        painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(font()).elidedText(shown.title, Qt::ElideRight, titleBox.width()));
    }
    paintFocusRingIfFocused(painter, *this, rect(), controlCornerRadius);
}

}  // namespace rudodivo::ui
