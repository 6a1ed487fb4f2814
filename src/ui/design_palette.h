#pragma once

// The application-wide look the self-drawn controls sit in: the design's
// Fusion style (DesignStyle), a dark palette made from the theme tokens
// (window, text, selection, tooltips, and menus on the raised surface), and
// the design font. Called once, after the QApplication is made and before
// windows are shown. Main thread.

#include <QPalette>

class QApplication;

namespace rudodivo::ui {

QPalette designPalette();
// The palette of pop-up menus: the raised surface, accent selection.
QPalette menuPalette();

void applyDesign(QApplication& app);

}  // namespace rudodivo::ui
