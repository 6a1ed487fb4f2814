#pragma once

// The keyboard focus ring of the self-drawn controls (sidebar rows, toolbar
// buttons, switches, the lock button): a rounded outline in the accent
// colour, two pixels wide, lying just inside the box it is given. These
// controls take the focus by Tab only, not by a click, so the ring shows
// where the keyboard is and never follows the mouse. Main thread
// (painting).

#include <QPainter>
#include <QRectF>

class QWidget;

namespace rudodivo::ui {

inline constexpr double focusRingWidth = 2;  // logical pixels

// The focus policy of a control that shows the ring: Tab, never a click.
void takeFocusByKeyboard(QWidget& control);

// Strokes the ring inside `box`, its outer edge rounded with `radius`.
void paintFocusRing(QPainter& painter, const QRectF& box, double radius);

// paintFocusRing when `control` has the keyboard focus and the keyboard has
// moved the focus in its window (Tab, a shortcut); nothing otherwise.
void paintFocusRingIfFocused(QPainter& painter, const QWidget& control, const QRectF& box, double radius);

}  // namespace rudodivo::ui
