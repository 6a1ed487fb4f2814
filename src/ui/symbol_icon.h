#pragma once

// The small line icons of the admin window, named as the pages name them
// ("plus", "trash", "chevron.up.chevron.down", ...) and drawn as vector
// paths, so they are sharp at any scale and need no image files. Main thread
// (painting).

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace rudodivo::ui {

// Whether `name` has a drawing of its own (others are drawn as a small ring).
bool hasSymbol(const QString& name);

// Draws symbol `name` centred in `box`, `size` logical pixels tall, in
// `color`; `weight` scales the stroke (1 regular, 1.3 semibold, 1.6 bold).
void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, double size, const QColor& color,
                 double weight = 1.0);

}  // namespace rudodivo::ui
