#pragma once

// Fonts of the admin window. Sizes are logical pixels (the design's points).
// The family (Open Sans, Debian's fonts-open-sans) has a real semibold face,
// so semibold titles are not drawn bold and wide, and digits that all have
// the same advance, so numbers in tables and pickers line up without a
// font-feature switch, which Qt 6.4 lacks. DejaVu Sans stands in for the
// characters it lacks. Any thread.

#include <QFont>

namespace rudodivo::ui {

// The family every control uses, and the one behind it.
inline constexpr const char* designFontFamily = "Open Sans";
inline constexpr const char* designFallbackFamily = "DejaVu Sans";

QFont designFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// How much a one-line text of natural width `textWidth` is scaled to fit
// `available`: 1 when it fits, down to `minimumScale` when it does not (the
// rest is then cut with an ellipsis).
double fittedTextScale(double textWidth, double available, double minimumScale);

}  // namespace rudodivo::ui
