// Where the main window goes on its screen.

#include <gtest/gtest.h>

#include "ui/window_metrics.h"

namespace rudodivo::ui {
namespace {

TEST(WindowMetrics, FittingFrameShrinksThenMovesBack)
{
    const QRectF visible(0, 0, 1440, 875);
    EXPECT_EQ(fittingFrame(QRectF(-50, 100, 3000, 500), visible), QRect(0, 100, 1440, 500));
    EXPECT_EQ(fittingFrame(QRectF(1000, 600, 800, 400), visible), QRect(640, 475, 800, 400));
    // Already inside: unchanged.
    EXPECT_EQ(fittingFrame(QRectF(10, 20, 300, 200), visible), QRect(10, 20, 300, 200));
    // Too tall and above the top: the top edge wins.
    EXPECT_EQ(fittingFrame(QRectF(5, -40, 100, 2000), visible), QRect(5, 0, 100, 875));
}

TEST(WindowMetrics, FittingFrameRespectsAnOffsetAreaAndRoundsOutwards)
{
    // A panel of 32 px at the top of the screen.
    const QRectF visible(0, 32, 1280, 688);
    EXPECT_EQ(fittingFrame(QRectF(100, 10, 400, 300), visible), QRect(100, 32, 400, 300));
    EXPECT_EQ(fittingFrame(QRectF(10.5, 40.25, 100, 100), visible), QRect(10, 40, 101, 101));
}

TEST(WindowMetrics, SizesOnASmallScreen)
{
    const QSize screen(1280, 720);
    EXPECT_EQ(clampedContentSize(initialContentDesign, screen), QSize(1280, 720));
    EXPECT_EQ(clampedContentSize(minimumContentDesign, screen), QSize(1200, 720));
    EXPECT_EQ(clampedContentSize(initialContentDesign, QSize(2560, 1440)), QSize(1560, 904));
    EXPECT_EQ(clampedContentSize(minimumContentDesign, QSize(0, 0)), QSize(1, 1));
}

}  // namespace
}  // namespace rudodivo::ui
