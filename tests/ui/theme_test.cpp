/*
 * Pins the theme's colours and sizes to fixed numbers, so changing a token means changing its
 * expected number here too. The first test checks single tokens by value, the second checks names
 * that must equal another token, and the third checks that the row colours have no transparency.
 * The tests share no state.
 */
#include "ui/control_chrome.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace rudodivo::ui {
namespace {

// QColor keeps each channel as a 16-bit integer, so 0.082 comes back as 5374/65535 = 0.082002. The
// tolerance of 1e-4 lets that rounding pass but not rounding to 8 bits, where 21/255 = 0.08235.
void expectRgba(const QColor& c, double r, double g, double b, double a)
{
    EXPECT_NEAR(c.redF(), r, 1e-4);
    EXPECT_NEAR(c.greenF(), g, 1e-4);
    EXPECT_NEAR(c.blueF(), b, 1e-4);
    EXPECT_NEAR(c.alphaF(), a, 1e-4);
}

TEST(Theme, TokensHoldTheirSrgbValues)
{
    expectRgba(Theme::background(), 0.082, 0.090, 0.106, 1);
    expectRgba(Theme::card(), 0.122, 0.129, 0.157, 0.74);
    expectRgba(Theme::hairline(), 1, 1, 1, 0.10);
    expectRgba(Theme::accent(), 0.353, 0.663, 0.902, 1);
    expectRgba(Theme::accentFill(), 0.353, 0.663, 0.902, 0.16);
    expectRgba(Theme::insetField(), 0, 0, 0, 0.18);
    expectRgba(Theme::RowOpaque::control(), 0.188, 0.196, 0.208, 1);
    expectRgba(Theme::RowOpaque::insetField(), 0.067, 0.075, 0.086, 1);
    expectRgba(ControlChrome::visibleFill(), 1, 1, 1, 0.115);
    expectRgba(ControlChrome::activeFill(), 0.082, 0.090, 0.102, 1);
    EXPECT_EQ(Theme::controlHeight, 24);
    EXPECT_EQ(Theme::sidebarWidth, 164);
}

TEST(Theme, AliasesEqualTheirOriginals)
{
    EXPECT_EQ(Theme::stateTalk(), Theme::red());
    EXPECT_EQ(Theme::stateError(), Theme::red());
    EXPECT_EQ(Theme::stateListen(), Theme::green());
    EXPECT_EQ(Theme::statePriority(), Theme::amber());
    EXPECT_EQ(Theme::tableHeaderFill(), Theme::surfaceRaised());
    EXPECT_EQ(Theme::menuSurface(), Theme::surfaceRaised());
}

TEST(Theme, RowColoursAreOpaque)
{
    // Taking these addresses compiles only while the accessors return references; returning a
    // QColor by value would break the loop.
    for (const QColor* c : {&Theme::RowOpaque::control(), &Theme::RowOpaque::pillOff(), &Theme::RowOpaque::chipOff(),
                            &Theme::RowOpaque::disabled(), &Theme::RowOpaque::chipDenied(),
                            &Theme::RowOpaque::insetField(), &Theme::RowOpaque::footerButton()})
        EXPECT_EQ(c->alpha(), 255);
}

}  // namespace
}  // namespace rudodivo::ui
