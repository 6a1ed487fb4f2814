// The Users page driven as its user drives it: clicks and keys into the
// real widgets, on the fake page model or on a real server model whose
// config.json is read back.

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_page_model.h"
#include "ui/design_text_field.h"
#include "ui/key_hint_button.h"
#include "ui/native_menu.h"
#include "ui/native_menu_button.h"
#include "ui/qt_test_application.h"
#include "ui/real_page_model_rig.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/row_pill_toggle.h"
#include "ui/table_scroller.h"
#include "ui/table_toolbar_button.h"
#include "ui/theme.h"
#include "ui/tl_chip.h"
#include "ui/user_row.h"
#include "ui/user_row_cells.h"
#include "ui/users_page.h"
#include "ui/users_table_header.h"
#include "ui/users_test_config.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {
namespace {

using nlohmann::json;
using rudodivo::testing::UsersTestConfig;

// Clicks the middle of the pill itself. Given no position, QTest::mouseClick would aim at the
// centre of the whole widget, which need not lie on the pill. pillRect() is in floating point,
// hence the toPoint().
void clickPill(RowPillToggle* toggle)
{
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->pillRect().center().toPoint());
}

// Runs the page's redraw that follows a change of the model.
void nextTurn()
{
    QCoreApplication::processEvents();
}

// The titles of a menu's items, with "[x]" after checked ones.
std::vector<QString> menuTitles(QMenu* menu)
{
    std::vector<QString> titles;
    // Titles keep the menu's order. A checked "Booth" comes out as "Booth [x]", so an expected
    // list of bare titles also asserts that nothing in the menu is checked.
    for (QAction* action : menu->actions())
        titles.push_back(action->text() + (action->isChecked() ? " [x]" : ""));
    return titles;
}

// Opens a row's group menu and chooses the item titled `title`.
void chooseFromMenu(NativeMenuButton* cell, const QString& title)
{
    // The click returns with the menu still open, so the test can go on to reach its actions
    // through openedMenu().
    QTest::mouseClick(cell, Qt::LeftButton);
    NativeMenu* menu = cell->openedMenu();
    // A fatal assertion in a helper returns from the helper alone. The calling test runs on and
    // fails again at its own expectations.
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            // Triggering an action from code does not close its pop-up, so the menu is closed by
            // hand. Left open, it could take the clicks and keys that follow.
            action->trigger();
            menu->close();
            return;
        }
    }
    FAIL() << "no item " << title.toStdString();
}

// A page on the fake model, shown at the window size of the screenshots.
struct PageOnFakeModel : ::testing::Test {
    PageOnFakeModel()
    {
        // The accounts go into the model before the page is built, so the page's first appearance
        // already has three rows and a server default group to show.
        model.change([&](auto& fields) { fields.config = ids.config(); });
        page.emplace(model);
        page->resize(1440, 800);
        page->show();
        page->activateWindow();
        // Key events and focus need an active window. This is an EXPECT because GoogleTest's
        // ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&*page));
        nextTurn();
    }
    // The page goes before the model it was built on and before the application. The member order
    // below would give the same result, since page is declared last; this line makes it explicit.
    ~PageOnFakeModel() override { page.reset(); }

    // Rows follow the order of config.users: 0 is alice, 1 is bob and 2 is carol, until a test
    // reorders or resizes that list.
    UserRow* row(std::size_t index) { return page->row(index); }

    // Declaration order matters here: the application has to exist before any widget and outlive
    // it, and the model has to outlive the page.
    rudodivo::testing::TestApplicationScope app;
    // The ids are random but fixed for the life of this object, so calling config() again gives
    // the same accounts, ready to be compared with what the model holds.
    UsersTestConfig ids;
    rudodivo::testing::FakePageModel model;
    // Optional, so that the page can be built in the constructor's body, after the model has
    // received its configuration.
    std::optional<UsersPage> page;
};

// Follows the displayed group through three states: the server default at first, another one
// chosen in the picker, and a fallback once the chosen group is gone. Booth is third in the list,
// so its showing first proves that the default decides and not the position.
TEST_F(PageOnFakeModel, FirstAppearanceShowsTheServerDefaultGroupAndItsSlotHeaders)
{
    EXPECT_EQ(page->groupPicker()->currentTitle(), "Booth");
    EXPECT_EQ(page->tableHeader()->slotCell(0)->label(), "CUE");
    EXPECT_EQ(page->tableHeader()->slotCell(0)->tag(), "LSTN");
    EXPECT_EQ(page->tableHeader()->slotCell(1)->label(), "PGM");
    // Slot indexes count from 0 while the texts count from 1, so slotCell(2) reads "Slot 3". Booth
    // fills its first two slots and leaves this one empty.
    EXPECT_EQ(page->tableHeader()->slotCell(2)->toolTip(), "Slot 3 \u2192 None in Booth");
    EXPECT_EQ(page->table()->header()->height(), 64);
    EXPECT_EQ(page->copyButton()->keyHint(), "Ctrl+C");
    EXPECT_EQ(page->pasteButton()->keyHint(), "Ctrl+V");

    // Choosing a group redraws headers and chips at once.
    page->groupPicker()->openMenu();
    // Action 0 is Studio, the first group in the configuration. The expectations below run without
    // nextTurn(), which is what holds the page to redrawing at once.
    page->groupPicker()->openedMenu()->actions()[0]->trigger();
    EXPECT_EQ(page->tableHeader()->slotCell(1)->label(), "DIR");
    EXPECT_EQ(page->tableHeader()->slotCell(1)->tag(), "PRI");
    // isVisibleTo() asks whether the widget would show if the row did, so the answer does not
    // depend on scrolling or on other windows. Studio leaves slot index 3 empty, so a dash stands
    // where the chip would be.
    EXPECT_TRUE(row(0)->slotDash(3)->isVisibleTo(row(0)));
    EXPECT_FALSE(row(0)->talkChip(3)->isVisibleTo(row(0)));
    // Slot index 5 holds an id that matches no entry in the channel list. It has to look like an
    // empty slot, not like a channel.
    EXPECT_TRUE(row(0)->slotDash(5)->isVisibleTo(row(0))) << "a deleted channel";
    EXPECT_EQ(row(0)->slotDash(5)->toolTip(), "This slot maps to no channel in the displayed group.");

    // The displayed group deleted elsewhere: the first group, in the picker too.
    model.change([&](auto& fields) { fields.config.groups.erase(fields.config.groups.begin()); });
    nextTurn();
    // With Studio erased, the nameless group moves from second place to first, and its title, made
    // from its position, changes from "Group 2" to "Group 1". Booth is still the server default,
    // yet the fallback is the first group.
    EXPECT_EQ(page->groupPicker()->currentTitle(), "Group 1");
    EXPECT_EQ(page->tableHeader()->slotCell(0)->label(), "\u2014");
}

// Goes through the row's controls one after another, each time on a different row from the one
// selected before, so that a selection which failed to move would show.
TEST_F(PageOnFakeModel, ControlsThatSelectTheirRowAndThoseThatDoNot)
{
    const auto selected = [&] { return page->pageModel().selectedID(); };
    clickPill(row(1)->adminToggle());
    // The model holds the new value as soon as the click returns. nextTurn() is for the widgets,
    // which are redrawn from the model afterwards.
    EXPECT_TRUE(model.config().users[1].isAdmin);
    EXPECT_EQ(selected(), ids.bob);
    nextTurn();

    QTest::mouseClick(row(0)->settingsLock(), Qt::LeftButton);
    EXPECT_TRUE(model.config().users[0].settingsLocked);
    EXPECT_EQ(selected(), ids.alice);
    QTest::mouseClick(row(2)->channelsLock(), Qt::LeftButton);
    EXPECT_TRUE(model.config().users[2].channelsLocked);
    EXPECT_EQ(selected(), ids.carol);
    nextTurn();
    EXPECT_TRUE(row(2)->channelsLock()->isLocked());
    EXPECT_TRUE(row(2)->isSelected());
    EXPECT_TRUE(row(1)->isSelected() == false);

    QTest::mouseClick(row(1)->micTrim(), Qt::LeftButton);
    ASSERT_NE(row(1)->micTrim()->openedMenu(), nullptr);
    QList<QAction*> trims = row(1)->micTrim()->openedMenu()->actions();
    // One entry per decibel from +12 down to −20, zero included: 12 + 20 + 1 = 33.
    ASSERT_EQ(trims.size(), 33);
    EXPECT_EQ(trims.front()->text(), "+12.0");
    // The minus is the typographic U+2212, not a hyphen, so a comparison with "-20.0" would fail.
    EXPECT_EQ(trims.back()->text(), "\u221220.0");
    trims[15]->trigger();  // +12 ... −3
    row(1)->micTrim()->openedMenu()->close();
    EXPECT_EQ(model.config().users[1].micTrimDB, -3);
    EXPECT_EQ(selected(), ids.bob);
    nextTurn();

    // Typing and the group menus leave the selection.
    DesignTextField* name = row(0)->nameField()->field();
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "abcdefghijklmnopqrstuvwxy");
    // 25 letters are typed and the first 20 are kept, "a" to "t". The field must show the same cut
    // text as the model holds, or the user would see letters that were never stored.
    EXPECT_EQ(model.config().users[0].username, "abcdefghijklmnopqrst");
    EXPECT_EQ(name->text(), "abcdefghijklmnopqrst");
    nextTurn();
    DesignTextField* display = row(0)->displayNameField()->field();
    // The placeholder is made from the user name: upper case, cut to the 12 characters that a
    // display name may have.
    EXPECT_EQ(display->placeholderText(), "ABCDEFGHIJKL");
    display->setFocus();
    QTest::keyClicks(display, "PRODUCER DESK 1");
    // Of the 15 characters typed, 12 are stored: "PRODUCER" is 8, the space makes 9, and "DES"
    // brings it to 12.
    EXPECT_EQ(model.config().users[0].displayName, "PRODUCER DES");
    chooseFromMenu(row(0)->allowedGroupsCell(), "Booth");
    // bob is still selected from the trim menu above, although the typing and the menu choice both
    // happened in alice's row.
    EXPECT_EQ(selected(), ids.bob);

    // A click on the row's background selects it.
    nextTurn();
    QTest::mouseClick(row(2)->statusDot(), Qt::LeftButton);
    EXPECT_EQ(selected(), ids.carol);
    EXPECT_FALSE(row(0)->isSelected());
}

// Reads the drawn pixels instead of asking isSelected(), so it fails if the strip is too narrow,
// stops short of an edge or is missing.
TEST_F(PageOnFakeModel, ASelectedRowIsMarkedByItsWholeLeadingStripPixels)
{
    page->pageModel().select(ids.bob);
    // Positions are in logical pixels and the image is in device pixels, so each coordinate is
    // multiplied by the scale: at a scale of 2, x = 5 is read at 10.
    const double s = rudodivo::testing::testScale();
    const QImage image = rudodivo::testing::grabOver(*row(1), Theme::background());
    // The selection fill is laid over the page's background, so the colour to expect is the blend
    // of the two. The last argument of near() is the tolerance.
    const QColor selectedFill = rudodivo::testing::over(Theme::accentFill(), Theme::background());
    // The 6 px strip is the accent from the top edge to the bottom rule.
    for (const QPoint at : {QPoint(0, 0), QPoint(5, 0), QPoint(5, 17), QPoint(3, 32)})
        EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(int(at.x() * s), int(at.y() * s)), Theme::accent(), 1))
            << at.x() << ", " << at.y() << ": " << image.pixelColor(int(at.x() * s), int(at.y() * s));
    // x = 7 lies just past the strip, whose last column is x = 5. Here the row must show the fill
    // and no longer the pure accent.
    EXPECT_TRUE(rudodivo::testing::near(image.pixelColor(int(7 * s), int(17 * s)), selectedFill, 1))
        << image.pixelColor(int(7 * s), int(17 * s));
    const QImage other = rudodivo::testing::grabOver(*row(0), Theme::background());
    EXPECT_TRUE(rudodivo::testing::near(other.pixelColor(int(5 * s), int(17 * s)), Theme::background(), 1))
        << "an unselected row has no strip";
}

TEST_F(PageOnFakeModel, ChipsWriteDeniedFirstAFrozenChipDoesNothingAndGrantsFollowTheChannel)
{
    // Booth: slot 1 is the listen-only CUE, slot 2 is PGM.
    TLChip* frozen = row(1)->talkChip(0);
    EXPECT_TRUE(frozen->isFrozen());
    EXPECT_EQ(frozen->grant(), ChannelGrant::denied);
    QTest::mouseClick(frozen, Qt::LeftButton);
    // The configuration that the fixture puts in with change() is not counted, so zero means that
    // the click on the frozen chip sent the model no update.
    EXPECT_EQ(model.updatesApplied, 0);
    EXPECT_EQ(page->pageModel().selectedID(), std::nullopt) << "a frozen chip selects nothing";

    TLChip* talk = row(1)->talkChip(1);
    // bob's grant maps are empty, and a channel without an entry counts as allowed. The first
    // click therefore has to write "denied".
    EXPECT_EQ(talk->grant(), ChannelGrant::allowed);
    EXPECT_EQ(talk->toolTip(), "bob \u00B7 Talk on PGM \u2014 allowed (follows the channel through every group)");
    QTest::mouseClick(talk, Qt::LeftButton);
    // The entry is keyed by the channel's id, not by slot or group. That is what lets the same
    // grant show up in Studio further down.
    EXPECT_EQ(model.config().users[1].talk, (UserAccount::GrantMap{{ids.program, ChannelGrant::denied}}));
    EXPECT_TRUE(model.config().users[1].listen.empty());
    EXPECT_EQ(page->pageModel().selectedID(), ids.bob);
    nextTurn();
    EXPECT_EQ(row(1)->talkChip(1)->grant(), ChannelGrant::denied);

    // CUE is listen-only, which freezes its talk chip; its listen chip still works and writes to
    // the listen map.
    QTest::mouseClick(row(1)->listenChip(0), Qt::LeftButton);
    EXPECT_EQ(model.config().users[1].listen, (UserAccount::GrantMap{{ids.cue, ChannelGrant::denied}}));

    // Studio holds PGM in slot 1: the grant shows there too.
    page->pageModel().chooseGroup(ids.studio);
    EXPECT_EQ(row(1)->talkChip(0)->grant(), ChannelGrant::denied);
    EXPECT_EQ(row(1)->talkChip(0)->toolTip(),
              "bob \u00B7 Talk on PGM \u2014 denied (follows the channel through every group)");
    EXPECT_NEAR(chipColors(true, ChannelGrant::allowed).fill.alphaF(), 0.92, 0.001);
}

// Takes alice's allowed groups from all, to Booth, to Booth and Studio, to Studio, to none, and
// watches what happens to her default group on the way.
TEST_F(PageOnFakeModel, GroupMenusFromTheRow)
{
    model.change([&](auto& fields) { fields.config.users[0].defaultGroupID = ids.studio; });
    nextTurn();
    EXPECT_EQ(row(0)->allowedGroupsFace()->title(), "All groups");
    EXPECT_EQ(row(0)->defaultGroupFace()->title(), "Studio");
    chooseFromMenu(row(0)->allowedGroupsCell(), "Booth");
    // Choosing a group while all are allowed narrows the list to that one group. It does not take
    // the group away from the full set.
    EXPECT_EQ(model.config().users[0].allowedGroups, AllowedGroups::list({ids.booth}));
    EXPECT_EQ(model.config().users[0].defaultGroupID, ids.studio) << "all plus B keeps the default";
    nextTurn();
    EXPECT_EQ(row(0)->allowedGroupsFace()->title(), "Booth");
    QTest::mouseClick(row(0)->defaultGroupCell(), Qt::LeftButton);
    ASSERT_NE(row(0)->defaultGroupCell()->openedMenu(), nullptr);
    // The menu offers "None" and the allowed groups. The stored default, Studio, is not among them
    // at this point, so no item carries a check mark.
    EXPECT_EQ(menuTitles(row(0)->defaultGroupCell()->openedMenu()), (std::vector<QString>{"None", "Booth"}));
    row(0)->defaultGroupCell()->openedMenu()->close();

    // Adds Studio to the list, so that two groups are allowed when Booth becomes the default and
    // is then taken away again.
    chooseFromMenu(row(0)->allowedGroupsCell(), "Studio");
    chooseFromMenu(row(0)->defaultGroupCell(), "Booth");
    EXPECT_EQ(model.config().users[0].defaultGroupID, ids.booth);
    chooseFromMenu(row(0)->allowedGroupsCell(), "Booth");  // un-allowing the default clears it
    nextTurn();
    EXPECT_EQ(model.config().users[0].defaultGroupID, std::nullopt);
    EXPECT_EQ(row(0)->defaultGroupFace()->title(), "None");
    EXPECT_TRUE(row(0)->defaultGroupFace()->isDim());

    // Studio was the last allowed group. Taking it away leaves an empty list, which means no group
    // at all and is not the same as "All groups".
    chooseFromMenu(row(0)->allowedGroupsCell(), "Studio");
    nextTurn();
    EXPECT_EQ(row(0)->allowedGroupsFace()->title(), "\u2014");
    EXPECT_TRUE(row(0)->allowedGroupsFace()->isDim());
    QTest::mouseClick(row(0)->allowedGroupsCell(), Qt::LeftButton);
    NativeMenu* menu = row(0)->allowedGroupsCell()->openedMenu();
    ASSERT_NE(menu, nullptr);
    // The menu still lists every group, so access can be given back. The nameless second group
    // appears as "Group 2", and nothing is checked.
    EXPECT_EQ(menuTitles(menu), (std::vector<QString>{"All groups", "Studio", "Group 2", "Booth"}));
    menu->close();
    EXPECT_EQ(page->pageModel().selectedID(), std::nullopt) << "no menu choice selects the row";
}

TEST_F(PageOnFakeModel, StatusDotOnlineMatchAndDisconnect)
{
    // Three cases at once: alice is connected, "BOB" differs from the account bob in case alone,
    // and carol is connected but also listed as silent, which turns her dot red instead of green.
    model.change([](auto& fields) {
        fields.sessions = {Session{7, "alice", UserRole::admin, ""}, Session{8, "BOB", UserRole::operator_, ""},
                           Session{9, "carol", UserRole::operator_, ""}};
        fields.mediaSilentUsernames = {"carol"};
    });
    nextTurn();
    EXPECT_EQ(row(0)->statusDot()->toolTip(), "Online now");
    EXPECT_EQ(row(0)->statusDot()->color(), QColor::fromRgbF(0.31f, 0.722f, 0.478f));
    EXPECT_EQ(row(1)->statusDot()->toolTip(), "Offline") << "the match is case-sensitive";
    EXPECT_EQ(row(2)->statusDot()->color(), QColor::fromRgbF(0.867f, 0.361f, 0.361f));

    QContextMenuEvent offline(QContextMenuEvent::Mouse, QPoint(40, 10), row(1)->mapToGlobal(QPoint(40, 10)));
    // sendEvent() delivers the event before it returns, so contextMenu() can be read on the next
    // line. An offline user has nobody to disconnect, so no menu is made.
    QCoreApplication::sendEvent(row(1), &offline);
    EXPECT_EQ(row(1)->contextMenu(), nullptr);

    QContextMenuEvent online(QContextMenuEvent::Mouse, QPoint(40, 10), row(0)->mapToGlobal(QPoint(40, 10)));
    QCoreApplication::sendEvent(row(0), &online);
    ASSERT_NE(row(0)->contextMenu(), nullptr);
    EXPECT_EQ(menuTitles(row(0)->contextMenu()), std::vector<QString>{"Disconnect \u201Calice\u201D"});
    row(0)->contextMenu()->actions()[0]->trigger();
    EXPECT_EQ(model.kicks, std::vector<std::string>{"alice"});
}

TEST_F(PageOnFakeModel, PasswordRevealAndTheEnableRefusal)
{
    UserRow* alice = row(0);
    EXPECT_TRUE(alice->passwordField()->field()->isSecure());
    QTest::mouseClick(alice->revealButton(), Qt::LeftButton);
    EXPECT_FALSE(alice->passwordField()->field()->isSecure());
    EXPECT_EQ(alice->passwordField()->field()->text(), "alpha-1");
    EXPECT_EQ(alice->revealButton()->toolTip(), "Hide the password");
    // Revealing is a matter of display alone and must not reach the configuration.
    EXPECT_EQ(model.updatesApplied, 0);
    // A password is stored as typed, spaces and all.
    alice->passwordField()->field()->setFocus();
    // The field is focused without selecting its text, so the keys are added at the end: "alpha-1"
    // becomes "alpha-1  x".
    QTest::keyClicks(alice->passwordField()->field(), "  x");
    EXPECT_EQ(model.config().users[0].password, "alpha-1  x");

    // The slot shows another account: hidden again.
    model.change([&](auto& fields) { std::swap(fields.config.users[0], fields.config.users[2]); });
    nextTurn();
    // Row 0 now shows carol. Had the reveal stayed with the row, her password would be readable
    // because alice's was being shown.
    EXPECT_TRUE(row(0)->passwordField()->field()->isSecure());

    // bob has a user name but an empty password, so enabling him is refused. Both the model and
    // the pill must stay off, yet the click still selects his row.
    clickPill(row(1)->enableToggle());
    EXPECT_FALSE(model.config().users[1].enabled);
    EXPECT_FALSE(row(1)->enableToggle()->isOn());
    EXPECT_EQ(page->pageModel().selectedID(), ids.bob);
    EXPECT_EQ(model.scriptedDialogs.warnings(),
              std::vector<std::string>{"Cannot enable this user: A user name and a password are both required "
                                       "before an account can be enabled. Fill in the password first."});
    // After the swap, row 0 and users[0] are carol, who has a password and starts out disabled.
    clickPill(row(0)->enableToggle());
    EXPECT_TRUE(model.config().users[0].enabled) << "carol has both";
}

TEST_F(PageOnFakeModel, TheShowPasswordEyeIsATabStopBetweenThePasswordAndTheDisplayName)
{
    page->pageModel().select(ids.bob);
    row(1)->passwordField()->field()->setFocus();
    // The key goes to whichever widget has the focus, as it would from a keyboard, so the test
    // follows the real tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), row(1)->revealButton());
    QTest::keyClick(row(1)->revealButton(), Qt::Key_Space);
    EXPECT_TRUE(row(1)->revealButton()->isRevealed());
    EXPECT_FALSE(row(1)->passwordField()->field()->echoMode() == QLineEdit::Password);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row(1)->displayNameField()->field());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), row(1)->revealButton());
    // Compares the whole account with a freshly built one. The ids stay the same between calls of
    // config(), so any difference would come from the page.
    EXPECT_EQ(model.config().users[1], ids.config().users[1]) << "revealing writes nothing";
}

TEST_F(PageOnFakeModel, AnAddRefusedWhileLockedKeepsTheSelection)
{
    page->pageModel().select(ids.bob);
    model.change([](auto& fields) { fields.isUILocked = true; });
    nextTurn();
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    // A refused Add answers with a beep, adds no account and leaves the selection where it was, so
    // Remove stays usable.
    EXPECT_EQ(model.beeps, 1);
    EXPECT_EQ(model.config().users.size(), 3u);
    EXPECT_EQ(page->pageModel().selectedID(), ids.bob);
    EXPECT_TRUE(row(1)->isSelected());
    EXPECT_TRUE(page->removeButton()->isEnabled());
}

TEST_F(PageOnFakeModel, CtrlInsertAndShiftInsertCopyAndPasteAUsersPermissions)
{
    // Both values differ from the defaults of 0 and false that carol starts with. Otherwise a
    // paste that did nothing would pass too.
    model.change([](auto& fields) {
        fields.config.users[0].micTrimDB = 6;
        fields.config.users[0].channelsLocked = true;
    });
    nextTurn();
    page->pageModel().select(ids.alice);
    // The keys have to reach the table: a focused text field keeps copy and paste for its own
    // text.
    page->table()->setFocus();
    QTest::keyClick(page->table(), Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_TRUE(page->pageModel().clipboard().has_value());
    page->pageModel().select(ids.carol);
    QTest::keyClick(page->table(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(model.config().users[2].micTrimDB, 6);
    EXPECT_TRUE(model.config().users[2].channelsLocked);
    // A paste carries permissions, not identity: the user name stays that of the receiving
    // account.
    EXPECT_EQ(model.config().users[2].username, "carol");
}

TEST_F(PageOnFakeModel, TheKeyFilterAndTheToolbarLimits)
{
    EXPECT_FALSE(page->removeButton()->isEnabled());
    EXPECT_FALSE(page->copyButton()->isEnabled());
    EXPECT_EQ(page->pasteButton()->toolTip(), "Copy a user first");
    page->pageModel().select(ids.alice);
    EXPECT_TRUE(page->removeButton()->isEnabled());

    QWidget* table = page->table();
    // The first of three attempts that must all leave the clipboard empty. The single check after
    // the third one covers them all.
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // Qt's keyboard modifiers have no flag for Caps Lock. That state travels in the native
    // modifiers, the last argument here, so the event is built by hand instead of with keyClick().
    QKeyEvent capsLocked(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, 54, 0x43, 0x04 | 0x02);
    QCoreApplication::sendEvent(table, &capsLocked);
    DesignTextField* field = row(1)->nameField()->field();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(page->pageModel().clipboard().has_value()) << "Shift, Caps Lock or a focused field stop Ctrl+C";

    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(page->pageModel().clipboard().has_value());
    EXPECT_TRUE(page->pasteButton()->isEnabled());

    // One account left: Remove is off. 4,096: Add is off, and says why.
    model.change([](auto& fields) { fields.config.users.resize(1); });
    nextTurn();
    // The account left over is alice, who was the one selected, so it is the number of accounts
    // that switches Remove off and not a missing selection.
    EXPECT_FALSE(page->removeButton()->isEnabled());
    model.change([](auto& fields) {
        fields.config.users.resize(AdminConfig::maxUsers, fields.config.users[0]);
        // resize() fills the list with copies of the first account, all sharing its id. Each gets
        // its own, since accounts are told apart by id.
        for (UserAccount& user : fields.config.users)
            user.id = Uuid::random();
    });
    nextTurn();
    EXPECT_FALSE(page->addButton()->isEnabled());
    EXPECT_EQ(page->addButton()->toolTip(), "The server keeps at most 4,096 accounts: remove one to add another");
    // The click lands on a disabled button, so the count has to stay at the limit.
    QTest::mouseClick(page->addButton(), Qt::LeftButton);
    EXPECT_EQ(model.config().users.size(), 4096u);
}

// --- On the real model, read back from config.json ---------------------------

// config.json with the grant maps as objects and the feed sets sorted:
// neither has an order of its own.
json normalisedConfig(const std::string& bytes)
{
    json config = json::parse(bytes);
    // The loop works on references, so the parsed document is changed in place.
    for (json& user : config["users"]) {
        for (const char* map : {"talk", "listen"}) {
            json grants = json::object();
            // A grant map is stored as a flat list that alternates channel id and grant: ["A",
            // "denied"] becomes {"A": "denied"}. Writing the bound as i + 1 < size() keeps an
            // empty list from wrapping the unsigned size below zero, and an unpaired last element
            // is not read.
            for (std::size_t i = 0; i + 1 < user[map].size(); i += 2)
                grants[user[map][i].get<std::string>()] = user[map][i + 1];
            user[map] = grants;
        }
        // Sorted so that two sets with the same feeds compare equal, whatever order they were
        // written in.
        std::sort(user["allowedFeeds"].begin(), user["allowedFeeds"].end());
    }
    return config;
}

// `config` with its engine's start an hour away.
AdminConfig waitingEngine(AdminConfig config)
{
    // An hour is far longer than a test runs, so the engine's start does not come up in the middle
    // of it.
    config.startupDelaySeconds = 3600;
    return config;
}

// Shows the page at the screenshots' size and lets it draw; false when it
// did not become the active window.
bool showActive(UsersPage& page)
{
    page.resize(1440, 800);
    page.show();
    page.activateWindow();
    // The result is returned rather than asserted here, so the caller can use ASSERT_TRUE and end
    // the whole test.
    const bool active = QTest::qWaitForWindowActive(&page);
    nextTurn();
    return active;
}

// Makes one edit of each kind through the widgets, then compares the complete file with the
// starting file plus those edits. A stray change to any other field or account fails it too.
TEST(UsersPageOnTheRealModel, AnEditSessionReachesConfigJsonAsExactlyItsChanges)
{
    const UsersTestConfig ids;
    rudodivo::testing::RealPageModelRig rig(waitingEngine(ids.config()));
    // The starting state may be read only once the model has finished loading its configuration.
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.pageModel->isConfigLoading(); }));
    const json before = normalisedConfig(rig.savedBytes());

    UsersPage page(*rig.pageModel);
    ASSERT_TRUE(showActive(page));

    // Add, with a name and a password.
    QTest::mouseClick(page.addButton(), Qt::LeftButton);
    // Add selects the new account. Its id is random, so it is kept here for building the expected
    // file.
    const Uuid added = *page.pageModel().selectedID();
    nextTurn();
    // Index 3 is the fourth row, after the three accounts of the test configuration. It appears
    // with the redraw, hence the nextTurn() before.
    ASSERT_NE(page.row(3), nullptr);
    page.row(3)->nameField()->field()->setFocus();
    QTest::keyClicks(page.row(3)->nameField()->field(), "dave");
    page.row(3)->passwordField()->field()->setFocus();
    QTest::keyClicks(page.row(3)->passwordField()->field(), "delta-4");
    // A refused enable changes nothing.
    clickPill(page.row(1)->enableToggle());
    EXPECT_EQ(rig.dialogs.warnings().size(), 1u);
    // A chip: alice's talk on PGM (Booth's slot 2).
    QTest::mouseClick(page.row(0)->talkChip(1), Qt::LeftButton);
    nextTurn();
    // toggleAllowed: alice's groups, all then Booth.
    chooseFromMenu(page.row(0)->allowedGroupsCell(), "Booth");
    nextTurn();
    // A paste of alice onto carol, by the keys (out of the text fields).
    // (The offscreen platform leaves no window active after a pop-up menu.)
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    page.table()->setFocus();
    page.pageModel().select(ids.alice);
    QTest::keyClick(page.table(), Qt::Key_C, Qt::ControlModifier);
    page.pageModel().select(ids.carol);
    QTest::keyClick(page.table(), Qt::Key_V, Qt::ControlModifier);

    // The expected file starts as a copy of the first one, so whatever is not edited below is
    // required to be unchanged.
    json expected = before;
    json& alice = expected["users"][0];
    alice["talk"] = {{ids.program.uuidString(), "denied"}};
    alice["allowedGroups"] = json::array({ids.booth.uuidString()});
    // carol takes over alice's grants and groups but keeps her own name and password. The other
    // permissions were already equal in both accounts.
    json& carol = expected["users"][2];
    carol["talk"] = alice["talk"];
    carol["allowedGroups"] = alice["allowedGroups"];
    // This comes last because push_back() may move the array's elements, which would leave the
    // references alice and carol dangling. The new account has no default group, so that key is
    // absent.
    expected["users"].push_back(json{{"id", added.uuidString()},
                                     {"username", "dave"},
                                     {"password", "delta-4"},
                                     {"displayName", ""},
                                     {"enabled", false},
                                     {"isAdmin", false},
                                     {"channelsLocked", false},
                                     {"settingsLocked", false},
                                     {"micTrimDB", 0},
                                     {"allowedGroups", "all"},
                                     {"talk", json::object()},
                                     {"listen", json::object()},
                                     {"allowedFeeds", json::array()}});
    json after;
    // The file is written some time after the edits, so it is read again until it matches. The
    // variable lives outside the lambda, so a timeout can print the difference from the last
    // version read.
    EXPECT_TRUE(rig.pumpUntil([&] {
        after = normalisedConfig(rig.savedBytes());
        return after == expected;
    })) << json::diff(expected, after).dump(1);
}

// Every key stores the name typed so far: "a", "al", "ali", "alic". The fifth would make it
// "alice", which is taken, so "alic" stays stored while the field shows what was typed.
TEST(UsersPageOnTheRealModel, TypingAnotherAccountsNameLeavesConfigJsonWithAllAccounts)
{
    const UsersTestConfig ids;
    rudodivo::testing::RealPageModelRig rig(waitingEngine(ids.config()));
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.pageModel->isConfigLoading(); }));

    UsersPage page(*rig.pageModel);
    ASSERT_TRUE(showActive(page));

    // bob's name typed over with alice's, key by key.
    DesignTextField* bobName = page.row(1)->nameField()->field();
    bobName->setFocus();
    // With the old name selected, the first key replaces "bob" instead of adding to it.
    bobName->selectAll();
    QTest::keyClicks(bobName, "alice");
    nextTurn();
    EXPECT_EQ(bobName->text(), "alice");
    EXPECT_EQ(page.row(1)->nameField()->toolTip(),
              "Another account already has the user name \u201Calice\u201D, so it is not stored: this account keeps "
              "its user name \u201Calic\u201D until you type a name of its own.");
    // The explanation belongs to the row being edited. alice, whose name it is, gets none.
    EXPECT_EQ(page.row(0)->nameField()->toolTip(), "");

    // config.json keeps every account, bob under the last name that was his own.
    json written;
    EXPECT_TRUE(rig.pumpUntil([&] {
        written = normalisedConfig(rig.savedBytes());
        // The size is checked first, so the entry at index 1 is read only when all three accounts
        // are there.
        return written["users"].size() == 3 && written["users"][1]["username"] == "alic";
    })) << written["users"].dump();
    EXPECT_EQ(written["users"][0]["username"], "alice");
    EXPECT_EQ(written["users"][2]["username"], "carol");
    // Reads the file back as a configuration, not just as JSON, to show that all three accounts
    // survive a reload.
    const std::optional<AdminConfig> reloaded = rig.saved();
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->users.size(), 3u);

    // A name of its own is stored at the next key.
    QTest::keyClicks(bobName, "2");
    nextTurn();
    EXPECT_EQ(page.row(1)->nameField()->toolTip(), "");
    // The "2" goes after the text that was refused, giving "alice2". That name is free, so it is
    // stored and the explanation disappears.
    EXPECT_TRUE(rig.pumpUntil([&] { return normalisedConfig(rig.savedBytes())["users"][1]["username"] == "alice2"; }));
}

}  // namespace
}  // namespace rudodivo::ui
