#pragma once

// The main window's sizes and how it is kept on its screen. Rectangles are
// logical pixels in desktop coordinates (y grows downwards). Pure
// functions, any thread; fitWindow() on the main thread.

#include <QMargins>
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

// The smallest content a window may have on a screen: `design` limited on
// each side to what the available area leaves inside the window manager's
// frame, and at least 1.
QSize effectiveMinimumContent(QSize design, const QMargins& frame, const QRect& available);

// Where a window's content goes so that its whole frame (`frame`: the
// window manager's borders and title bar around `content`) lies inside
// `available`: the content grown to the effective minimum, shrunk to what
// the area leaves inside the frame, then the frame moved in (back from the
// right and bottom edges first, so the left and top edges, and with them
// the title bar, win).
QRect fittedContent(const QRect& content, const QMargins& frame, const QRect& available, QSize minimum);

// Refits a window to its screen (the primary screen when it has none) with
// the frame the window manager gave it, as far as it is known: the
// effective minimum content size, then the fitted content when it differs
// from the current one.
// Nothing while the window is minimised or hidden into its icon, or when
// there is no screen.
void fitWindow(QWidget& window);

}  // namespace rudodivo::ui
