#pragma once

// The feed permission grid's own colours (sRGB), apart from the window's
// theme: the grid is drawn by hand and needs opaque twins of some fills for
// its pinned labels, which the cells scroll beneath. Made once, on first
// use (thread-safe); never change.

#include <QColor>

namespace rudodivo::ui::FeedMatrixPalette {

const QColor& background();           // the whole grid; odd row labels and the label column (opaque)
const QColor& evenRow();              // stripe of even rows in cells without a grant
const QColor& headerFill();           // the feed-number band and the corner
const QColor& hairline();             // every grid line
const QColor& hoverFill();            // the hovered cell without a grant
const QColor& crosshair();            // cells without a grant in the hovered row and column
const QColor& hoverStroke();          // outline of the hovered cell
const QColor& activeFill();           // cells of an allowed feed with a source
const QColor& accent();               // marker of an allowed feed; bar of the selected label
const QColor& green();                // marker of the personal default
const QColor& mutedMarker();          // marker of an allowed feed without a source
const QColor& disabledColumn();       // cells of a feed without a source
const QColor& disabledColumnText();   // number of a feed without a source
const QColor& disabledColumnSolid();  // behind that number (opaque)
const QColor& text();                 // row labels; the hovered column's number
const QColor& headerText();           // numbers of feeds with a source
const QColor& muted();                // the corner's label
const QColor& evenRowSolid();         // label of even rows
const QColor& crosshairSolid();       // label of the hovered row; number of the hovered column
const QColor& selectedSolid();        // label of the selected row

}  // namespace rudodivo::ui::FeedMatrixPalette
