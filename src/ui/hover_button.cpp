/*
 * Enter and leave events set hovered_ and repaint the button; the cursor hold is worked out from
 * hovered_, pointsWhenHovered_ and the enabled state, and hiding switches it off directly.
 */
#include "ui/hover_button.h"

#include <QEnterEvent>

namespace rudodivo::ui {

HoverButton::HoverButton(bool pointsWhenHovered, QWidget* parent)
    : QAbstractButton(parent), pointsWhenHovered_(pointsWhenHovered)
{
    setAttribute(Qt::WA_Hover, true);
}

void HoverButton::setHovered(bool hovered)
{
    hovered_ = hovered;
    cursor_.setActive(pointsWhenHovered_ && hovered_ && isEnabled());
    update();
}

void HoverButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void HoverButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void HoverButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    cursor_.setActive(false);
}

void HoverButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // Enabling or disabling under a resting pointer brings no enter or leave event, so the hold is
    // worked out again from the remembered hovered_.
    if (event->type() == QEvent::EnabledChange)
        cursor_.setActive(pointsWhenHovered_ && hovered_ && isEnabled());
}

}  // namespace rudodivo::ui
