/*
 * Builds a pop-up menu from a list of items and opens it at an anchor widget. The constructor
 * turns each item into an action, keeping its dimmed flag as a property that initStyleOption reads
 * back at drawing time, and remembers the first selected one. presentNativeMenu then hands that
 * action to popup, which places it over the anchor.
 */
#include "ui/native_menu.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

#include "ui/chrome_painter.h"
#include "ui/menu_text.h"
#include "ui/theme.h"

namespace rudodivo::ui {

namespace {

constexpr int swatchSize = 12;
constexpr double swatchRadius = 3;
// The menu opens this far above the anchor's top edge.
constexpr int anchorGap = 2;
const char* const dimmedProperty = "rudodivoDimmed";

}  // namespace

QPixmap menuSwatchImage(const QColor& color, double scale)
{
    // At scale 2 the pixmap holds 24 × 24 device pixels; the ratio set next lets the drawing below
    // stay in 12 × 12 units.
    QPixmap chip(QSize(swatchSize, swatchSize) * scale);
    chip.setDevicePixelRatio(scale);
    chip.fill(Qt::transparent);
    QPainter painter(&chip);
    fillRoundedBox(painter, QRectF(0, 0, swatchSize, swatchSize), swatchRadius, color);
    return chip;
}

NativeMenu::NativeMenu(int minimumWidth, const std::vector<NativeMenuItem>& items, QWidget* parent) : QMenu(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(minimumWidth);
    const double scale = parent != nullptr ? parent->devicePixelRatioF() : 1.0;
    for (const NativeMenuItem& item : items) {
        QAction* action = addAction(menuText(item.title));
        // Only selected items are checkable, so the others carry no empty check box.
        action->setCheckable(item.selected);
        action->setChecked(item.selected);
        action->setProperty(dimmedProperty, item.dimmed);
        if (item.swatch)
            action->setIcon(QIcon(menuSwatchImage(*item.swatch, scale)));
        if (item.selected && positioning_ == nullptr)
            positioning_ = action;
        // The function is copied into the connection, since the caller's items may be gone when
        // the user chooses.
        connect(action, &QAction::triggered, this, [run = item.action] {
            if (run)
                run();
        });
    }
}

void NativeMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const
{
    QMenu::initStyleOption(option, action);
    // Dimming changes colours only; the action stays enabled and still fires. Three roles are set
    // because styles differ in which one they use for menu text.
    if (action->property(dimmedProperty).toBool()) {
        option->palette.setColor(QPalette::Text, Theme::dimmed());
        option->palette.setColor(QPalette::WindowText, Theme::dimmed());
        option->palette.setColor(QPalette::ButtonText, Theme::dimmed());
    }
}

NativeMenu* presentNativeMenu(QWidget* anchor, int minimumWidth, const std::vector<NativeMenuItem>& items)
{
    if (anchor == nullptr)
        return nullptr;
    auto* menu = new NativeMenu(minimumWidth, items, anchor);
    // popup returns at once, with the menu still open. A null positioning action puts the menu's
    // own corner at the point.
    menu->popup(anchor->mapToGlobal(QPoint(0, -anchorGap)), menu->positioningAction());
    return menu;
}

}  // namespace rudodivo::ui
