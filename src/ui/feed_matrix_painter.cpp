/*
 * Paints one frame of the grid in layers, each covering what has scrolled beneath it: cells, then
 * user labels, then feed numbers, then the corner. paintFeedMatrix makes one MatrixPass, which
 * holds the fonts and rule thickness, and calls its layers in that order. Cells are drawn once per
 * dirty area over a fresh background, while the pinned layers are drawn once per frame from the
 * scene's visible rectangle. Positions come from FeedMatrixGrid and colours from
 * FeedMatrixPalette, so this code decides just which fill, marker and ink each state gets.
 */
#include "ui/feed_matrix_painter.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "ui/chrome_painter.h"
#include "ui/design_font.h"
#include "ui/feed_matrix_palette.h"

namespace rudodivo::ui {

namespace {

namespace FeedInk = FeedMatrixPalette;

// The legend has its own constants for the marker's size and radius; change both together or its
// swatches no longer match the cells.
constexpr double markerSize = 8;
constexpr double markerRadius = 2;
constexpr double hoverInset = 2;
constexpr double hoverRadius = 4;
constexpr double hoverStrokeWidth = 1.5;
constexpr double selectedRowBarWidth = 2;
constexpr double userLabelFontSize = 12.5;
constexpr double feedNumberFontSize = 12;
constexpr double cornerFontSize = 11;
// The label of a user without a user name ("User <n>"): faint.
constexpr double unnamedLabelOpacity = 0.35;
const char* const cornerLabel = "USER \\ FEED";

// Draws one frame's worth: the fonts and the rule thickness of this pass.
class MatrixPass {
public:
    // Keeps references to the painter, the scene and its model, so all three must outlive the
    // pass.
    MatrixPass(QPainter& painter, const FeedMatrixScene& scene)
        : painter_(painter),
          scene_(scene),
          model_(scene.model),
          rule_(paintHairline(painter)),
          labelFont_(designFont(userLabelFontSize)),
          numberFont_(designFont(feedNumberFontSize, QFont::DemiBold))
    {
    }

    void cells(const QRectF& area) const
    {
        const FeedCellRange range = scene_.grid.cellsIn(area);
        if (range.isEmpty())
            return;
        for (int row = range.firstRow; row <= range.lastRow; ++row) {
            // Indexed without a check: the grid's row count, which bounds the range, must not
            // exceed the number of state rows.
            const std::vector<FeedCellState>& states = model_.states[static_cast<std::size_t>(row)];
            // A row with fewer states than the grid has columns is drawn as far as it goes.
            const int last = std::min(range.lastColumn, static_cast<int>(states.size()) - 1);
            for (int column = range.firstColumn; column <= last; ++column)
                cell({row, column}, states[static_cast<std::size_t>(column)]);
        }
    }

    void rowLabels() const
    {
        const FeedMatrixGrid& grid = scene_.grid;
        if (grid.labelRows <= 0)
            return;
        const QRectF strip = grid.rowLabelRect(0);
        // Starts below the grid's own header at scroll 0 (y 28) and at the visible top once
        // scrolled further (y 100 for a scroll of 100). The fill runs to the visible bottom, so
        // the label band stays opaque below the last user too.
        const double top = std::max(strip.top(), scene_.visible.top());
        painter_.fillRect(QRectF(strip.left(), top, strip.width(), scene_.visible.bottom() - top),
                          FeedInk::background());
        painter_.setFont(labelFont_);
        const double textHeight = QFontMetricsF(labelFont_).height();
        // Only labels in view are drawn: a visible top of 100 gives (100 - 28) / 24 = row 3.
        // Labels partly under the number band are covered by the later layers.
        const int first = std::max(0, stepOf(scene_.visible.top() - FeedMatrixMetrics::columnHeaderHeight));
        const int last =
            std::min(grid.labelRows - 1, stepOf(scene_.visible.bottom() - FeedMatrixMetrics::columnHeaderHeight));
        for (int row = first; row <= last; ++row)
            rowLabel(row, grid.rowLabelRect(row), textHeight);
    }

    void columnLabels() const
    {
        const FeedMatrixGrid& grid = scene_.grid;
        if (grid.columns <= 0)
            return;
        // Spans the full visible width, so the header continues past the last feed; its left part
        // is painted over by corner().
        const QRectF band(scene_.visible.left(), grid.cornerRect().top(), scene_.visible.width(),
                          FeedMatrixMetrics::columnHeaderHeight);
        painter_.fillRect(band, FeedInk::headerFill());
        painter_.setFont(numberFont_);
        const QFontMetricsF metrics(numberFont_);
        // At scroll 0 the offset is -230, which gives step -10 and is clamped to column 0. Columns
        // lying beneath the corner are drawn as well and then covered by it.
        const int first = std::max(0, stepOf(band.left() - FeedMatrixMetrics::rowHeaderWidth));
        const int last = std::min(grid.columns - 1, stepOf(band.right() - FeedMatrixMetrics::rowHeaderWidth));
        for (int column = first; column <= last; ++column)
            columnLabel(column, grid.columnLabelRect(column), metrics);
        // Drawn after the numbers because columnLabel may fill its whole box and draws no bottom
        // rule itself.
        painter_.fillRect(QRectF(band.left(), band.bottom() - rule_, band.width(), rule_), FeedInk::hairline());
    }

    void corner() const
    {
        const QRectF box = scene_.grid.cornerRect();
        painter_.fillRect(box, FeedInk::headerFill());
        rightRule(box);
        bottomRule(box);
        painter_.setFont(designFont(cornerFontSize, QFont::DemiBold));
        painter_.setPen(FeedInk::muted());
        painter_.drawText(box, Qt::AlignCenter, QString::fromUtf8(cornerLabel));
    }

private:
    // Floors like the grid's own step arithmetic, so that labels and cells agree on where a row or
    // column begins.
    static int stepOf(double offset) { return static_cast<int>(std::floor(offset / FeedMatrixMetrics::cellSize)); }

    bool hoveredRow(int row) const { return scene_.hovered && scene_.hovered->row == row; }
    bool hoveredColumn(int column) const { return scene_.hovered && scene_.hovered->column == column; }
    bool sourced(int column) const
    {
        // A column beyond the end of the list counts as having no source.
        return static_cast<std::size_t>(column) < model_.sourced.size() &&
               model_.sourced[static_cast<std::size_t>(column)];
    }

    void rightRule(const QRectF& box) const
    {
        painter_.fillRect(QRectF(box.right() - rule_, box.top(), rule_, box.height()), FeedInk::hairline());
    }
    void bottomRule(const QRectF& box) const
    {
        painter_.fillRect(QRectF(box.left(), box.bottom() - rule_, box.width(), rule_), FeedInk::hairline());
    }

    // The background of a cell without a grant (or with one of a silent feed).
    std::optional<QColor> quietFill(FeedCell at) const
    {
        // Tested before the striping, so a feed without a source shows as one unbroken dark
        // column. Otherwise rows 0, 2, 4 and so on get the stripe, and odd rows get no fill and
        // show the background.
        if (!sourced(at.column))
            return FeedInk::disabledColumn();
        if (at.row % 2 == 0)
            return FeedInk::evenRow();
        return std::nullopt;
    }

    void cell(FeedCell at, FeedCellState state) const
    {
        const QRectF box = FeedMatrixGrid::cellRect(at);
        // An empty hovered compares unequal to any cell, so no separate test is needed.
        const bool isHovered = scene_.hovered == at;
        std::optional<QColor> fill;
        std::optional<QColor> marker;
        switch (state) {
        // The crosshair tints only cells without a grant. Allowed cells keep their own fill when
        // the pointer crosses their row or column, so grants stay readable.
        case FeedCellState::notAllowed:
            if (isHovered)
                fill = FeedInk::hoverFill();
            else if (hoveredRow(at.row) || hoveredColumn(at.column))
                fill = FeedInk::crosshair();
            else
                fill = quietFill(at);
            break;
        case FeedCellState::allowed:
            fill = FeedInk::activeFill();
            marker = FeedInk::accent();
            break;
        // Keeps the quiet background of its column; the faint marker alone tells it from a cell
        // that is not allowed.
        case FeedCellState::allowedOff:
            fill = quietFill(at);
            marker = FeedInk::mutedMarker();
            break;
        case FeedCellState::personalDefault:
            fill = FeedInk::activeFill();
            marker = FeedInk::green();
            break;
        }
        // Most of these fills are translucent and blend with what is there, so the background must
        // have been laid down afresh before the cell is drawn.
        if (fill)
            painter_.fillRect(box, *fill);
        // Each cell draws only its right and bottom rules; the neighbours supply the other two
        // sides, which avoids double lines.
        rightRule(box);
        bottomRule(box);
        if (marker) {
            // For the first cell the box starts at (230, 28), the centre is (242, 40) and the
            // marker covers 238 to 246 by 36 to 44.
            const QPointF centre = box.center();
            fillRoundedBox(painter_,
                           QRectF(centre.x() - markerSize / 2, centre.y() - markerSize / 2, markerSize, markerSize),
                           markerRadius, *marker);
        }
        if (isHovered) {
            // Without the save and restore, antialiasing and the stroke's pen would carry over to
            // the cells drawn next.
            painter_.save();
            painter_.setRenderHint(QPainter::Antialiasing);
            painter_.setPen(QPen(FeedInk::hoverStroke(), hoverStrokeWidth));
            painter_.setBrush(Qt::NoBrush);
            // The stroke is centred on a path 2 pixels inside the box, so it covers 1.25 to 2.75
            // pixels from the edge. It never leaves the cell, and repainting that cell alone
            // removes it.
            painter_.drawRoundedRect(box.adjusted(hoverInset, hoverInset, -hoverInset, -hoverInset), hoverRadius,
                                     hoverRadius);
            painter_.restore();
        }
    }

    void rowLabel(int row, const QRectF& box, double textHeight) const
    {
        const bool selected = model_.selectedRow == row;
        // Hover wins over selection, which wins over striping; a selected row under the pointer is
        // still marked by the accent bar below. The fills are the opaque variants, as cells may
        // lie scrolled beneath the label.
        if (hoveredRow(row))
            painter_.fillRect(box, FeedInk::crosshairSolid());
        else if (selected)
            painter_.fillRect(box, FeedInk::selectedSolid());
        else if (row % 2 == 0)
            painter_.fillRect(box, FeedInk::evenRowSolid());
        else
            painter_.fillRect(box, FeedInk::background());
        if (selected)
            painter_.fillRect(QRectF(box.left(), box.top(), selectedRowBarWidth, box.height()), FeedInk::accent());
        rightRule(box);
        bottomRule(box);
        const auto index = static_cast<std::size_t>(row);
        QColor ink = FeedInk::text();
        if (index < model_.mutedNames.size() && model_.mutedNames[index])
            ink.setAlphaF(float(unnamedLabelOpacity));
        painter_.setPen(ink);
        const double inset = FeedMatrixMetrics::labelInset;
        // The rectangle cuts off a name too long for it.
        const QRectF text(box.left() + inset, box.center().y() - textHeight / 2, box.width() - 2 * inset, textHeight);
        // The text gets 230 - 2 * 12 = 206 pixels. The name is read without a check, so the grid's
        // labelRows must not exceed the number of user names.
        painter_.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, model_.userNames[index]);
    }

    void columnLabel(int column, const QRectF& box, const QFontMetricsF& metrics) const
    {
        // A sourced column that is not hovered gets no fill here and shows the header fill laid by
        // columnLabels().
        const bool hovered = hoveredColumn(column);
        if (hovered)
            painter_.fillRect(box, FeedInk::crosshairSolid());
        else if (!sourced(column))
            painter_.fillRect(box, FeedInk::disabledColumnSolid());
        rightRule(box);
        const QString number = QString::number(column + 1);
        painter_.setPen(hovered           ? FeedInk::text()
                        : sourced(column) ? FeedInk::headerText()
                                          : FeedInk::disabledColumnText());
        // Drawing text at a point places its baseline there, hence the added ascent. With a centre
        // y of 14, a height of 15 and an ascent of 12, the baseline is 14 - 7.5 + 12 = 18.5.
        const QPointF at(box.center().x() - metrics.horizontalAdvance(number) / 2,
                         box.center().y() - metrics.height() / 2 + metrics.ascent());
        painter_.drawText(at, number);
    }

    QPainter& painter_;
    const FeedMatrixScene& scene_;
    const FeedMatrixModel& model_;
    const double rule_;
    const QFont labelFont_;
    const QFont numberFont_;
};

}  // namespace

void paintFeedMatrix(QPainter& painter, const FeedMatrixScene& scene, const std::vector<QRectF>& dirty)
{
    const MatrixPass pass(painter, scene);
    for (const QRectF& area : dirty) {
        painter.save();
        // Intersecting keeps any clip the painter already has. Cells that straddle the area's edge
        // are cut there, so their translucent fills do not blend a second time over pixels outside
        // it.
        painter.setClipRect(area, Qt::IntersectClip);
        painter.fillRect(area, FeedMatrixPalette::background());
        pass.cells(area);
        painter.restore();
    }
    // This order matters: the numbers cover labels scrolled under the top band, and the corner
    // covers both where the bands cross.
    pass.rowLabels();
    pass.columnLabels();
    pass.corner();
}

}  // namespace rudodivo::ui
