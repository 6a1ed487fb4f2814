/*
 * The label covers the button and does the painting, while the button underneath keeps the mouse,
 * the focus and the click that runs open().
 */
#include "ui/native_menu_button.h"

#include <QResizeEvent>

#include "ui/focus_ring.h"

namespace rudodivo::ui {

NativeMenuButton::NativeMenuButton(int minimumWidth, std::function<std::vector<NativeMenuItem>()> items, QWidget* label,
                                   QWidget* parent)
    : QAbstractButton(parent), minimumWidth_(minimumWidth), items_(std::move(items)), label_(label)
{
    label_->setParent(this);
    // A label that accepted mouse presses would keep them from the button lying under it.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    takeFocusByKeyboard(*this);
    connect(this, &QAbstractButton::clicked, this, &NativeMenuButton::open);
}

QSize NativeMenuButton::sizeHint() const
{
    return label_->sizeHint();
}

void NativeMenuButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    label_->setGeometry(rect());
}

void NativeMenuButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    label_->update();  // its ring
}

void NativeMenuButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    label_->update();
}

void NativeMenuButton::open()
{
    // menu_ reads null once its menu has been destroyed elsewhere, so this delete then does
    // nothing.
    delete menu_;
    // Calling an empty std::function would throw, so a button without items_ presents an empty
    // list.
    menu_ = presentNativeMenu(this, minimumWidth_, items_ ? items_() : std::vector<NativeMenuItem>{});
}

}  // namespace rudodivo::ui
