// Names with an "&" in the menus of the pages: shown as typed, and no
// letter after the "&" becomes a shortcut. Qt's own reading of an action's
// text is the oracle: QAction::iconText() is the text as the menu draws
// it, QKeySequence::mnemonic() the shortcut letter it would take.

#include <QContextMenuEvent>
#include <QKeySequence>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

#include "support/fake_page_model.h"
#include "support/real_page_model.h"
#include "ui/groups_page.h"
#include "ui/menu_text.h"
#include "ui/native_menu.h"
#include "ui/native_menu_button.h"
#include "ui/qt_test_application.h"
#include "ui/table_page_driver.h"
#include "ui/user_row.h"
#include "ui/users_page.h"
#include "ui/users_test_config.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {
namespace {

// The items of a menu as it draws them, each with the shortcut it takes.
struct ShownItem {
    // The text with its shortcut marks taken out, as Qt derives it for drawing.
    QString text;
    // Empty when the text gives no letter a shortcut, which is what the tests expect of each item.
    QString shortcut;
    bool operator==(const ShownItem&) const = default;
};

// Reads both values back from Qt. An unescaped "R&D" would come out as "RD" with the shortcut
// Alt+D, while "R&&D" comes out as "R&D" with none.
std::vector<ShownItem> shownItems(const QMenu* menu)
{
    std::vector<ShownItem> items;
    for (const QAction* action : menu->actions())
        items.push_back({action->iconText(), QKeySequence::mnemonic(action->text()).toString()});
    return items;
}

TEST(MenuText, DoublesEveryAmpersandAndNothingElse)
{
    struct Case {
        const char* title;
        const char* text;
    };
    // An already doubled "&&" is doubled again to four, because the title is taken literally and
    // both characters have to appear in the menu.
    for (const Case& c : {Case{"R&D Desk", "R&&D Desk"}, Case{"A && B", "A &&&& B"}, Case{"&", "&&"},
                          Case{"Studio 1", "Studio 1"}, Case{"", ""}})
        EXPECT_EQ(menuText(QString::fromUtf8(c.title)), QString::fromUtf8(c.text)) << c.title;
}

TEST(MenuTextShown, TableMenuItemsShowTheirTitlesAsTyped)
{
    rudodivo::testing::testApplication();
    NativeMenu menu(0,
                    {{QStringLiteral("R&D \u2014 R&D Desk"), true, std::nullopt, false, {}},
                     {QStringLiteral("Mix & Match"), false, std::nullopt, false, {}}},
                    nullptr);
    // Both ampersands of the first title have to survive, so escaping only the first one would
    // fail here.
    EXPECT_EQ(shownItems(&menu), (std::vector<ShownItem>{{QStringLiteral("R&D \u2014 R&D Desk"), ""},
                                                         {QStringLiteral("Mix & Match"), ""}}));
}

TEST(MenuTextShown, PickerOptionsShowTheirTitlesAsTyped)
{
    rudodivo::testing::testApplication();
    int chosen = 0;
    WidthLockedPicker<int> picker({{0, "System Default"}, {1, "R&D Interface"}}, Binding<int>::to(chosen), 215);
    picker.openMenu();
    ASSERT_NE(picker.openedMenu(), nullptr);
    EXPECT_EQ(shownItems(picker.openedMenu()), (std::vector<ShownItem>{{"System Default", ""}, {"R&D Interface", ""}}));
    // Choosing the item still writes its value through the binding: escaping changes the text
    // drawn, not the option behind it.
    picker.openedMenu()->actions()[1]->trigger();
    EXPECT_EQ(chosen, 1);
    picker.openedMenu()->close();
}

TEST(MenuTextShown, TheGroupsSlotMenuNamesAChannelAsTyped)
{
    // Abbreviation and label each get an ampersand, since the slot menu joins the two into one
    // title with a dash between them.
    rudodivo::testing::TablePageOnScreen<GroupsPage> screen([](AdminConfig& config) {
        config.channels[1].label = "R&D Desk";
        config.channels[1].abbreviation = "R&D";
    });
    ASSERT_TRUE(screen.loaded && screen.shown);
    NativeMenu* menu = rudodivo::testing::clickOpen(screen.row(0)->slotButton(0));
    ASSERT_NE(menu, nullptr);
    // The edited channel has index 1 in the configuration but is the third item of this menu.
    EXPECT_EQ(shownItems(menu)[2], (ShownItem{QStringLiteral("R&D \u2014 R&D Desk"), ""}));
    menu->close();
}

// The Users page on the fake model with a group and a user named with "&".
struct UsersWithAmpersands : ::testing::Test {
    UsersWithAmpersands()
    {
        AdminConfig config = ids.config();
        config.groups[0].name = "R&D";
        config.users[0].username = "r&d";
        // The model is filled before the page is built, so the page reads the names with "&" from
        // the start.
        model.change([&](auto& fields) {
            fields.config = config;
            // The session carries the first user's name, the one expected in the Disconnect item
            // of that user's row.
            fields.sessions = {Session{7, "r&d", UserRole::operator_, ""}};
        });
        page.emplace(model);
        page->resize(1440, 800);
        page->show();
        // Lets the posted events run, among them those of showing the page, before a test clicks
        // on its rows.
        QCoreApplication::processEvents();
    }
    ~UsersWithAmpersands() override { page.reset(); }

    rudodivo::testing::TestApplicationScope app;
    rudodivo::testing::UsersTestConfig ids;
    rudodivo::testing::FakePageModel model;
    // Optional so that it can be built after the model has its data, and declared last so that it
    // never outlives the model or the application.
    std::optional<UsersPage> page;
};

TEST_F(UsersWithAmpersands, GroupMenusThePickerAndDisconnectShowTheNamesAsTyped)
{
    UserRow* row = page->row(0);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->allowedGroupsCell(), Qt::LeftButton);
    ASSERT_NE(row->allowedGroupsCell()->openedMenu(), nullptr);
    // In the two menus of a row the first group is the second item, whereas in the picker further
    // down it is the first.
    EXPECT_EQ(shownItems(row->allowedGroupsCell()->openedMenu())[1], (ShownItem{"R&D", ""}));
    row->allowedGroupsCell()->openedMenu()->close();
    QTest::mouseClick(row->defaultGroupCell(), Qt::LeftButton);
    ASSERT_NE(row->defaultGroupCell()->openedMenu(), nullptr);
    EXPECT_EQ(shownItems(row->defaultGroupCell()->openedMenu())[1], (ShownItem{"R&D", ""}));
    row->defaultGroupCell()->openedMenu()->close();

    page->groupPicker()->openMenu();
    ASSERT_NE(page->groupPicker()->openedMenu(), nullptr);
    EXPECT_EQ(shownItems(page->groupPicker()->openedMenu())[0], (ShownItem{"R&D", ""}));
    page->groupPicker()->openedMenu()->close();

    // QTest::mouseClick sends only press and release, and a context menu is asked for by an event
    // of its own, so the test builds one with the position in both row and screen coordinates.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(40, 10), row->mapToGlobal(QPoint(40, 10)));
    QCoreApplication::sendEvent(row, &click);
    ASSERT_NE(row->contextMenu(), nullptr);
    // The whole list is compared, so Disconnect has to be the only item, with the name in curly
    // quotes and its ampersand intact.
    EXPECT_EQ(shownItems(row->contextMenu()),
              (std::vector<ShownItem>{{QStringLiteral("Disconnect \u201Cr&d\u201D"), ""}}));
    row->contextMenu()->close();
}

}  // namespace
}  // namespace rudodivo::ui
