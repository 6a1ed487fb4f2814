// The key of a custom alert: its two looks, quiet at rest and red while
// pressed, by the colours of the style and by the pixels of a key.

#include "ui/alert_key_button.h"

#include <gtest/gtest.h>

#include "ui/design_font.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::grabOver;
using rudodivo::testing::near;
using rudodivo::testing::over;

const QColor alertBackground = QColor::fromRgbF(0.122f, 0.129f, 0.157f);

TEST(AlertKeyLook, QuietAtRestRedWhilePressed)
{
    EXPECT_EQ(AlertKeyButtonStyle::look(false),
              (AlertKeyLook{QColor::fromRgbF(0.900f, 0.906f, 0.918f), QColor::fromRgbF(1, 1, 1, 0.115f),
                            QColor::fromRgbF(1, 1, 1, 0.08f)}));
    EXPECT_EQ(AlertKeyButtonStyle::look(true),
              (AlertKeyLook{QColor::fromRgbF(1, 1, 1), QColor::fromRgbF(0.867f, 0.361f, 0.361f, 0.92f),
                            QColor::fromRgbF(0.867f, 0.361f, 0.361f)}));
}

// A key 120 × 32 with a bold label, its pixels at rest and pressed.
struct AlertKeyPixels : ::testing::Test {
    AlertKeyPixels() : key("Delete", AlertKeyButtonStyle{6})
    {
        key.setFont(designFont(15, QFont::Bold));
        key.resize(120, 32);
    }

    // The face beside the label, half-way down.
    QColor faceAt(const QImage& image) const { return image.pixelColor(image.width() / 12, image.height() / 2); }
    // The brightest pixel of the label's line.
    QColor brightestLabelPixel(const QImage& image) const
    {
        QColor brightest(Qt::black);
        for (int y = image.height() / 4; y < 3 * image.height() / 4; ++y) {
            for (int x = image.width() / 4; x < 3 * image.width() / 4; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() + c.green() + c.blue() > brightest.red() + brightest.green() + brightest.blue())
                    brightest = c;
            }
        }
        return brightest;
    }

    rudodivo::testing::TestApplicationScope app;
    AlertKeyButton key;
};

TEST_F(AlertKeyPixels, AtRestAFaintWhiteFaceAndATextColouredLabel)
{
    EXPECT_LT(key.sizeHint().width(), 120);
    const QImage image = grabOver(key, alertBackground);
    EXPECT_TRUE(near(faceAt(image), over(QColor::fromRgbF(1, 1, 1, 0.115f), alertBackground))) << faceAt(image);
    EXPECT_TRUE(near(brightestLabelPixel(image), QColor::fromRgbF(0.900f, 0.906f, 0.918f), 4))
        << brightestLabelPixel(image);
    // Its corner is rounded: the background shows there.
    EXPECT_TRUE(near(image.pixelColor(0, 0), alertBackground)) << image.pixelColor(0, 0);
}

TEST_F(AlertKeyPixels, PressedARedFaceAndAWhiteLabel)
{
    key.setDown(true);
    const QImage image = grabOver(key, alertBackground);
    EXPECT_TRUE(near(faceAt(image), over(QColor::fromRgbF(0.867f, 0.361f, 0.361f, 0.92f), alertBackground)))
        << faceAt(image);
    EXPECT_TRUE(near(brightestLabelPixel(image), Qt::white, 4)) << brightestLabelPixel(image);
    key.setDown(false);
    EXPECT_TRUE(near(faceAt(grabOver(key, alertBackground)), over(QColor::fromRgbF(1, 1, 1, 0.115f), alertBackground)));
}

}  // namespace
}  // namespace rudodivo::ui
