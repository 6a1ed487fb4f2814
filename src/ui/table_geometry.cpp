/*
 * Holds the arithmetic for table layout and scrolling, as functions of their arguments alone with
 * no shared state. Sizes, scroller knobs and visible rows are each worked out from plain numbers.
 */
#include "ui/table_geometry.h"

#include <algorithm>

namespace rudodivo::ui {

double tableColumnWidth(double minWidth, double viewportWidth)
{
    return std::max(minWidth, viewportWidth);
}

double tableHeaderOffset(double scrollX)
{
    return -scrollX;
}

QSizeF tableSize(const TableMetrics& metrics, std::int64_t rowCount, std::optional<double> offeredWidth,
                 std::optional<double> offeredHeight)
{
    // With a 28 px header and ten 24 px rows the natural height is 268: an offer of 200 gives 200,
    // an offer of 400 gives 268 unless fillsHeight is set.
    const double width = offeredWidth.value_or(metrics.minWidth);
    const double scrollerAllowance = width < metrics.minWidth ? canonScrollerWidth : 0;
    const double natural = scrollerAllowance + metrics.headerHeight +
                           metrics.rowHeight * static_cast<double>(std::max<std::int64_t>(rowCount, 0));
    const double offered = offeredHeight.value_or(natural);
    const double height = (metrics.fillsHeight || natural >= offered) ? offered : natural;
    return {width, height};
}

QRectF canonKnobRect(const QRectF& bounds, const QRectF& sliderRect)
{
    QRectF knob = sliderRect;
    // Square bounds count as vertical. In bounds of 15 by 200, a slider at y 50 and 60 long
    // becomes a knob at (1, 52) of 13 by 56.
    const bool vertical = bounds.width() <= bounds.height();
    if (vertical) {
        knob.setLeft(bounds.left() + 1);
        knob.setWidth(bounds.width() - 2);
        knob.adjust(0, 2, 0, -2);
    } else {
        knob.setTop(bounds.top() + 1);
        knob.setHeight(bounds.height() - 2);
        knob.adjust(2, 0, -2, 0);
    }
    if (knob.width() <= 0 || knob.height() <= 0)
        return {};
    return knob;
}

}  // namespace rudodivo::ui

namespace rudodivo::ui {

KnobSpan scrollerKnobSpan(double trackLength, int minimum, int maximum, int pageStep, int position, double minimumKnob)
{
    if (trackLength <= 0)
        return {};
    const double range = std::max(0, maximum - minimum);
    const double content = range + std::max(0, pageStep);
    double length = content > 0 ? trackLength * std::max(0, pageStep) / content : trackLength;
    // The inner min keeps the lower bound within the track, as std::clamp requires. Track 200,
    // range 0 to 300, page 100 and position 150 give length 50 at offset 75.
    length = std::clamp(length, std::min(minimumKnob, trackLength), trackLength);
    const double fraction = range > 0 ? std::clamp((position - minimum) / range, 0.0, 1.0) : 0.0;
    return {fraction * (trackLength - length), length};
}

VisibleRows visibleRows(double scrollY, double viewportHeight, double rowHeight, std::int64_t rowCount)
{
    if (rowCount <= 0 || rowHeight <= 0 || viewportHeight <= 0)
        return {};
    const auto first = std::clamp<std::int64_t>(static_cast<std::int64_t>(scrollY / rowHeight), 0, rowCount - 1);
    // The -1 leaves out a row that starts exactly at the viewport's lower edge: at scroll 0 with
    // 96 px and 24 px rows, the last is 3. Both ends are inclusive.
    const auto last = std::clamp<std::int64_t>(static_cast<std::int64_t>((scrollY + viewportHeight - 1) / rowHeight),
                                               first, rowCount - 1);
    return {first, last};
}

}  // namespace rudodivo::ui
