// Where the main window goes on its screen.

#include <gtest/gtest.h>

#include "ui/window_metrics.h"

namespace rudodivo::ui {
namespace {

// Pins down window placement arithmetic with plain rectangles and sizes, so no window or screen is
// needed. The first tests fit a whole frame into a visible area, the next clamps design sizes to a
// screen, and the last two work on content rectangles whose window-manager frame is given as
// margins. Sizes are limited before positions in each fitting case, because a position can only be
// corrected once the final size is known.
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
    // Only the top edge moves, from 10 to 32; the size already fits and stays.
    EXPECT_EQ(fittingFrame(QRectF(100, 10, 400, 300), visible), QRect(100, 32, 400, 300));
    // The edges 10.5 to 110.5 and 40.25 to 140.25 widen to 10 to 111 and 40 to 141, hence 101 each
    // way.
    EXPECT_EQ(fittingFrame(QRectF(10.5, 40.25, 100, 100), visible), QRect(10, 40, 101, 101));
}

TEST(WindowMetrics, SizesOnASmallScreen)
{
    const QSize screen(1280, 720);
    // The large screen below shows the unclamped design, 1560 by 904, so both dimensions are cut
    // here.
    EXPECT_EQ(clampedContentSize(initialContentDesign, screen), QSize(1280, 720));
    EXPECT_EQ(clampedContentSize(minimumContentDesign, screen), QSize(1200, 720));
    EXPECT_EQ(clampedContentSize(initialContentDesign, QSize(2560, 1440)), QSize(1560, 904));
    // An empty screen size still gives at least one pixel each way.
    EXPECT_EQ(clampedContentSize(minimumContentDesign, QSize(0, 0)), QSize(1, 1));
}

// `content` and `fitted` exclude the window manager's frame, while `available` has to hold content
// and frame together.
struct FitCase {
    const char* name;
    QRect content;
    QMargins frame;  // left, top, right, bottom
    QRect available;
    QRect fitted;
};

TEST(WindowMetrics, FittedContentKeepsTheWholeFrameOnTheScreen)
{
    const QSize minimum(1200, 720);
    const FitCase cases[] = {
        {"a saved frame as large as a 1280x720 screen, 25 px title bar", QRect(0, 25, 1280, 695), QMargins(0, 25, 0, 0),
         QRect(0, 0, 1280, 720), QRect(0, 25, 1280, 695)},
        {"grown to the minimum and moved under its title bar", QRect(0, 0, 1280, 720), QMargins(0, 25, 0, 0),
         QRect(0, 0, 1280, 720), QRect(0, 25, 1280, 695)},
        {"4 px borders on 1280x720: shrunk below the minimum", QRect(100, 100, 1200, 720), QMargins(4, 25, 4, 4),
         QRect(0, 0, 1280, 720), QRect(76, 25, 1200, 691)},
        {"too small for the screen is grown", QRect(50, 60, 800, 500), QMargins(4, 25, 4, 4), QRect(0, 0, 1280, 720),
         QRect(50, 25, 1200, 691)},
        {"1440x900 keeps a frame that fits", QRect(104, 65, 1200, 800), QMargins(4, 25, 4, 4), QRect(0, 0, 1440, 900),
         QRect(104, 65, 1200, 800)},
        {"partly past the right and bottom edges", QRect(600, 500, 1200, 720), QMargins(4, 25, 4, 4),
         QRect(0, 0, 1440, 900), QRect(236, 176, 1200, 720)},
        {"partly above and left of a panel-offset area", QRect(-300, 10, 1200, 720), QMargins(4, 25, 4, 4),
         QRect(0, 32, 1440, 868), QRect(4, 57, 1200, 720)},
        {"larger than the screen", QRect(-50, -40, 3000, 2000), QMargins(4, 25, 4, 4), QRect(0, 0, 1440, 900),
         QRect(4, 25, 1432, 871)},
    };
    // The name is printed on failure, since all cases share this one expectation.
    for (const FitCase& c : cases)
        EXPECT_EQ(fittedContent(c.content, c.frame, c.available, minimum), c.fitted) << c.name;
}

TEST(WindowMetrics, EffectiveMinimumLeavesRoomForTheFrame)
{
    EXPECT_EQ(effectiveMinimumContent(QSize(1200, 720), QMargins(0, 25, 0, 0), QRect(0, 0, 1280, 720)),
              QSize(1200, 695));
    // The frame takes 25 + 4 of the 720 px height, leaving 691; the width still has room for 1200
    // + 8.
    EXPECT_EQ(effectiveMinimumContent(QSize(1200, 720), QMargins(4, 25, 4, 4), QRect(0, 0, 1280, 720)),
              QSize(1200, 691));
    EXPECT_EQ(effectiveMinimumContent(QSize(1200, 800), QMargins(4, 25, 4, 4), QRect(0, 0, 1440, 900)),
              QSize(1200, 800));
    // The width becomes 1000 - 8 = 992; the height would be 20 - 29 = -9 and is held at 1.
    EXPECT_EQ(effectiveMinimumContent(QSize(1200, 800), QMargins(4, 25, 4, 4), QRect(0, 0, 1000, 20)), QSize(992, 1));
}

}  // namespace
}  // namespace rudodivo::ui
