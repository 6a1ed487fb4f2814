// Each table page driven by the keyboard alone, offscreen, on a real server
// model whose configuration lives in a temporary folder: Tab from the
// toolbar into the table, the arrow keys to a row, Delete (and "−" reached
// by Shift+Tab) to remove it, the confirmation answered; then config.json
// read back. The same steps on every page, with each page's own counts.

#include <QTest>
#include <gtest/gtest.h>

#include <string>

#include "support/real_page_model.h"
#include "ui/channels_page.h"
#include "ui/groups_page.h"
#include "ui/qt_test_application.h"
#include "ui/table_page_driver.h"
#include "ui/table_scroller.h"
#include "ui/table_toolbar_button.h"
#include "ui/user_row.h"
#include "ui/users_page.h"

namespace rudodivo::ui {
namespace {

// Three named channels, groups and accounts, so that every page lists
// rows named "…2" and "…3" second and third.
void namedRows(AdminConfig& config)
{
    config.channels.resize(3);
    config.groups.resize(3);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        config.channels[i].label = "Mic " + n;
        config.groups[i].name = "Set " + n;
        UserAccount user;
        user.id = Uuid::random();
        user.username = "op" + n;
        config.users.push_back(user);
    }
}

// What differs between the pages.
template <class Page>
struct PageKeys;

template <>
struct PageKeys<ChannelsPage> {
    static constexpr const char* list = "channels";
    static constexpr const char* name = "label";
    static constexpr const char* title = "Delete Channel \u201CMic 2\u201D?";
    static constexpr const char* prefix = "Mic ";
    static constexpr int tabsFromAddToTable = 1;      // "−" is off with nothing selected
    static constexpr int backtabsFromRowToMinus = 2;  // the table, "−"
};

template <>
struct PageKeys<GroupsPage> {
    static constexpr const char* list = "groups";
    static constexpr const char* name = "name";
    static constexpr const char* title = "Delete Group \u201CSet 2\u201D?";
    static constexpr const char* prefix = "Set ";
    static constexpr int tabsFromAddToTable = 1;      // "−" and Duplicate are off
    static constexpr int backtabsFromRowToMinus = 3;  // the table, Duplicate, "−"
};

template <>
struct PageKeys<UsersPage> {
    static constexpr const char* list = "users";
    static constexpr const char* name = "username";
    static constexpr const char* title = "Delete User \u201Cop2\u201D?";
    static constexpr const char* prefix = "op";
    static constexpr int tabsFromAddToTable = 2;      // the group picker (copy and paste are off)
    static constexpr int backtabsFromRowToMinus = 4;  // the table, Copy User, the picker, "−"
};

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

template <class Page>
struct KeyboardOnly : ::testing::Test {
    KeyboardOnly() : screen(namedRows) {}

    TableScroller* table() { return screen.page->table(); }
    // The names in the saved configuration's list, in order.
    std::vector<std::string> savedNames()
    {
        std::vector<std::string> names;
        const nlohmann::json saved = screen.rig.savedJson();
        for (const nlohmann::json& entry : saved[PageKeys<Page>::list])
            names.push_back(entry.value(PageKeys<Page>::name, ""));
        return names;
    }

    rudodivo::testing::TablePageOnScreen<Page> screen;
};

using TablePages = ::testing::Types<ChannelsPage, GroupsPage, UsersPage>;
TYPED_TEST_SUITE(KeyboardOnly, TablePages);

TYPED_TEST(KeyboardOnly, TheKeysAloneSelectAndRemoveRowsInAFewTabs)
{
    using Keys = PageKeys<TypeParam>;
    ASSERT_TRUE(this->screen.loaded && this->screen.shown);
    const AlertAnswer confirm{confirmButtonIndex, {}, {}};
    this->screen.page->addButton()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < Keys::tabsFromAddToTable; ++i)
        press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), this->table());
    EXPECT_TRUE(this->table()->showsKeyboardRing());

    press(Qt::Key_Down);
    press(Qt::Key_Down);
    this->screen.settle();
    EXPECT_EQ(this->table()->currentRow(), std::optional<std::int64_t>(1));
    EXPECT_TRUE(this->screen.page->removeButton()->isEnabled());

    this->screen.rig.dialogs.answers = {confirm};
    press(Qt::Key_Delete);
    this->screen.settle();
    ASSERT_FALSE(this->screen.rig.dialogs.shown.empty());
    EXPECT_EQ(this->screen.rig.dialogs.shown.back().title, Keys::title);
    const std::string prefix = Keys::prefix;
    EXPECT_EQ(this->savedNames(), (std::vector<std::string>{prefix + "1", prefix + "3"}));
    EXPECT_EQ(QApplication::focusWidget(), this->table()) << "the keyboard stays on the table";

    // The second by "−", a few Shift+Tabs from the row's first control.
    press(Qt::Key_Up);
    this->screen.settle();
    press(Qt::Key_Tab);
    ASSERT_TRUE(this->table()->rowWidget(0)->isAncestorOf(QApplication::focusWidget())) << "Tab enters the row";
    for (int i = 0; i < Keys::backtabsFromRowToMinus; ++i)
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), this->screen.page->removeButton());
    this->screen.rig.dialogs.answers = {confirm};
    press(Qt::Key_Space);
    this->screen.settle();
    EXPECT_EQ(this->savedNames(), (std::vector<std::string>{prefix + "3"}));
}

}  // namespace
}  // namespace rudodivo::ui
