// The alerts, the PIN dialog and the About panel on a real X server: each
// is placed over the main window's centre, and a screenshot of the screen
// is written for review (dialog-warning.png, dialog-pin.png,
// lock-shield.png, about-window.png in the build's tests/ui folder).

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "model/interface_lock.h"
#include "ui/about_window_controller.h"
#include "ui/alert_driver.h"
#include "ui/design_alert.h"
#include "ui/design_operator_dialogs.h"
#include "ui/design_text_field.h"
#include "ui/lock_shield.h"
#include "ui/pin_accessory.h"
#include "ui/qt_test_application.h"
#include "ui/theme.h"
#include "ui/xvfb_application.h"

namespace rudodivo::ui {
namespace {

// Opens a warning, a PIN prompt, a lock shield and an About panel in turn over one main window,
// and saves a picture of the screen for each. The work on an alert is handed to the driver before
// the call that opens it, and runs with that alert as its argument. The alerts and the panel are
// also checked for their centre, and the shield for the colour it leaves on the page.
void saveScreen(const char* name)
{
    // Window id 0 stands for the whole screen, so the picture shows the dialogs together with the
    // window beneath them.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(screen.save(QString(RUDODIVO_BINARY_DIR) + "/tests/ui/" + name)) << name;
}

// QRectF keeps half pixels that QRect's integer centre would drop; one pixel of slack covers odd
// and even sizes, where 301 px centred over 1000 px is off by 0.5.
void expectSameCentre(const QRect& a, const QRect& b)
{
    const QPointF offset = QRectF(a).center() - QRectF(b).center();
    EXPECT_LE(std::abs(offset.x()), 1.0) << a.x() << "," << a.y();
    EXPECT_LE(std::abs(offset.y()), 1.0) << a.x() << "," << a.y();
}

TEST(XvfbDialogsScreenshot, AlertsAndAboutSitOverTheMainWindow)
{
    if (!rudodivo::testing::XvfbApplication::possible())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    rudodivo::testing::XvfbApplication screen;
    ASSERT_TRUE(screen.start()) << "Xvfb did not start";
    {
        // The inner block destroys all widgets before `screen` takes down the application and its
        // X server.
        QWidget main;
        main.setGeometry(140, 90, 1000, 620);
        // Declared after its parent, so it is destroyed first and `main` never tries to delete a
        // stack object.
        QWidget sidebar(&main);
        sidebar.setGeometry(0, 0, int(Theme::sidebarWidth), 620);
        // Without this a plain child widget would not paint its palette's Window colour.
        sidebar.setAutoFillBackground(true);
        QPalette surface = sidebar.palette();
        surface.setColor(QPalette::Window, Theme::surface());
        sidebar.setPalette(surface);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

        rudodivo::testing::AlertDriver driver;
        driver.then([&](AlertDialog& alert) {
            expectSameCentre(alert.frameGeometry(), main.frameGeometry());
            // Runs the event loop briefly so that painting can reach the screen before it is
            // grabbed.
            QTest::qWait(50);
            saveScreen("dialog-warning.png");
            QTest::keyClick(&alert, Qt::Key_Return);
        });
        DesignAlert::presentWarning("Feed input unavailable",
                                    "The audio input “USB Audio CODEC” could not be opened — voice comms unaffected");

        DesignOperatorDialogs dialogs;
        InterfaceLock lock;
        driver.then([&](AlertDialog& alert) {
            expectSameCentre(alert.frameGeometry(), main.frameGeometry());
            auto* pins = qobject_cast<PinAccessory*>(alert.accessory());
            ASSERT_NE(pins, nullptr);
            QTest::keyClicks(pins->pinField(), "2468");
            QTest::qWait(50);
            saveScreen("dialog-pin.png");
            // Escape leaves the prompt with digits typed but not confirmed, so the lock must still
            // be off afterwards.
            QTest::keyClick(&alert, Qt::Key_Escape);
        });
        lock.promptLock(dialogs);
        EXPECT_FALSE(lock.isUILocked());

        // The lock shield over the page area (right of the sidebar) dims it.
        {
            // A child added to a window already shown stays hidden until shown itself. This scope
            // also removes the shield before the About picture is taken.
            QWidget pageArea(&main);
            pageArea.setGeometry(int(Theme::sidebarWidth), 0, 1000 - int(Theme::sidebarWidth), 620);
            pageArea.show();
            LockShield shield(&pageArea, [] {});
            shield.show();
            QTest::qWait(50);
            saveScreen("lock-shield.png");
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const QColor page = screen.pixelColor(main.mapToGlobal(QPoint(600, 300)));
            // Black at 35 % leaves 65 % of each channel, so 100 would become 65; the tolerance of
            // 2 absorbs rounding.
            const QColor dimmed = rudodivo::testing::over(QColor::fromRgbF(0, 0, 0, 0.35f), Theme::background());
            EXPECT_TRUE(rudodivo::testing::near(page, dimmed, 2)) << page.name().toStdString();
        }

        AboutWindowController about("Korvel Rudodivo Server", "Broadcast Rudodivo Over IP");
        about.present(&main);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about.panel()));
        // Polls until the panel is fully opaque, otherwise the picture could catch it half
        // transparent.
        QTRY_COMPARE(about.panel().windowOpacity(), 1.0);
        QTest::qWait(50);
        expectSameCentre(about.panel().frameGeometry(), main.frameGeometry());
        saveScreen("about-window.png");
        about.panel().close();
    }
}

}  // namespace
}  // namespace rudodivo::ui
