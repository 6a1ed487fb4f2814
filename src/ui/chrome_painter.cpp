#include "ui/chrome_painter.h"

#include <QPaintDevice>
#include <QPainterPath>

#include <algorithm>

#include "ui/control_chrome.h"
#include "ui/hairlines.h"
#include "ui/theme.h"

namespace rudodivo::ui {

double paintScale(const QPainter& painter)
{
    const QPaintDevice* device = painter.device();
    return device == nullptr ? 1.0 : device->devicePixelRatioF();
}

double paintHairline(const QPainter& painter)
{
    return hairlineThickness(paintScale(painter));
}

void fillRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QColor& fill)
{
    if (fill.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

void strokePixelBorder(QPainter& painter, const QRectF& rect, double radius, const QColor& color)
{
    const double t = paintHairline(painter);
    const QRectF outline = rect.adjusted(t / 2, t / 2, -t / 2, -t / 2);
    QPen pen(color, t, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double r = std::max(0.0, radius - t / 2);
    painter.drawRoundedRect(outline, r, r);
    painter.restore();
}

void paintControlFace(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border)
{
    fillRoundedBox(painter, rect, radius, fill);
    strokePixelBorder(painter, rect, radius, border);
}

QColor fieldBorderColor(bool focused)
{
    if (!focused)
        return ControlChrome::border();
    QColor accent = Theme::accent();
    accent.setAlphaF(0.55f);
    return accent;
}

void paintPixelRule(QPainter& painter, const QRectF& area, bool vertical, const QColor& color)
{
    const double t = paintHairline(painter);
    const QRectF line =
        vertical ? QRectF(area.left(), area.top(), t, area.height()) : QRectF(area.left(), area.top(), area.width(), t);
    painter.fillRect(line, color);
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& fill)
{
    const double radius = std::min(rect.width(), rect.height()) / 2;
    fillRoundedBox(painter, rect, radius, fill);
}

}  // namespace rudodivo::ui
