#include "ui/focus_ring.h"

#include <QPainterPath>
#include <QWidget>

#include <algorithm>

#include "ui/theme.h"

namespace rudodivo::ui {

void takeFocusByKeyboard(QWidget& control)
{
    control.setFocusPolicy(Qt::TabFocus);
}

void paintFocusRing(QPainter& painter, const QRectF& box, double radius)
{
    const double half = focusRingWidth / 2;
    const QRectF path = box.adjusted(half, half, -half, -half);
    const double inner = std::max(0.0, radius - half);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Theme::accent(), focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(path, inner, inner);
    painter.restore();
}

void paintFocusRingIfFocused(QPainter& painter, const QWidget& control, const QRectF& box, double radius)
{
    // Only once the keyboard has moved the focus in this window: the focus
    // a window gives its first stop when it opens shows no ring.
    if (control.hasFocus() && control.window()->testAttribute(Qt::WA_KeyboardFocusChange))
        paintFocusRing(painter, box, radius);
}

}  // namespace rudodivo::ui
