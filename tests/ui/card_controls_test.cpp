/*
 * Checks the card controls in three ways: pure functions that pick colours, fills and titles are
 * called directly, widgets are clicked to see what they write, and rendered widgets are sampled
 * pixel by pixel. The clickable controls read and write through a Binding, so a test holds a plain
 * local variable, acts on the widget and then looks at the variable. Pixel tests grab the widget
 * over a known background and blend the expected colour over that same background before
 * comparing. An application object has to exist before a widget is built, hence testApplication()
 * or the fixture's scope comes first.
 */
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <optional>

#include "ui/control_chrome.h"
#include "ui/field_box.h"
#include "ui/pill_toggle.h"
#include "ui/qt_test_application.h"
#include "ui/sidebar_row.h"
#include "ui/theme.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::grabOver;
using rudodivo::testing::near;
using rudodivo::testing::over;
using rudodivo::testing::testApplication;
using rudodivo::testing::testScale;

// QColor keeps its channels as rounded integers, so an exact comparison with this result holds
// when the other side was built from the same fraction.
QColor white(double a)
{
    return QColor::fromRgbF(1, 1, 1, float(a));
}

TEST(PillColors, FollowTheStateTable)
{
    // The arguments after the look are enabled, then on. This is a switch that is on but disabled,
    // which fades to white tones instead of keeping the accent track.
    const PillColors disabledOn = pillColors(PillLook::form, false, true);
    EXPECT_EQ(disabledOn.track, white(0.08));
    EXPECT_EQ(disabledOn.knob, white(0.28));
    EXPECT_EQ(disabledOn.border, white(0.05));
    const PillColors on = pillColors(PillLook::form, true, true);
    EXPECT_EQ(on.track, Theme::accent());
    EXPECT_EQ(on.knob, white(0.96));
    EXPECT_DOUBLE_EQ(on.shadowOpacity, 0.24);
    const PillColors off = pillColors(PillLook::form, true, false);
    EXPECT_EQ(off.track, white(0.16));
    EXPECT_EQ(off.knob, Theme::muted());
    EXPECT_DOUBLE_EQ(off.shadowOpacity, 0.14);
    // The row look takes its off track from the opaque palette rather than from translucent white,
    // even while disabled.
    EXPECT_EQ(pillColors(PillLook::row, false, false).track, Theme::RowOpaque::pillOff());
}

TEST(PillToggleClicks, FlipTheBindingUnlessDisabled)
{
    testApplication();
    // Declared before the pill that is bound to it, so it is destroyed after the pill.
    bool value = false;
    PillToggle pill(Binding<bool>::to(value), "Start at login");
    pill.resize(pill.sizeHint());
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(3, pill.height() / 2));  // on the label
    EXPECT_TRUE(value);
    // The second click lands on the switch itself and takes the value back to false, so one click
    // makes exactly one flip wherever it lands.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.pillRect().center().toPoint());
    EXPECT_FALSE(value);
    // The value is false at this point, so a click that got through while disabled would show up
    // as true.
    pill.setEnabled(false);
    QTest::mouseClick(&pill, Qt::LeftButton, {}, pill.pillRect().center().toPoint());
    EXPECT_FALSE(value);
}

TEST(PillToggleSize, KeepsThePillAt31By18WhateverTheLabel)
{
    testApplication();
    PillToggle shortLabel(Binding<bool>::owning(true), "A");
    PillToggle longLabel(Binding<bool>::owning(true), "A much longer label for the switch");
    for (PillToggle* pill : {&shortLabel, &longLabel}) {
        pill->resize(pill->sizeHint());
        EXPECT_EQ(pill->pillRect().size(), QSizeF(31, 18));
    }
    EXPECT_GT(longLabel.sizeHint().width(), shortLabel.sizeHint().width());
}

TEST(PillTogglePixels, KnobSitsAtTheTrailingEndWhenOn)
{
    testApplication();
    bool value = true;
    PillToggle pill(Binding<bool>::to(value));
    pill.resize(pill.sizeHint());
    const double s = testScale();
    // Takes x in logical pixels and multiplies by the scale to index the device-pixel image. It
    // grabs afresh on every call, so a change of value between two calls is seen.
    auto knobCentreAt = [&](double x) {
        const QImage image = grabOver(pill, Theme::background());
        return image.pixelColor(int(x * s), int(pill.pillRect().center().y() * s));
    };
    const QRectF r = pill.pillRect();
    const QColor onKnob = over(white(0.96), Theme::accent());
    // The pill is 31 by 18, so a knob centre lies half the height, 9, from the end it rests
    // against: x = 22 from the left when on, 9 when off. The knob is translucent white, so the
    // expected colour is blended over the accent track.
    EXPECT_TRUE(near(knobCentreAt(r.right() - 9), onKnob, 6)) << knobCentreAt(r.right() - 9);
    // The variable is changed directly, without a click, so the next grab passes only if painting
    // reads the binding again.
    value = false;
    const QColor offKnob = Theme::muted();
    EXPECT_TRUE(near(knobCentreAt(r.left() + 9), offKnob, 6)) << knobCentreAt(r.left() + 9);
}

// The application scope is declared before the window because a QWidget needs a running
// application. Members are destroyed in reverse order, so the window goes first. Widgets added to
// the layout become children of the window, which deletes them, so tests create them with new.
class FocusWindow : public ::testing::Test {
protected:
    void SetUp() override { layout = new QVBoxLayout(&window); }
    void showActive()
    {
        window.show();
        window.activateWindow();
        // Activation is asynchronous, and a widget does not really hold keyboard focus until its
        // window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    rudodivo::testing::TestApplicationScope app;
    QWidget window;
    QVBoxLayout* layout = nullptr;
};

TEST_F(FocusWindow, PixelFieldBoxShowsTheAccentBorderWhileFocused)
{
    QString name = "Studio";
    auto* box = new FieldBox("Server name", Binding<QString>::to(name));
    auto* other = new QLineEdit;
    layout->addWidget(box);
    layout->addWidget(other);
    showActive();
    // Puts the focus elsewhere first, so that the first sample shows the box in its unfocused
    // state.
    other->setFocus();
    const double s = testScale();
    // Samples the leftmost pixel column at half height, which is the left border clear of the
    // corners.
    auto borderSample = [&] {
        const QImage image = grabOver(*box, Theme::background());
        return image.pixelColor(0, int(box->height() / 2 * s));
    };
    // The border is translucent and drawn over the field's own fill, so the expected colour is
    // built in two layers: the fill over the background, then the border over the result.
    const QColor well = over(Theme::insetField(), Theme::background());
    EXPECT_TRUE(near(borderSample(), over(ControlChrome::border(), well), 2)) << borderSample();
    box->field()->setFocus();
    EXPECT_TRUE(box->isFocused());
    QColor accent = Theme::accent();
    accent.setAlphaF(0.55f);
    EXPECT_TRUE(near(borderSample(), over(accent, well), 2)) << borderSample();
    other->setFocus();
    EXPECT_FALSE(box->isFocused());
    EXPECT_EQ(box->height(), 24);
}

TEST(PickerTitle, IsTheFirstMatchElseTheFirstOptionElseEmpty)
{
    // The value 5 occurs twice, so looking it up must give "5 s" and not "again". The value 7 is
    // absent and falls back to "Off", the first option.
    const std::vector<std::pair<int, QString>> options{{0, "Off"}, {5, "5 s"}, {10, "10 s"}, {5, "again"}};
    EXPECT_EQ(selectedTitle(options, 10), "10 s");
    EXPECT_EQ(selectedTitle(options, 5), "5 s");
    EXPECT_EQ(selectedTitle(options, 7), "Off");
    EXPECT_EQ(selectedTitle(std::vector<std::pair<int, QString>>{}, 7), "");
}

TEST(PickerFill, HoverWinsThenOpacity)
{
    // The arguments are enabled, hovered and opaque. Hover decides the fill only while the picker
    // is enabled; the two disabled cases pass hover as true and still get the disabled fills.
    EXPECT_EQ(pickerFill(true, true, true), ControlChrome::activeFill());
    EXPECT_EQ(pickerFill(true, true, false), ControlChrome::activeFill());
    EXPECT_EQ(pickerFill(true, false, true), Theme::RowOpaque::control());
    EXPECT_EQ(pickerFill(true, false, false), ControlChrome::visibleFill());
    EXPECT_EQ(pickerFill(false, true, true), Theme::RowOpaque::disabled());
    EXPECT_EQ(pickerFill(false, true, false), ControlChrome::disabledFill());
}

TEST(WidthLockedPickerMenu, ChoosingAnItemWritesItsValue)
{
    testApplication();
    int delay = 99;  // matches no option
    WidthLockedPicker<int> picker({{0, "Off"}, {5, "5 s"}, {10, "10 s"}}, Binding<int>::to(delay), 105);
    EXPECT_EQ(picker.currentTitle(), "Off");
    EXPECT_EQ(delay, 99);  // shown as the first, kept until chosen
    EXPECT_EQ(picker.size(), QSize(105, 24));
    picker.openMenu();
    ASSERT_NE(picker.openedMenu(), nullptr);
    // Actions come in the order of the options, so index 2 stands for the value 10. The size is
    // asserted first because the indexing below relies on it.
    const auto actions = picker.openedMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_FALSE(actions[2]->isChecked());
    actions[2]->trigger();
    EXPECT_EQ(delay, 10);
    EXPECT_EQ(picker.currentTitle(), "10 s");
    picker.openedMenu()->close();
}

TEST(WidthLockedPickerMenu, AnEmptyListShowsNothingAndADisabledPickerOpensNoMenu)
{
    testApplication();
    WidthLockedPicker<QString> empty({}, Binding<QString>::owning("en0"), 215);
    EXPECT_EQ(empty.currentTitle(), "");
    // Disabled before the first click, so a null menu shows that the click opened nothing. The
    // same click after enabling does open a menu, though one without entries.
    empty.setEnabled(false);
    QTest::mouseClick(&empty, Qt::LeftButton);
    EXPECT_EQ(empty.openedMenu(), nullptr);
    empty.setEnabled(true);
    QTest::mouseClick(&empty, Qt::LeftButton);
    ASSERT_NE(empty.openedMenu(), nullptr);
    EXPECT_TRUE(empty.openedMenu()->actions().isEmpty());
    empty.openedMenu()->close();
}

TEST(SidebarRowClick, RightOfTheTitleStillRunsTheAction)
{
    testApplication();
    int runs = 0;
    SidebarRow row("Users", "person.2", false, [&] { ++runs; });
    row.resize(Theme::sidebarWidth, 33);
    // Four pixels from the right edge and halfway down the 33-pixel row, to show that the whole
    // row takes the click and not just its text.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 4, 16));
    EXPECT_EQ(runs, 1);
}

TEST(SidebarRowPixels, SelectedBarIsTwoByTwentyThree)
{
    testApplication();
    SidebarRow row("Channels", "waveform", true, [] {});
    row.resize(Theme::sidebarWidth, 33);
    const double s = testScale();
    const QImage image = grabOver(row, Theme::surface());
    const QColor bar = Theme::accent();
    // Counts accent pixels down the leftmost column for the bar's height, then along the middle
    // row for its width. At a scale of 2 the counts must be 46 and 4.
    int tall = 0;
    for (int y = 0; y < image.height(); ++y)
        tall += near(image.pixelColor(0, y), bar, 2) ? 1 : 0;
    int wide = 0;
    // Stops after 8 logical pixels, so accent colour further right in the row cannot add to the
    // width.
    for (int x = 0; x < int(8 * s); ++x)
        wide += near(image.pixelColor(x, image.height() / 2), bar, 2) ? 1 : 0;
    EXPECT_EQ(tall, int(23 * s));
    EXPECT_EQ(wide, int(2 * s));
    // The first pixel past the bar must already show the selected row's fill, blended over the
    // surface.
    EXPECT_TRUE(near(image.pixelColor(int(2 * s), image.height() / 2), over(Theme::accentFill(), Theme::surface()), 2));
}

TEST(SidebarRowFill, SelectionWinsOverHover)
{
    EXPECT_EQ(sidebarRowFill(true, true), Theme::accentFill());
    // Only the alpha is compared, since the colour channels of a fully transparent fill have no
    // visible effect.
    EXPECT_EQ(sidebarRowFill(false, false).alpha(), 0);
    QColor hovered = Theme::surfaceRaised();
    hovered.setAlphaF(0.58f);
    EXPECT_EQ(sidebarRowFill(false, true), hovered);
}

}  // namespace
}  // namespace rudodivo::ui
