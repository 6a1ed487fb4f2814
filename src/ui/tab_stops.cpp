/*
 * Searches Qt's focus chain, a ring through the window's widgets, so each walk ends when it is
 * back at its starting widget.
 */
#include "ui/tab_stops.h"

namespace rudodivo::ui {

bool isTabStop(const QWidget* widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() && widget->isVisible();
}

std::vector<QWidget*> tabStopsWithin(QWidget* container)
{
    std::vector<QWidget*> stops;
    for (QWidget* each = container->nextInFocusChain(); each != container; each = each->nextInFocusChain()) {
        // isVisibleTo() ignores whether the container itself is shown, so its stops are found even
        // while it is hidden; isTabStop() needs real visibility.
        if (container->isAncestorOf(each) && (each->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            each->isEnabled() && each->isVisibleTo(container))
            stops.push_back(each);
    }
    return stops;
}

QWidget* tabStopOutside(QWidget* container, bool next)
{
    return tabStopSkipping(container, container, next);
}

// `from` itself is never returned, and `excluded` must not be null.
QWidget* tabStopSkipping(QWidget* from, const QWidget* excluded, bool next)
{
    QWidget* each = next ? from->nextInFocusChain() : from->previousInFocusChain();
    while (each != from) {
        if (each != excluded && !excluded->isAncestorOf(each) && isTabStop(each))
            return each;
        each = next ? each->nextInFocusChain() : each->previousInFocusChain();
    }
    return nullptr;
}

}  // namespace rudodivo::ui
