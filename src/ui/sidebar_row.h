#pragma once

// One entry of the admin window's sidebar: a symbol and the page title in a
// full-width, 33 px high row. Selected: tinted fill, accent symbol, semibold
// title and a 2 × 23 px accent bar on the leading edge; hovered: a faint
// raised fill; otherwise clear. A click anywhere in the row, also right of
// the title, runs the action. It does not change the cursor. Main thread.

#include <QString>

#include <functional>

#include "ui/hover_button.h"

namespace rudodivo::ui {

// The row's fill: selection wins over hover.
QColor sidebarRowFill(bool selected, bool hovered);

class SidebarRow : public HoverButton {
    Q_OBJECT
public:
    static constexpr int rowHeight = 33;
    static constexpr int barWidth = 2;
    static constexpr int barInset = 5;  // from top and bottom: a 23 px bar

    SidebarRow(const QString& title, const QString& symbol, bool selected, std::function<void()> action,
               QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return selected_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool selected_;
    std::function<void()> action_;
};

}  // namespace rudodivo::ui
