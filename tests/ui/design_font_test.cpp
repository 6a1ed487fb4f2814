// The design font: real semibold faces (not bold drawn for semibold), digits
// of one advance, and the semibold texts of the frame and the General page
// fit the widths the design gives them.

#include <QFontInfo>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include "ui/admin_page.h"
#include "ui/design_font.h"
#include "ui/form_control_button.h"
#include "ui/qt_test_application.h"
#include "ui/sidebar_view.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

TEST(DesignFont, SemiboldIsASemiboldFaceOfTheDesignFamily)
{
    rudodivo::testing::testApplication();
    for (const double size : {11.0, 12.5, 15.0}) {
        const QFontInfo regular(designFont(size));
        const QFontInfo semibold(designFont(size, QFont::DemiBold));
        EXPECT_EQ(regular.family(), designFontFamily) << size;
        EXPECT_EQ(semibold.family(), designFontFamily) << size;
        EXPECT_EQ(semibold.styleName(), "Semibold") << size;
    }
}

TEST(DesignFont, EveryDigitHasTheSameAdvance)
{
    rudodivo::testing::testApplication();
    for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
        const QFontMetricsF metrics(designFont(12.5, weight));
        const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero) << digit << " at " << weight;
    }
}

TEST(DesignFont, EverySelectedSidebarTitleFitsItsRow)
{
    rudodivo::testing::testApplication();
    for (const AdminPage page : allAdminPages) {
        SidebarView sidebar(
            page, [](AdminPage) {}, "1.0", "https://example.org/");
        sidebar.resize(static_cast<int>(Theme::sidebarWidth), 600);
        sidebar.show();
        const SidebarRow* row = sidebar.row(page);
        ASSERT_TRUE(row->isSelected());
        // The row's size hint is exactly what its symbol and title need.
        EXPECT_LE(row->sizeHint().width(), row->width()) << rawValue(page).toStdString();
    }
}

TEST(DesignFont, CheckPortStatusFitsItsButton)
{
    rudodivo::testing::testApplication();
    // The General page's button is 132 px wide; its label, between 12 px of
    // padding each side, may shrink to 85 % before it is cut.
    FormControlButton button("Check Port Status");
    const double label = button.sizeHint().width() - 2 * 12;
    EXPECT_LE(label * 0.85, 132 - 2 * 12);
}

}  // namespace
}  // namespace rudodivo::ui
