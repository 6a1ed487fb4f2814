/*
 * Works out where a window must sit, and how small it may get, to keep its frame inside the
 * screen's available area. fitWindow reads the live window, derives the frame margins from its two
 * geometries and hands plain rectangles to effectiveMinimumContent and fittedContent, which both
 * limit sizes through clampedContentSize. fittingFrame does the same kind of fitting on fractional
 * rectangles and is independent of the others. No state is kept between calls.
 */
#include "ui/window_metrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace rudodivo::ui {

QSize clampedContentSize(QSize design, QSize available)
{
    // The max is applied last, so an area without room still gives a side of 1: 1200x800 in 1000x0
    // becomes 1000x1.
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
    // Both edges are rounded outwards, not x and w separately: x 10.4 with w 100.2 spans 10 to
    // 111, so the width is 101.
    const int left = static_cast<int>(std::floor(x));
    const int top = static_cast<int>(std::floor(y));
    const int right = static_cast<int>(std::ceil(x + w));
    const int bottom = static_cast<int>(std::ceil(y + h));
    return {left, top, right - left, bottom - top};
}

namespace {

// The room `available` leaves for content inside `frame`.
QSize roomInside(const QMargins& frame, const QRect& available)
{
    return available.marginsRemoved(frame).size();
}

}  // namespace

QSize effectiveMinimumContent(QSize design, const QMargins& frame, const QRect& available)
{
    return clampedContentSize(design, roomInside(frame, available));
}

QRect fittedContent(const QRect& content, const QMargins& frame, const QRect& available, QSize minimum)
{
    const QSize least = effectiveMinimumContent(minimum, frame, available);
    const QSize most = clampedContentSize(available.size(), roomInside(frame, available));
    // The size is settled first; the moves below keep it and shift only the origin.
    const QSize size = content.size().expandedTo(least).boundedTo(most);
    QRect outer = QRect(content.topLeft(), size).marginsAdded(frame);
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    return outer.marginsRemoved(frame);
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
    const QRect available = screen->availableGeometry();
    // The window manager's frame around the content, as far as it is known.
    const QRect content = window.geometry();
    const QRect outer = window.frameGeometry();
    // QRect's right() and bottom() are one less than origin plus size, but that offset cancels in
    // these differences.
    const QMargins frame(content.left() - outer.left(), content.top() - outer.top(), outer.right() - content.right(),
                         outer.bottom() - content.bottom());
    // Set before the geometry, because Qt holds setGeometry to the minimum size in force and an
    // older, larger one would stop the window from shrinking.
    window.setMinimumSize(effectiveMinimumContent(minimumContentDesign, frame, available));

    const QRect target = fittedContent(content, frame, available, minimumContentDesign);
    if (target == content)
        return;
    window.setGeometry(target);
    window.update();
}

}  // namespace rudodivo::ui
