/*
 * Drives the demo table page with synthetic keys and clicks and checks that keyboard focus,
 * selection, scroll position and stored records stay in step. Each test gets a new window holding
 * 300 records and reads the outcome from the page, the table and the application's focus widget.
 * Row widgets do not exist for all records at once, so a row has to be in view before a test first
 * takes a field from it. Rows are 34 pixels high, so a scroll value of 34 * n puts row n at the
 * top.
 */
#include "demo_table.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/design_text_field.h"
#include "ui/qt_test_application.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"

namespace rudodivo::tools {
namespace {

class DemoPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.resize(1000, 600);
        page.show();
        page.activateWindow();
        // Keyboard focus is only given in an active window, so without this wait focusWidget()
        // could be null and the key presses would have no target.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }

    // The first field (the name) of the row showing `index`; `nth` picks
    // a later one (1: the password, 2: the port, 3: the notes).
    ui::DesignTextField* nameField(std::int64_t index, int nth = 0)
    {
        QWidget* row = page.table()->rowWidget(index);
        // Null means that the row has no widget at the moment. nth has to name a field the row
        // really has, 0 to 3, because the result of value() is used at once.
        return row == nullptr ? nullptr : row->findChildren<ui::RowField*>().value(nth)->field();
    }

    // Members are built in this order and destroyed in reverse, so the application is there before
    // the page's first widget and until after its last.
    rudodivo::testing::TestApplicationScope app;
    DemoTable page;
};

TEST_F(DemoPage, TypingIntoACellKeepsFocusCaretAndScroll)
{
    // Row 20 goes to the top and the columns move 120 pixels aside, so a jump back to the origin
    // in either direction would show below.
    page.table()->verticalScrollBar()->setValue(34 * 20);
    page.table()->horizontalScrollBar()->setValue(120);
    ui::DesignTextField* field = nameField(22, 1);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setCursorPosition(0);
    QTest::keyClicks(field, "Chief ");
    EXPECT_EQ(page.users()[22].password, "Chief ");
    EXPECT_EQ(QApplication::focusWidget(), field);
    // Six characters typed at position 0 leave the caret at 6; a line edit whose whole text is set
    // again would move it to the end.
    EXPECT_EQ(field->cursorPosition(), 6);
    EXPECT_EQ(page.table()->verticalScrollBar()->value(), 34 * 20);
    EXPECT_EQ(page.table()->horizontalScrollBar()->value(), 120);
    EXPECT_EQ(page.table()->reloadCount(), 0);
}

TEST_F(DemoPage, ScrollingTheFocusedRowOutOfViewKeepsTheKeysInIt)
{
    ui::DesignTextField* field = nameField(2);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->end(false);
    page.table()->verticalScrollBar()->setValue(34 * 100);
    ASSERT_EQ(page.table()->rowWidget(100)->isVisible(), true);
    EXPECT_EQ(QApplication::focusWidget(), field);
    // The leading space matters: a focused toolbar button would take it as a press, and the add
    // button would then make 301 records.
    QTest::keyClicks(QApplication::focusWidget(), " x");
    EXPECT_EQ(page.users()[2].name, "Operator 3 x");
    EXPECT_EQ(page.users().size(), 300u) << "a key reached the toolbar";

    // Back in view, the row shows the same record in the same widget.
    page.table()->verticalScrollBar()->setValue(0);
    EXPECT_EQ(nameField(2), field);
    EXPECT_EQ(field->text(), "Operator 3 x");
}

// Which row's widget holds the focus; -1 when none does.
std::int64_t focusedRow(ui::TableScroller* table)
{
    // Asks for the row of each record, in view or not, and skips those without a widget. Focus on
    // the table itself gives -1 as well, since a row is not an ancestor of the table.
    for (std::int64_t index = 0; index < table->rowCount(); ++index) {
        QWidget* row = table->rowWidget(index);
        if (row != nullptr && row->isAncestorOf(QApplication::focusWidget()))
            return index;
    }
    return -1;
}

bool fullyInView(ui::TableScroller* table, std::int64_t index)
{
    // A row cut off by either edge does not count: at 34 pixels high in a viewport of 500, its y
    // may run from 0 to 466.
    QWidget* row = table->rowWidget(index);
    return row != nullptr && row->y() >= 0 && row->y() + row->height() <= table->viewport()->height();
}

// Presses a key where the keyboard focus is, as a user does.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

TEST_F(DemoPage, TabFromARowsLastControlLeavesTheTableAndShiftTabFromItsFirstComesBack)
{
    page.select(7);
    ui::DesignTextField* notes = nameField(7, 3);
    notes->setFocus();
    press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_NE(QApplication::focusWidget(), page.table());
    EXPECT_FALSE(page.table()->isAncestorOf(QApplication::focusWidget())) << "Tab went on to another row";

    nameField(7)->setFocus();
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are given here.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), page.table());
    EXPECT_EQ(page.selected(), std::optional<std::size_t>(7));
    EXPECT_TRUE(page.table()->showsKeyboardRing());
}

TEST_F(DemoPage, TabIntoARowThatHasNoWidgetYetScrollsItInAndFocusesItsFirstControl)
{
    page.select(150);
    // With the view back at the top, row 150 starts 5100 pixels down the list; the assertion below
    // confirms that it has no widget before Tab is tried.
    page.table()->verticalScrollBar()->setValue(0);
    page.table()->horizontalScrollBar()->setValue(300);
    ASSERT_EQ(page.table()->rowWidget(150), nullptr);
    page.table()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_NE(page.table()->rowWidget(150), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), nameField(150));
    EXPECT_TRUE(fullyInView(page.table(), 150));
    EXPECT_EQ(page.table()->horizontalScrollBar()->value(), 0) << "scrolled back to the name";
    EXPECT_EQ(focusedRow(page.table()), 150);
}

TEST_F(DemoPage, ShiftTabFromOutsideLandsOnTheTableNeverOnARow)
{
    // Rows scrolled in late join the window's focus chain at its end: Qt's
    // own Shift+Tab from the first button wraps to one of their controls.
    page.table()->verticalScrollBar()->setValue(34 * 60);
    page.table()->verticalScrollBar()->setValue(34 * 30);
    auto* add = page.findChildren<ui::TableToolbarButton*>().value(0);
    add->setFocus();
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), page.table());
    EXPECT_EQ(focusedRow(page.table()), -1);
    EXPECT_EQ(page.table()->verticalScrollBar()->value(), 34 * 30) << "no row was scrolled to";
}

TEST_F(DemoPage, TabStepsThroughARowInColumnOrder)
{
    nameField(5)->setFocus();
    std::vector<QString> reached;
    // The third stop is only held to staying in row 5; its entry in reached is not compared by
    // name.
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget() == nameField(5, 1)   ? "password"
                          : QApplication::focusWidget() == nameField(5, 2) ? "port"
                                                                           : "other");
        EXPECT_EQ(focusedRow(page.table()), 5);
    }
    EXPECT_EQ(reached[0], "password");
    EXPECT_EQ(reached[1], "port");
}

TEST_F(DemoPage, TabFromTheToolbarLandsOnTheTableAndTheNextEntersTheFirstRowInView)
{
    page.table()->verticalScrollBar()->setValue(34 * 40);
    page.table()->verticalScrollBar()->setValue(34 * 12);
    auto* add = page.findChildren<ui::TableToolbarButton*>().value(0);
    add->setFocus();
    // The remove button is disabled with nothing selected: Tab skips it.
    QTest::keyClick(add, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.table());
    EXPECT_TRUE(page.table()->showsKeyboardRing());
    press(Qt::Key_Tab);
    // The scroll value 34 * 12 makes row 12 the first in view, and with nothing selected that is
    // where Tab enters.
    EXPECT_EQ(QApplication::focusWidget(), nameField(12));
    EXPECT_EQ(page.selected(), std::optional<std::size_t>(12)) << "the row entered is the keyboard's";
}

TEST_F(DemoPage, ArrowHomeEndAndPageKeysMoveTheSelectionIntoView)
{
    page.table()->setFocus(Qt::TabFocusReason);
    // Only whole rows count: a viewport of 500 pixels would give 500 / 34 = 14, and Page Down from
    // row 0 would have to select row 14.
    const int perPage = page.table()->viewport()->height() / 34;
    struct Step {
        Qt::Key key;
        std::size_t selected;
    };
    // Each step starts from the row the one before it left. The first Down has no selection to
    // start from and takes row 0; the last Up is already at row 0 and stays there.
    for (const Step& step :
         {Step{Qt::Key_Down, 0}, Step{Qt::Key_Down, 1}, Step{Qt::Key_End, 299}, Step{Qt::Key_Up, 298},
          Step{Qt::Key_Home, 0}, Step{Qt::Key_PageDown, static_cast<std::size_t>(perPage)}, Step{Qt::Key_PageUp, 0},
          Step{Qt::Key_Up, 0}}) {
        press(step.key);
        EXPECT_EQ(page.selected(), std::optional<std::size_t>(step.selected)) << step.key;
        EXPECT_TRUE(fullyInView(page.table(), static_cast<std::int64_t>(step.selected))) << step.key;
        EXPECT_EQ(page.table()->currentRow(), std::optional<std::int64_t>(step.selected));
    }
    EXPECT_EQ(QApplication::focusWidget(), page.table());
}

TEST_F(DemoPage, DeleteAndBackspaceRemoveTheSelectedRowAndTextFieldsKeepTheirKeys)
{
    page.table()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 6; ++i)
        press(Qt::Key_Down);
    ASSERT_EQ(page.selected(), std::optional<std::size_t>(5));
    press(Qt::Key_Delete);
    EXPECT_EQ(page.users().size(), 299u);
    // Names count from 1, so removing index 5 takes out "Operator 6" and moves "Operator 7" into
    // its place.
    EXPECT_EQ(page.users()[5].name, "Operator 7");
    EXPECT_EQ(page.selected(), std::nullopt);
    EXPECT_EQ(page.table()->currentRow(), std::optional<std::int64_t>(5)) << "the keyboard stays in its place";
    // Nothing is selected now, but the current row 5 is still the starting point, so Down selects
    // 6.
    press(Qt::Key_Down);
    EXPECT_EQ(page.selected(), std::optional<std::size_t>(6));
    press(Qt::Key_Backspace);
    EXPECT_EQ(page.users().size(), 298u);

    // In a row's text field the keys edit the text.
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), nameField(7));
    nameField(7)->setCursorPosition(0);
    press(Qt::Key_Delete);
    EXPECT_EQ(page.users().size(), 298u);
    // The two removals took out operators 6 and 8, which leaves "Operator 10" at index 7; Delete
    // at position 0 then takes its first letter.
    EXPECT_EQ(page.users()[7].name, "perator 10");
}

TEST_F(DemoPage, EscapeInARowTakesTheKeyboardBackToTheTableOnThatRow)
{
    page.select(3);
    ui::DesignTextField* port = nameField(9, 2);
    port->setFocus();
    press(Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), page.table());
    EXPECT_EQ(page.selected(), std::optional<std::size_t>(9));
    EXPECT_TRUE(page.table()->showsKeyboardRing());
}

TEST_F(DemoPage, WithoutACurrentRowTheRingMarksTheWholeTableOverItsScrollersPixels)
{
    auto* add = page.findChildren<ui::TableToolbarButton*>().value(0);
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page.table());
    ASSERT_TRUE(page.table()->verticalScrollBar()->isVisible());
    // The grabbed image is measured in device pixels, so positions in widget coordinates are
    // multiplied by this scale before a pixel is read.
    const double s = rudodivo::testing::testScale();
    const QImage image = rudodivo::testing::grabOver(*page.table(), ui::Theme::background());
    const int middle = int(page.table()->height() / 2 * s);
    // Its right edge lies over the vertical scroller, its left edge on the rows.
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(image.width() - 1, middle), ui::Theme::accent(), 2))
        << image.pixelColor(image.width() - 1, middle);
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(0, middle), ui::Theme::accent(), 2))
        << image.pixelColor(0, middle);
}

TEST_F(DemoPage, TheRingMarksTheKeyboardsRowOnlyOnceTheKeyboardMovesThereAndPixels)
{
    QTest::mouseClick(page.table()->rowWidget(4), Qt::LeftButton, {}, QPoint(2, 17));
    EXPECT_EQ(page.selected(), std::optional<std::size_t>(4));
    EXPECT_EQ(QApplication::focusWidget(), page.table()) << "a click on a row gives the table the focus";
    EXPECT_FALSE(page.table()->showsKeyboardRing()) << "no ring for the mouse";
    press(Qt::Key_Down);
    ASSERT_TRUE(page.table()->showsKeyboardRing());
    // The ring lies on row 5, inside the visible part of the row.
    const double s = rudodivo::testing::testScale();
    const QImage image = rudodivo::testing::grabOver(*page.table(), ui::Theme::background());
    const QPoint rowTop = page.table()->rowWidget(5)->mapTo(page.table(), QPoint(0, 0));
    const QPoint onRing(int(100 * s), int((rowTop.y() + 1) * s));
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(onRing), ui::Theme::accent(), 2)) << image.pixelColor(onRing);
    const QPoint inside(int(100 * s), int((rowTop.y() + 17) * s));
    // Half way down the row there must be no ring. The wide tolerance of 30 makes this check
    // stricter, as even a colour close to the accent fails it.
    EXPECT_FALSE(rudodivo::testing::near(image.pixelColor(inside), ui::Theme::accent(), 30));
}

TEST_F(DemoPage, AReusedDropdownTakesEachRowsTitleColour)
{
    // Every third user is muted; scrolling hands the widgets to other rows.
    for (const int top : {0, 7, 20, 3}) {
        // The tops leave remainders 0, 1, 2 and 0 when divided by 3, so the muted rows fall at
        // different places in the view from one scroll to the next.
        page.table()->verticalScrollBar()->setValue(34 * top);
        for (std::int64_t index = top; index < top + 6; ++index) {
            auto* level = page.table()->rowWidget(index)->findChild<ui::RowDropdownBase*>();
            ASSERT_NE(level, nullptr);
            EXPECT_EQ(level->titleColor(), index % 3 == 0 ? ui::Theme::muted() : ui::Theme::text()) << "row " << index;
        }
    }
}

TEST_F(DemoPage, TheBindingsCutWhatTheyKeep)
{
    ui::DesignTextField* field = nameField(0);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QString(30, 'x'));
    // The typed text replaces the selection; 24 of the 30 characters stay, and the caret must end
    // up behind the last one kept.
    EXPECT_EQ(field->text(), QString(24, 'x'));
    EXPECT_EQ(field->cursorPosition(), 24);
}

TEST_F(DemoPage, AddingARowReloads)
{
    auto* add = page.findChildren<ui::TableToolbarButton*>().value(0);
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(page.users().size(), 301u);
    EXPECT_EQ(page.table()->reloadCount(), 1);
    EXPECT_EQ(page.selected(), std::optional<std::size_t>(300));
}

TEST_F(DemoPage, CopyAndPasteMoveSettingsBetweenRows)
{
    page.select(1);
    // The table itself takes the focus, because a text field would apply Ctrl+C to its own text.
    page.table()->setFocus();
    QTest::keyClick(page.table(), Qt::Key_C, Qt::ControlModifier);
    page.select(4);
    page.table()->setFocus();
    QTest::keyClick(page.table(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(page.users()[4].level, page.users()[1].level);
    EXPECT_EQ(page.users()[4].colour, page.users()[1].colour);
    EXPECT_EQ(page.users()[4].name, "Operator 5");
}

}  // namespace
}  // namespace rudodivo::tools
