#pragma once

// The thin scroller of the admin tables and the feed matrix: 11 px wide in
// every style, no arrows and no track, only a white 14 % capsule knob over
// the window background. Its geometry (knob length and position, the pages
// either side) comes from a small proxy style, so what is drawn is also what
// the pointer drags. Main thread.

#include <QScrollBar>

namespace rudodivo::ui {

class CanonScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit CanonScroller(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The knob as drawn, in widget coordinates; empty when there is none.
    QRectF knobRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace rudodivo::ui
