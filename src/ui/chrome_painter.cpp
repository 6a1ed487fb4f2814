#include "ui/chrome_painter.h"

#include <QPaintDevice>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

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

namespace {

bool isWholeNumber(double value)
{
    return std::abs(value - std::round(value)) < 1e-6;
}

// The face of `size` (logical pixels) at device scale `scale`, painted once
// into a pixmap and kept in the application's pixmap cache. Rasterising the
// antialiased outline is the costly part of painting a control (Qt's raster
// engine hands long span runs to its thread pool, so a wide field's outline
// costs thread hand-offs on every repaint); copying the pixmap is cheap. A
// table's rows all share one entry per face.
QPixmap cachedControlFace(const QSizeF& size, double scale, double radius, const QColor& fill, const QColor& border)
{
    const QSize device(static_cast<int>(std::lround(size.width() * scale)),
                       static_cast<int>(std::lround(size.height() * scale)));
    const QString key = QStringLiteral("rudodivo.face:%1x%2@%3:%4:%5:%6")
                            .arg(device.width())
                            .arg(device.height())
                            .arg(scale)
                            .arg(radius)
                            .arg(quint64(fill.rgba64()), 0, 16)
                            .arg(quint64(border.rgba64()), 0, 16);
    QPixmap face;
    if (QPixmapCache::find(key, &face))
        return face;
    face = QPixmap(device);
    face.setDevicePixelRatio(scale);
    face.fill(Qt::transparent);
    {
        QPainter painter(&face);
        const QRectF whole(QPointF(0, 0), size);
        fillRoundedBox(painter, whole, radius, fill);
        strokePixelBorder(painter, whole, radius, border);
    }
    QPixmapCache::insert(key, face);
    return face;
}

}  // namespace

void paintControlFace(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border)
{
    // The cached face is exact only where the face starts and ends on whole
    // device pixels under a plain scale and offset.
    const QTransform toDevice = painter.deviceTransform();
    const double scale = toDevice.m11();
    const QPointF origin = toDevice.map(rect.topLeft());
    const bool cacheable = toDevice.type() <= QTransform::TxScale && scale > 0 && toDevice.m22() == scale &&
                           isWholeNumber(origin.x()) && isWholeNumber(origin.y()) &&
                           isWholeNumber(rect.width() * scale) && isWholeNumber(rect.height() * scale) &&
                           std::abs(scale - paintScale(painter)) < 1e-6 && !rect.isEmpty() &&
                           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!cacheable) {
        fillRoundedBox(painter, rect, radius, fill);
        strokePixelBorder(painter, rect, radius, border);
        return;
    }
    painter.drawPixmap(rect.topLeft(), cachedControlFace(rect.size(), scale, radius, fill, border));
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
