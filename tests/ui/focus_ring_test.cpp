// The keyboard focus ring of the self-drawn controls: each takes the focus
// by Tab, not by a click, shows an outline in the accent colour while it has
// the focus and none without it, and Space presses it.

#include "ui/focus_ring.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/form_control_button.h"
#include "ui/group_row.h"
#include "ui/header_band.h"
#include "ui/key_hint_button.h"
#include "ui/native_menu_button.h"
#include "ui/pill_toggle.h"
#include "ui/qt_test_application.h"
#include "ui/row_dropdown.h"
#include "ui/row_pill_toggle.h"
#include "ui/server_default_radio.h"
#include "ui/sidebar_row.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"
#include "ui/tl_chip.h"
#include "ui/user_row_cells.h"
#include "ui/width_locked_picker.h"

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

// Closes the menu a press popped up, if any.
void closePopups()
{
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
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
    auto* button = qobject_cast<QAbstractButton*>(control);
    ASSERT_NE(button, nullptr);
    int presses = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++presses; });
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

    // Space presses the control with the focus (a switch turns, a picker
    // opens its menu).
    QTest::keyClick(control, Qt::Key_Space);
    closePopups();
    EXPECT_EQ(presses, 1);

    before->setFocus();
    // A click presses it again (a switch turns back) and leaves the focus.
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    closePopups();
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(before->hasFocus());
    EXPECT_EQ(accentPixels(*control), plain);
    window.hide();
}

// A menu button showing `face`, with one item.
NativeMenuButton* menuButton(QWidget* face)
{
    return new NativeMenuButton(
        120,
        [] {
            return std::vector<NativeMenuItem>{{"None", false, std::nullopt, false, [] {}}};
        },
        face);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, FocusRingPixels,
    ::testing::Values(
        RingCase{"SidebarRow", [] { return new SidebarRow("Channels", "waveform", true, [] {}); }},
        RingCase{"ToolbarButton", [] { return new TableToolbarButton("plus", "Add Channel", true, [] {}); }},
        RingCase{"SwitchOn", [] { return new PillToggle(Binding<bool>::owning(true), "Start at login"); }},
        RingCase{"SwitchOff", [] { return new PillToggle(Binding<bool>::owning(false)); }},
        RingCase{"RowSwitch", [] { return new RowPillToggle(Binding<bool>::owning(true)); }},
        RingCase{"LockButton", [] { return new LockButton([] { return false; }, [](bool) {}, nullptr); }},
        RingCase{"Picker",
                 [] {
                     return new WidthLockedPicker<int>({{0, "None"}, {5, "5 seconds"}}, Binding<int>::owning(0), 120);
                 }},
        RingCase{"FormButton", [] { return new FormControlButton("Check Port Status"); }},
        RingCase{"KeyHintButton", [] { return new KeyHintButton("Copy Feeds", "Ctrl+C"); }},
        RingCase{"RowDropdown",
                 [] {
                     return new RowDropdown<int>({{0, "0 dB", {}}, {-6, "-6 dB", {}}}, Binding<int>::owning(0), 90,
                                                 Theme::text());
                 }},
        RingCase{"SwatchDropdown",
                 [] {
                     return new RowDropdown<int>({{1, "Red", QColor(221, 92, 92)}}, Binding<int>::owning(1), 60,
                                                 Theme::text());
                 }},
        RingCase{"ServerDefaultRadioOn",
                 [] {
                     auto* radio = new ServerDefaultRadio;
                     radio->setLook(true, true);
                     return radio;
                 }},
        RingCase{"ServerDefaultRadioOff", [] { return new ServerDefaultRadio; }},
        RingCase{"GroupDefaultRadio", [] { return new DefaultRadio; }},
        RingCase{"TalkChip", [] { return new TLChip("T", true); }},
        RingCase{"RowLockButton", [] { return new RowLockButton("Lock"); }},
        RingCase{"SlotMenu",
                 [] {
                     auto* face = new SlotFace;
                     face->display("Channel 1", true, QColor(79, 184, 122));
                     return menuButton(face);
                 }},
        RingCase{"GroupMenu",
                 [] {
                     auto* face = new GroupMenuFace;
                     face->show("All groups", false);
                     return menuButton(face);
                 }}),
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
