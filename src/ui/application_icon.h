#pragma once

// The application's icon: the design's mark (radio waves from a dot, in
// the text colour) at the sizes a tray, a taskbar and an alert ask for.
// Main thread (it paints pixmaps).

#include <QIcon>

namespace rudodivo::ui {

// The design's mark, drawn at 16 to 64 pixels.
QIcon designMarkIcon();

// The icon the application shows as its own: the one set on the
// application when there is one, else the design's mark.
QIcon applicationIcon();

}  // namespace rudodivo::ui
