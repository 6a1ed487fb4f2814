/*
 * Checks the copy and paste shortcuts in three stages. A key event is first reduced to facts, the
 * facts are then turned into a decision, and finally real key presses go to an active window while
 * the shortcuts are armed. The armed callbacks are state shared by the whole process, so the
 * window tests disarm after themselves. A text field with the focus must keep its own copy and
 * paste.
 */
#include "ui/copy_paste_keys.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "ui/qt_test_application.h"

namespace rudodivo::ui {
namespace {

using D = CopyPasteDecision;

// The decision depends on the facts alone, so it is checked without any window. One blocking fact
// is enough to pass the key on, even when the key itself matches.
TEST(CopyPasteDecision, OnlyTheExactKeysInAVisibleWindowWithoutATextEditor)
{
    const struct {
        bool copy, paste, caps, window, editor;
        D expected;
    } cases[] = {
        {true, false, false, true, false, D::copy},    {false, true, false, true, false, D::paste},
        {false, false, false, true, false, D::passOn},  // another key, or Ctrl+Shift+C
        {true, false, true, true, false, D::passOn},    // Caps Lock on
        {true, false, false, true, true, D::passOn},    // a text field is being edited
        {false, true, false, false, false, D::passOn},  // no visible active window
    };
    for (const auto& c : cases) {
        const CopyPasteKeyFacts facts{c.copy, c.paste, c.caps, c.window, c.editor};
        EXPECT_EQ(decideCopyPaste(facts), c.expected) << c.copy << c.paste << c.caps << c.window << c.editor;
    }
}

// Modifiers must match exactly: Ctrl+C copies, but adding Shift or Alt to it matches neither
// sequence.
TEST(CopyPasteKeyFacts, StandardSequencesOnly)
{
    rudodivo::testing::testApplication();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool copy, paste;
    } cases[] = {
        {Qt::Key_C, Qt::ControlModifier, true, false},
        {Qt::Key_V, Qt::ControlModifier, false, true},
        // The desktop's other copy and paste keys count too.
        {Qt::Key_Insert, Qt::ControlModifier, true, false},
        {Qt::Key_Insert, Qt::ShiftModifier, false, true},
        {Qt::Key_Insert, Qt::NoModifier, false, false},
        {Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier, false, false},
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false, false},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false, false},
        {Qt::Key_X, Qt::ControlModifier, false, false},
        {Qt::Key_C, Qt::NoModifier, false, false},
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        const CopyPasteKeyFacts facts = copyPasteKeyFacts(event);
        EXPECT_EQ(facts.matchesCopy, c.copy) << c.key;
        EXPECT_EQ(facts.matchesPaste, c.paste) << c.key;
    }
    // Qt's keyboard modifiers have no flag for Caps Lock, so its state is handed over in the last
    // argument, the native modifiers.
    const QKeyEvent capsLocked(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, 54, 0x43, 0x04 | 0x02);
    EXPECT_TRUE(copyPasteKeyFacts(capsLocked).capsLock);
}

class ArmedWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = new QWidget;
        // A plain QWidget takes no focus by default, and the setFocus call below would then do
        // nothing.
        table->setFocusPolicy(Qt::StrongFocus);
        field = new QLineEdit;
        // The layout hands both widgets to the window, which deletes them with itself.
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(table);
        layout->addWidget(field);
        window.show();
        window.activateWindow();
        // The shortcuts act only in an active window, so a test that went on without one would
        // fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        table->setFocus();
    }
    // The callbacks refer to counters in this fixture and must not stay armed once it is gone.
    void TearDown() override { CopyPasteKeys::disarm(); }

    // Declared first so that the application exists before the window is built and is still there
    // when it is destroyed.
    rudodivo::testing::TestApplicationScope app;
    int copies = 0;
    int pastes = 0;
    QWidget* table = nullptr;
    QLineEdit* field = nullptr;
    QWidget window;
};

TEST_F(ArmedWindow, TakesTheKeysOutsideTextFieldsOnly)
{
    CopyPasteKeys::arm([&] { ++copies; }, [&] { ++pastes; });
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(pastes, 1);
    field->setText("abc");
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    // Still 1 from the key sent to the table, so the callback did not run again.
    EXPECT_EQ(copies, 1);  // the field copied its own text
}

TEST_F(ArmedWindow, CtrlInsertCopiesAndShiftInsertPastesOutsideTextFields)
{
    CopyPasteKeys::arm([&] { ++copies; }, [&] { ++pastes; });
    QTest::keyClick(table, Qt::Key_Insert, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(pastes, 1);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(pastes, 1);  // the field pasted into itself
}

TEST_F(ArmedWindow, TheLatestArmingWinsAndDisarmingTwiceIsHarmless)
{
    int otherCopies = 0;
    CopyPasteKeys::arm([&] { ++copies; }, [&] { ++pastes; });
    // Arming again replaces the earlier callbacks instead of adding to them, so a single key press
    // raises only otherCopies.
    CopyPasteKeys::arm([&] { ++otherCopies; }, [] {});
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(otherCopies, 1);
    CopyPasteKeys::disarm();
    CopyPasteKeys::disarm();
    EXPECT_FALSE(CopyPasteKeys::isArmed());
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    // The count stays at 1, which shows that disarming really stopped the callbacks and did not
    // just clear the flag.
    EXPECT_EQ(otherCopies, 1);
}

}  // namespace
}  // namespace rudodivo::ui
