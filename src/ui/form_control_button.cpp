/*
 * Sizes and paints a one-line button by hand. labelWidth() measures the label at full size and
 * feeds both sizeHint() and paintEvent(), so the natural width and the decision to shrink rest on
 * the same number. Painting applies one scale to text and symbol, elides what still does not fit
 * and centres the result. A change to the font size or padding constants therefore moves layout
 * and painting together.
 */
#include "ui/form_control_button.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/chrome_painter.h"
#include "ui/control_chrome.h"
#include "ui/design_font.h"
#include "ui/focus_ring.h"
#include "ui/symbol_icon.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double buttonFontSize = 12.5;
constexpr double buttonSidePadding = 12;
constexpr double symbolGap = 5;
// A label may shrink this far to fit before it is cut.
constexpr double minimumLabelScale = 0.85;
// Text of a disabled control.
constexpr double buttonDisabledTextOpacity = 0.38;

}  // namespace

const QColor& formButtonFill(bool enabled, bool pressed, bool hovered)
{
    if (!enabled)
        return ControlChrome::disabledFill();
    if (pressed || hovered)
        return ControlChrome::activeFill();
    return ControlChrome::visibleFill();
}

FormControlButton::FormControlButton(const QString& title, double height, bool stretches, QWidget* parent)
    : HoverButton(true, parent), height_(height), stretches_(stretches)
{
    setText(title);
    setFont(designFont(buttonFontSize, QFont::DemiBold));
    setSizePolicy(stretches_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::lround(height_)));
    takeFocusByKeyboard(*this);
}

void FormControlButton::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    // A symbol makes the label 12.5 + 5 = 17.5 px wider, so the layout has to ask for the size
    // hint again; a repaint alone would squeeze the text.
    updateGeometry();
    update();
}

double FormControlButton::labelWidth() const
{
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty())
        width += buttonFontSize + symbolGap;
    return width;
}

QSize FormControlButton::sizeHint() const
{
    // Rounding up keeps a fractional width from making the label shrink at its natural size: 70.3
    // px of label and 24 px of padding give 95, not 94.
    const double padding = stretches_ ? 0 : 2 * buttonSidePadding;
    return {static_cast<int>(std::ceil(labelWidth() + padding)), static_cast<int>(std::lround(height_))};
}

QSize FormControlButton::minimumSizeHint() const
{
    // A layout may squeeze a stretching button to no width at all, at the cost of its label; the
    // other kind asks for its full label as the minimum.
    return stretches_ ? QSize(0, static_cast<int>(std::lround(height_))) : sizeHint();
}

void FormControlButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face = rect();
    const bool enabled = isEnabled();
    paintControlFace(painter, face, controlCornerRadius, formButtonFill(enabled, isDown(), isHovered()),
                     enabled ? ControlChrome::border() : ControlChrome::disabledBorder());

    QColor ink = Theme::text();
    if (!enabled)
        ink.setAlphaF(float(buttonDisabledTextOpacity));
    const double padding = stretches_ ? 0 : buttonSidePadding;
    const double available = std::max(0.0, face.width() - 2 * padding);
    // A 100 px button with padding leaves 76 px. A label of 80 px fits at 0.95; one of 100 px
    // would need 0.76, stops at 0.85 and is elided below.
    const double scale = fittedTextScale(labelWidth(), available, minimumLabelScale);
    QFont labelFont = font();
    labelFont.setPointSizeF(font().pointSizeF() * scale);
    painter.setFont(labelFont);
    const QFontMetricsF metrics(labelFont);
    const double symbolWidth = symbol_.isEmpty() ? 0 : (buttonFontSize + symbolGap) * scale;
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max(0.0, available - symbolWidth));
    const double contentWidth = symbolWidth + metrics.horizontalAdvance(shown);
    double x = face.center().x() - contentWidth / 2;
    if (!symbol_.isEmpty()) {
        paintSymbol(painter, QRectF(x, face.top(), buttonFontSize * scale, face.height()), symbol_,
                    buttonFontSize * scale * 0.9, ink, 1.3);
        x += symbolWidth;
    }
    painter.setPen(ink);
    painter.drawText(QRectF(x, face.top(), contentWidth - symbolWidth + 1, face.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // Painted last, so the ring lies over the face and the label.
    paintFocusRingIfFocused(painter, *this, face, controlCornerRadius);
}

}  // namespace rudodivo::ui
