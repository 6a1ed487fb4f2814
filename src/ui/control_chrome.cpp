/*
 * Keeps the shared control colours in function-local statics, so callers may hold on to the
 * returned references.
 */
#include "ui/control_chrome.h"

namespace rudodivo::ui::ControlChrome {

const QColor& visibleFill()
{
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.115f);
    return c;
}

const QColor& disabledFill()
{
    // Just under half the alpha of visibleFill(), 0.055 against 0.115.
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.055f);
    return c;
}

const QColor& activeFill()
{
    static const QColor c = QColor::fromRgbF(0.082f, 0.090f, 0.102f, 1);
    return c;
}

const QColor& border()
{
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.08f);
    return c;
}

const QColor& disabledBorder()
{
    // Half the alpha of border(), 0.04 against 0.08.
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.04f);
    return c;
}

}  // namespace rudodivo::ui::ControlChrome
