#pragma once

// Fonts of the admin window. Sizes are logical pixels (the design's points).
// The family is one whose digits all have the same advance (DejaVu Sans), so
// numbers in tables and pickers line up without a font-feature switch, which
// Qt 6.4 lacks. Any thread.

#include <QFont>

namespace rudodivo::ui {

// The family every control uses.
inline constexpr const char* designFontFamily = "DejaVu Sans";

QFont designFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// How much a one-line text of natural width `textWidth` is scaled to fit
// `available`: 1 when it fits, down to `minimumScale` when it does not (the
// rest is then cut with an ellipsis).
double fittedTextScale(double textWidth, double available, double minimumScale);

}  // namespace rudodivo::ui
