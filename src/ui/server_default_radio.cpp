/*
 * Draws a round mark and limits clicks to its circle. setLook stores two flags and asks for a
 * repaint, which takes its colour from ringColor.
 */
#include "ui/server_default_radio.h"

#include <QPainter>

#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr double ringWidth = 1.5;
constexpr double dotDiameter = 8;
// The idle ring: plain on a feed that can become the default, faint on one
// that cannot.
constexpr double sourcedRingOpacity = 0.28;
constexpr double silentRingOpacity = 0.1;

}  // namespace

ServerDefaultRadio::ServerDefaultRadio(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(side, side);
    takeFocusByKeyboard(*this);
}

void ServerDefaultRadio::setLook(bool isDefault, bool sourced)
{
    // An unchanged look costs no repaint, so callers may set it as often as they like.
    if (isDefault_ == isDefault && sourced_ == sourced)
        return;
    isDefault_ = isDefault;
    sourced_ = sourced;
    update();
}

QColor ServerDefaultRadio::ringColor() const
{
    if (isDefault_)
        return Theme::accent();
    QColor white(Qt::white);
    white.setAlphaF(float(sourced_ ? sourcedRingOpacity : silentRingOpacity));
    return white;
}

bool ServerDefaultRadio::hitButton(const QPoint& pos) const
{
    // Measured from the pixel's centre: on the row next to the middle the mark's leftmost column
    // gives 7.5² + 0.5² = 56.5, within 8² = 64, while one column further out gives 72.5 and
    // misses.
    const QPointF offset = QPointF(pos) + QPointF(0.5, 0.5) - QRectF(rect()).center();
    return offset.x() * offset.x() + offset.y() * offset.y() <= diameter * diameter / 4.0;
}

void ServerDefaultRadio::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(focusRingMargin, focusRingMargin, diameter, diameter);
    painter.setPen(QPen(ringColor(), ringWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path, so insetting by half its width keeps the stroke's outer edge at
    // 16 px.
    painter.drawEllipse(box.adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2));
    if (isDefault_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent());
        const QPointF centre = box.center();
        painter.drawEllipse(centre, dotDiameter / 2, dotDiameter / 2);
    }
    paintFocusRingIfFocused(painter, *this, rect(), side / 2.0);
}

}  // namespace rudodivo::ui
