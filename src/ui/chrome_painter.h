#pragma once

// Painting of the controls' common chrome: rounded faces, one-device-pixel
// borders and rules. Every call paints through the given painter and reads
// the scale of the device it paints on, so a widget grabbed or shown at scale
// 2 gets half-point lines. Main thread (painting).

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace rudodivo::ui {

// Corner radii of the self-drawn controls, logical pixels.
inline constexpr double controlCornerRadius = 5;  // buttons, fields, dropdowns
inline constexpr double sidebarCornerRadius = 4;
inline constexpr double cardCornerRadius = 6;

// The display scale of the device the painter paints on (1 without one).
double paintScale(const QPainter& painter);

// One device pixel on the painter's device, in logical pixels.
double paintHairline(const QPainter& painter);

// A rounded rectangle filled with `fill`, antialiased.
void fillRoundedBox(QPainter& painter, const QRectF& rect, double radius, const QColor& fill);

// The outline of a rounded rectangle stroked one device pixel wide in
// `color`. The stroke lies just inside `rect` (inset half a pixel), so its
// straight edges cover exactly one row or column of device pixels instead of
// two half-covered ones.
void strokePixelBorder(QPainter& painter, const QRectF& rect, double radius, const QColor& color);

// A filled box with its one-pixel border, the face of most controls.
void paintControlFace(QPainter& painter, const QRectF& rect, double radius, const QColor& fill, const QColor& border);

// The border of a text well: the accent at 55 % while its field has the
// keyboard focus, the quiet control border otherwise.
QColor fieldBorderColor(bool focused);

// A rule one device pixel thick along the leading (left) edge of `area` when
// vertical, along its top edge otherwise, as long as `area`.
void paintPixelRule(QPainter& painter, const QRectF& area, bool vertical, const QColor& color);

// A capsule (ends are half circles) filling `rect`.
void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& fill);

}  // namespace rudodivo::ui
