#pragma once

// The pop-up menus of the table controls: one entry per item, in order, with
// a check mark on selected items, a 12 × 12 px colour chip for a swatch, and
// a dimmed title (the tertiary text colour) for items that still fire when
// chosen. The menu opens with its first selected item over the anchor's
// top-left corner (2 px above it), or with its own top-left corner there when
// nothing is selected, and is never narrower than the minimum width.
// Choosing an item runs its action; dismissing the menu runs nothing. Main
// thread.

#include <QColor>
#include <QMenu>
#include <QPixmap>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace rudodivo::ui {

struct NativeMenuItem {
    QString title;
    bool selected = false;
    std::optional<QColor> swatch;
    bool dimmed = false;
    std::function<void()> action;
};

// The 12 × 12 px chip of a swatch item: a rounded square (radius 3) of the
// colour, at the given display scale.
QPixmap menuSwatchImage(const QColor& color, double scale = 1.0);

// A menu that draws dimmed items in the tertiary text colour.
class NativeMenu : public QMenu {
    Q_OBJECT
public:
    NativeMenu(int minimumWidth, const std::vector<NativeMenuItem>& items, QWidget* parent);

    // The item the menu opens over: the first selected, or none.
    QAction* positioningAction() const { return positioning_; }

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

private:
    QAction* positioning_ = nullptr;
};

// Builds the menu and pops it up at `anchor`; returns it (it deletes itself
// when closed). Nothing, and null, without an anchor.
NativeMenu* presentNativeMenu(QWidget* anchor, int minimumWidth, const std::vector<NativeMenuItem>& items);

}  // namespace rudodivo::ui
