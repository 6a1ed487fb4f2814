// The row dropdown's menu on a real X server: it opens with the checked
// item over the control, as a screenshot of the screen shows.

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/qt_test_application.h"
#include "ui/row_dropdown.h"
#include "ui/theme.h"
#include "ui/xvfb_application.h"

namespace rudodivo::ui {
namespace {

TEST(XvfbMenuScreenshot, TheCheckedItemOpensOverTheControl)
{
    if (!rudodivo::testing::XvfbApplication::possible())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    rudodivo::testing::XvfbApplication screen;
    ASSERT_TRUE(screen.start()) << "Xvfb did not start";
    {
        QWidget window;
        window.setGeometry(100, 100, 400, 400);
        int level = -6;
        auto* dropdown = new RowDropdown<int>({{0, "0.0", {}}, {-3, "-3.0", {}}, {-6, "-6.0", {}}, {-9, "-9.0", {}}},
                                              Binding<int>::to(level), 110, Theme::text(), &window);
        dropdown->move(60, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        NativeMenu* menu = dropdown->openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::qWait(100);

        const QAction* checked = menu->actions()[2];
        ASSERT_EQ(menu->positioningAction(), checked);
        const QRect item(menu->mapToGlobal(menu->actionGeometry(menu->actions()[2]).topLeft()),
                         menu->actionGeometry(menu->actions()[2]).size());
        const QPoint anchor = dropdown->mapToGlobal(QPoint(0, -2));
        EXPECT_EQ(item.top(), anchor.y());
        EXPECT_GE(menu->width(), 110);

        // On screen, the control's face is covered by the menu.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        screen.save(QString(RUDODIVO_BINARY_DIR) + "/tests/ui/menu-over-dropdown.png");
        // Right of the item's title, where the control's chevron would be.
        const QPoint chevron = dropdown->mapToGlobal(QPoint(dropdown->width() - 6, dropdown->height() / 2));
        const QColor shown = screen.pixelColor(chevron);
        EXPECT_TRUE(menu->geometry().contains(chevron));
        // Fusion lightens a menu's background by 8 %.
        EXPECT_TRUE(rudodivo::testing::near(shown, Theme::menuSurface().lighter(108), 2)) << shown;
        menu->close();
    }
}

}  // namespace
}  // namespace rudodivo::ui
