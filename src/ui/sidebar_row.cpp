/*
 * Draws one sidebar entry, a button that paints its own fill, symbol, title and selection bar.
 * setSelected() stores the flag, changes the font weight and asks for a repaint; paintEvent() then
 * reads the flag together with the hover state. A click only runs the action given at construction
 * and does not select the row, so the owner has to call setSelected().
 */
#include "ui/sidebar_row.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double sidebarSidePadding = 8;
constexpr double iconSlot = 18;  // titles line up whatever the symbol's width
constexpr double sidebarSymbolSize = 15.5;
constexpr double iconGap = 8;
constexpr float hoverOpacity = 0.58f;

}  // namespace

QColor sidebarRowFill(bool selected, bool hovered)
{
    if (selected)
        return Theme::accentFill();
    if (hovered) {
        QColor raised = Theme::surfaceRaised();
        raised.setAlphaF(hoverOpacity);
        return raised;
    }
    return Qt::transparent;
}

SidebarRow::SidebarRow(const QString& title, const QString& symbol, bool selected, std::function<void()> action,
                       QWidget* parent)
    : HoverButton(false, parent), symbol_(symbol), selected_(selected), action_(std::move(action))
{
    setText(title);
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    takeFocusByKeyboard(*this);
    setSelected(selected);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a row without an action ignores clicks.
        if (action_)
            action_();
    });
}

void SidebarRow::setSelected(bool selected)
{
    selected_ = selected;
    setFont(designFont(Theme::sidebarFontSize, selected_ ? QFont::DemiBold : QFont::Normal));
    update();
}

QSize SidebarRow::sizeHint() const
{
    // The fixed parts take 42 px, and rounding up keeps the title whole: a title of 60.3 px asks
    // for 103 px.
    const double width = 2 * sidebarSidePadding + iconSlot + iconGap + QFontMetricsF(font()).horizontalAdvance(text());
    return {static_cast<int>(std::ceil(width)), rowHeight};
}

void SidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    fillRoundedBox(painter, rect(), sidebarCornerRadius, sidebarRowFill(selected_, isHovered()));

    const QRectF icon(sidebarSidePadding, 0, iconSlot, height());
    paintSymbol(painter, icon, symbol_, sidebarSymbolSize, selected_ ? Theme::accent() : Theme::muted(), 1.3);

    // In a row 144 px wide the title starts at 34 and gets 102 px; a longer one ends in an
    // ellipsis.
    const QRectF titleBox(icon.right() + iconGap, 0, width() - icon.right() - iconGap - sidebarSidePadding, height());
    painter.setPen(selected_ ? Theme::text() : Theme::muted());
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, titleBox.width()));

    if (selected_)
        painter.fillRect(QRectF(0, barInset, barWidth, height() - 2 * barInset), Theme::accent());
    // Drawn last so that neither the fill nor the bar covers the ring.
    paintFocusRingIfFocused(painter, *this, rect(), sidebarCornerRadius);
}

}  // namespace rudodivo::ui
