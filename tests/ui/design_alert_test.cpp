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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    rudodivo::testing::TestApplicationScope app;
    QWidget window;
    AlertDriver driver;
};

TEST_F(AlertOverWindow, ReturnCancelsAConfirmationWhoseConfirmSitsLeftOfCancel)
{
    driver.then([&](AlertDialog& alert) {
        ASSERT_EQ(alert.buttons().size(), 2u);
        QPushButton* cancel = alert.buttons()[0];
        QPushButton* remove = alert.buttons()[1];
        EXPECT_EQ(cancel->text(), "Cancel");
        EXPECT_EQ(remove->text(), "Delete");
        EXPECT_LT(remove->mapToGlobal(QPoint()).x(), cancel->mapToGlobal(QPoint()).x());
        EXPECT_TRUE(cancel->isDefault());
        EXPECT_FALSE(remove->isDefault());
        EXPECT_EQ(remove->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(alert.iconLabel()->isHidden());
        EXPECT_EQ(alert.iconLabel()->size(), QSize(64, 64));
        expectCentredOn(alert.frameGeometry(), window.frameGeometry());
        QTest::keyClick(&alert, Qt::Key_Return);
    });
    EXPECT_FALSE(DesignAlert::presentConfirmation("Delete “Studio A”?", "This cannot be undone.", "Delete"));
    EXPECT_EQ(driver.answered(), 1);
}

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

TEST_F(AlertOverWindow, TextCannotBeSelected)
{
    driver.then([](AlertDialog& alert) {
        for (QLabel* label : alert.findChildren<QLabel*>())
            EXPECT_EQ(label->textInteractionFlags(), Qt::NoTextInteraction) << label->text().toStdString();
        // A drag across the message selects nothing.
        QLabel* message = alert.messageLabel();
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
    for (const bool minimise : {false, true}) {
        if (minimise)
            window.showMinimized();
        else
            window.hide();
        QRect placed;
        driver.then([&](AlertDialog& alert) {
            placed = alert.frameGeometry();
            QTest::keyClick(&alert, Qt::Key_Return);
        });
        DesignAlert::presentInfo("Port check", "Port 32103 is open for tcp and udp.");
        expectCentredOn(placed, screen);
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
        EXPECT_EQ(pins->pinField()->parentWidget()->geometry(), QRect(0, 0, 240, 22));
        EXPECT_EQ(pins->confirmationField()->parentWidget()->geometry(), QRect(0, 30, 240, 22));
        EXPECT_EQ(pins->pinField()->placeholderText(), "PIN");
        EXPECT_EQ(pins->confirmationField()->placeholderText(), "Confirm PIN");
        EXPECT_EQ(pins->pinField()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(pins->confirmationField()->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(alert.iconLabel()->isHidden());  // no icon of its own, and the test has no application icon
        EXPECT_EQ(QApplication::focusWidget(), pins->pinField());
        QTest::keyClicks(QApplication::focusWidget(), "13 57");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), pins->confirmationField());
        QTest::keyClicks(QApplication::focusWidget(), "13 5");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    const AlertAnswer answer = dialogs.runCenteredModalAlert(request);
    EXPECT_EQ(answer.button, 0);
    EXPECT_EQ(answer.pin, "13 57");
    EXPECT_EQ(answer.confirmation, "13 5");
}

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
    EXPECT_EQ(alert.pos(), QPoint(frame.x() + frame.width() / 2 - 210, frame.y() + frame.height() / 2 - 80));
    EXPECT_LT(alert.pos().x(), 0);
    DesignAlert::center(alert, nullptr);
    expectCentredOn(QRect(alert.pos(), alert.size()), QGuiApplication::primaryScreen()->availableGeometry());
}

}  // namespace
}  // namespace rudodivo::ui
