#pragma once

// The radio mark of the program-feed list's Server default column: a ring
// 16 px across, 1.5 px wide, with an 8 px dot in the accent colour while
// its feed is the server default; otherwise the ring is white at 28 % for
// a feed with a source and at 10 % for one without. The button is never
// disabled: a click on the circle (or Space while it has the focus) emits
// clicked() and the page decides whether it does anything. It takes the
// focus by Tab, shown as the focus ring in a circle around the mark.
// Main thread.

#include <QAbstractButton>

#include "ui/focus_ring.h"

namespace rudodivo::ui {

class ServerDefaultRadio : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int diameter = 16;
    // The button's side: the mark with room for the focus ring around it.
    static constexpr int side = diameter + 2 * focusRingMargin;

    explicit ServerDefaultRadio(QWidget* parent = nullptr);

    void setLook(bool isDefault, bool sourced);
    bool isDefault() const { return isDefault_; }
    bool isSourced() const { return sourced_; }
    // The ring's colour as drawn now.
    QColor ringColor() const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isDefault_ = false;
    bool sourced_ = false;
};

}  // namespace rudodivo::ui
