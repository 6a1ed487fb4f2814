#pragma once

// The sizes of an admin table, as plain functions: the page's table metrics,
// the column width, the header offset, the size a table asks for, and the
// knob of its thin scrollers. Logical pixels. Any thread.

#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>

namespace rudodivo::ui {

// Width of the thin scrollers, and so the height a table adds below its rows
// when it is narrower than its content and shows a sideways scroller.
inline constexpr double canonScrollerWidth = 11;

// How a page's table is made; fixed when the table is created.
struct TableMetrics {
    double minWidth = 0;         // below it the table scrolls sideways
    double headerHeight = 0;     // the pinned header band
    double rowHeight = 0;        // every row, never measured
    bool fillsHeight = false;    // take all the height offered
    bool scrollsToTail = false;  // keep the last row in view
};

// The tables of the admin pages.
namespace TableMetricsOf {
inline constexpr TableMetrics channels{1440, 66, 34, false, false};
inline constexpr TableMetrics groups{1360, 62, 34, false, false};
inline constexpr TableMetrics users{1764, 64, 34, true, false};
inline constexpr TableMetrics programFeeds{760, 28, 30, true, false};
}  // namespace TableMetricsOf

// The one column's width, and the header's: the visible width, never less
// than the table's minimum width.
double tableColumnWidth(double minWidth, double viewportWidth);

// Where the header's leading edge sits so it follows a sideways scroll of the
// rows by scrollX.
double tableHeaderOffset(double scrollX);

// The size a table takes when offered a width and a height (either may be
// absent): the width offered (minWidth when none); the height of header and
// rows (plus a scroller's width when narrower than minWidth), or the whole
// offered height when the table fills it or its content reaches it.
QSizeF tableSize(const TableMetrics& metrics, std::int64_t rowCount, std::optional<double> offeredWidth,
                 std::optional<double> offeredHeight);

// The capsule knob of a thin scroller in `bounds`, from the style's slider
// rectangle: 1 in from the long sides and 2 in from each end. Empty when
// nothing positive is left.
QRectF canonKnobRect(const QRectF& bounds, const QRectF& sliderRect);

}  // namespace rudodivo::ui

namespace rudodivo::ui {

// Where a scroller's knob lies along its track: its start and length in
// logical pixels. The knob's length shows the visible part of the content
// (never shorter than `minimumKnob`, never longer than the track); its start
// follows the position between minimum and maximum.
struct KnobSpan {
    double start = 0;
    double length = 0;
    bool operator==(const KnobSpan&) const = default;
};
KnobSpan scrollerKnobSpan(double trackLength, int minimum, int maximum, int pageStep, int position, double minimumKnob);

// The rows in view: first and last index (last < first when none).
struct VisibleRows {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool operator==(const VisibleRows&) const = default;
};
VisibleRows visibleRows(double scrollY, double viewportHeight, double rowHeight, std::int64_t rowCount);

}  // namespace rudodivo::ui
