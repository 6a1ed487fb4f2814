/*
 * Checks how decibel values are written as text and which values the option lists offer. Each test
 * walks a table, so a further value or list needs only another row.
 */
#include "ui/db_format.h"

#include <gtest/gtest.h>

namespace rudodivo::ui {
namespace {

TEST(DBFormat, SignsAboveAndBelowZeroWithTheMinusSign)
{
    const struct {
        int db;
        const char16_t* text;
    } cases[] = {{6, u"+6.0"}, {0, u"0.0"}, {-6, u"\u22126.0"}, {12, u"+12.0"}, {-20, u"\u221220.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(DBFormat::db(c.db), QString::fromUtf16(c.text)) << c.db;
    EXPECT_FALSE(DBFormat::db(-6).contains(QChar('-')));
}

TEST(DBFormat, OptionListsRunDownInTheirSteps)
{
    // The counts follow from the ends and the step: (12 + 20) / 1 + 1 = 33, and (-6 + 60) / 2 + 1
    // = 28.
    const struct {
        const std::vector<int>& list;
        std::size_t count;
        int first, last, step;
    } cases[] = {
        {DBFormat::levelOptions(), 33, 12, -20, 1},
        {DBFormat::micTrimOptions(), 33, 12, -20, 1},
        {DBFormat::gateOptions(), 28, -6, -60, 2},
        {DBFormat::duckOptions(), 13, 0, -24, 2},
    };
    for (const auto& c : cases) {
        // Asserted first: front() and back() on an empty list are undefined.
        ASSERT_EQ(c.list.size(), c.count);
        EXPECT_EQ(c.list.front(), c.first);
        EXPECT_EQ(c.list.back(), c.last);
        for (std::size_t i = 1; i < c.list.size(); ++i)
            EXPECT_EQ(c.list[i - 1] - c.list[i], c.step);
    }
}

}  // namespace
}  // namespace rudodivo::ui
