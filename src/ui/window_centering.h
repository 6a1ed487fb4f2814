#pragma once

// Placing a top-level window over the middle of another: the alerts and the
// About panel. Positions are logical pixels in global (desktop)
// coordinates. Main thread.

class QWidget;

namespace rudodivo::ui {

// Whether `window` can anchor another window: it exists, is shown, is not
// minimised and has a frame of some size.
bool canAnchor(const QWidget* window);

// Moves `window` (keeping its size) so that its frame's centre is the
// centre of `parent`'s frame, not clamped to the screen; when `parent`
// cannot anchor it, centres it on the screen (the parent's screen when
// there is one, else the primary screen).
void centerWindow(QWidget& window, const QWidget* parent);

}  // namespace rudodivo::ui
