// The design alerts on the offscreen platform: button order and Return,
// placement over the window or the screen, unselectable text, the PIN
// accessory.

#include "ui/design_alert.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/alert_driver.h"
#include "ui/design_operator_dialogs.h"
#include "ui/design_text_field.h"
#include "ui/pin_accessory.h"
#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::AlertDriver;

// Worked in doubles because QRect::center() gives whole pixels: a frame at x 0 and 421 wide has
// its centre at 210.5 here, but at 210 there.
QPointF alertCentreOf(const QRect& frame)
{
    return {frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0};
}

// Within a pixel: odd sizes cannot centre exactly.
void expectCentredOn(const QRect& frame, const QRect& area)
{
    const QPointF offset = alertCentreOf(frame) - alertCentreOf(area);
    EXPECT_LE(std::abs(offset.x()), 1.0) << frame.x() << "," << frame.y() << " over " << area.x() << "," << area.y();
    EXPECT_LE(std::abs(offset.y()), 1.0) << frame.x() << "," << frame.y() << " over " << area.x() << "," << area.y();
}

// A visible main window away from the screen's centre.
class AlertOverWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setGeometry(40, 30, 520, 360);
        window.show();
        window.activateWindow();
        // Placement is measured against this window, so it has to be on screen first. A failed
        // assertion here also keeps the test's body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Members are built in this order, so the application scope comes before the window: a QWidget
    // cannot be made without a QApplication.
    rudodivo::testing::TestApplicationScope app;
    QWidget window;
    // A step is handed to then() before the alert is presented. The presenting call returns only
    // with an answer, so whatever gives that answer has to be waiting already.
    AlertDriver driver;
};

TEST_F(AlertOverWindow, ReturnCancelsAConfirmationWhoseConfirmSitsLeftOfCancel)
{
    driver.then([&](AlertDialog& alert) {
        ASSERT_EQ(alert.buttons().size(), 2u);
        // Buttons are indexed by the answer they give, not by where they sit: Cancel is 0 and
        // stands on the right, Delete is 1 and stands on the left.
        QPushButton* cancel = alert.buttons()[0];
        QPushButton* remove = alert.buttons()[1];
        EXPECT_EQ(cancel->text(), "Cancel");
        EXPECT_EQ(remove->text(), "Delete");
        EXPECT_LT(remove->mapToGlobal(QPoint()).x(), cancel->mapToGlobal(QPoint()).x());
        EXPECT_TRUE(cancel->isDefault());
        EXPECT_FALSE(remove->isDefault());
        EXPECT_FALSE(alert.iconLabel()->isHidden());
        EXPECT_EQ(alert.iconLabel()->size(), QSize(64, 64));
        expectCentredOn(alert.frameGeometry(), window.frameGeometry());
        // Sent to the dialog rather than to a button, so the default button decides the answer.
        QTest::keyClick(&alert, Qt::Key_Return);
    });
    EXPECT_FALSE(DesignAlert::presentConfirmation("Delete “Studio A”?", "This cannot be undone.", "Delete"));
    // Shows that the step ran. Without it, a call that returned false and showed no alert would
    // pass, as the expectations inside the step would never be evaluated.
    EXPECT_EQ(driver.answered(), 1);
}

// Four ways to answer the same question: only the click on index 1 gives true, while Escape, Space
// and Return give false. The last two differ in where the key goes, to the focused widget or to
// the dialog.
TEST_F(AlertOverWindow, OnlyAClickOnConfirmConfirms)
{
    driver.then([](AlertDialog& alert) { QTest::mouseClick(alert.buttons()[1], Qt::LeftButton); });
    EXPECT_TRUE(DesignAlert::presentConfirmation("Delete “Studio A”?", "", "Delete"));
    driver.then([](AlertDialog& alert) { QTest::keyClick(&alert, Qt::Key_Escape); });
    EXPECT_FALSE(DesignAlert::presentConfirmation("Delete “Studio A”?", "", "Delete"));
    // Space and Return on the focused button choose Cancel, never Delete.
    driver.then([](AlertDialog&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); });
    EXPECT_FALSE(DesignAlert::presentConfirmation("Delete “Studio A”?", "", "Delete"));
}

// Tabs from the focus the alert opens with until `button` has it; false
// when a round of Tabs never gets there.
bool tabTo(QPushButton* button)
{
    // The focus is looked up again before each Tab, because the previous one moved it. A button
    // that already has the focus costs no key press, and the bound of 8 ends the search for a
    // button outside the tab chain.
    for (int tabs = 0; tabs < 8 && QApplication::focusWidget() != button; ++tabs)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return QApplication::focusWidget() == button;
}

// The index differs by kind of alert: a confirmation has Cancel at 0 and its action at 1, the two
// PIN alerts list their action first, and an alert with a single button has just index 0.
struct KeyboardConfirmCase {
    AlertRequest request;
    int confirm;  // the button that carries out the alert's action
};

// Every request is answered from the keyboard alone, and the index that comes back must be that of
// the action. The title is printed with a failure, since all the cases share the same lines.
TEST_F(AlertOverWindow, TabReachesTheActionOfEveryAlertAndSpaceChoosesIt)
{
    // This alert opens with the focus in its PIN field, so Tab has to pass the confirmation field
    // before it can reach Lock.
    const AlertRequest lock{
        AlertStyle::warning, "Lock Korvel Rudodivo Server", "Enter a PIN.", false, {"Lock", "Cancel"}, true};
    const AlertRequest unlock{
        AlertStyle::warning, "Unlock Korvel Rudodivo Server", "Enter the PIN.", false, {"Unlock", "Cancel"}, true};
    const KeyboardConfirmCase cases[] = {
        {confirmationRequest("Quit Korvel Rudodivo Server?", "", "Quit", "Cancel"), 1},
        {confirmationRequest("Delete “Studio A”?", "This cannot be undone.", "Delete", "Cancel"), 1},
        {confirmationRequest("Restore “backup.kvrudodivo”?", "The configuration is replaced.", "Restore", "Cancel"), 1},
        {confirmationRequest("Configuration Not Saved", "Saving failed.", "Quit Anyway", "Cancel"), 1},
        {lock, 0},
        {unlock, 0},
        {warningRequest("Feed input unavailable", "The device could not be opened."), 0},
        {infoRequest("Port Status", "Port 32103 is open."), 0},
    };
    DesignOperatorDialogs dialogs;
    for (const KeyboardConfirmCase& each : cases) {
        driver.then([&](AlertDialog& alert) {
            QPushButton* action = alert.buttons()[std::size_t(each.confirm)];
            EXPECT_TRUE(action->hasFocus() || tabTo(action)) << each.request.title;
            // Goes to whatever has the focus. Had the Tabs ended on another button, its index
            // would come back and the comparison below would fail too.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        });
        EXPECT_EQ(dialogs.runCenteredModalAlert(each.request).button, each.confirm) << each.request.title;
    }
    // One answer for each case: no alert was skipped and none was shown twice.
    EXPECT_EQ(driver.answered(), int(std::size(cases)));
}

// In an ordinary QDialog a focused auto-default button takes Return for itself. Here the focus is
// moved to Delete and Return must still give false, so that a stray Return cannot delete.
TEST_F(AlertOverWindow, ReturnCancelsAConfirmationAlsoWithTheConfirmButtonFocused)
{
    driver.then([](AlertDialog& alert) {
        EXPECT_TRUE(tabTo(alert.buttons()[1]));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_FALSE(DesignAlert::presentConfirmation("Delete “Studio A”?", "", "Delete"));
    EXPECT_EQ(driver.answered(), 1);
}

TEST_F(AlertOverWindow, AnInformationAlertCarriesTheApplicationIcon)
{
    driver.then([](AlertDialog& alert) {
        EXPECT_FALSE(alert.iconLabel()->isHidden());
        EXPECT_EQ(alert.iconLabel()->size(), QSize(64, 64));
        const QImage icon = alert.iconLabel()->pixmap().toImage();
        // Counts the pixels that are more than half opaque. A transparent pixmap of the right size
        // would pass the size check but not this one; 100 is about 2 % of the 4096 pixels in a 64
        // by 64 icon.
        int drawn = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x)
                drawn += icon.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        }
        EXPECT_GT(drawn, 100);
        QTest::keyClick(&alert, Qt::Key_Return);
    });
    DesignAlert::presentInfo("Port Status", "Port 32103 is open for tcp and udp.");
    EXPECT_EQ(driver.answered(), 1);
}

TEST_F(AlertOverWindow, TextCannotBeSelected)
{
    // The flags are checked on every label of the alert, then a real drag is tried on the message,
    // where selecting would be most likely.
    driver.then([](AlertDialog& alert) {
        for (QLabel* label : alert.findChildren<QLabel*>())
            EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction) << label->text().toStdString();
        // A drag across the message selects nothing.
        QLabel* message = alert.messageLabel();
        // From just inside the top left corner to just inside the bottom right one, so that the
        // drag crosses the whole text.
        QTest::mousePress(message, Qt::LeftButton, {}, QPoint(2, 4));
        QTest::mouseMove(message, QPoint(message->width() - 2, message->height() - 2));
        QTest::mouseRelease(message, Qt::LeftButton, {}, QPoint(message->width() - 2, message->height() - 2));
        EXPECT_FALSE(message->hasSelectedText());
        EXPECT_TRUE(alert.findChildren<QPushButton*>().size() == 1);
        QTest::keyClick(&alert, Qt::Key_Return);
    });
    DesignAlert::presentWarning("Feed input unavailable", "The device could not be opened — voice comms unaffected");
    EXPECT_EQ(driver.answered(), 1);
}

TEST_F(AlertOverWindow, CentresOnTheScreenWhenTheWindowIsHiddenOrMinimised)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Two rounds, hidden and then minimised. In both the window still has a geometry of its own,
    // which the alert must not be centred on.
    for (const bool minimise : {false, true}) {
        if (minimise)
            window.showMinimized();
        else
            window.hide();
        // Filled in while the alert is open, because the dialog is within reach only inside the
        // step; the comparison follows once the call has returned.
        QRect placed;
        driver.then([&](AlertDialog& alert) {
            placed = alert.frameGeometry();
            QTest::keyClick(&alert, Qt::Key_Return);
        });
        DesignAlert::presentInfo("Port check", "Port 32103 is open for tcp and udp.");
        expectCentredOn(placed, screen);
        // Brings the window back, so that the second round minimises a window that is showing
        // rather than one that is still hidden.
        window.showNormal();
    }
}

TEST_F(AlertOverWindow, APinDialogTakesThePinWithTheFocusAndReturnLocks)
{
    DesignOperatorDialogs dialogs;
    AlertRequest request{
        AlertStyle::warning, "Lock Korvel Rudodivo Server", "Enter a PIN.", false, {"Lock", "Cancel"}, true};
    driver.then([](AlertDialog& alert) {
        auto* pins = qobject_cast<PinAccessory*>(alert.accessory());
        ASSERT_NE(pins, nullptr);
        EXPECT_EQ(pins->size(), QSize(240, 52));
        // Each field lies in a box of its own, so the parent's geometry is the one measured. Two
        // boxes of 22 with a gap of 8 make the accessory's height: 22 + 8 + 22 = 52.
        EXPECT_EQ(pins->pinField()->parentWidget()->geometry(), QRect(0, 0, 240, 22));
        EXPECT_EQ(pins->confirmationField()->parentWidget()->geometry(), QRect(0, 30, 240, 22));
        EXPECT_EQ(pins->pinField()->placeholderText(), "PIN");
        EXPECT_EQ(pins->confirmationField()->placeholderText(), "Confirm PIN");
        EXPECT_EQ(pins->pinField()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(pins->confirmationField()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(alert.iconLabel()->isHidden());  // the application's icon: none of its own
        EXPECT_EQ(QApplication::focusWidget(), pins->pinField());
        // The blank is part of the entry: it must come back as typed, neither trimmed nor filtered
        // out.
        QTest::keyClicks(QApplication::focusWidget(), "13 57");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), pins->confirmationField());
        // Differs from the PIN on purpose. The dialog still answers and hands over both texts, so
        // comparing them is left to its caller.
        QTest::keyClicks(QApplication::focusWidget(), "13 5");
        // Return in a field chooses Lock, index 0, whereas in a confirmation Return cancels.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    const AlertAnswer answer = dialogs.runCenteredModalAlert(request);
    EXPECT_EQ(answer.button, 0);
    EXPECT_EQ(answer.pin, "13 57");
    EXPECT_EQ(answer.confirmation, "13 5");
}

// Uses a bare QWidget as the alert, since centring needs only a size and a position.
TEST(DesignAlertCenter, PutsTheCentreOnTheParentsCentreUnclamped)
{
    rudodivo::testing::testApplication();
    QWidget parent;
    parent.setGeometry(10, 50, 300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QWidget alert;
    alert.resize(420, 160);
    DesignAlert::center(alert, &parent);
    // The frame's middle less half the alert: left of the screen's edge.
    const QRect frame = parent.frameGeometry();
    // With no window frame the numbers are x = 10 + 150 - 210 = -50 and y = 50 + 100 - 80 = 70.
    // The negative x must stay as it is and not be pushed back onto the screen.
    EXPECT_EQ(alert.pos(), QPoint(frame.x() + frame.width() / 2 - 210, frame.y() + frame.height() / 2 - 80));
    EXPECT_LT(alert.pos().x(), 0);
    // With no parent the screen's available area takes its place.
    DesignAlert::center(alert, nullptr);
    expectCentredOn(QRect(alert.pos(), alert.size()), QGuiApplication::primaryScreen()->availableGeometry());
}

}  // namespace
}  // namespace rudodivo::ui
