/*
 * Defines the grid's colours as functions that hand out references to shared constants. A macro
 * stamps out one accessor per row of the table, and each accessor builds its QColor through
 * matrixColor on its first call. The macro is undefined at the end so that it does not reach
 * beyond the table.
 */
#include "ui/feed_matrix_palette.h"

namespace rudodivo::ui::FeedMatrixPalette {

namespace {

// Channels and opacity are fractions from 0 to 1; a red of 0.353 is about 90 of 255.
QColor matrixColor(double red, double green, double blue, double opacity)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(opacity));
}

}  // namespace

// A function-local static is initialised once, even with several threads calling, and does not
// depend on the order in which globals are set up.
#define RUDODIVO_MATRIX_COLOR(name, r, g, b, a)                                                                        \
    const QColor& name()                                                                                               \
    {                                                                                                                  \
        static const QColor made = matrixColor(r, g, b, a);                                                            \
        return made;                                                                                                   \
    }

// The opaque evenRowSolid and crosshairSolid come close to their translucent counterparts blended
// over background: for evenRow's red, 0.122 * 0.74 + 0.082 * 0.26 is about 0.11. Changing
// background or either tint therefore means working out the solid colour again, or labels and
// cells of one row drift apart.
RUDODIVO_MATRIX_COLOR(background, 0.082, 0.09, 0.106, 1)
RUDODIVO_MATRIX_COLOR(evenRow, 0.122, 0.129, 0.157, 0.74)
RUDODIVO_MATRIX_COLOR(headerFill, 0.169, 0.18, 0.216, 1)
RUDODIVO_MATRIX_COLOR(hairline, 1, 1, 1, 0.12)
RUDODIVO_MATRIX_COLOR(hoverFill, 0.169, 0.18, 0.216, 0.62)
RUDODIVO_MATRIX_COLOR(crosshair, 0.235, 0.274, 0.318, 0.54)
RUDODIVO_MATRIX_COLOR(hoverStroke, 0.353, 0.663, 0.902, 0.92)
RUDODIVO_MATRIX_COLOR(activeFill, 0.353, 0.663, 0.902, 0.115)
RUDODIVO_MATRIX_COLOR(accent, 0.353, 0.663, 0.902, 1)
RUDODIVO_MATRIX_COLOR(green, 0.31, 0.722, 0.478, 1)
RUDODIVO_MATRIX_COLOR(mutedMarker, 0.604, 0.627, 0.659, 0.78)
RUDODIVO_MATRIX_COLOR(disabledColumn, 0.074, 0.079, 0.09, 0.84)
RUDODIVO_MATRIX_COLOR(disabledColumnText, 0.51, 0.532, 0.562, 0.72)
RUDODIVO_MATRIX_COLOR(disabledColumnSolid, 0.074, 0.079, 0.09, 1)
RUDODIVO_MATRIX_COLOR(text, 0.9, 0.906, 0.918, 1)
RUDODIVO_MATRIX_COLOR(headerText, 0.835, 0.85, 0.872, 1)
RUDODIVO_MATRIX_COLOR(muted, 0.604, 0.627, 0.659, 1)
RUDODIVO_MATRIX_COLOR(evenRowSolid, 0.11, 0.118, 0.145, 1)
RUDODIVO_MATRIX_COLOR(crosshairSolid, 0.165, 0.188, 0.22, 1)
RUDODIVO_MATRIX_COLOR(selectedSolid, 0.137, 0.184, 0.235, 1)

#undef RUDODIVO_MATRIX_COLOR

}  // namespace rudodivo::ui::FeedMatrixPalette
