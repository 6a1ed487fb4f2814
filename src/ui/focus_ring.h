#pragma once

// The keyboard focus ring of the self-drawn controls (sidebar rows, toolbar
// and form buttons, pickers and dropdowns, switches, radios, chips, the
// lock buttons): a rounded outline in the accent colour, two pixels wide,
// lying just inside the box it is given (a circle around a round mark).
// These controls take the focus by Tab only, not by a click, so the ring
// shows where the keyboard is and never follows the mouse; Space presses
// the one with the focus. Main thread (painting).

#include <QPainter>
#include <QRectF>

class QWidget;

namespace rudodivo::ui {

inline constexpr double focusRingWidth = 2;  // logical pixels
// The room a ring drawn around a small round mark takes on each side of
// it: the ring and a pixel of gap, so the mark's own outline stays clear.
inline constexpr int focusRingMargin = 3;

// The focus policy of a control that shows the ring: Tab, never a click.
void takeFocusByKeyboard(QWidget& control);

// Strokes the ring inside `box`, its outer edge rounded with `radius`.
void paintFocusRing(QPainter& painter, const QRectF& box, double radius);

// paintFocusRing when `control` has the keyboard focus and the keyboard has
// moved the focus in its window (Tab, a shortcut); nothing otherwise.
void paintFocusRingIfFocused(QPainter& painter, const QWidget& control, const QRectF& box, double radius);

}  // namespace rudodivo::ui
