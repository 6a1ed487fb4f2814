#include "demo_table.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/qt_test_application.h"
#include "ui/row_field.h"
#include "ui/table_toolbar_button.h"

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

    // The first field (the name) of the row showing `index`.
    ui::DesignTextField* nameField(std::int64_t index)
    {
        QWidget* row = page.table()->rowWidget(index);
        return row == nullptr ? nullptr : row->findChild<ui::RowField*>()->field();
    }

    rudodivo::testing::TestApplicationScope app;
    DemoTable page;
};

TEST_F(DemoPage, TypingIntoACellKeepsFocusCaretAndScroll)
{
    page.table()->verticalScrollBar()->setValue(34 * 20);
    page.table()->horizontalScrollBar()->setValue(120);
    ui::DesignTextField* field = nameField(22);
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setCursorPosition(0);
    QTest::keyClicks(field, "Chief ");
    EXPECT_EQ(page.users()[22].name, "Chief Operator 23");
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->cursorPosition(), 6);
    EXPECT_EQ(page.table()->verticalScrollBar()->value(), 34 * 20);
    EXPECT_EQ(page.table()->horizontalScrollBar()->value(), 120);
    EXPECT_EQ(page.table()->reloadCount(), 0);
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
