// The Users page without its widgets: the permission clipboard's write
// rule, the group menus, the talk and listen chips, and the page model's
// displayed group, slot headers, toolbar rules and account operations on
// the fake page model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_page_model.h"
#include "ui/group_access.h"
#include "ui/user_clipboard.h"
#include "ui/user_row_rules.h"
#include "ui/users_page_model.h"
#include "ui/users_test_config.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::UsersTestConfig;

// Flattens menu items into text so that order, selection and dimming are compared together: a
// selected "Studio" becomes "Studio [x]", and a dimmed "Group 2" becomes "Group 2 (dim)".
std::vector<QString> titles(const std::vector<GroupMenuItem>& items)
{
    std::vector<QString> shown;
    for (const GroupMenuItem& item : items)
        shown.push_back(item.title + (item.selected ? " [x]" : "") + (item.dimmed ? " (dim)" : ""));
    return shown;
}

// --- Permission clipboard -----------------------------------------------------

TEST(UserClipboard, PastesOnlyWhatStillExistsAndNeverTheIdentityOrFeeds)
{
    UsersTestConfig ids;
    const AdminConfig config = ids.config();
    // A random id that no group in the configuration has, standing for a group deleted since the
    // copy.
    const Uuid goneGroup = Uuid::random();

    UserAccount source = config.users[0];
    // One channel that exists and one that does not; only the grant for the first may arrive in
    // the target.
    source.talk = {{ids.program, ChannelGrant::denied}, {ids.deletedChannel, ChannelGrant::denied}};
    source.listen = {{ids.cue, ChannelGrant::allowed}};
    source.micTrimDB = -35;  // outside the menu's options: pasted unclamped
    source.allowedGroups = AllowedGroups::list({goneGroup, ids.booth, ids.studio});
    source.defaultGroupID = ids.placeholder;  // not in the pasted list: kept as it is
    source.channelsLocked = true;
    source.settingsLocked = true;
    const UserClipboard copied = UserClipboard::of(source);

    UserAccount target = config.users[1];
    target.talk = {{ids.director, ChannelGrant::denied}};  // replaced, not merged
    target.listen = {{ids.spare, ChannelGrant::denied}};
    target.isAdmin = true;
    target.displayName = "DESK";
    // Taken after the target's own edits and before the paste, so the comparisons below show what
    // the paste alone changed.
    const UserAccount before = target;
    copied.apply(target, config);

    // Whole maps are compared, which also proves that the target's earlier grants are gone and the
    // deleted channel was not carried over.
    EXPECT_EQ(target.talk, (UserAccount::GrantMap{{ids.program, ChannelGrant::denied}}));
    EXPECT_EQ(target.listen, (UserAccount::GrantMap{{ids.cue, ChannelGrant::allowed}}));
    EXPECT_EQ(target.micTrimDB, -35);
    EXPECT_EQ(target.allowedGroups, AllowedGroups::list({ids.booth, ids.studio}));
    // The default group is checked against the configuration, not against the pasted list: the
    // placeholder group exists, so it is kept although the list holds only Booth and Studio.
    EXPECT_EQ(target.defaultGroupID, ids.placeholder);
    EXPECT_TRUE(target.channelsLocked && target.settingsLocked);
    // Identity and feeds stay.
    EXPECT_EQ(target.id, before.id);
    EXPECT_EQ(target.username, "bob");
    EXPECT_EQ(target.password, before.password);
    EXPECT_EQ(target.displayName, "DESK");
    EXPECT_EQ(target.enabled, before.enabled);
    EXPECT_TRUE(target.isAdmin);
    EXPECT_EQ(target.allowedFeeds, before.allowedFeeds);
    EXPECT_EQ(target.defaultFeed, before.defaultFeed);
    EXPECT_EQ(target.pushDevices, before.pushDevices);
}

TEST(UserClipboard, GroupsAcrossDeletions)
{
    UsersTestConfig ids;
    const AdminConfig config = ids.config();
    const Uuid gone = Uuid::random();
    struct Case {
        const char* what;
        AllowedGroups allowed;
        std::optional<Uuid> defaultGroup;
        AllowedGroups pastedAllowed;
        std::optional<Uuid> pastedDefault;
    };
    // In the second case the list {gone} becomes an empty list, which allows no group; turning it
    // into "all" would widen the user's access. The deleted default group becomes no default.
    const std::vector<Case> cases = {
        {"all stays all", AllowedGroups::all(), ids.booth, AllowedGroups::all(), ids.booth},
        {"only deleted groups: an empty list", AllowedGroups::list({gone}), gone, AllowedGroups::list({}),
         std::nullopt},
        {"order kept", AllowedGroups::list({ids.booth, gone, ids.studio}), std::nullopt,
         AllowedGroups::list({ids.booth, ids.studio}), std::nullopt},
    };
    for (const Case& c : cases) {
        UserAccount source = config.users[0];
        source.allowedGroups = c.allowed;
        source.defaultGroupID = c.defaultGroup;
        UserAccount target = config.users[2];
        // Differs from each expected default, so a paste that left the target's default alone
        // would fail in all three cases.
        target.defaultGroupID = ids.studio;
        UserClipboard::of(source).apply(target, config);
        EXPECT_EQ(target.allowedGroups, c.pastedAllowed) << c.what;
        EXPECT_EQ(target.defaultGroupID, c.pastedDefault) << c.what;
    }
}

// --- Group menus ---------------------------------------------------------------

TEST(GroupAccessMenus, AllThenOneGroupKeepsTheDefaultWhichTheDefaultMenuNoLongerOffers)
{
    UsersTestConfig ids;
    const AdminConfig config = ids.config();
    UserAccount user = config.users[0];
    user.defaultGroupID = ids.studio;
    // The menu starts with "All groups" and then lists the groups in the configuration's order, so
    // item 1 is Studio, 2 the placeholder and 3 Booth. The calls below pick items by these
    // indices.
    EXPECT_EQ(titles(GroupAccess::allowedItems(config, user)),
              (std::vector<QString>{"All groups [x]", "Studio", "Group 2 (dim)", "Booth"}));
    EXPECT_EQ(GroupAccess::allowedLabel(config, user), (GroupMenuLabel{"All groups", false}));

    GroupAccess::chooseAllowed(user, GroupAccess::allowedItems(config, user)[3]);  // Booth
    // Choosing one group while all are allowed replaces "all" with a list of that single group.
    EXPECT_EQ(user.allowedGroups, AllowedGroups::list({ids.booth}));
    EXPECT_EQ(user.defaultGroupID, ids.studio);
    // The default is now outside the allowed list, yet the label still shows it. The menu offers
    // only "None" and the allowed groups, so none of its items is marked as selected.
    EXPECT_EQ(GroupAccess::defaultLabel(config, user), (GroupMenuLabel{"Studio", false}));
    EXPECT_EQ(titles(GroupAccess::defaultItems(config, user)), (std::vector<QString>{"None", "Booth"}));

    // The label follows the configuration's order, not the order of choosing.
    GroupAccess::toggleAllowed(user, ids.studio);
    // A newly allowed group goes to the end of the stored list: Booth, then Studio. The label and
    // the menu below sort by the configuration and show Studio first.
    EXPECT_EQ(user.allowedGroups, AllowedGroups::list({ids.booth, ids.studio}));
    EXPECT_EQ(GroupAccess::allowedLabel(config, user), (GroupMenuLabel{"Studio, Booth", false}));
    EXPECT_EQ(titles(GroupAccess::defaultItems(config, user)), (std::vector<QString>{"None", "Studio [x]", "Booth"}));

    // Un-allowing the default group clears it.
    GroupAccess::toggleAllowed(user, ids.studio);
    // Here the default is cleared because the group toggled off is the default itself. The earlier
    // choice of Booth also left Studio outside the list, but kept it as the default.
    EXPECT_EQ(user.defaultGroupID, std::nullopt);
    EXPECT_EQ(GroupAccess::defaultLabel(config, user), (GroupMenuLabel{"None", true}));

    // The last one out: an empty list, a dimmed dash, and only "None".
    GroupAccess::toggleAllowed(user, ids.booth);
    // Removing the last group leaves an empty list and does not return to "all".
    EXPECT_EQ(user.allowedGroups, AllowedGroups::list({}));
    EXPECT_EQ(GroupAccess::allowedLabel(config, user), (GroupMenuLabel{"\u2014", true}));
    EXPECT_EQ(titles(GroupAccess::defaultItems(config, user)), (std::vector<QString>{"None [x]"}));

    // A placeholder can be chosen (dimmed); "All groups" discards the list.
    GroupAccess::chooseAllowed(user, GroupAccess::allowedItems(config, user)[2]);
    // Dimming only affects how the item looks. Choosing the placeholder replaces the empty list
    // with its id, and the default menu then offers it, dimmed as well.
    EXPECT_EQ(user.allowedGroups, AllowedGroups::list({ids.placeholder}));
    EXPECT_EQ(titles(GroupAccess::defaultItems(config, user)), (std::vector<QString>{"None [x]", "Group 2 (dim)"}));
    GroupAccess::chooseAllowed(user, GroupAccess::allowedItems(config, user)[0]);
    EXPECT_TRUE(user.allowedGroups.isAll());
    // Toggling from "all" starts a new list with just this group; it does not mean all groups
    // except this one.
    GroupAccess::toggleAllowed(user, ids.studio);
    EXPECT_EQ(user.allowedGroups, AllowedGroups::list({ids.studio}));
}

TEST(GroupAccessMenus, DeletedGroupsAreSkippedAndRepeatsLeaveTogether)
{
    UsersTestConfig ids;
    const AdminConfig config = ids.config();
    UserAccount user = config.users[0];
    const Uuid gone = Uuid::random();
    // Holds an id that no longer exists and the same group twice, to show what the labels and the
    // toggle do with such a stored list.
    user.allowedGroups = AllowedGroups::list({gone, ids.booth, ids.booth});
    user.defaultGroupID = gone;
    EXPECT_EQ(GroupAccess::allowedLabel(config, user), (GroupMenuLabel{"Booth", false}));
    // A default that names a deleted group gives an empty, undimmed label, unlike the dimmed
    // "None" for no default. In the menu below "None" is not marked either, since a default is
    // still stored.
    EXPECT_EQ(GroupAccess::defaultLabel(config, user), (GroupMenuLabel{"", false}));
    EXPECT_EQ(titles(GroupAccess::defaultItems(config, user)), (std::vector<QString>{"None", "Booth"}));
    GroupAccess::toggleAllowed(user, ids.booth);
    // One toggle removes both copies of Booth. The deleted id stays in the list, and the default
    // stays because it is not the group that was toggled off.
    EXPECT_EQ(user.allowedGroups, AllowedGroups::list({gone}));
    EXPECT_EQ(user.defaultGroupID, gone);
}

// --- Chips --------------------------------------------------------------------

TEST(TalkListenChips, MissingIsAllowedFirstFlipDeniesAndTheMapsStayApart)
{
    UsersTestConfig ids;
    const AdminConfig config = ids.config();
    UserAccount user = config.users[0];
    // The help texts below still begin with "alice": they use the user name, not the display name.
    user.displayName = "ANNA";
    const ChannelConfig& program = config.channels[0];

    // The user has no entry for this channel yet, and a missing entry reads as allowed.
    ChipState talk = UserRowRules::talkChip(user, program);
    EXPECT_EQ(talk.grant, ChannelGrant::allowed);
    EXPECT_FALSE(talk.frozen);
    EXPECT_EQ(talk.help, "alice \u00B7 Talk on PGM \u2014 allowed (follows the channel through every group)");

    UserRowRules::toggleGrant(user, GrantKind::talk, program.id);
    // The first toggle stores an explicit denial, because the missing entry counted as allowed.
    EXPECT_EQ(user.talk, (UserAccount::GrantMap{{program.id, ChannelGrant::denied}}));
    EXPECT_TRUE(user.listen.empty()) << "T never touches L";
    EXPECT_EQ(UserRowRules::talkChip(user, program).help,
              "alice \u00B7 Talk on PGM \u2014 denied (follows the channel through every group)");
    UserRowRules::toggleGrant(user, GrantKind::talk, program.id);
    // Toggling back stores an explicit "allowed" instead of erasing the entry, so the map does not
    // return to its empty state.
    EXPECT_EQ(user.talk, (UserAccount::GrantMap{{program.id, ChannelGrant::allowed}}));

    UserRowRules::toggleGrant(user, GrantKind::listen, program.id);
    EXPECT_EQ(user.talk, (UserAccount::GrantMap{{program.id, ChannelGrant::allowed}})) << "L never touches T";
    const ChipState listen = UserRowRules::listenChip(user, program);
    EXPECT_EQ(listen.grant, ChannelGrant::denied);
    EXPECT_EQ(listen.help, "alice \u00B7 Listen on PGM \u2014 denied");
}

TEST(TalkListenChips, AListenOnlyChannelFreezesTalkWithoutForgettingIt)
{
    UsersTestConfig ids;
    AdminConfig config = ids.config();
    UserAccount user = config.users[0];
    // Stored as allowed on purpose, so the denied chip below can only come from the channel's
    // mode.
    user.talk[ids.cue] = ChannelGrant::allowed;
    // A copy, so the mode can be changed below without touching the configuration.
    ChannelConfig cue = config.channels[2];
    const ChipState frozen = UserRowRules::talkChip(user, cue);
    EXPECT_EQ(frozen.grant, ChannelGrant::denied);
    EXPECT_TRUE(frozen.frozen);
    EXPECT_EQ(frozen.help, "alice \u00B7 CUE \u2014 Listen-only channel \u2014 talk disabled for everyone");
    EXPECT_FALSE(UserRowRules::listenChip(user, cue).frozen);
    cue.mode = ChannelMode::normal;
    // The stored grant was hidden, not rewritten: with the mode back to normal the chip shows
    // allowed again.
    EXPECT_EQ(UserRowRules::talkChip(user, cue).grant, ChannelGrant::allowed);
}

TEST(UserRowTexts, CutsPlaceholdersStatusAndDisconnect)
{
    // Twenty-five letters are cut to the first 20. Display names are cut to 12: "PRODUCER DESK 1"
    // keeps its eight letters, the space and "DES".
    EXPECT_EQ(UserRowRules::userName("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrst");
    EXPECT_EQ(UserRowRules::userName("e\u0301e\u0301e\u0301"), "e\u0301e\u0301e\u0301") << "characters, not bytes";
    EXPECT_EQ(UserRowRules::displayName("PRODUCER DESK 1"), "PRODUCER DES");
    const QString longPassword(600, QChar('p'));
    // Spaces at the ends of a password are part of it and are not trimmed; only the length is
    // limited, from 600 characters to 512 on the next lines.
    EXPECT_EQ(UserRowRules::password("  spaced pass  "), "  spaced pass  ");
    EXPECT_EQ(UserRowRules::password(longPassword).size(), 512u) << "what loading keeps";

    // The outer spaces are dropped and the result is in capitals. A name with nothing but spaces
    // gives the fixed text "Name" instead of an empty placeholder.
    EXPECT_EQ(UserRowRules::displayNamePlaceholder("  camera one  "), "CAMERA");
    EXPECT_EQ(UserRowRules::displayNamePlaceholder("   "), "Name");
    EXPECT_EQ(UserRowRules::disconnectTitle("cam1"), "Disconnect \u201Ccam1\u201D");
    // Without a name the title has no quotation marks, so the menu never shows an empty pair.
    EXPECT_EQ(UserRowRules::disconnectTitle(""), "Disconnect user");

    // Being offline comes first: the second argument, which stands for missing audio, has no
    // effect until the first one is true.
    EXPECT_EQ(UserRowRules::status(false, true).help, "Offline");
    EXPECT_NEAR(UserRowRules::status(false, false).color.alphaF(), 0.14, 0.001);
    EXPECT_EQ(UserRowRules::status(true, false).help, "Online now");
    EXPECT_EQ(UserRowRules::status(true, false).color, QColor::fromRgbF(0.31f, 0.722f, 0.478f));
    EXPECT_EQ(UserRowRules::status(true, true).color, QColor::fromRgbF(0.867f, 0.361f, 0.361f));
    EXPECT_EQ(UserRowRules::status(true, true).help,
              "Connected, but no audio packets are arriving from this user (3 s watchdog) \u2014 they may not hear or "
              "be heard.");
}

TEST(UserRowTexts, ALaterAccountWithTheSameNameIsMarked)
{
    UsersTestConfig ids;
    AdminConfig config = ids.config();
    // The third account now repeats the second one's name. Only the later account is marked, so
    // index 1 stays false and index 2 is true.
    config.users[2].username = "bob";
    config.users.push_back(UsersTestConfig::account(Uuid::random(), "", "", false));
    config.users.push_back(UsersTestConfig::account(Uuid::random(), "", "", false));
    config.users.push_back(UsersTestConfig::account(Uuid::random(), "Bob", "", false));
    // The two accounts with empty names are not repeats of each other, and "Bob" is not a repeat
    // of "bob" because the letter case counts.
    EXPECT_EQ(UserRowRules::repeatedNames(config), (std::vector<bool>{false, false, true, false, false, false}));
}

// --- Page model ------------------------------------------------------------------

struct PageOnFake : ::testing::Test {
    PageOnFake()
    {
        model.change([&](auto& fields) { fields.config = ids.config(); });
        // Set after the configuration is in place, so the change made by the constructor itself is
        // not counted.
        page.setOnStateChange([this] { ++stateChanges; });
    }
    UsersTestConfig ids;
    rudodivo::testing::FakePageModel model;
    // Built from the model and therefore declared after it: members are constructed in this order
    // and destroyed in reverse, so the model outlives the page.
    UsersPageModel page{model};
    int stateChanges = 0;
};

TEST_F(PageOnFake, ShowsTheServerDefaultGroupFirstAndTheFirstGroupAfterADeletion)
{
    // Studio is the first group and Booth the server's default, so the two rules give different
    // answers and cannot be confused.
    EXPECT_EQ(page.displayedGroup()->id, ids.studio) << "before appearing: the first group";
    page.appear();
    EXPECT_EQ(page.displayedGroup()->id, ids.booth) << "the server default, though not the first";
    page.chooseGroup(ids.studio);
    page.appear();
    // Appearing again must not fall back to the server's default once a group has been chosen.
    EXPECT_EQ(page.displayedGroupID(), ids.studio) << "a chosen group stays";

    model.change(
        [&](auto& fields) { std::erase_if(fields.config.groups, [&](auto& g) { return g.id == ids.studio; }); });
    // The chosen id no longer names a group, so the page shows the first one left, which is now
    // the placeholder.
    EXPECT_EQ(page.displayedGroup()->id, ids.placeholder) << "the first group, not the default";
    EXPECT_EQ(page.groupOptions().size(), 2u);
    // An unnamed group is titled by its position. The placeholder was "Group 2" in the menus, and
    // after Studio's deletion it is first, so it becomes "Group 1".
    EXPECT_EQ(page.groupOptions()[0].second, "Group 1");

    // A default that names no group is taken as stored; the first group shows.
    UsersPageModel fresh(model);
    const Uuid nowhere = Uuid::random();
    // A new page model is used because the existing one already holds a chosen group, which
    // appearing does not replace.
    model.change([&](auto& fields) { fields.config.serverDefaultGroupID = nowhere; });
    fresh.appear();
    // The stored id and the group shown may differ: displayedGroupID returns the id as it is,
    // while displayedGroup falls back to a group that exists.
    EXPECT_EQ(fresh.displayedGroupID(), nowhere);
    EXPECT_EQ(fresh.displayedGroup()->id, ids.placeholder);
}

TEST_F(PageOnFake, SlotHeadersLabelTagAndTooltip)
{
    page.chooseGroup(ids.studio);
    struct Slot {
        int slot;
        QString label;
        QString tag;
        QString help;
    };
    // Slots are counted from 0 in the code and from 1 in the texts, so index 4 reads "Slot 5". Its
    // channel has an empty short label: the help shows "Spare ()" while the header falls back to
    // "4".
    const std::vector<Slot> expected = {
        {0, "PGM", "", "Slot 1 \u2192 Program (PGM)"},
        {1, "DIR", "PRI",
         "Slot 2 \u2192 Director (DIR) \u00B7 Priority \u2014 talk here ducks all other channels in listeners' mixes"},
        {2, "CUE", "LSTN", "Slot 3 \u2192 Cue (CUE) \u00B7 Listen-only \u2014 talk disabled for everyone"},
        {3, "\u2014", "", "Slot 4 \u2192 None in Studio"},
        {4, "4", "", "Slot 5 \u2192 Spare ()"},
        {5, "\u2014", "", "Slot 6 \u2192 None in Studio"},
        {9, "\u2014", "", "Slot 10 \u2192 None in Studio"},
    };
    for (const Slot& s : expected) {
        // The pointer is null for a slot without a channel, and the three calls below accept that:
        // they give a dash, an empty tag and the "None in" text.
        const ChannelConfig* channel = page.channelAt(s.slot);
        EXPECT_EQ(page.headerLabel(channel), s.label) << s.slot;
        EXPECT_EQ(UsersPageModel::modeTag(channel), s.tag) << s.slot;
        EXPECT_EQ(page.headerHelp(s.slot, channel), s.help) << s.slot;
    }
    page.chooseGroup(ids.placeholder);
    // The placeholder group has an empty name and the help uses it as stored, so the text ends
    // after "in ".
    EXPECT_EQ(page.headerHelp(0, nullptr), "Slot 1 \u2192 None in ");
    model.change([](auto& fields) { fields.config.groups.clear(); });
    // With no groups left there is nothing to fall back to, so callers of displayedGroup have to
    // expect null. The help then says "this group" in place of a name.
    EXPECT_EQ(page.displayedGroup(), nullptr);
    EXPECT_TRUE(page.displayedSlots().empty());
    EXPECT_EQ(page.headerHelp(6, page.channelAt(6)), "Slot 7 \u2192 None in this group");
}

TEST_F(PageOnFake, AddRemoveAndTheirRefusals)
{
    EXPECT_FALSE(page.canRemove()) << "nothing selected";
    page.addUser();
    ASSERT_EQ(model.config().users.size(), 4u);
    // Refers into the model's list, so it must not be read after the confirmed removal below
    // erases the account.
    const UserAccount& added = model.config().users.back();
    EXPECT_EQ(page.selectedID(), added.id);
    // The whole account is compared, so a new account must start with empty texts, its flags off,
    // all groups allowed and nothing else set.
    EXPECT_EQ(added, UserAccount(added.id, "", "", "", false, false, false, false, 0, AllowedGroups::all(),
                                 std::nullopt, {}, {}, {}, std::nullopt));
    EXPECT_TRUE(page.canRemove());

    // Declined, then confirmed; an unnamed account is named by position.
    model.scriptedDialogs.answers = {AlertAnswer{0, "", ""}, AlertAnswer{1, "", ""}};
    // The scripted answers are button indices: 0 is "Cancel" and leaves both the account and the
    // selection, 1 is "Delete". They are used in order, one for each dialog.
    page.removeSelected();
    EXPECT_EQ(model.config().users.size(), 4u);
    EXPECT_EQ(page.selectedID(), added.id);
    page.removeSelected();
    EXPECT_EQ(model.config().users.size(), 3u);
    EXPECT_EQ(page.selectedID(), std::nullopt);
    ASSERT_EQ(model.scriptedDialogs.shown.size(), 2u);
    // The new account was the fourth, at index 3, and the title counts from 1.
    EXPECT_EQ(model.scriptedDialogs.shown[1].title, "Delete User \u201CUser 4\u201D?");
    EXPECT_EQ(model.scriptedDialogs.shown[1].message, "The account and its channel and feed permissions are removed.");
    EXPECT_EQ(model.scriptedDialogs.shown[1].buttons, (std::vector<std::string>{"Cancel", "Delete"}));

    // Locked: both only beep. Busy: the add is ignored but the selection moves.
    model.change([](auto& fields) { fields.isUILocked = true; });
    page.select(ids.alice);
    page.addUser();
    page.removeSelected();
    // One beep for the add and one for the removal. No scripted answers remain at this point, and
    // the count of accounts below is unchanged.
    EXPECT_EQ(model.beeps, 2);
    EXPECT_EQ(model.config().users.size(), 3u);
    model.change([](auto& fields) {
        fields.isUILocked = false;
        fields.isConfigBusy = true;
    });
    page.addUser();
    EXPECT_EQ(model.config().users.size(), 3u);
    // The selection has moved to the id of the account that was not stored, so the selected id may
    // name no account in the configuration.
    EXPECT_NE(page.selectedID(), ids.alice);

    // One account left: Remove is off.
    model.change([&](auto& fields) {
        fields.isConfigBusy = false;
        // Keeps only the first account, alice, who is then selected, so the refusal below comes
        // from the count and not from a missing selection.
        fields.config.users.resize(1);
    });
    page.select(ids.alice);
    EXPECT_FALSE(page.canRemove());
}

TEST_F(PageOnFake, NoAccountBeyondWhatLoadingKeeps)
{
    model.change([](auto& fields) {
        // Stops one short of the limit, so exactly one more account can be added before the
        // refusal is tested.
        while (fields.config.users.size() < AdminConfig::maxUsers - 1)
            fields.config.users.push_back(rudodivo::testing::UsersTestConfig::account(Uuid::random(), "", "", false));
    });
    ASSERT_TRUE(page.canAdd());
    EXPECT_EQ(page.addHelp(), "Add User");
    page.addUser();
    EXPECT_EQ(model.config().users.size(), 4096u);
    EXPECT_FALSE(page.canAdd());
    EXPECT_EQ(page.addHelp(), "The server keeps at most 4,096 accounts: remove one to add another");
    page.addUser();
    // The add at the limit changes nothing and beeps once; the add before it was silent.
    EXPECT_EQ(model.config().users.size(), 4096u);
    EXPECT_EQ(model.beeps, 1);

    // What the page saved is what loading gives back: nobody dropped.
    const AdminConfig reloaded = AdminConfig::decodeMigrating(model.config().encode());
    EXPECT_EQ(reloaded.users.size(), 4096u);
    // The last account is the one that a cut to the limit would drop first, so its id is compared
    // as well as the count.
    EXPECT_EQ(reloaded.users.back().id, model.config().users.back().id);
}

TEST_F(PageOnFake, EnablingNeedsANameAndAPasswordAndDisablingNeverDoes)
{
    struct Case {
        std::string name;
        std::string password;
        std::string missing;
    };
    // A name of only spaces or tabs counts as missing, so the first case lists both parts and the
    // second only the name.
    const std::vector<Case> cases = {
        {" \t ", "", "the user name and the password"},
        {"  ", "secret", "the user name"},
        {"bob", "", "the password"},
    };
    for (const Case& c : cases) {
        model.change([&](auto& fields) {
            fields.config.users[1].username = c.name;
            fields.config.users[1].password = c.password;
        });
        // The dialogs pile up across the cases; clearing them leaves only this case's warning for
        // the exact comparison below.
        model.scriptedDialogs.shown.clear();
        page.setEnabled(ids.bob, true);
        EXPECT_FALSE(model.config().users[1].enabled);
        // The refused account becomes the selected one, although nothing had been selected before
        // the first case.
        EXPECT_EQ(page.selectedID(), ids.bob);
        EXPECT_EQ(model.scriptedDialogs.warnings(),
                  std::vector<std::string>{"Cannot enable this user: A user name and a password are both required "
                                           "before an account can be enabled. Fill in " +
                                           c.missing + " first."});
    }
    // The password is not trimmed: spaces are a password.
    model.change([&](auto& fields) { fields.config.users[1].password = " "; });
    // The name is still "bob" from the last case, so the single space in the password is what is
    // being tested.
    page.setEnabled(ids.bob, true);
    EXPECT_TRUE(model.config().users[1].enabled);
    model.change([&](auto& fields) { fields.config.users[1].username = ""; });
    // The account is enabled and now has no name, a state in which enabling would be refused.
    // Disabling asks for neither field.
    page.setEnabled(ids.bob, false);
    EXPECT_FALSE(model.config().users[1].enabled);
    // The blockers are given in reverse, and the text still names the user name first.
    EXPECT_EQ(blockerList({EnableBlocker::password, EnableBlocker::userName}), "the user name and the password");
}

TEST_F(PageOnFake, CopyAndPasteFollowTheSelectionAndTheClipboardStays)
{
    EXPECT_FALSE(page.canCopy());
    EXPECT_EQ(page.pasteHelp(), "Copy a user first");
    // Nothing is selected and nothing copied, so this does nothing; the count of updates is still
    // 0 further down.
    page.pasteToSelected();
    page.select(ids.alice);
    EXPECT_TRUE(page.canCopy());
    // A selected user is enough for copying, but pasting also needs something on the clipboard.
    EXPECT_FALSE(page.canPaste());
    model.change([&](auto& fields) { fields.config.users[0].talk[ids.program] = ChannelGrant::denied; });
    page.copySelected();
    ASSERT_TRUE(page.canPaste());
    // Copying only reads. The grant set two lines above went straight into the fake model and is
    // not counted as an update either.
    EXPECT_EQ(model.updatesApplied, 0);

    // One copy serves both pastes, so pasting does not use the clipboard up.
    for (const Uuid& target : {ids.bob, ids.carol}) {
        page.select(target);
        page.pasteToSelected();
    }
    EXPECT_EQ(model.config().users[1].talk, model.config().users[0].talk);
    EXPECT_EQ(model.config().users[2].talk, model.config().users[0].talk);
    EXPECT_EQ(model.updatesApplied, 2);

    // A removed selection: nothing, silently.
    model.change([&](auto& fields) { fields.config.users.pop_back(); });
    // Carol was selected and has just been removed, so the selected id names no account. Both
    // operations stop without an update or a dialog.
    page.pasteToSelected();
    page.copySelected();
    EXPECT_EQ(model.updatesApplied, 2);
    EXPECT_TRUE(model.scriptedDialogs.shown.empty());
}

TEST_F(PageOnFake, ANameAnotherAccountHasIsHeldAndShownButNeverStored)
{
    const auto storedName = [&](const Uuid& id) { return page.account(id).username; };
    // bob's name typed on, key by key, up to alice's: "a", "al", … "alice".
    for (const char* typed : {"a", "al", "ali", "alic"})
        page.typeUserName(ids.bob, QString::fromUtf8(typed));
    // Each keystroke that gives a name no other account has is stored at once, so the last free
    // one, "alic", is what remains when "alice" is refused.
    EXPECT_EQ(storedName(ids.bob), "alic");
    const int changesBefore = stateChanges;
    page.typeUserName(ids.bob, QStringLiteral("alice"));
    EXPECT_EQ(storedName(ids.bob), "alic");
    // The typed text and the stored name are now different: the field shows "alice" while the
    // configuration keeps "alic".
    EXPECT_EQ(page.shownUserName(ids.bob), "alice");
    EXPECT_EQ(page.heldNameHelp(ids.bob), "Another account already has the user name \u201Calice\u201D, so it is not "
                                          "stored: this account keeps its user name \u201Calic\u201D until you type a "
                                          "name of its own.");
    EXPECT_EQ(stateChanges, changesBefore + 1) << "the row turns red";
    // Only the account that typed the repeated name gets the message, not the one that already has
    // it.
    EXPECT_EQ(page.heldNameHelp(ids.alice), "");
    EXPECT_EQ(page.shownUserName(ids.alice), "alice");

    // Another edit of bob's row keeps the stored name.
    UserAccount edited = page.account(ids.bob);
    // Puts the taken name into a full write, the way an edit of another field could carry it. The
    // write drops the name but still stores the new trim value.
    edited.username = "alice";
    edited.micTrimDB = -3;
    page.write(ids.bob, edited);
    EXPECT_EQ(storedName(ids.bob), "alic");
    EXPECT_EQ(page.account(ids.bob).micTrimDB, -3);

    // One more letter makes it a name of its own: stored, nothing held.
    page.typeUserName(ids.bob, QStringLiteral("alice2"));
    EXPECT_EQ(storedName(ids.bob), "alice2");
    EXPECT_EQ(page.shownUserName(ids.bob), "alice2");
    EXPECT_EQ(page.heldNameHelp(ids.bob), "");

    // Canonically equal names are the same name; an empty name is never taken.
    page.typeUserName(ids.alice, QString::fromUtf8("\u00E9"));
    // Alice's new name is the single character U+00E9 and this one is "e" followed by U+0301. The
    // strings differ but are canonically equal, so the second is held. The message quotes it as it
    // was typed.
    page.typeUserName(ids.carol, QString::fromUtf8("e\u0301"));
    EXPECT_EQ(storedName(ids.carol), "carol");
    EXPECT_EQ(page.heldNameHelp(ids.carol), "Another account already has the user name \u201Ce\u0301\u201D, so it "
                                            "is not stored: this account keeps its user name \u201Ccarol\u201D until "
                                            "you type a name of its own.");
    // Both accounts can be left without a name at the same time, since empty names do not count as
    // repeats.
    page.typeUserName(ids.carol, QString());
    page.typeUserName(ids.bob, QString());
    EXPECT_EQ(storedName(ids.carol), "");
    EXPECT_EQ(storedName(ids.bob), "");
    page.typeUserName(ids.bob, QString::fromUtf8("\u00E9"));
    // Bob's stored name is empty at this point, so the message says "keeps no user name" instead
    // of quoting an empty one.
    EXPECT_EQ(page.heldNameHelp(ids.bob), "Another account already has the user name \u201C\u00E9\u201D, so it is not "
                                          "stored: this account keeps no user name until you type a name of its own.");

    // When alice's name changes, bob's held name is free but not stored by itself.
    page.typeUserName(ids.alice, QStringLiteral("ada"));
    // The held text no longer shows once its name is free: the field goes back to the stored name,
    // which is empty, and bob has to type the name again to get it.
    EXPECT_EQ(page.shownUserName(ids.bob), "");
    EXPECT_EQ(page.heldNameHelp(ids.bob), "");
    EXPECT_EQ(storedName(ids.bob), "");
}

TEST_F(PageOnFake, AWriteForAGoneAccountChangesNothingAndDisconnectKicksByName)
{
    // Asking for an unknown id returns a blank account that allows all groups, so callers need no
    // null check.
    UserAccount ghost = page.account(Uuid::random());
    EXPECT_EQ(ghost.username, "");
    EXPECT_TRUE(ghost.allowedGroups.isAll());
    ghost.username = "ghost";
    page.write(ghost.id, ghost);
    // The write looks for the account by id and finds none; it neither adds the account nor
    // reports an update.
    EXPECT_EQ(model.updatesApplied, 0);
    // Disconnecting passes on the user name and not the account's id.
    page.disconnect("alice");
    EXPECT_EQ(model.kicks, std::vector<std::string>{"alice"});
}

}  // namespace
}  // namespace rudodivo::ui
