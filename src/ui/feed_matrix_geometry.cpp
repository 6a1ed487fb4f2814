/*
 * Converts between points of the grid and its rows and columns, for both drawing and hit testing.
 * Cell rectangles are fixed in grid coordinates, while the label and corner rectangles follow the
 * clamped scroll offset from origin(), which is what makes them look pinned. Hit tests run the
 * other way: cellAt first rejects points on the header bands, then leaves the division into steps
 * to geometricCell. Nothing is cached, so a FeedMatrixGrid describes one model size and one scroll
 * offset and must be made anew when either changes.
 */
#include "ui/feed_matrix_geometry.h"

#include <algorithm>
#include <cmath>

namespace rudodivo::ui {

namespace {

// The index of the 24-pixel step holding `offset` from a band's start.
int stepIndex(double offset)
{
    // Floor, not a plain cast: 5 pixels before the band gives -1, which callers reject or clamp.
    // Truncation would give 0 and turn a point outside into a hit on the first cell.
    return static_cast<int>(std::floor(offset / FeedMatrixMetrics::cellSize));
}

}  // namespace

FeedMatrixGrid FeedMatrixGrid::of(const FeedMatrixModel& model, QPointF pinned)
{
    // Filled by position, so the order must match the order of the struct's fields.
    return {model.rowCount(), model.labelCount(), model.columnCount(), pinned};
}

QPointF FeedMatrixGrid::origin() const
{
    return {std::max(0.0, pinned.x()), std::max(0.0, pinned.y())};
}

QSizeF FeedMatrixGrid::size() const
{
    // Three columns and two label rows give 230 + 72 = 302 by 28 + 48 = 76.
    return {FeedMatrixMetrics::rowHeaderWidth + FeedMatrixMetrics::cellSize * columns,
            FeedMatrixMetrics::columnHeaderHeight + FeedMatrixMetrics::cellSize * labelRows};
}

QRectF FeedMatrixGrid::cellRect(FeedCell cell)
{
    return {FeedMatrixMetrics::rowHeaderWidth + FeedMatrixMetrics::cellSize * cell.column,
            FeedMatrixMetrics::columnHeaderHeight + FeedMatrixMetrics::cellSize * cell.row, FeedMatrixMetrics::cellSize,
            FeedMatrixMetrics::cellSize};
}

QRectF FeedMatrixGrid::rowLabelRect(int row) const
{
    return {origin().x(), FeedMatrixMetrics::columnHeaderHeight + FeedMatrixMetrics::cellSize * row,
            FeedMatrixMetrics::rowHeaderWidth, FeedMatrixMetrics::cellSize};
}

QRectF FeedMatrixGrid::columnLabelRect(int column) const
{
    return {FeedMatrixMetrics::rowHeaderWidth + FeedMatrixMetrics::cellSize * column, origin().y(),
            FeedMatrixMetrics::cellSize, FeedMatrixMetrics::columnHeaderHeight};
}

QRectF FeedMatrixGrid::cornerRect() const
{
    return {origin(), QSizeF(FeedMatrixMetrics::rowHeaderWidth, FeedMatrixMetrics::columnHeaderHeight)};
}

std::optional<FeedCell> FeedMatrixGrid::geometricCell(QPointF point) const
{
    const int column = stepIndex(point.x() - FeedMatrixMetrics::rowHeaderWidth);
    const int row = stepIndex(point.y() - FeedMatrixMetrics::columnHeaderHeight);
    if (row < 0 || row >= rows || column < 0 || column >= columns)
        return std::nullopt;
    return FeedCell{row, column};
}

std::optional<FeedCell> FeedMatrixGrid::cellAt(QPointF point) const
{
    const QPointF at = origin();
    // Rejects the headers at their unscrolled place; the two tests below reject them where they
    // are pinned. Scrolled down by 48, the number band covers y 48 to 76: y 50 is refused although
    // row 0 lies beneath it, while y 76 gives (76 - 28) / 24 = row 2.
    if (point.x() < FeedMatrixMetrics::rowHeaderWidth || point.y() < FeedMatrixMetrics::columnHeaderHeight)
        return std::nullopt;
    if (point.y() >= at.y() && point.y() < at.y() + FeedMatrixMetrics::columnHeaderHeight)
        return std::nullopt;
    if (point.x() >= at.x() && point.x() < at.x() + FeedMatrixMetrics::rowHeaderWidth)
        return std::nullopt;
    return geometricCell(point);
}

std::optional<int> FeedMatrixGrid::rowHeaderRow(QPointF point) const
{
    const QPointF at = origin();
    if (point.x() < at.x() || point.x() >= at.x() + FeedMatrixMetrics::rowHeaderWidth ||
        point.y() < FeedMatrixMetrics::columnHeaderHeight)
        return std::nullopt;
    const int row = stepIndex(point.y() - FeedMatrixMetrics::columnHeaderHeight);
    // Bounded by labelRows, not rows, because it is the labels that are hit here.
    if (row < 0 || row >= labelRows)
        return std::nullopt;
    return row;
}

bool FeedMatrixGrid::inDragBand(QPointF point, FeedCell cell)
{
    const QPointF offset = point - cellRect(cell).topLeft();
    const auto inBand = [](double value) {
        return value >= FeedMatrixMetrics::dragBandStart && value <= FeedMatrixMetrics::dragBandEnd;
    };
    return inBand(offset.x()) && inBand(offset.y());
}

FeedCellRange FeedMatrixGrid::cellsIn(const QRectF& area) const
{
    if (rows <= 0 || columns <= 0 || area.isEmpty())
        return {};
    FeedCellRange range;
    // Clamping handles areas that reach over the headers or past the last cell. An area wholly
    // over the labels, with its right edge at 200, gives a last column of -2 and so an empty
    // range. A right edge exactly on a cell border counts the next cell too: 230 to 254 gives
    // columns 0 and 1.
    range.firstColumn = std::max(0, stepIndex(area.left() - FeedMatrixMetrics::rowHeaderWidth));
    range.lastColumn = std::min(columns - 1, stepIndex(area.right() - FeedMatrixMetrics::rowHeaderWidth));
    range.firstRow = std::max(0, stepIndex(area.top() - FeedMatrixMetrics::columnHeaderHeight));
    range.lastRow = std::min(rows - 1, stepIndex(area.bottom() - FeedMatrixMetrics::columnHeaderHeight));
    return range;
}

}  // namespace rudodivo::ui
