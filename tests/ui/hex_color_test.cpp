#include "ui/hex_color.h"

#include <gtest/gtest.h>

namespace rudodivo::ui {
namespace {

struct HexCase {
    const char* text;
    int red, green, blue;
};

TEST(ColorFromHex, ReadsTheLow24BitsOfTheTrimmedNumber)
{
    const HexCase cases[] = {
        {"#DD5C5C", 0xDD, 0x5C, 0x5C},
        {"", 0, 0, 0},
        {"#", 0, 0, 0},
        {"zz", 0, 0, 0},
        {"FFF", 0x00, 0x0F, 0xFF},        // no shorthand: 0x000FFF
        {"8033AA55", 0x33, 0xAA, 0x55},   // the two leading digits are lost
        {"##12ab34#", 0x12, 0xAB, 0x34},  // '#' trimmed from both ends
        {"12#34", 0, 0, 0},               // a '#' inside is not a digit
        {"+ff0000", 0xFF, 0, 0},
        {"-0", 0, 0, 0},
        {"-1", 0, 0, 0},                         // a minus only before zero
        {"1FFFFFFFFFFFFFFFF", 0, 0, 0},          // more than 64 bits
        {"FFFFFFFFFFFFFFFF", 0xFF, 0xFF, 0xFF},  // exactly 64 bits
        {"#12 34", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const QColor color = colorFromHex(c.text);
        EXPECT_EQ(color.red(), c.red) << c.text;
        EXPECT_EQ(color.green(), c.green) << c.text;
        EXPECT_EQ(color.blue(), c.blue) << c.text;
        EXPECT_EQ(color.alpha(), 255) << c.text;
    }
}

TEST(ColorFromHex, ComponentsAreFractionsOf255)
{
    const QColor color = colorFromHex("FFF");
    EXPECT_DOUBLE_EQ(color.redF(), 0.0);
    EXPECT_NEAR(color.greenF(), 15.0 / 255.0, 1e-6);
    EXPECT_DOUBLE_EQ(color.blueF(), 1.0);
}

}  // namespace
}  // namespace rudodivo::ui
