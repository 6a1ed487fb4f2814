#pragma once

// Where things lie in the feed permission grid, as arithmetic on points:
// the grid's own coordinates have their origin at the top-left corner of
// the whole grid (y downwards, logical pixels); the user labels form a band
// 230 wide on the left and the feed numbers a band 28 high on the top,
// both pinned at the visible area's edges while the 24 × 24 cells scroll
// beneath them. The pinned origin is the scroll offset: the grid point at
// the visible area's top-left corner. Pure; any thread.

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

#include "ui/feed_matrix_model.h"

namespace rudodivo::ui {

namespace FeedMatrixMetrics {
inline constexpr double rowHeaderWidth = 230;     // the user labels
inline constexpr double columnHeaderHeight = 28;  // the feed numbers
inline constexpr double cellSize = 24;
// A drag acts on a cell only while the pointer lies this far (inclusive)
// from both the cell's left and top edges: near its middle, so a drag
// along a row does not catch the rows beside it.
inline constexpr double dragBandStart = 6;
inline constexpr double dragBandEnd = 18;
// The user label's text is inset this much from the band's left edge.
inline constexpr double labelInset = 12;
}  // namespace FeedMatrixMetrics

// The rows and columns of the cells in a rectangle of the grid (first to
// last, inclusive; empty when last < first).
struct FeedCellRange {
    int firstRow = 0;
    int lastRow = -1;
    int firstColumn = 0;
    int lastColumn = -1;
    bool isEmpty() const { return lastRow < firstRow || lastColumn < firstColumn; }
    bool operator==(const FeedCellRange&) const = default;
};

struct FeedMatrixGrid {
    int rows = 0;       // rows of cells (the model's states)
    int labelRows = 0;  // rows of labels (the model's user names)
    int columns = 0;    // feeds
    QPointF pinned;     // the scroll offset; negative parts count as 0

    static FeedMatrixGrid of(const FeedMatrixModel& model, QPointF pinned = {});

    // Header bands and labelRows × columns cells.
    QSizeF size() const;
    static QRectF cellRect(FeedCell cell);
    QRectF rowLabelRect(int row) const;        // at the pinned x
    QRectF columnLabelRect(int column) const;  // at the pinned y
    QRectF cornerRect() const;

    // The cell whose square holds the point, ignoring the pinned bands.
    std::optional<FeedCell> geometricCell(QPointF point) const;
    // The same, but none on the header bands at their pinned places: a cell
    // scrolled under a band cannot be hit.
    std::optional<FeedCell> cellAt(QPointF point) const;
    // The row whose label holds the point: in the pinned label band, rows
    // counted from the grid's own header band.
    std::optional<int> rowHeaderRow(QPointF point) const;
    // True when the point lies in `cell`'s drag band.
    static bool inDragBand(QPointF point, FeedCell cell);
    // The cells that meet `area` (a rectangle of the grid).
    FeedCellRange cellsIn(const QRectF& area) const;

private:
    QPointF origin() const;
};

}  // namespace rudodivo::ui
