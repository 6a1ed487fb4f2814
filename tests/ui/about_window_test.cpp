// The About panel on the offscreen platform.

#include "ui/about_window_controller.h"

#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

// Checks the About panel from its smallest rules up to the window on screen. The version text and
// the icon choice are called as plain functions with given input; the icon test makes the
// application first because pixmaps need one. The window test then keeps one controller and its
// panel through a first showing, a close by Escape and a second showing, so each step builds on
// the state the last one left.
TEST(AboutVersionText, FallsBackToOnePointZero)
{
    EXPECT_EQ(aboutVersionText(""), "Version 1.0");
    EXPECT_EQ(aboutVersionText("2.4.1"), "Version 2.4.1");
}

TEST(AboutIcon, TheFirstImageFoundWinsElseTheWaveform)
{
    rudodivo::testing::testApplication();
    const struct {
        std::set<QString> present;
        QString source;
        bool rounded;
    } cases[] = {
        {{"InAppIcon", "BrandIcon", "AppIcon"}, "InAppIcon", true},
        {{"BrandIcon", "AppIcon"}, "BrandIcon", true},
        {{"AppIcon"}, "AppIcon", false},
        {{}, "waveform", false},
    };
    for (const auto& c : cases) {
        // The lookup answers with a null pixmap for a name outside the set, which is how the
        // chooser learns that an image is missing and goes on to the next name.
        const AboutIconChoice choice = chooseAboutIcon([&](const QString& name) {
            QPixmap image;
            if (c.present.count(name) != 0) {
                image = QPixmap(8, 8);
                image.fill(Qt::red);
            }
            return image;
        });
        EXPECT_EQ(choice.source, c.source);
        EXPECT_EQ(choice.rounded, c.rounded) << c.source.toStdString();
        EXPECT_EQ(choice.image.isNull(), c.source == "waveform") << c.source.toStdString();
    }
}

// Halves are kept: a rectangle at x 0 of width 5 has its centre at 2.5, where QRect::center()
// would give 2.
QPointF centreOf(const QRect& r)
{
    return {r.x() + r.width() / 2.0, r.y() + r.height() / 2.0};
}

TEST(AboutWindow, CentresFadesInAndComesBackAfterEscape)
{
    rudodivo::testing::testApplication();
    // The label's "Version 1.0" below is the fallback for an empty version, so an application
    // version set elsewhere would break it.
    ASSERT_TRUE(QCoreApplication::applicationVersion().isEmpty());
    AboutWindowController about("Korvel Rudodivo Server", "Broadcast Rudodivo Over IP");
    EscapableAboutPanel& panel = about.panel();
    EXPECT_EQ(about.view().versionLabel()->text(), "Version 1.0");
    EXPECT_EQ(about.view().icon().source, "waveform");  // no image resources in the tests

    QWidget main;
    main.setGeometry(30, 20, 600, 420);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    about.present(&main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.size(), QSize(360, 260));
    EXPECT_LT(panel.windowOpacity(), 1.0);  // fading in
    QTRY_COMPARE(centreOf(panel.frameGeometry()), centreOf(main.frameGeometry()));
    QTRY_COMPARE(panel.windowOpacity(), 1.0);

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());

    // A minimised window gives no useful place to centre on, so the panel is expected in the
    // middle of the screen's available area instead.
    main.showMinimized();
    about.present(&main);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(&about.panel(), &panel);
    QTRY_COMPARE(centreOf(panel.frameGeometry()), centreOf(QGuiApplication::primaryScreen()->availableGeometry()));
    QTRY_COMPARE(panel.windowOpacity(), 1.0);
    panel.close();
}

}  // namespace
}  // namespace rudodivo::ui
