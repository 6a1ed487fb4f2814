#include "ui/hairlines.h"

#include <QGuiApplication>
#include <QScreen>

namespace rudodivo::ui {

double hairlineThickness(double displayScale)
{
    return displayScale > 1 ? 1 / displayScale : 1;
}

namespace Hairlines {

double width()
{
    // Without a screen the scale is unknown; half a point is one pixel on the
    // scale-2 displays an admin most likely has, and never thicker than one.
    constexpr double widthWithoutScreen = 0.5;
    if (qGuiApp == nullptr)
        return widthWithoutScreen;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return widthWithoutScreen;
    return hairlineThickness(screen->devicePixelRatio());
}

}  // namespace Hairlines

}  // namespace rudodivo::ui
