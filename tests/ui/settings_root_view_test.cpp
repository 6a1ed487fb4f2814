// The window's frame on the offscreen platform: the start page from the
// setting, the page area's loading, busy and locked states, the lock
// button, the status line and the calls made when it comes on screen.

#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/admin_page.h"
#include "ui/card_layout.h"
#include "ui/fake_shell_model.h"
#include "ui/header_band.h"
#include "ui/lock_shield.h"
#include "ui/qt_test_application.h"
#include "ui/settings_root_view.h"
#include "ui/sidebar_row.h"
#include "ui/sidebar_view.h"

namespace rudodivo::ui {
namespace {

using FrameCalls = std::vector<std::string>;

// The application scope is a base, so it is there before any member and goes last. The view is
// declared after the model and the beep counter and is destroyed before them, as its callbacks use
// both.
struct FrameRig : rudodivo::testing::TestApplicationScope {
    rudodivo::testing::FakeShellModel model;
    int beeps = 0;
    std::unique_ptr<SettingsRootView> view;

    // Building the view is a separate step so that a test can set the model's flags first and see
    // how the frame starts up in that state.
    void make(AdminPage page = AdminPage::general)
    {
        SettingsRootView::Options options{"1.4.0", "https://example.org/", placeholderPage, [this] { ++beeps; }};
        view = std::make_unique<SettingsRootView>(model, page, options);
        // Only changes announced by the model reach the view. changeFlags leads to a refresh,
        // while writing to shownFlags directly leaves the view as it was, and some tests rely on
        // that difference.
        model.setOnChange([this] { view->refresh(); });
        view->resize(1200, 720);
    }
};

TEST(AdminPageSetting, NamesThePageExactlyElseGeneral)
{
    EXPECT_EQ(initialAdminPage(std::nullopt), AdminPage::general);
    // The match is exact: a different case ("users"), a missing space ("AudioFeeds") or a trailing
    // one ("Groups ") all fall back to the general page.
    const std::pair<const char*, AdminPage> cases[] = {
        {"Users", AdminPage::users},        {"users", AdminPage::general},     {"Audio Feeds", AdminPage::audioFeeds},
        {"AudioFeeds", AdminPage::general}, {"Channels", AdminPage::channels}, {"", AdminPage::general},
        {"Groups ", AdminPage::general},
    };
    for (const auto& [stored, page] : cases)
        EXPECT_EQ(initialAdminPage(std::string(stored)), page) << stored;
}

TEST(AdminPageTexts, OnlyGeneralHasItsOwnHeaderTitle)
{
    EXPECT_EQ(headerTitle(AdminPage::general), "General Settings");
    EXPECT_EQ(rawValue(AdminPage::audioFeeds), "Audio Feeds");
    EXPECT_EQ(subtitle(AdminPage::users), "Per-User Channel Access, Talk and Listen Presets, and Permissions");
    for (AdminPage page : {AdminPage::channels, AdminPage::groups, AdminPage::users, AdminPage::audioFeeds})
        EXPECT_EQ(headerTitle(page), rawValue(page));
}

TEST(SettingsFrame, StartsOnTheGivenPageAndSwitchesWithoutWritingTheSetting)
{
    FrameRig rig;
    rig.make(AdminPage::users);
    EXPECT_EQ(rig.view->page(), AdminPage::users);
    EXPECT_TRUE(rig.view->sidebar()->row(AdminPage::users)->isSelected());
    EXPECT_EQ(rig.view->headerBand()->titleLabel()->text(), "Users");

    // Only the address is kept for the comparison below. The old page must not be used after the
    // click, since switching replaces it.
    QWidget* before = rig.view->pageWidget();
    QTest::mouseClick(rig.view->sidebar()->row(AdminPage::general), Qt::LeftButton);
    EXPECT_EQ(rig.view->page(), AdminPage::general);
    EXPECT_EQ(rig.view->headerBand()->titleLabel()->text(), "General Settings");
    EXPECT_FALSE(rig.view->sidebar()->row(AdminPage::users)->isSelected());
    EXPECT_NE(rig.view->pageWidget(), before);  // made anew
    EXPECT_EQ(rig.view->sidebar()->versionLabel()->text(), "Version 1.4.0");
    // An empty version is shown as a dash, so the label never ends in a bare word.
    EXPECT_EQ(SidebarView::versionText(QString()), "Version —");
}

TEST(SettingsFrame, LoadingShowsOnlyTheSpinnerThenThePage)
{
    FrameRig rig;
    // The flags are written directly because there is no view to notify yet; make then builds the
    // frame already loading.
    rig.model.shownFlags.isConfigLoading = true;
    rig.model.shownFlags.isConfigBusy = true;
    rig.make();
    EXPECT_NE(rig.view->pageWidget()->findChild<QProgressBar*>(), nullptr);
    EXPECT_FALSE(rig.view->pageWidget()->isEnabled());
    // The calls made while the frame was being built are dropped, so the list below holds just
    // what the end of the busy state causes.
    rig.model.calls.clear();

    // Both flags drop within one change, so the frame goes from the spinner straight to a usable
    // page without showing a disabled page in between.
    rig.model.changeFlags([](ShellFlags& f) { f.isConfigLoading = false, f.isConfigBusy = false; });
    EXPECT_NE(qobject_cast<CardPage*>(rig.view->pageWidget()), nullptr);
    EXPECT_TRUE(rig.view->pageWidget()->isEnabled());
    // Busy ended: the dock policy and the autostart entry once more.
    EXPECT_EQ(rig.model.calls, (FrameCalls{"applyDockPolicy", "reconcileLoginItem"}));
}

TEST(SettingsFrame, BusyDisablesOnlyThePageArea)
{
    FrameRig rig;
    rig.make(AdminPage::channels);
    // The flag and its text are set together. The flag disables the page, and the text appears in
    // the status line.
    rig.model.changeFlags([](ShellFlags& f) {
        f.isConfigBusy = true;
        f.configOperationStatus = "Restoring configuration…";
    });
    EXPECT_FALSE(rig.view->pageWidget()->isEnabled());
    EXPECT_TRUE(rig.view->sidebar()->isEnabled());
    EXPECT_TRUE(rig.view->sidebar()->row(AdminPage::groups)->isEnabled());
    EXPECT_TRUE(rig.view->headerBand()->lockButton()->isEnabled());
    // The status label exists only while there is something to say, so it has to be checked for
    // null before its text is read.
    ASSERT_NE(rig.view->statusLabel(), nullptr);
    EXPECT_EQ(rig.view->statusLabel()->text(), "Restoring configuration…");

    // The sidebar still switches pages; the new page is disabled too.
    QTest::mouseClick(rig.view->sidebar()->row(AdminPage::groups), Qt::LeftButton);
    EXPECT_EQ(rig.view->page(), AdminPage::groups);
    // The disabled state belongs to the page area's current condition, not to one page widget, so
    // a page made while busy must get it too.
    EXPECT_FALSE(rig.view->pageWidget()->isEnabled());

    // Quitting wins over the operation's text.
    rig.model.changeFlags([](ShellFlags& f) { f.isTerminating = true; });
    EXPECT_EQ(rig.view->statusLabel()->text(), "Saving before quitting…");
    rig.model.changeFlags([](ShellFlags& f) {
        f.isTerminating = false, f.isConfigBusy = false;
        f.configOperationStatus.clear();
    });
    // With quitting, the busy flag and the text all cleared, the label is gone altogether, not
    // merely empty.
    EXPECT_EQ(rig.view->statusLabel(), nullptr);
    EXPECT_TRUE(rig.view->pageWidget()->isEnabled());
}

TEST(SettingsFrame, TheLockButtonWorksWhileLocked)
{
    FrameRig rig;
    rig.make();
    // This pointer is used across several flag changes, so a refresh has to update the lock button
    // in place and must not replace it.
    LockButton* button = rig.view->headerBand()->lockButton();
    EXPECT_EQ(button->accessibleName(), "Lock interface");
    EXPECT_EQ(rig.view->lockShield(), nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(rig.model.count("promptLock"), 1);

    rig.model.changeFlags([](ShellFlags& f) { f.isUILocked = true; });
    ASSERT_NE(rig.view->lockShield(), nullptr);
    // The shield is a child of the page area, which leaves the sidebar and the lock button
    // uncovered. Placed any higher, it could block the way to unlock.
    EXPECT_EQ(rig.view->lockShield()->parentWidget(), rig.view->pageArea());
    EXPECT_TRUE(button->showsLocked());
    EXPECT_EQ(button->accessibleName(), "Unlock interface");
    EXPECT_EQ(button->toolTip(), QString::fromUtf8(LockButton::lockedTooltip));
    // The same click now asks to unlock.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(rig.model.count("promptUnlock"), 1);

    // The press reads the state at that moment, not the face's.
    rig.model.shownFlags.isUILocked = false;  // changed without telling the frame
    QTest::mouseClick(button, Qt::LeftButton);
    // The face still shows the locked state, yet the press asks to lock, as the model is unlocked
    // at that moment. With the first click that makes two.
    EXPECT_EQ(rig.model.count("promptLock"), 2);
}

TEST(SettingsFrame, WhileLockedTheKeyboardWorksTheSidebarAndTheLockButton)
{
    FrameRig rig;
    rig.make(AdminPage::general);
    rig.view->show();
    rig.view->activateWindow();
    // Focus and key events need an active window, so this test shows the frame where most others
    // leave it hidden.
    ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view.get()));
    rig.model.changeFlags([](ShellFlags& f) { f.isUILocked = true; });
    ASSERT_NE(rig.view->lockShield(), nullptr);

    SidebarRow* channels = rig.view->sidebar()->row(AdminPage::channels);
    channels->setFocus(Qt::TabFocusReason);
    QTest::keyClick(channels, Qt::Key_Space);
    EXPECT_EQ(rig.view->page(), AdminPage::channels);

    LockButton* lock = rig.view->headerBand()->lockButton();
    // Tab is pressed until the lock button has the focus, with 8 as a limit so that a broken tab
    // order fails instead of looping for ever.
    for (int tabs = 0; tabs < 8 && !lock->hasFocus(); ++tabs) {
        // Each Tab goes to the widget that has the focus now, as a user's would. The check on the
        // next line matters because a null focus widget would be used straight after it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // No stop on the way may lie inside the locked page area, or the keyboard would get past
        // the shield.
        EXPECT_FALSE(rig.view->pageArea()->isAncestorOf(QApplication::focusWidget()));
    }
    // The loop also ends at its limit, so reaching the button has to be confirmed separately.
    ASSERT_TRUE(lock->hasFocus());
    QTest::keyClick(lock, Qt::Key_Space);
    EXPECT_EQ(rig.model.count("promptUnlock"), 1);
    EXPECT_EQ(rig.beeps, 0);
    rig.view->hide();
}

TEST(SettingsFrame, ComingOnScreenAppliesTheModelsStartUpPolicies)
{
    FrameRig rig;
    rig.make();
    rig.model.calls.clear();
    rig.view->show();
    // Coming on screen applies the launch lock argument between the two calls that the end of a
    // busy state also makes. That argument belongs to start-up and isn't applied again when an
    // operation ends.
    EXPECT_EQ(rig.model.calls, (FrameCalls{"applyDockPolicy", "applyLaunchLockArgument", "reconcileLoginItem"}));
    rig.view->hide();
}

TEST(CardLayout, RowsTakeTheirMinimumHeightAndDividersOnePixel)
{
    rudodivo::testing::testApplication();
    CardPage page;
    auto* card = new SettingsCard(QStringLiteral("Network"));
    auto* control = new QWidget;
    // The control is only 10 high, so a row height of at least 24 has to come from the row itself.
    control->setFixedSize(80, 10);
    auto* row = new CardRow(QStringLiteral("Port"), control);
    card->add(row);
    card->add(new CardDivider);
    // The label competes for width in a row without a control, which is where a page might be
    // tempted to scroll sideways.
    card->add(new CardRow(QStringLiteral("A label long enough to take every pixel it is given"), nullptr));
    page.add(card);
    page.resize(600, 400);
    page.show();
    // Showing the page only queues some of the layout work, so the events are processed before any
    // geometry is read.
    QCoreApplication::processEvents();
    EXPECT_GE(row->height(), 24);
    // The control at its own size at the trailing edge.
    EXPECT_EQ(control->size(), QSize(80, 10));
    // QRect::right is the last column inside the rectangle, so a control ending flush with a row
    // 500 wide has its right at 499.
    EXPECT_EQ(control->geometry().right(), row->width() - 1);
    // The card starts 22 from the top and the left of the page.
    EXPECT_EQ(card->mapTo(page.widget(), QPoint(0, 0)), QPoint(CardPage::sidePadding, CardPage::topPadding));
    // No horizontal scrolling.
    EXPECT_EQ(page.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    page.hide();
}

}  // namespace
}  // namespace rudodivo::ui
