#include "ui/window_centering.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>

namespace rudodivo::ui {

namespace {

// The top-left corner that puts a frame of `size` centred on `area`.
QPoint centredOrigin(const QRect& area, const QSize& size)
{
    return {static_cast<int>(std::lround(area.x() + (area.width() - size.width()) / 2.0)),
            static_cast<int>(std::lround(area.y() + (area.height() - size.height()) / 2.0))};
}

QScreen* screenFor(const QWidget* parent)
{
    if (parent != nullptr && parent->screen() != nullptr)
        return parent->screen();
    return QGuiApplication::primaryScreen();
}

}  // namespace

bool canAnchor(const QWidget* window)
{
    return window != nullptr && window->isVisible() && !window->isMinimized() && window->frameGeometry().width() > 0 &&
           window->frameGeometry().height() > 0;
}

void centerWindow(QWidget& window, const QWidget* parent)
{
    // QWidget::move places a window's frame; before the window is shown its
    // frame is its geometry.
    const QSize size = window.frameGeometry().size();
    if (canAnchor(parent)) {
        window.move(centredOrigin(parent->frameGeometry(), size));
        return;
    }
    if (const QScreen* screen = screenFor(parent))
        window.move(centredOrigin(screen->availableGeometry(), size));
}

}  // namespace rudodivo::ui
