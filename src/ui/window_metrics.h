#pragma once

// The main window's sizes and how it is kept on its screen. Rectangles are
// logical pixels in desktop coordinates (y grows downwards). Pure
// functions, any thread; fitWindow() on the main thread.

#include <QRect>
#include <QRectF>
#include <QSize>

class QWidget;

namespace rudodivo::ui {

// The designed sizes of the window's content; each side is limited to the
// screen's available area (and never below 1) where a screen exists.
inline constexpr QSize minimumContentDesign{1200, 800};
inline constexpr QSize initialContentDesign{1560, 904};

// `design` with each side limited to `available` and at least 1.
QSize clampedContentSize(QSize design, QSize available);

// Where a window frame goes to fit into the screen's available area: the
// size first (each side shrunk to the available side when that is
// smaller), then the origin (a frame past the right or bottom edge moves
// back; the left and top edges win when both sides stick out), and last
// whole-number edges (the smallest integral rectangle holding it).
QRect fittingFrame(const QRectF& frame, const QRectF& visible);

// Refits a window to its screen (the primary screen when it has none):
// the minimum content size clamped to the available area, a minimum frame
// that fits, then the fitting frame when it differs from the current one.
// Nothing while the window is minimised or hidden into its icon, or when
// there is no screen.
void fitWindow(QWidget& window);

}  // namespace rudodivo::ui
