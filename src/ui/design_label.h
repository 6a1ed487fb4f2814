#pragma once

// A plain-text label in a design font and colour, as the window frame and
// the cards use them. Main thread.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace rudodivo::ui {

QLabel* designLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

}  // namespace rudodivo::ui
