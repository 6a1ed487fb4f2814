// The Groups page's logic without its widgets, on a real server model with
// its configuration in a temporary folder (and on the fake where the model
// must be busy): the toolbar's rules, adding, duplicating and removing
// groups, the server default, the binding rows write through, and what a
// row's slot cells, menus and In use count say.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/text_rules.h"
#include "support/fake_page_model.h"
#include "support/real_page_model.h"
#include "support/test_user_account.h"
#include "ui/group_row_rules.h"
#include "ui/groups_page_model.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::RealPageModel;

// Index 1 of the dialog's buttons is Delete and index 0 is Cancel, as the removal test checks. The
// two empty fields leave the rest of the answer blank.
const AlertAnswer confirmedRemoval{confirmButtonIndex, {}, {}};
const AlertAnswer cancelledRemoval{0, {}, {}};

// A configuration of `count` groups named "G1", "G2", … with empty slots.
std::function<void(AdminConfig&)> namedGroups(std::size_t count)
{
    // Captures the count by value, because the returned function runs later, when the rig builds
    // its configuration and this call's parameter is gone.
    return [count](AdminConfig& config) {
        // Drops the groups already in the configuration, so that positions and names depend on the
        // count alone: index 0 is "G1", index 4 is "G5".
        config.groups.clear();
        for (std::size_t i = 0; i < count; ++i) {
            config.groups.emplace_back(Uuid::random(), "G" + std::to_string(i + 1),
                                       std::vector<std::optional<Uuid>>(GroupConfig::slotCount));
        }
        // The default has to name a group that exists. With a count of 0 there is no front() to
        // read, so the default is left empty instead.
        config.serverDefaultGroupID =
            config.groups.empty() ? std::nullopt : std::optional<Uuid>(config.groups.front().id);
    };
}

// Keeps the list order, so a single comparison checks the names and the positions together.
std::vector<std::string> groupNames(const AdminConfig& config)
{
    std::vector<std::string> names;
    for (const GroupConfig& group : config.groups)
        names.push_back(group.name);
    return names;
}

// Each case builds its own rig and page, so no selection or group carries over. The three rules
// are read straight after the optional selection, with no change made in between.
TEST(GroupsPageModel, TheToolbarFollowsTheCountAndTheSelection)
{
    struct Case {
        std::size_t groups;
        bool selectFirst;
        bool canAdd;
        bool canRemove;
        bool canDuplicate;
    };
    // The rows cover the edges. No groups: only adding works. One group: it can be copied but not
    // removed, since it is the last. Five: removing and duplicating depend on the selection alone.
    // 128: the list is full, so adding and duplicating are off while removing still works.
    for (const Case& c : std::vector<Case>{{0, false, true, false, false},
                                           {1, true, true, false, true},
                                           {5, false, true, false, false},
                                           {5, true, true, true, true},
                                           {128, true, false, true, false}}) {
        RealPageModel rig(namedGroups(c.groups));
        ASSERT_TRUE(rig.loaded());
        GroupsPageModel page(*rig.pageModel);
        // The row with 0 groups must keep selectFirst false, since front() on an empty list is
        // undefined.
        if (c.selectFirst)
            page.select(rig.pageModel->config().groups.front().id);
        EXPECT_EQ(page.canAdd(), c.canAdd) << c.groups << " groups";
        EXPECT_EQ(page.canRemove(), c.canRemove) << c.groups << " groups, selected " << c.selectFirst;
        EXPECT_EQ(page.canDuplicate(), c.canDuplicate) << c.groups << " groups, selected " << c.selectFirst;
    }
}

// The new group is stored with an empty name and ten empty slots. The name a reader sees is worked
// out from its position, not saved with it.
TEST(GroupsPageModel, AddAppendsAnEmptyGroupAndSelectsIt)
{
    RealPageModel rig(namedGroups(2));
    ASSERT_TRUE(rig.loaded());
    GroupsPageModel page(*rig.pageModel);
    page.addGroup();
    const AdminConfig& config = rig.pageModel->config();
    ASSERT_EQ(config.groups.size(), 3u);
    EXPECT_EQ(config.groups[2].name, "");
    EXPECT_EQ(config.groups[2].slots, std::vector<std::optional<Uuid>>(10));
    EXPECT_EQ(page.selectedID(), config.groups[2].id);
    // The group sits at index 2, and display names count from 1, hence "Group 3".
    EXPECT_EQ(config.groupDisplayName(config.groups[2].id), "Group 3");
}

TEST(GroupsPageModel, DuplicatingTheSecondOfFivePutsItsCopyThirdAndSelectsIt)
{
    // The setup gives the second group a filled slot, so a copy that lost its slots would be
    // noticed, and clears the fourth name for the unnamed case below. It needs at least three
    // channels in the configuration it is handed.
    RealPageModel rig([](AdminConfig& config) {
        namedGroups(5)(config);
        config.groups[1].slots[0] = config.channels[2].id;
        config.groups[3].name.clear();
    });
    ASSERT_TRUE(rig.loaded());
    GroupsPageModel page(*rig.pageModel);
    // A copy by value: the ids and slots from before the change are still needed once the list has
    // shifted.
    const AdminConfig before = rig.pageModel->config();
    page.select(before.groups[1].id);
    page.duplicateSelected();
    const AdminConfig& after = rig.pageModel->config();
    // The copy goes in at index 2, right behind its source, and moves G3, the unnamed group and G5
    // up to indexes 3, 4 and 5.
    EXPECT_EQ(groupNames(after), (std::vector<std::string>{"G1", "G2", "G2 Copy", "G3", "", "G5"}));
    EXPECT_EQ(after.groups[2].slots, before.groups[1].slots);
    // The copy needs an id of its own, because the selection, the defaults and the bindings all
    // find a group by id.
    EXPECT_NE(after.groups[2].id, before.groups[1].id);
    EXPECT_EQ(page.selectedID(), after.groups[2].id);

    // An unnamed group's copy stays unnamed, shown by its own position.
    page.select(before.groups[3].id);
    // The snapshot's id still finds the unnamed group, although the first copy moved it from index
    // 3 to 4. Its own copy therefore lands at index 5 and reads "Group 6".
    page.duplicateSelected();
    EXPECT_EQ(rig.pageModel->config().groups[5].name, "");
    EXPECT_EQ(rig.pageModel->config().groupDisplayName(*page.selectedID()), "Group 6");
}

// A refused duplicate does not leave the source selected. The selection ends up empty, both at the
// limit of 128 groups and while the model is busy.
TEST(GroupsPageModel, ADuplicateThatIsRefusedClearsTheSelection)
{
    RealPageModel rig(namedGroups(128));
    ASSERT_TRUE(rig.loaded());
    GroupsPageModel page(*rig.pageModel);
    page.select(rig.pageModel->config().groups[4].id);
    page.duplicateSelected();
    EXPECT_EQ(rig.pageModel->config().groups.size(), 128u);
    EXPECT_EQ(page.selectedID(), std::nullopt);

    // A busy model runs no change at all: the same.
    rudodivo::testing::FakePageModel busy;
    GroupsPageModel other(busy);
    other.select(busy.config().groups[0].id);
    // Made busy only after the selection, so the duplicate has a valid source and the busy state
    // alone stops it.
    busy.change([](auto& fields) { fields.isConfigBusy = true; });
    other.duplicateSelected();
    EXPECT_EQ(other.selectedID(), std::nullopt);
    other.addGroup();
    // The fake still holds its four groups, so the add was not applied. The id selected next
    // belongs to no group in the configuration, unlike the duplicate, which leaves nothing
    // selected.
    EXPECT_EQ(busy.config().groups.size(), 4u);
    EXPECT_TRUE(other.selectedID().has_value()) << "an add while busy still selects the id it made";
}

TEST(GroupsPageModel, RemovingTheDefaultAsksByNameAndMovesTheDefaultToTheFirstGroup)
{
    RealPageModel rig([](AdminConfig& config) {
        // The second group is unnamed, the server default and one user's personal default at once,
        // so one removal covers the dialog's wording and both references.
        namedGroups(3)(config);
        config.groups[1].name.clear();
        config.serverDefaultGroupID = config.groups[1].id;
        UserAccount user = rudodivo::testing::enabledAccount("ada", "pw");
        user.defaultGroupID = config.groups[1].id;
        config.users.push_back(user);
    });
    ASSERT_TRUE(rig.loaded());
    GroupsPageModel page(*rig.pageModel);
    const AdminConfig before = rig.pageModel->config();
    page.select(before.groups[1].id);

    // The answers are used in order: the first removal is cancelled and the second confirmed.
    rig.dialogs.answers = {cancelledRemoval, confirmedRemoval};
    page.removeSelected();
    ASSERT_EQ(rig.dialogs.shown.size(), 1u);
    EXPECT_EQ(rig.dialogs.shown[0].title, "Delete Group \u201CGroup 2\u201D?");
    EXPECT_EQ(rig.dialogs.shown[0].message,
              "Its console slot layout is removed, along with every operator's permission to use it and any "
              "personal default group pointing at it.");
    EXPECT_EQ(rig.dialogs.shown[0].buttons, (std::vector<std::string>{"Cancel", "Delete"}));
    // Comparing the whole configuration shows that cancelling touched nothing, neither the groups
    // nor the defaults nor the user.
    EXPECT_EQ(rig.pageModel->config(), before);
    EXPECT_EQ(page.selectedID(), before.groups[1].id);

    page.removeSelected();
    EXPECT_EQ(page.selectedID(), std::nullopt);
    // Reads the saved file rather than the model, so the references are checked as they were
    // stored.
    const nlohmann::json saved = rig.savedJson();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["groups"].size(), 2u);
    EXPECT_EQ(saved["serverDefaultGroupID"], before.groups[0].id.uuidString());
    // The user's key is left out altogether, not written as null. Only the server default moves to
    // another group; a personal default is simply dropped.
    EXPECT_FALSE(saved["users"][0].contains("defaultGroupID"));
}

TEST(GroupsPageModel, RemovingASelectionWhoseGroupHasGoneAsksNothing)
{
    RealPageModel rig;
    ASSERT_TRUE(rig.loaded());
    GroupsPageModel page(*rig.pageModel);
    // Has to be the last group, because the pop_back below must remove exactly the selected one.
    page.select(rig.pageModel->config().groups[3].id);
    // A restore replaces the groups while the page keeps its selection.
    rig.model->update([](AdminConfig& config) { config.groups.pop_back(); });
    const AdminConfig before = rig.pageModel->config();
    // A confirming answer is ready, so if the dialog did appear, the removal would go ahead and
    // the comparison below could reveal it.
    rig.dialogs.answers = {confirmedRemoval};
    page.removeSelected();
    // GoogleTest evaluates the streamed text only on failure, so front() is not called on the
    // empty list when the check passes.
    EXPECT_TRUE(rig.dialogs.shown.empty()) << "asked: " << rig.dialogs.shown.front().title;
    EXPECT_EQ(rig.pageModel->config(), before);
}

TEST(GroupsPageModel, WhileLockedTheToolbarBeepsAndTheDefaultRadioStillSelects)
{
    RealPageModel rig;
    ASSERT_TRUE(rig.loaded());
    GroupsPageModel page(*rig.pageModel);
    const AdminConfig before = rig.pageModel->config();
    page.select(before.groups[1].id);
    // Locked after the selection is made, so Remove and Duplicate have a valid target and only the
    // lock can stop them.
    rig.model->interfaceLock().lockAtStart("2468");
    page.addGroup();
    page.removeSelected();
    page.duplicateSelected();
    // One beep for each refused call, and no dialog: the lock is checked before the removal asks
    // its question.
    EXPECT_EQ(rig.beeps, 3);
    EXPECT_TRUE(rig.dialogs.shown.empty());
    EXPECT_EQ(page.selectedID(), before.groups[1].id);
    // The refused default still moves the selection from the second group to the third; only the
    // configuration stays as it was.
    page.makeDefault(before.groups[2].id);
    EXPECT_EQ(rig.beeps, 4);
    EXPECT_EQ(page.selectedID(), before.groups[2].id);
    EXPECT_EQ(rig.pageModel->config(), before);
}

TEST(GroupsPageModel, RowsShowTheDefaultAndTheOnlineCountsAndTheBindingIgnoresAGoneGroup)
{
    rudodivo::testing::FakePageModel model;
    GroupsPageModel page(model);
    const AdminConfig before = model.config();
    // Only the second group has an entry. A group without one counts as 0, as the first row shows.
    model.change([&](auto& fields) { fields.onlineGroupCounts = {{before.groups[1].id, 3}}; });
    EXPECT_TRUE(page.row(0)->isDefault);
    EXPECT_EQ(page.row(0)->onlineCount, 0);
    EXPECT_EQ(page.row(1)->onlineCount, 3);
    EXPECT_TRUE(page.row(1)->zebra);
    // The fake has four groups, so index 4 is one past the end and gives no row rather than a
    // blank one.
    EXPECT_EQ(page.row(4), std::nullopt);

    page.makeDefault(before.groups[2].id);
    EXPECT_EQ(model.config().serverDefaultGroupID, before.groups[2].id);
    EXPECT_TRUE(page.row(2)->selected);
    // updatesApplied stays at the 1 from the first call: choosing the current default again is not
    // sent as a change.
    page.makeDefault(before.groups[2].id);
    EXPECT_EQ(model.updatesApplied, 1) << "the default again changes nothing";

    Binding<GroupConfig> gone = page.binding(Uuid::random());
    EXPECT_EQ(gone.get().slots, std::vector<std::optional<Uuid>>(10));
    gone.write(group_row::withName(gone.get(), "Ghost"));
    EXPECT_EQ(model.updatesApplied, 1);
}

TEST(GroupRowRules, SlotsDescribeTheirChannelsByAbbreviationLabelOrPosition)
{
    // Three kinds of channel: label, abbreviation and colour; label only; and nothing but an id.
    std::vector<ChannelConfig> channels(3);
    for (ChannelConfig& channel : channels)
        channel.id = Uuid::random();
    channels[0].label = "Producer";
    channels[0].abbreviation = "PL";
    channels[0].color = ChannelColor::green;
    channels[1].label = "Stage";

    struct Case {
        const ChannelConfig* channel;
        const char* closed;
        const char* tooltip;
    };
    // The closed cell shows the abbreviation or else the channel's position, never the bare label,
    // so "Stage" at index 1 reads "2". The tooltip prefers the label and falls back to "Channel
    // 3". Slot index 3 is shown as 4.
    for (const Case& c : std::vector<Case>{{&channels[0], "PL", "Slot 4 \u2192 Producer (PL)"},
                                           {&channels[1], "2", "Slot 4 \u2192 Stage"},
                                           {&channels[2], "3", "Slot 4 \u2192 Channel 3"},
                                           {nullptr, "None", "Slot 4 \u2192 None"}}) {
        EXPECT_EQ(group_row::closedTitle(channels, c.channel), QString::fromUtf8(c.closed));
        EXPECT_EQ(group_row::slotTooltip(3, channels, c.channel), QString::fromUtf8(c.tooltip));
    }
    EXPECT_EQ(group_row::channelSwatch(channels[0])->name(QColor::HexRgb).toUpper(), "#4FC463");
    EXPECT_FALSE(group_row::channelSwatch(channels[1]).has_value());

    // None comes first and the channels follow in order, so channel index i sits at menu index i +
    // 1 and three channels make four entries.
    const std::vector<group_row::SlotMenuEntry> menu = group_row::slotMenu(channels, channels[1].id);
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu[0].title, "None");
    EXPECT_EQ(menu[1].title, "PL \u2014 Producer");
    EXPECT_EQ(menu[2].title, "Stage");
    EXPECT_EQ(menu[3].title, "Channel 3");
    EXPECT_EQ((std::vector<bool>{menu[0].selected, menu[1].selected, menu[2].selected, menu[3].selected}),
              (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(menu[3].value, channels[2].id);
    EXPECT_TRUE(menu[1].swatch.has_value());

    // A stale id: shown as None, and no entry is checked.
    const std::optional<Uuid> stale = Uuid::random();
    EXPECT_EQ(group_row::slotChannel(channels, stale), nullptr);
    for (const group_row::SlotMenuEntry& entry : group_row::slotMenu(channels, stale))
        EXPECT_FALSE(entry.selected) << entry.title.toStdString();
    // An empty slot checks None, whereas a stale id checks nothing. None is offered even without
    // channels.
    EXPECT_TRUE(group_row::slotMenu({}, std::nullopt)[0].selected);
    EXPECT_EQ(group_row::slotMenu({}, std::nullopt).size(), 1u);
}

TEST(GroupRowRules, NamesSlotsAndCounts)
{
    GroupConfig group(Uuid::random(), "", std::vector<std::optional<Uuid>>(10));
    const Uuid channel = Uuid::random();
    // Valid slot indexes run from 0 to 9. Anything outside is refused with an empty result, not
    // moved to the nearest slot.
    EXPECT_EQ(group_row::withSlot(group, 10, channel), std::nullopt);
    EXPECT_EQ(group_row::withSlot(group, -1, channel), std::nullopt);
    const GroupConfig assigned = *group_row::withSlot(group, 9, channel);
    EXPECT_EQ(group_row::slotValue(assigned, 9), channel);
    // Reading past the end gives the same empty value as an unassigned slot.
    EXPECT_EQ(group_row::slotValue(assigned, 12), std::nullopt);

    // "Å" is one character but two bytes in UTF-8. The cut keeps "Å" and 23 "x", which is 24
    // characters in 25 bytes; a cut at 24 bytes would leave only 23 characters.
    const QString long30 = QString::fromUtf8("\u00C5") + QString(29, 'x');
    EXPECT_EQ(text::characterCount(group_row::withName(group, long30).name), 24u);
    // Outer spaces are kept, so a space typed between two words is not lost midway.
    EXPECT_EQ(group_row::withName(group, " Spaced ").name, " Spaced ");
    EXPECT_EQ(group_row::namePlaceholder(0), "Group 1");

    struct Case {
        int count;
        const char* text;
        const char* tooltip;
        double opacity;
    };
    // A negative count is shown like 0, dimmed and with a dash. The tooltip takes the singular at
    // exactly 1.
    for (const Case& c : std::vector<Case>{{0, "\u2014", "No operators on this group right now", 0.45},
                                           {-2, "\u2014", "No operators on this group right now", 0.45},
                                           {1, "1", "1 operator currently on this group", 1},
                                           {3, "3", "3 operators currently on this group", 1}}) {
        EXPECT_EQ(group_row::inUseText(c.count), QString::fromUtf8(c.text));
        EXPECT_EQ(group_row::inUseTooltip(c.count), QString::fromUtf8(c.tooltip));
        EXPECT_DOUBLE_EQ(group_row::inUseOpacity(c.count), c.opacity);
    }
}

}  // namespace
}  // namespace rudodivo::ui
