#pragma once

// The keyboard's Tab stops among widgets: those that take focus by Tab,
// are shown and enabled, in the window's focus-chain order. Main thread.

#include <QWidget>

#include <vector>

namespace rudodivo::ui {

// Whether Tab may give `widget` the focus now.
bool isTabStop(const QWidget* widget);

// The Tab stops inside `container` (not the container itself), in chain
// order; those hidden within it are left out.
std::vector<QWidget*> tabStopsWithin(QWidget* container);

// The first Tab stop after (`next`) or before `container` in the chain that
// lies outside it; null when there is none.
QWidget* tabStopOutside(QWidget* container, bool next);

// The first Tab stop after (`next`) or before `from` in the chain that lies
// outside `excluded` (neither it nor inside it); null when there is none.
QWidget* tabStopSkipping(QWidget* from, const QWidget* excluded, bool next);

}  // namespace rudodivo::ui
