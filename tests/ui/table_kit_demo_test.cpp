#include "demo_table.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    }

    // The first field (the name) of the row showing `index`; `nth` picks
    // a later one (1: the password, 2: the port, 3: the notes).
    ui::DesignTextField* nameField(std::int64_t index, int nth = 0)
    {
        QWidget* row = page.table()->rowWidget(index);
        return row == nullptr ? nullptr : row->findChildren<ui::RowField*>().value(nth)->field();
    }

    rudodivo::testing::TestApplicationScope app;
    DemoTable page;
};

TEST_F(DemoPage, TypingIntoACellKeepsFocusCaretAndScroll)
{
    page.table()->verticalScrollBar()->setValue(34 * 20);
    page.table()->horizontalScrollBar()->setValue(120);
    ui::DesignTextField* field = nameField(22, 1);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setCursorPosition(0);
    QTest::keyClicks(field, "Chief ");
    EXPECT_EQ(page.users()[22].password, "Chief ");
    EXPECT_EQ(QApplication::focusWidget(), field);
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
    for (std::int64_t index = 0; index < table->rowCount(); ++index) {
        QWidget* row = table->rowWidget(index);
        if (row != nullptr && row->isAncestorOf(QApplication::focusWidget()))
            return index;
    }
    return -1;
}

bool fullyInView(ui::TableScroller* table, std::int64_t index)
{
    QWidget* row = table->rowWidget(index);
    return row != nullptr && row->y() >= 0 && row->y() + row->height() <= table->viewport()->height();
}

TEST_F(DemoPage, TabFromARowsLastControlGoesToTheNextRowAndScrollsToIt)
{
    // Scroll about first, so the reused widgets show rows out of order.
    page.table()->verticalScrollBar()->setValue(34 * 40);
    page.table()->verticalScrollBar()->setValue(34 * 25);
    const int inView = page.table()->viewport()->height() / 34;
    const std::int64_t last = 25 + inView - 1;
    ASSERT_TRUE(fullyInView(page.table(), last));
    ASSERT_FALSE(fullyInView(page.table(), last + 1));

    ui::DesignTextField* notes = nameField(last, 3);
    notes->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focusedRow(page.table()), last + 1);
    EXPECT_EQ(QApplication::focusWidget(), nameField(last + 1)) << "the next row starts at its first control";
    EXPECT_TRUE(fullyInView(page.table(), last + 1));
    EXPECT_EQ(page.table()->horizontalScrollBar()->value(), 0) << "scrolled back to the name";

    // And back: Shift+Tab from the first control is the previous row's last.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), nameField(last, 3));
    QWidget* notesCell = nameField(last, 3);
    EXPECT_LE(notesCell->mapTo(page.table()->viewport(), QPoint(0, 0)).x(), page.table()->viewport()->width() - 100)
        << "scrolled sideways to the notes";
}

TEST_F(DemoPage, TabStepsThroughARowInColumnOrder)
{
    nameField(5)->setFocus();
    std::vector<QString> reached;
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

TEST_F(DemoPage, TabFromTheToolbarEntersTheFirstRowInView)
{
    page.table()->verticalScrollBar()->setValue(34 * 40);
    page.table()->verticalScrollBar()->setValue(34 * 12);
    auto* add = page.findChildren<ui::TableToolbarButton*>().value(0);
    add->setFocus();
    QTest::keyClick(add, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    // The remove button is disabled with nothing selected: Tab skips it.
    EXPECT_EQ(focused, nameField(12));
}

TEST_F(DemoPage, AReusedDropdownTakesEachRowsTitleColour)
{
    // Every third user is muted; scrolling hands the widgets to other rows.
    for (const int top : {0, 7, 20, 3}) {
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
