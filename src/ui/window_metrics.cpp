#include "ui/window_metrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace rudodivo::ui {

QSize clampedContentSize(QSize design, QSize available)
{
    return {std::max(1, std::min(design.width(), available.width())),
            std::max(1, std::min(design.height(), available.height()))};
}

QRect fittingFrame(const QRectF& frame, const QRectF& visible)
{
    const double w = std::min(frame.width(), visible.width());
    const double h = std::min(frame.height(), visible.height());
    double x = frame.x();
    double y = frame.y();
    if (visible.right() < x + w)
        x = visible.right() - w;
    if (x < visible.left())
        x = visible.left();
    if (visible.bottom() < y + h)
        y = visible.bottom() - h;
    if (y < visible.top())
        y = visible.top();
    const int left = static_cast<int>(std::floor(x));
    const int top = static_cast<int>(std::floor(y));
    const int right = static_cast<int>(std::ceil(x + w));
    const int bottom = static_cast<int>(std::ceil(y + h));
    return {left, top, right - left, bottom - top};
}

void fitWindow(QWidget& window)
{
    if (window.isMinimized())
        return;
    QScreen* screen = window.screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect visible = screen->availableGeometry();
    const QSize minimumContent = clampedContentSize(minimumContentDesign, visible.size());
    // The window manager's frame around the content, as far as it is known.
    const QRect frame = window.frameGeometry();
    const QSize decoration = frame.size() - window.geometry().size();
    const QSize minimumFrame = minimumContent + decoration;
    const QSize allowedFrame(std::min(visible.width(), minimumFrame.width()),
                             std::min(visible.height(), minimumFrame.height()));
    window.setMinimumSize(allowedFrame - decoration);

    const QRect target = fittingFrame(QRectF(frame), QRectF(visible));
    if (target == frame)
        return;
    window.resize(target.size() - decoration);
    window.move(target.topLeft());
    window.update();
}

}  // namespace rudodivo::ui
