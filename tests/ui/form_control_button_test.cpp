/*
 * Checks a push button's fill and border pixels by state, its size, and its hold on the
 * pointing-hand cursor. Hover comes from hand-made enter and leave events, so no real pointer is
 * involved. Expected colours are blended over the window background, or over the face for the
 * border, before they are compared with a grabbed picture. The override cursor is a stack shared
 * by the whole application, so the tests that touch it must leave it empty for the next one.
 */
#include "ui/form_control_button.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "ui/control_chrome.h"
#include "ui/qt_test_application.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::grabOver;
using rudodivo::testing::near;
using rudodivo::testing::over;

void enter(QWidget& widget)
{
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

// A false first argument beats both others. Either of the other two alone gives the active fill,
// so a press and a hover look the same.
TEST(FormButtonFill, FollowsDisabledPressedHoveredIdleInThatOrder)
{
    EXPECT_EQ(formButtonFill(false, true, true), ControlChrome::disabledFill());
    EXPECT_EQ(formButtonFill(true, true, false), ControlChrome::activeFill());
    EXPECT_EQ(formButtonFill(true, false, true), ControlChrome::activeFill());
    EXPECT_EQ(formButtonFill(true, false, false), ControlChrome::visibleFill());
}

class FormButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before the first widget is built. The button is sized by hand
        // because no layout does it, and the pixel samples depend on that size.
        rudodivo::testing::testApplication();
        button = std::make_unique<FormControlButton>("Export");
        button->resize(button->sizeHint());
    }

    // The face's colour two device pixels in from the left, half-way down.
    QColor faceSample()
    {
        // For a picture 80 pixels wide, x is 40 - 20 = 20 and y is 2: inside the border of one
        // device pixel and near the top edge.
        const QImage image = grabOver(*button, Theme::background());
        return image.pixelColor(image.width() / 2 - image.width() / 4, 2);
    }

    std::unique_ptr<FormControlButton> button;
};

TEST_F(FormButton, PixelFillsPerState)
{
    const QColor background = Theme::background();
    EXPECT_TRUE(near(faceSample(), over(ControlChrome::visibleFill(), background))) << faceSample();
    enter(*button);
    EXPECT_TRUE(near(faceSample(), ControlChrome::activeFill())) << faceSample();
    leave(*button);
    // Set down after the leave, so the active fill can come from the press alone.
    button->setDown(true);
    EXPECT_TRUE(near(faceSample(), ControlChrome::activeFill())) << faceSample();
    button->setDown(false);
    button->setEnabled(false);
    // Hovered while disabled, to show that the disabled fill wins in the picture too.
    enter(*button);
    EXPECT_TRUE(near(faceSample(), over(ControlChrome::disabledFill(), background))) << faceSample();
}

TEST_F(FormButton, PixelBorderIsOneDevicePixelWide)
{
    const QImage image = grabOver(*button, Theme::background());
    const int middle = image.height() / 2;
    const QColor face = over(ControlChrome::visibleFill(), Theme::background());
    // The border is blended over the face, not straight over the background, because the fill lies
    // beneath it.
    const QColor border = over(ControlChrome::border(), face);
    EXPECT_TRUE(near(image.pixelColor(0, middle), border, 2)) << image.pixelColor(0, middle);
    EXPECT_TRUE(near(image.pixelColor(1, middle), face, 1)) << image.pixelColor(1, middle);
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, middle), border, 2));
    EXPECT_TRUE(near(image.pixelColor(image.width() - 2, middle), face, 1));
}

TEST_F(FormButton, IsItsLabelPlusTwelveEachSideAndTwentyFourHigh)
{
    FormControlButton wide("Check Port Status");
    EXPECT_EQ(wide.sizeHint().height(), 24);
    EXPECT_GT(wide.sizeHint().width(), button->sizeHint().width());
    // Rounded up to whole pixels: an advance of 38.2 would give 39 and a button 63 wide. The
    // stretching one below asks for the label's width without the 24.
    const int label = static_cast<int>(std::ceil(QFontMetricsF(button->font()).horizontalAdvance("Export")));
    EXPECT_EQ(button->sizeHint().width(), label + 24);
    FormControlButton stretching("Export", 24, true);
    EXPECT_EQ(stretching.sizeHint().width(), label);
    EXPECT_EQ(stretching.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST_F(FormButton, HoverCyclesLeaveTheCursorAsItWas)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    for (int i = 0; i < 50; ++i) {
        enter(*button);
        enter(*button);  // a repeated enter never pushes twice
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        leave(*button);
        leave(*button);
    }
    // Null means an empty stack, so one push too many in any of the fifty rounds would show here.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormButton, HidingAHoveredButtonReleasesTheCursor)
{
    QWidget window;
    button->setParent(&window);
    window.show();
    enter(*button);
    ASSERT_TRUE(button->cursorHold().isPushed());
    // No leave event is sent: hiding alone has to give the cursor back.
    button->hide();
    EXPECT_FALSE(button->cursorHold().isPushed());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Detached before `window` is destroyed, as a parent deletes its children and the fixture's
    // unique_ptr would then delete the button again.
    button->setParent(nullptr);
}

TEST_F(FormButton, ADisabledButtonKeepsTheCursor)
{
    button->setEnabled(false);
    enter(*button);
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FormButton, AnotherControlsCursorIsNotPopped)
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // A leave with no enter before it must pop nothing, and the pair after it pops just its own
    // cursor, so the wait cursor stays on top.
    leave(*button);
    enter(*button);
    leave(*button);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QGuiApplication::restoreOverrideCursor();
}

}  // namespace
}  // namespace rudodivo::ui
