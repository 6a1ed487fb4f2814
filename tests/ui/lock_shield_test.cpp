// The interface lock end to end on the offscreen platform: the PIN dialogs
// as the administrator types into them, and the lock shield over the page
// area of a small admin window (sidebar, lock button, page).

#include "ui/lock_shield.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "model/interface_lock.h"
#include "ui/alert_driver.h"
#include "ui/design_operator_dialogs.h"
#include "ui/design_text_field.h"
#include "ui/pin_accessory.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::AlertDriver;

// Types into the PIN dialog and presses Return (its default: Lock or Unlock).
AlertDriver::Action typePins(QString pin, QString confirmation)
{
    // The strings are captured by value because the action runs later, once the dialog is up and
    // typePins has returned.
    return [pin, confirmation](AlertDialog& alert) {
        auto* pins = qobject_cast<PinAccessory*>(alert.accessory());
        ASSERT_NE(pins, nullptr);
        QTest::keyClicks(pins->pinField(), pin);
        QTest::keyClicks(pins->confirmationField(), confirmation);
        QTest::keyClick(pins->confirmationField(), Qt::Key_Return);
    };
}

// Checks a warning's text and dismisses it.
AlertDriver::Action expectWarning(QString message)
{
    return [message](AlertDialog& alert) {
        EXPECT_EQ(alert.messageLabel()->text(), message);
        QTest::keyClick(&alert, Qt::Key_Return);
    };
}

// A window whose page area is covered by a LockShield exactly while the lock is closed. The shield
// follows the lock's observable field, so tests only lock and unlock through the dialogs and then
// read the counters, which tell whether an input reached its widget or was refused with a beep.
class LockedWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setGeometry(60, 40, 700, 480);
        sidebarRow = new QPushButton("Channels", &window);
        sidebarRow->setGeometry(0, 93, 164, 34);
        QObject::connect(sidebarRow, &QPushButton::clicked, [this] { ++sidebarClicks; });
        page = new QWidget(&window);
        // The page spans x 164 to 700 and y 93 to 480, so the sidebar row to its left and the lock
        // button above it stay outside the shield.
        page->setGeometry(164, 93, 536, 387);
        field = new QLineEdit(page);
        field->setGeometry(20, 20, 200, 24);
        addButton = new QPushButton("Add", page);
        addButton->setGeometry(20, 60, 80, 24);
        QObject::connect(addButton, &QPushButton::clicked, [this] { ++pageClicks; });
        // Made after the page: next to its widgets in the Tab order.
        lockButton = new QPushButton("Lock", &window);
        lockButton->setGeometry(640, 40, 44, 44);
        QObject::connect(lockButton, &QPushButton::clicked, [this] { ++lockClicks; });
        auto* settings = new QAction(&window);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        window.addAction(settings);
        QObject::connect(settings, &QAction::triggered, [this] { ++settingsOpened; });

        // The old shield is deleted before a new one is made, so there is at most one at a time
        // and the pointer is null whenever the lock is open.
        lock.lockedField().observe([this] {
            delete shield;
            shield = nullptr;
            if (lock.isUILocked()) {
                shield = new LockShield(page, [this] { ++beeps; });
                shield->show();
            }
        });
        window.show();
        window.activateWindow();
        // Focus and shortcuts depend on the active window, so no test starts before the window has
        // become active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Locks through the real dialog. The answer has to be queued before promptLock, because the
    // dialog has already been answered and closed when that call returns.
    void lockWith(const QString& pin)
    {
        driver.then(typePins(pin, pin));
        lock.promptLock(dialogs);
        ASSERT_TRUE(lock.isUILocked());
    }

    // Members are constructed in the order they are declared, and a QWidget needs a QApplication,
    // so this one has to stay ahead of the window.
    rudodivo::testing::TestApplicationScope app;
    QWidget window;
    QPushButton* sidebarRow = nullptr;
    QWidget* page = nullptr;
    QLineEdit* field = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* lockButton = nullptr;
    LockShield* shield = nullptr;
    InterfaceLock lock;
    DesignOperatorDialogs dialogs;
    AlertDriver driver;
    int beeps = 0;
    int pageClicks = 0;
    int sidebarClicks = 0;
    int lockClicks = 0;
    int settingsOpened = 0;
};

TEST_F(LockedWindow, ThePageRefusesClicksAndKeysWithABeep)
{
    field->setFocus();
    lockWith("2468");
    ASSERT_NE(shield, nullptr);
    // page->rect() starts at (0, 0), so equality means that the shield covers the page from corner
    // to corner in the page's own coordinates.
    EXPECT_EQ(shield->geometry(), page->rect());
    // The field had the focus before locking; left there, it would go on receiving what is typed.
    EXPECT_NE(window.focusWidget(), field);

    // QTest hands events straight to the widget it is given, so lying on top of the page is not
    // enough: the shield has to intercept events meant for the widgets below it.
    QTest::mouseClick(addButton, Qt::LeftButton);
    QTest::mouseClick(field, Qt::RightButton);
    QTest::mouseDClick(addButton, Qt::LeftButton);
    EXPECT_EQ(pageClicks, 0);
    // Left click, right click and double click count as one refusal each.
    EXPECT_EQ(beeps, 3);

    // Even when code puts the focus back into the page, keys are refused there: two more beeps, 3
    // + 2 = 5.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(beeps, 5);
}

TEST_F(LockedWindow, CtrlShortcutsAndTheSidebarStillWork)
{
    lockWith("2468");
    // The window the lock dialog stood over is active again.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The action belongs to the window and not to the page, so its shortcut has to pass the shield
    // without a beep.
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settingsOpened, 1);
    QTest::mouseClick(sidebarRow, Qt::LeftButton);
    EXPECT_EQ(sidebarClicks, 1);
    EXPECT_EQ(beeps, 0);
}

TEST_F(LockedWindow, KeysReachTheSidebarAndTheLockButtonAndTabSkipsThePage)
{
    lockWith("2468");
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    sidebarRow->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebarRow, Qt::Key_Space);
    EXPECT_EQ(sidebarClicks, 1);

    // Tab goes round the stops outside the page, both ways.
    QTest::keyClick(sidebarRow, Qt::Key_Tab);
    // The page's field and button come between these two in the Tab order; with both skipped, one
    // Tab from either remaining stop lands on the other.
    EXPECT_EQ(window.focusWidget(), lockButton);
    QTest::keyClick(lockButton, Qt::Key_Space);
    EXPECT_EQ(lockClicks, 1);
    QTest::keyClick(lockButton, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), sidebarRow);
    // Shift+Tab reaches widgets as Key_Backtab with the Shift modifier, so the test sends that
    // pair.
    QTest::keyClick(sidebarRow, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window.focusWidget(), lockButton);
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(pageClicks, 0);
}

TEST_F(LockedWindow, LockingFromTheLockButtonLeavesItTheFocus)
{
    // Counterpart of the field losing its focus: a widget outside the page keeps it across the
    // lock dialog.
    lockButton->setFocus(Qt::TabFocusReason);
    lockWith("2468");
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(window.focusWidget(), lockButton);
}

TEST_F(LockedWindow, TheShieldDimsThePageAtThirtyFivePercent)
{
    lockWith("2468");
    // White under 35 percent black is 255 * 0.65 = 165.75, which rounds to 166. The centre pixel
    // is compared, within the tolerance of near().
    const QImage dimmed = rudodivo::testing::grabOver(*shield, Qt::white);
    EXPECT_TRUE(
        rudodivo::testing::near(dimmed.pixelColor(dimmed.width() / 2, dimmed.height() / 2), QColor(166, 166, 166)));
}

TEST_F(LockedWindow, TheUnlockDialogGetsItsKeysAndTheRightPinUnlocks)
{
    lockWith("2468");
    // The shield is still up while this dialog is open, so the PIN gets through only if the shield
    // leaves keys for other windows alone.
    driver.then(typePins("2468", "2468"));
    lock.promptUnlock(dialogs);
    EXPECT_FALSE(lock.isUILocked());
    EXPECT_EQ(shield, nullptr);
    EXPECT_EQ(LockShield::installedFilterCount(), 0);
    QTest::mouseClick(addButton, Qt::LeftButton);
    EXPECT_EQ(pageClicks, 1);
    EXPECT_EQ(beeps, 0);
}

TEST_F(LockedWindow, AnEmptyConfirmationOrAWrongPinDoesNotUnlock)
{
    lockWith("2468");
    // The first pair has the right PIN but no confirmation, the second a matching confirmation of
    // a wrong PIN; both must end in the same warning.
    for (const auto& [pin, confirmation] : {std::pair{"2468", ""}, std::pair{"1357", "1357"}}) {
        // Two dialogs follow each other in one promptUnlock call, so both answers are queued
        // before it.
        driver.then(typePins(pin, confirmation)).then(expectWarning("Incorrect PIN."));
        lock.promptUnlock(dialogs);
        EXPECT_TRUE(lock.isUILocked()) << pin << "/" << confirmation;
    }
    QTest::mouseClick(addButton, Qt::LeftButton);
    EXPECT_EQ(pageClicks, 0);
    // The single beep comes from the click on the page; typing into the dialogs adds none.
    EXPECT_EQ(beeps, 1);
}

TEST_F(LockedWindow, TenLockCyclesLeaveOneEventFilter)
{
    // A filter left behind by an earlier shield would show up as a count above 1 here, or as a
    // count above 0 after unlocking.
    for (int cycle = 0; cycle < 10; ++cycle) {
        lockWith("2468");
        EXPECT_EQ(LockShield::installedFilterCount(), 1);
        driver.then(typePins("2468", "2468"));
        lock.promptUnlock(dialogs);
        ASSERT_FALSE(lock.isUILocked());
        EXPECT_EQ(LockShield::installedFilterCount(), 0);
    }
    lockWith("2468");
    EXPECT_EQ(LockShield::installedFilterCount(), 1);
    QTest::mouseClick(addButton, Qt::LeftButton);
    // One click gives one beep even after eleven locks, so refusals do not add up from cycle to
    // cycle.
    EXPECT_EQ(beeps, 1);
}

TEST_F(LockedWindow, AShieldHiddenWithItsWindowGuardsAgainWhenShown)
{
    lockWith("2468");
    window.hide();
    // The filter goes when the shield is hidden, not only when it is deleted; the lock itself
    // stays closed throughout.
    EXPECT_EQ(LockShield::installedFilterCount(), 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(LockShield::installedFilterCount(), 1);
    QTest::mouseClick(addButton, Qt::LeftButton);
    EXPECT_EQ(pageClicks, 0);
}

}  // namespace
}  // namespace rudodivo::ui
