#pragma once

// A self-drawn button that knows whether the pointer is over it and, when
// asked to, shows the pointing-hand cursor while it is enabled and hovered.
// The cursor is released when the pointer leaves, when the button is
// disabled, hidden or destroyed. Main thread.

#include <QAbstractButton>

#include "ui/pointer_cursor_hold.h"

namespace rudodivo::ui {

class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    HoverButton(bool pointsWhenHovered, QWidget* parent);

    bool isHovered() const { return hovered_; }
    const PointerCursorHold& cursorHold() const { return cursor_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    const bool pointsWhenHovered_;
    bool hovered_ = false;
    PointerCursorHold cursor_;
};

}  // namespace rudodivo::ui
