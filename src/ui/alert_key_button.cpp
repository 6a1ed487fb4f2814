/*
 * Draws a key whose colours follow from one flag, whether it is held down. The button passes that
 * flag to its style, which picks the colours and paints fill and border; the button then adds the
 * label and, last, the focus ring, so that neither is covered by the face.
 */
#include "ui/alert_key_button.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/focus_ring.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double alertKeyBorderWidth = 0.5;
// The border's joins are mitred up to ten widths out, the stroke style the
// design's faces are drawn with (Qt's own default is two).
constexpr double alertKeyMiterLimit = 10;
constexpr float pressedFillOpacity = 0.92f;
constexpr float restingFillOpacity = 0.115f;
constexpr float restingBorderOpacity = 0.08f;

QColor withOpacity(QColor color, float opacity)
{
    // The colour is a copy, so the theme's own keeps its opacity.
    color.setAlphaF(opacity);
    return color;
}

}  // namespace

AlertKeyLook AlertKeyButtonStyle::look(bool pressed)
{
    if (pressed)
        return {Qt::white, withOpacity(Theme::red(), pressedFillOpacity), Theme::red()};
    return {Theme::text(), QColor::fromRgbF(1, 1, 1, restingFillOpacity),
            QColor::fromRgbF(1, 1, 1, restingBorderOpacity)};
}

void AlertKeyButtonStyle::paintFace(QPainter& painter, const QRectF& face, bool pressed) const
{
    const AlertKeyLook colours = look(pressed);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(face, radius, radius);
    painter.fillPath(shape, colours.fill);
    QPen pen(colours.border, alertKeyBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(alertKeyMiterLimit);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the outline moves in by half the pen width, 0.25 px, to keep
    // the whole stroke inside the face. The corner radius shrinks equally to stay parallel with
    // the fill's corner: 8 becomes 7.75, while 0 stays 0 instead of going negative.
    const double half = alertKeyBorderWidth / 2;
    const double inner = std::max(0.0, radius - half);
    painter.drawRoundedRect(face.adjusted(half, half, -half, -half), inner, inner);
    painter.restore();
}

AlertKeyButton::AlertKeyButton(const QString& title, AlertKeyButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style)
{
    setText(title);
    takeFocusByKeyboard(*this);
}

QSize AlertKeyButton::sizeHint() const
{
    // Rounded up so that a fraction of a pixel never cuts the label: an advance of 40.2 gives a
    // width of 41.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))),
            static_cast<int>(std::ceil(metrics.height()))};
}

void AlertKeyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool pressed = isDown();
    style_.paintFace(painter, rect(), pressed);
    painter.setPen(AlertKeyButtonStyle::look(pressed).label);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    paintFocusRingIfFocused(painter, *this, rect(), style_.radius);
}

}  // namespace rudodivo::ui
