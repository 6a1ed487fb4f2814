#pragma once

// A plain button with a label of the page's own that pops up a menu built
// at the moment of the click (so it always shows the state of that moment),
// placed like every table menu (native_menu.h). It takes the focus by Tab
// and Space opens the menu; the label draws the focus ring (focus_ring.h)
// while the button has the focus, as its face covers the button. Main
// thread.

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <vector>

#include "ui/native_menu.h"

namespace rudodivo::ui {

class NativeMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    // The button takes `label` as its child and its size.
    NativeMenuButton(int minimumWidth, std::function<std::vector<NativeMenuItem>()> items, QWidget* label,
                     QWidget* parent = nullptr);

    NativeMenu* openedMenu() const { return menu_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void open();

    int minimumWidth_;
    std::function<std::vector<NativeMenuItem>()> items_;
    QWidget* label_;
    QPointer<NativeMenu> menu_;
};

}  // namespace rudodivo::ui
