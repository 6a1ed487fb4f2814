/*
 * Checks that a hairline is one device pixel wide but at most one logical unit, both as a function
 * of the scale and as the process-wide width.
 */
#include "ui/hairlines.h"

#include <gtest/gtest.h>

#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

TEST(HairlineThickness, IsOneDevicePixelNeverThickerThanOne)
{
    const struct {
        // Scale 0.5 would make one device pixel 2 units wide, so the result is capped at 1.
        double scale, thickness;
    } cases[] = {{2, 0.5}, {1, 1}, {0.5, 1}, {3, 1.0 / 3}, {1.5, 1.0 / 1.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(hairlineThickness(c.scale), c.thickness) << c.scale;
}

TEST(HairlineWithoutScreen, IsHalfAPoint)
{
    if (qGuiApp != nullptr)
        GTEST_SKIP() << "an application exists in this process already";
    EXPECT_DOUBLE_EQ(Hairlines::width(), 0.5);
}

TEST(HairlineOnScreen, FollowsTheDesktopScale)
{
    rudodivo::testing::testApplication();
    const double expected = qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2") ? 0.5 : 1.0;
    EXPECT_DOUBLE_EQ(Hairlines::width(), expected);
}

}  // namespace
}  // namespace rudodivo::ui
