// The admin window on a real X server of 1280 × 720: it opens fitted to
// the screen with its sidebar and header band, and a screenshot of the
// screen is written for review (shell-frame.png in the build's tests/ui
// folder); its taskbar entry follows the model, read with xprop (no window
// manager runs, so the window's own _NET_WM_STATE is what changes).

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include "support/scratch_directory.h"
#include "ui/fake_shell_model.h"
#include "ui/qt_test_application.h"
#include "ui/rudodivo_app_delegate.h"
#include "ui/theme.h"
#include "ui/x_display_tools.h"
#include "ui/xvfb_application.h"

namespace rudodivo::ui {
namespace {

TEST(XvfbShellScreenshot, TheWindowFitsASmallScreenWithItsFrame)
{
    if (!rudodivo::testing::XvfbApplication::possible())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    rudodivo::testing::XvfbApplication screen;
    ASSERT_TRUE(screen.start("1280x720x24")) << "Xvfb did not start";
    {
        rudodivo::testing::ScratchDirectory scratch;
        QSettings settings(QString::fromStdString((scratch.path() / "shell.ini").string()), QSettings::IniFormat);
        rudodivo::testing::FakeShellModel model;
        model.shownFlags.isRunning = true;
        model.shownFlags.statusLine = "Running · port 32103 · 0 online";
        AppDelegateOptions options;
        options.settings = &settings;
        options.initialPage = initialAdminPage(std::string("Channels"));
        options.version = "1.0";
        options.exitApplication = [] {};
        RudodivoAppDelegate delegate(model, model, options);
        delegate.applicationDidFinishLaunching();
        RudodivoMainWindow* window = delegate.mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(200);

        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(available.size(), QSize(1280, 720));
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height();
        EXPECT_LE(window->minimumWidth(), 1280);
        EXPECT_LE(window->minimumHeight(), 720);
        EXPECT_EQ(delegate.rootView()->page(), AdminPage::channels);

        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString path = QString(RUDODIVO_BINARY_DIR) + "/tests/ui/shell-frame.png";
        EXPECT_TRUE(shot.save(path)) << path.toStdString();

        // Sample the frame where nothing but its backgrounds lies.
        const QPoint origin = window->geometry().topLeft();
        const auto at = [&](int x, int y) { return shot.pixelColor(origin + QPoint(x, y)); };
        const int menuBar = window->menuWidget() != nullptr ? window->menuWidget()->height() : 0;
        EXPECT_TRUE(rudodivo::testing::near(at(150, menuBar + 350), Theme::surface())) << at(150, menuBar + 350);
        EXPECT_TRUE(rudodivo::testing::near(at(900, menuBar + 10), Theme::surface())) << at(900, menuBar + 10);
        // The header band's bottom rule.
        const QColor rule = rudodivo::testing::over(Theme::hairline(), Theme::surface());
        EXPECT_TRUE(rudodivo::testing::near(at(900, menuBar + int(Theme::headerBandHeight) - 1), rule))
            << at(900, menuBar + int(Theme::headerBandHeight) - 1);
        window->hide();
    }
}

// The skip-taskbar and skip-pager states of `window`, as xprop reads them.
std::string taskbarStates(const QWidget& window)
{
    const std::string id = "0x" + QString::number(window.winId(), 16).toStdString();
    const std::string states = rudodivo::testing::windowProperty(qgetenv("DISPLAY").toStdString(), id, "_NET_WM_STATE");
    const bool taskbar = states.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    const bool pager = states.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
    return std::string(taskbar ? "skip-taskbar" : "taskbar") + (pager ? " skip-pager" : " pager");
}

TEST(XvfbShellTaskbar, TheEntryFollowsTheModelShownHiddenAndShownAgain)
{
    if (!rudodivo::testing::XvfbApplication::possible())
        GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
    ASSERT_EQ(rudodivo::testing::missingXTools(), "") << "not installed (scripts/install-deps.sh installs them)";
    rudodivo::testing::XvfbApplication screen;
    ASSERT_TRUE(screen.start("1280x720x24")) << "Xvfb did not start";
    {
        rudodivo::testing::ScratchDirectory scratch;
        QSettings settings(QString::fromStdString((scratch.path() / "shell.ini").string()), QSettings::IniFormat);
        rudodivo::testing::FakeShellModel model;
        model.shownFlags.showsTaskbarEntry = false;
        AppDelegateOptions options;
        options.settings = &settings;
        options.exitApplication = [] {};
        RudodivoAppDelegate delegate(model, model, options);
        delegate.applicationDidFinishLaunching();
        RudodivoMainWindow* window = delegate.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Set before the window was mapped.
        EXPECT_EQ(taskbarStates(*window), "skip-taskbar skip-pager");

        // Live on the mapped window, both ways.
        model.changeFlags([](ShellFlags& flags) { flags.showsTaskbarEntry = true; });
        EXPECT_EQ(taskbarStates(*window), "taskbar pager");
        model.changeFlags([](ShellFlags& flags) { flags.showsTaskbarEntry = false; });
        EXPECT_EQ(taskbarStates(*window), "skip-taskbar skip-pager");

        // Changed while hidden: the window comes back with the new state.
        window->hideIntoIcon();
        model.changeFlags([](ShellFlags& flags) { flags.showsTaskbarEntry = true; });
        delegate.showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(taskbarStates(*window), "taskbar pager");
        window->hide();
    }
}

}  // namespace
}  // namespace rudodivo::ui
