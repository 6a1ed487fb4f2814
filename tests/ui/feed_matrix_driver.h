#pragma once

// Driving the feed permission grid as a pointer does: presses, moves with
// and without the button held, and releases, sent to its viewport at
// points worked out from the grid's geometry.

#include <QCoreApplication>
#include <QMouseEvent>

#include <vector>

#include "ui/feed_matrix_view.h"

namespace rudodivo::testing {

inline void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers modifiers = {})
{
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, buttons, modifiers);
    QCoreApplication::sendEvent(target, &event);
}

struct FeedMatrixDriver {
    ui::FeedMatrixView& view;

    // The middle of a cell (row, feed index), in the viewport as scrolled now.
    QPoint centre(int row, int column) const
    {
        return view.viewportPoint(ui::FeedMatrixGrid::cellRect({row, column}).center());
    }
    void press(QPoint at, Qt::KeyboardModifiers modifiers = {}, Qt::MouseButton button = Qt::LeftButton) const
    {
        sendMouse(view.viewport(), QEvent::MouseButtonPress, at, button, button, modifiers);
        sendMouse(view.viewport(), QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
    }
    // A press at `from`, moves through `path` with the button held, and the
    // release at its end.
    void drag(QPoint from, const std::vector<QPoint>& path) const
    {
        sendMouse(view.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (const QPoint& at : path)
            sendMouse(view.viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        sendMouse(view.viewport(), QEvent::MouseButtonRelease, path.empty() ? from : path.back(), Qt::LeftButton,
                  Qt::NoButton);
    }
    void hover(QPoint at) const { sendMouse(view.viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    // A drag through the middles of the cells of `row` from `first` to `last`.
    void dragAlong(int row, int first, int last) const
    {
        std::vector<QPoint> path;
        for (int column = first + 1; column <= last; ++column)
            path.push_back(centre(row, column));
        drag(centre(row, first), path);
    }
};

}  // namespace rudodivo::testing
