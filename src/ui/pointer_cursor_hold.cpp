/*
 * Adds or removes one override cursor, with pushed_ telling which is due.
 */
#include "ui/pointer_cursor_hold.h"

#include <QCursor>
#include <QGuiApplication>

namespace rudodivo::ui {

void PointerCursorHold::setActive(bool active)
{
    // Without an application object there is no cursor stack to change.
    if (active == pushed_ || qGuiApp == nullptr)
        return;
    if (active)
        QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor));
    else
        QGuiApplication::restoreOverrideCursor();
    pushed_ = active;
}

}  // namespace rudodivo::ui
