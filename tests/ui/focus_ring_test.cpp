// The keyboard focus ring of the self-drawn controls: each takes the focus
// by Tab, not by a click, and while it has the focus shows an outline in
// the accent colour that it does not show without it.

#include "ui/focus_ring.h"

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/header_band.h"
#include "ui/pill_toggle.h"
#include "ui/qt_test_application.h"
#include "ui/row_pill_toggle.h"
#include "ui/sidebar_row.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::grabOver;
using rudodivo::testing::near;

// Pixels of the accent colour in the control's picture over the window's
// background.
int accentPixels(QWidget& control)
{
    const QImage image = grabOver(control, Theme::background());
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += near(image.pixelColor(x, y), Theme::accent(), 8) ? 1 : 0;
    }
    return count;
}

struct RingCase {
    const char* name;
    std::function<QWidget*()> make;
};

void PrintTo(const RingCase& ring, std::ostream* out)
{
    *out << ring.name;
}

class FocusRingPixels : public ::testing::TestWithParam<RingCase> {
protected:
    rudodivo::testing::TestApplicationScope app;
    QWidget window;
};

TEST_P(FocusRingPixels, TabFocusDrawsTheAccentRingAndAClickTakesNoFocus)
{
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QWidget;  // where the focus rests first
    before->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(before);
    QWidget* control = GetParam().make();
    layout->addWidget(control);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();

    EXPECT_EQ(control->focusPolicy(), Qt::TabFocus);
    const int plain = accentPixels(*control);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(control->hasFocus());
    const int focused = accentPixels(*control);
    // Both sides of a 24 px box at the least, in device pixels.
    const double scale = rudodivo::testing::testScale();
    EXPECT_GT(focused - plain, int(2 * 20 * scale)) << plain << " → " << focused;

    before->setFocus();
    EXPECT_EQ(accentPixels(*control), plain);
    window.hide();
}

INSTANTIATE_TEST_SUITE_P(
    Controls, FocusRingPixels,
    ::testing::Values(
        RingCase{"SidebarRow", [] { return new SidebarRow("Channels", "waveform", true, [] {}); }},
        RingCase{"ToolbarButton", [] { return new TableToolbarButton("plus", "Add Channel", true, [] {}); }},
        RingCase{"SwitchOn", [] { return new PillToggle(Binding<bool>::owning(true), "Start at login"); }},
        RingCase{"SwitchOff", [] { return new PillToggle(Binding<bool>::owning(false)); }},
        RingCase{"RowSwitch", [] { return new RowPillToggle(Binding<bool>::owning(true)); }},
        RingCase{"LockButton", [] { return new LockButton([] { return false; }, [](bool) {}, nullptr); }}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

TEST(FocusRingPixelsOfAClick, NoRingBeforeTheKeyboardMovesTheFocusAndAClickLeavesIt)
{
    rudodivo::testing::testApplication();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QWidget;
    field->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(field);
    int runs = 0;
    auto* row = new SidebarRow("Users", "person.2", false, [&] { ++runs; });
    layout->addWidget(row);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Given the focus as a window opening gives it: no ring.
    const int plain = accentPixels(*row);
    row->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(row->hasFocus());
    EXPECT_EQ(accentPixels(*row), plain);
    field->setFocus();
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(field->hasFocus());
    // Space on the row with the focus runs it too.
    row->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row, Qt::Key_Space);
    EXPECT_EQ(runs, 2);
    window.hide();
}

}  // namespace
}  // namespace rudodivo::ui
