// The Groups page driven as the administrator drives it, offscreen, on a
// real server model whose configuration lives in a temporary folder (and on
// the fake where the online counts must change): clicks on the toolbar,
// the rows, the Default radios and the slot menus, keys into the names,
// answers to the confirmation; then config.json read back.

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_page_model.h"
#include "support/real_page_model.h"
#include "ui/groups_page.h"
#include "ui/qt_test_application.h"
#include "ui/table_page_driver.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::checkedTitles;
using rudodivo::testing::choose;
using rudodivo::testing::clickOpen;
using rudodivo::testing::menuTitles;

// Presses the confirming button, which deletes the group.
const AlertAnswer deleteGroupAnswer{confirmButtonIndex, {}, {}};

using GroupsPageOnScreen = rudodivo::testing::TablePageOnScreen<GroupsPage>;
using rudodivo::testing::showPage;

// Five groups named "Stage", "Truck", …, the first the server default.
void fiveGroups(AdminConfig& config)
{
    // Starts from an empty list, so the row numbers in the tests match the names below. The fourth
    // name is empty on purpose, to make that row show its placeholder.
    config.groups.clear();
    for (const char* name : {"Stage", "Truck", "Booth", "", "Roof"})
        config.groups.emplace_back(Uuid::random(), name, std::vector<std::optional<Uuid>>(GroupConfig::slotCount));
    config.serverDefaultGroupID = config.groups[0].id;
}

// Follows one click from the toolbar to the rows and on to the saved file, where the copy has to
// hold the same third place.
TEST(GroupsPage, DuplicatingTheSecondOfFivePutsTheCopyThirdAndSelectsIt)
{
    GroupsPageOnScreen screen(fiveGroups);
    ASSERT_TRUE(screen.loaded && screen.shown);
    // Nothing is selected yet, so there is nothing to duplicate. The click on the second row is
    // what enables the button.
    EXPECT_FALSE(screen.page->duplicateButton()->isEnabled());
    screen.clickRow(1);
    screen.settle();
    EXPECT_TRUE(screen.page->duplicateButton()->isEnabled());
    QTest::mouseClick(screen.page->duplicateButton(), Qt::LeftButton);
    screen.settle();
    // Stops the test here if the third row is absent, since the checks below dereference it.
    ASSERT_NE(screen.row(2), nullptr);
    EXPECT_EQ(screen.row(2)->name()->field()->text(), "Truck Copy");
    EXPECT_TRUE(screen.row(2)->isSelected());
    EXPECT_FALSE(screen.row(1)->isSelected());
    // "Booth" was at index 2 and has moved down one place to make room for the copy.
    EXPECT_EQ(screen.row(3)->name()->field()->text(), "Booth");
    // The unnamed group, now fifth, shows its placeholder by its new place.
    EXPECT_EQ(screen.row(4)->name()->field()->text(), "");
    EXPECT_EQ(screen.row(4)->name()->field()->placeholderText(), "Group 5");
    EXPECT_EQ(screen.rig.savedJson()["groups"][2]["name"], "Truck Copy");
}

TEST(GroupsPage, DeletingTheDefaultMovesTheDefaultRadioToTheFirstRow)
{
    GroupsPageOnScreen screen(fiveGroups);
    ASSERT_TRUE(screen.loaded && screen.shown);
    // Moves the default away from the first row beforehand; otherwise its return there after the
    // deletion would prove nothing. The same click selects the row that Remove then acts on.
    QTest::mouseClick(screen.row(2)->defaultRadio(), Qt::LeftButton);
    screen.settle();
    EXPECT_TRUE(screen.row(2)->isSelected()) << "the radio selects its row";
    EXPECT_TRUE(screen.row(2)->defaultRadio()->isOn());
    EXPECT_FALSE(screen.row(0)->defaultRadio()->isOn());
    EXPECT_EQ(screen.config().serverDefaultGroupID, screen.config().groups[2].id);

    // The answer has to be in place before the click, because the confirmation is asked while the
    // removal runs.
    screen.rig.dialogs.answers = {deleteGroupAnswer};
    QTest::mouseClick(screen.page->removeButton(), Qt::LeftButton);
    screen.settle();
    EXPECT_EQ(screen.rig.dialogs.shown.back().title, "Delete Group \u201C"
                                                     "Booth"
                                                     "\u201D?");
    EXPECT_TRUE(screen.row(0)->defaultRadio()->isOn());
    // Four groups remain, so it is the missing selection that disables the button, not the rule
    // about the last group.
    EXPECT_FALSE(screen.page->removeButton()->isEnabled());
    const nlohmann::json saved = screen.rig.savedJson();
    EXPECT_EQ(saved["groups"].size(), 4u);
    // Compares two ids within the saved file, so the stored default must name the group stored
    // first.
    EXPECT_EQ(saved["serverDefaultGroupID"], saved["groups"][0]["id"]);
}

TEST(GroupsPage, ASlotPickStoresTheChannelAndAStaleSlotShowsNone)
{
    // Only the second channel is given a label, an abbreviation and a colour. The others stay
    // unlabelled, so the same row shows both ways of naming a channel.
    GroupsPageOnScreen screen([&](AdminConfig& config) {
        config.channels[1].label = "Producer";
        config.channels[1].abbreviation = "PL";
        config.channels[1].color = ChannelColor::blue;
    });
    ASSERT_TRUE(screen.loaded && screen.shown);
    // Loading repairs such references, so the slot is made stale live.
    const Uuid stale = Uuid::random();
    screen.rig.model->update([&](AdminConfig& config) { config.groups[0].slots[5] = stale; });
    screen.settle();
    GroupRow* first = screen.row(0);
    // Picks by the menu's wording, abbreviation before label. The closed cell then shows "PL"
    // alone, and the tooltip puts the label first.
    ASSERT_TRUE(choose(first->slotButton(7), QString::fromUtf8("PL \u2014 Producer")));
    screen.settle();
    EXPECT_EQ(first->slotFace(7)->title(), "PL");
    EXPECT_TRUE(first->slotFace(7)->isNamed());
    EXPECT_TRUE(first->slotFace(7)->swatch().has_value());
    EXPECT_EQ(first->slotButton(7)->toolTip(), QString::fromUtf8("Slot 8 \u2192 Producer (PL)"));
    // Slot 1 already points at the unlabelled first channel, so the cell falls back to that
    // channel's position.
    EXPECT_EQ(first->slotFace(0)->title(), "1");
    EXPECT_EQ(first->slotButton(0)->toolTip(), QString::fromUtf8("Slot 1 \u2192 Channel 1"));

    // The id matches no channel, so the slot looks empty although it still holds a value. The
    // saved file tells the two apart further down.
    EXPECT_EQ(first->slotFace(5)->title(), "None");
    EXPECT_FALSE(first->slotFace(5)->isNamed());
    EXPECT_EQ(first->slotButton(5)->toolTip(), QString::fromUtf8("Slot 6 \u2192 None"));
    NativeMenu* menu = clickOpen(first->slotButton(5));
    ASSERT_NE(menu, nullptr);
    // Unlabelled channels are numbered by their place in the whole list, so the one after
    // "Producer" is "Channel 3", not "Channel 2".
    EXPECT_EQ(menuTitles(menu),
              (std::vector<std::string>{"None", "Channel 1", "PL \u2014 Producer", "Channel 3", "Channel 4"}));
    EXPECT_TRUE(checkedTitles(menu).empty()) << "a stale slot checks nothing";
    // Closes this menu before the next pick opens another one.
    menu->close();
    ASSERT_TRUE(choose(first->slotButton(9), "None"));  // an empty slot stays empty

    const nlohmann::json saved = screen.rig.savedJson();
    // Three outcomes in one row: the picked slot holds the channel's id, the stale slot keeps its
    // unknown id, and the empty slot is stored as null, so later slots keep their index.
    EXPECT_EQ(saved["groups"][0]["slots"][7], screen.config().channels[1].id.uuidString());
    EXPECT_EQ(saved["groups"][0]["slots"][5], stale.uuidString()) << "showing None writes nothing back";
    EXPECT_EQ(saved["groups"][0]["slots"][9], nullptr);
}

// Uses the default configuration of four groups, where the first is named "Default" and the second
// has no name.
TEST(GroupsPage, NamesAreTypedCutAndShownByPlaceholderWhenEmpty)
{
    GroupsPageOnScreen screen;
    ASSERT_TRUE(screen.loaded && screen.shown);
    EXPECT_EQ(screen.row(0)->name()->field()->text(), "Default");
    EXPECT_EQ(screen.row(1)->name()->field()->placeholderText(), "Group 2");
    EXPECT_EQ(screen.row(1)->numberLabel()->text(), "2");
    DesignTextField* name = screen.row(1)->name()->field();
    name->setFocus();
    // Two characters more than a name may hold: the field keeps 24 and drops the last two.
    QTest::keyClicks(name, QString(26, 'w'));
    EXPECT_EQ(name->text(), QString(24, 'w'));
    // The test sends no Enter and moves no focus before this check, so typing alone is enough to
    // store the name.
    EXPECT_EQ(screen.rig.savedJson()["groups"][1]["name"], std::string(24, 'w'));

    QTest::mouseClick(screen.page->addButton(), Qt::LeftButton);
    // The card grows by a row once the layout has caught up.
    ASSERT_TRUE(screen.rig.pumpUntil([&] { return screen.row(4) != nullptr; }));
    EXPECT_TRUE(screen.row(4)->isSelected());
    // The new row follows the four existing ones at index 4. Its name is empty, so the placeholder
    // gives its position, counted from 1.
    EXPECT_EQ(screen.row(4)->name()->field()->placeholderText(), "Group 5");
}

TEST(GroupsPagePixels, TheDefaultRadioIsDrawnWholeInItsCell)
{
    // Qt needs an application object before any widget is made, so this comes ahead of the page,
    // and being declared first it is destroyed last.
    rudodivo::testing::TestApplicationScope app;
    rudodivo::testing::FakePageModel model;
    GroupsPage page(model);
    ASSERT_TRUE(showPage(page));
    DefaultRadio* radio = page.row(1)->defaultRadio();
    // Both rectangles are in the cell's coordinates: geometry() is relative to the parent, and
    // rect() is the parent's own area.
    EXPECT_TRUE(radio->parentWidget()->rect().contains(radio->geometry())) << "the cell clips the radio";
    // The lowest point of the faint ring (1.5 px wide, 16 px across) shows.
    const double s = rudodivo::testing::testScale();
    // Grabs the cell rather than the radio, so any part the cell cuts off is missing from the
    // image too.
    const QImage image = rudodivo::testing::grabOver(*radio->parentWidget(), Theme::background());
    // QRect::center() rounds towards the top left when the size is even: for 16 px from 0 it gives
    // 7, not 8. The added point makes up for that.
    const QPoint centre = radio->geometry().center() + QPoint(1, 1);
    // The ring is translucent white, so the colour to expect is its mix with the background the
    // image was grabbed over.
    const QColor ring = rudodivo::testing::over(QColor::fromRgbF(1, 1, 1, 0.28f), Theme::background());
    // With an outer radius of 8 and a width of 1.5, the ring covers 6.5 to 8 px from the centre,
    // so 7.5 lies within it. Multiplying by the scale turns widget coordinates into image pixels.
    const QColor bottom = image.pixelColor(int(centre.x() * s), int((centre.y() + 7.5) * s));
    EXPECT_TRUE(rudodivo::testing::near(bottom, ring, 8)) << bottom;
}

TEST(GroupsPage, TheInUseCountFollowsTheOnlineCounts)
{
    rudodivo::testing::TestApplicationScope app;
    rudodivo::testing::FakePageModel model;
    GroupsPage page(model);
    ASSERT_TRUE(showPage(page));
    // The same label is kept through both changes, so the row has to update it in place; a row
    // built anew would leave this pointer behind.
    QLabel* count = page.row(1)->inUse();
    EXPECT_EQ(count->text(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(count->toolTip(), "No operators on this group right now");
    const Uuid second = model.config().groups[1].id;
    model.change([&](auto& fields) { fields.onlineGroupCounts = {{second, 3}}; });
    // Lets Qt deliver pending events before the label is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(count->text(), "3");
    EXPECT_EQ(count->toolTip(), "3 operators currently on this group");
    // Going from 3 down to 1 checks that a count already shown is replaced, and that the tooltip
    // changes to the singular.
    model.change([&](auto& fields) { fields.onlineGroupCounts = {{second, 1}}; });
    QCoreApplication::processEvents();
    EXPECT_EQ(count->text(), "1");
    EXPECT_EQ(count->toolTip(), "1 operator currently on this group");
}

TEST(GroupsPage, TheToolbarStopsAtTheLimits)
{
    GroupsPageOnScreen screen([](AdminConfig& config) {
        // Keeps the first group and fills the list up to exactly 128, the most it may hold.
        config.groups.resize(1);
        while (config.groups.size() < 128)
            config.groups.emplace_back(Uuid::random(), "", std::vector<std::optional<Uuid>>(GroupConfig::slotCount));
    });
    ASSERT_TRUE(screen.loaded && screen.shown);
    // A row is selected first, so Duplicate is disabled by the limit and not for want of a
    // selection.
    screen.clickRow(0);
    screen.settle();
    EXPECT_FALSE(screen.page->addButton()->isEnabled());
    EXPECT_FALSE(screen.page->duplicateButton()->isEnabled());
    EXPECT_TRUE(screen.page->removeButton()->isEnabled());

    // The opposite limit, on a screen of its own: the only group cannot be removed even when
    // selected, but it can still be duplicated.
    GroupsPageOnScreen single([](AdminConfig& config) { config.groups.resize(1); });
    ASSERT_TRUE(single.loaded && single.shown);
    single.clickRow(0);
    single.settle();
    EXPECT_FALSE(single.page->removeButton()->isEnabled());
    EXPECT_TRUE(single.page->duplicateButton()->isEnabled());
}

}  // namespace
}  // namespace rudodivo::ui
