#include "ui/table_geometry.h"

#include <gtest/gtest.h>

namespace rudodivo::ui {
namespace {

TEST(TableGeometry, ColumnIsTheVisibleWidthButNeverBelowTheMinimum)
{
    EXPECT_EQ(tableColumnWidth(1440, 900), 1440);
    EXPECT_EQ(tableColumnWidth(1440, 1600), 1600);
    EXPECT_EQ(tableHeaderOffset(200), -200);
    EXPECT_EQ(tableHeaderOffset(0), 0);
}

TEST(TableGeometry, SizeFollowsOfferAndContent)
{
    const TableMetrics fixed{1000, 60, 30, false, false};
    const TableMetrics filling{1000, 60, 30, true, false};
    const struct {
        const TableMetrics& metrics;
        std::int64_t rows;
        std::optional<double> width, height;
        QSizeF expected;
    } cases[] = {
        {fixed, 0, 1200, 800, {1200, 60}},     // empty: the header only
        {fixed, 0, 900, 800, {900, 71}},       // plus a sideways scroller
        {fixed, 5, 1200, 800, {1200, 210}},    // few rows: header + rows
        {fixed, 50, 1200, 800, {1200, 800}},   // many rows: the offered height
        {filling, 5, 1200, 800, {1200, 800}},  // fills whatever it needs
        {fixed, 5, std::nullopt, std::nullopt, {1000, 210}},
        {fixed, 5, 999, std::nullopt, {999, 221}},
        {fixed, 5, 1200, 210, {1200, 210}},  // content reaches the offer
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableSize(c.metrics, c.rows, c.width, c.height), c.expected) << c.rows;
}

TEST(TableGeometry, PageTablesKeepTheirMetrics)
{
    EXPECT_EQ(TableMetricsOf::users.minWidth, 1764);
    EXPECT_EQ(TableMetricsOf::users.headerHeight, 64);
    EXPECT_TRUE(TableMetricsOf::users.fillsHeight);
    EXPECT_EQ(TableMetricsOf::channels.minWidth, 1440);
    EXPECT_EQ(TableMetricsOf::groups.headerHeight, 62);
    EXPECT_EQ(TableMetricsOf::programFeeds.rowHeight, 30);
}

TEST(TableGeometry, ScrollerKnobIsInsetAndVanishesWhenTooSmall)
{
    // Vertical: 11 wide, the style's slider from y 20 to 80.
    EXPECT_EQ(canonKnobRect({0, 0, 11, 300}, {0, 20, 11, 60}), QRectF(1, 22, 9, 56));
    // Horizontal: 11 high, slider from x 100 to 300.
    EXPECT_EQ(canonKnobRect({0, 0, 600, 11}, {100, 0, 200, 11}), QRectF(102, 1, 196, 9));
    EXPECT_TRUE(canonKnobRect({0, 0, 11, 300}, {0, 20, 11, 4}).isEmpty());
}

}  // namespace
}  // namespace rudodivo::ui
