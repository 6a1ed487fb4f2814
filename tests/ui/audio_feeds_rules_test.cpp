// The Audio Feeds page without its widgets: the program-feed list's rows,
// options and edits, the permissions panel's filter, selection, readout,
// clipboard and Clear Patch, the grid's snapshot and its gestures, on a
// real server model whose config.json is read back (and on the fake where
// only the page's state matters).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_page_model.h"
#include "ui/feed_clipboard.h"
#include "ui/feed_matrix_geometry.h"
#include "ui/feed_matrix_model.h"
#include "ui/feed_permissions_model.h"
#include "ui/feeds_test_config.h"
#include "ui/program_feed_list_model.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::accountOf;
using rudodivo::testing::FeedsTestConfig;
using rudodivo::testing::RealPageModelRig;

// Copies the names out of the accounts, so the result stays usable after an edit of the
// configuration the pointers lead into. The account without a name shows up as an empty string,
// not as the "User 5" the page displays.
std::vector<std::string> names(const std::vector<const UserAccount*>& users)
{
    std::vector<std::string> shown;
    for (const UserAccount* user : users)
        shown.push_back(user->username);
    return shown;
}

// The saved configuration once it holds what `ready` asks for.
template <class Ready>
AdminConfig savedOnce(RealPageModelRig& rig, Ready ready)
{
    // Polls the file while the rig runs and hands back the reading that satisfied `ready`. On a
    // timeout the expectation fails but the test goes on with the last reading, or with the
    // factory configuration if there was none.
    std::optional<AdminConfig> saved;
    EXPECT_TRUE(rig.pumpUntil([&] {
        saved = rig.saved();
        return saved && ready(*saved);
    }));
    return saved.value_or(AdminConfig::factoryDefault());
}

// Gives each test a loaded server model and no window. The list or panel under test is a local of
// the test body, so it is gone before the fixture releases the rig whose model it refers to. No
// channel count is passed, and the tests below count on the two inputs that this gives.
struct OnTheRealModel : ::testing::Test {
    OnTheRealModel()
    {
        rig = rudodivo::testing::feedsRig(ids.config());
        EXPECT_TRUE(rig->pumpUntil([&] { return !rig->pageModel->isConfigLoading(); }));
    }
    PageModel& model() { return *rig->pageModel; }
    const AdminConfig& live() { return rig->pageModel->config(); }

    FeedsTestConfig ids;
    std::unique_ptr<RealPageModelRig> rig;
};

// --- Program-feed list ---------------------------------------------------------

TEST_F(OnTheRealModel, SourceRadioThenOffClearsTheDefaultsButKeepsThePermissions)
{
    ProgramFeedListModel list(model());
    // Makes the silent feed 5 allowed and the default for everyone by writing to the configuration
    // directly; makeDefault would turn down a feed without a source.
    model().update([](AdminConfig& config) {
        for (UserAccount& user : config.users) {
            user.allowedFeeds.insert(4);
            user.defaultFeed = 4;
        }
    });

    // A row look is a snapshot: it does not follow later edits and is fetched again after each
    // one.
    ProgramFeedRowLook feed5 = list.row(4);
    EXPECT_EQ(feed5.number, "5");
    EXPECT_FALSE(feed5.sourced);
    EXPECT_EQ(feed5.radioHelp, "A silent feed (Source OFF) cannot be the server default.");
    list.chooseServerDefault(4);  // OFF: nothing
    EXPECT_EQ(live().serverDefaultFeed, std::nullopt);

    list.setSource(4, 3);
    feed5 = list.row(4);
    EXPECT_TRUE(feed5.sourced);
    EXPECT_EQ(feed5.radioHelp, "Make this the server default feed");
    list.chooseServerDefault(4);
    EXPECT_EQ(list.row(4).radioHelp, "Server default feed");
    EXPECT_TRUE(list.row(4).serverDefault);
    // Waits for the state with a source and the server default. Seeing it in the file first also
    // makes the next wait meaningful, since feed 5 had no source at the very start either.
    AdminConfig saved = savedOnce(*rig, [](const AdminConfig& c) { return c.serverDefaultFeed == 4; });
    EXPECT_EQ(saved.feeds[4].source, 3);

    list.setSource(4, std::nullopt);
    saved = savedOnce(*rig, [](const AdminConfig& c) { return !c.feeds[4].source; });
    EXPECT_EQ(saved.serverDefaultFeed, std::nullopt);
    for (const UserAccount& user : saved.users) {
        EXPECT_TRUE(user.allowedFeeds.contains(4)) << user.username;
        // Compares with 4 and not with an empty default, because the rule concerns only defaults
        // that name the silenced feed.
        EXPECT_NE(user.defaultFeed, 4) << user.username;
    }
    // ann's own feeds 0 and 1 and the added 4 are all still there: OFF touches no permission.
    EXPECT_EQ(accountOf(saved, ids.ann).allowedFeeds, (std::set<std::int64_t>{0, 1, 4}));
    EXPECT_FALSE(list.row(4).serverDefault);
}

TEST_F(OnTheRealModel, TwoInputChannelsOfferThreeSourcesAndAnUnlistedSourceStillCounts)
{
    ProgramFeedListModel list(model());
    // The first option has no source number and is always in the list, so two channels make three
    // options.
    const ProgramFeedListModel::SourceOptions expected = {
        {std::nullopt, "OFF"}, {1, "Audio Input 1"}, {2, "Audio Input 2"}};
    EXPECT_EQ(list.sourceOptions(), expected);

    // setSource takes a source that the options do not list, and it is stored as given. Whether
    // the feed counts as sourced depends on that stored value and not on the device.
    list.setSource(6, 5);
    const ProgramFeedRowLook feed7 = list.row(6);
    EXPECT_EQ(feed7.source, 5);
    EXPECT_TRUE(feed7.sourced) << "a level dropdown, a usable radio and a plain title";
    EXPECT_EQ(feed7.radioHelp, "Make this the server default feed");
    EXPECT_EQ(savedOnce(*rig, [](const AdminConfig& c) { return c.feeds[6].source == 5; }).feeds[6].source, 5);
}

TEST_F(OnTheRealModel, NamesAreCutToTwentyFourCharactersAndLevelsKept)
{
    ProgramFeedListModel list(model());
    EXPECT_EQ(list.row(9).namePlaceholder, "Feed 10");
    EXPECT_EQ(list.row(127).namePlaceholder, "Feed 128");
    EXPECT_EQ(list.row(3).levelText, "0.0");
    // 23 letters, a family emoji of seven code points, then more.
    list.setName(3, QString::fromUtf8("ABCDEFGHIJKLMNOPQRSTUVW\U0001F468\u200D\U0001F469\u200D\U0001F467XYZ"));
    EXPECT_EQ(live().feeds[3].name, "ABCDEFGHIJKLMNOPQRSTUVW\U0001F468\u200D\U0001F469\u200D\U0001F467");
    list.setLevel(3, -7);
    EXPECT_EQ(list.row(3).levelText, "\u22127.0");
    // The level was set after the name, so the file that holds -7 must hold the cut name too.
    const AdminConfig saved = savedOnce(*rig, [](const AdminConfig& c) { return c.feeds[3].levelDB == -7; });
    EXPECT_EQ(saved.feeds[3].name, "ABCDEFGHIJKLMNOPQRSTUVW\U0001F468\u200D\U0001F469\u200D\U0001F467");

    const ProgramFeedListModel::LevelOptions levels = ProgramFeedListModel::levelOptions();
    // Whole steps from 12 down to -20 make 12 + 20 + 1 = 33 entries. The loudest comes first,
    // which puts 0 at index 12.
    ASSERT_EQ(levels.size(), 33u);
    EXPECT_EQ(levels.front(), (std::pair<std::int64_t, QString>{12, "+12.0"}));
    EXPECT_EQ(levels[12], (std::pair<std::int64_t, QString>{0, "0.0"}));
    EXPECT_EQ(levels.back(), (std::pair<std::int64_t, QString>{-20, "\u221220.0"}));
}

TEST(ProgramFeedList, SectionHeightOfThePage)
{
    struct Case {
        double page;
        double section;
    };
    // The expected values lie on the line (page - 14) * 20 / 47 with a minimum of 120. For 296
    // that is 282 * 20 / 47 = 120, exactly where the minimum ends; 500 gives 206.8085 and 714
    // gives 297.8723. A page height of 0 would come out negative and is held at 120.
    for (const Case& c : {Case{0, 120}, Case{296, 120}, Case{500, 206.8085}, Case{714, 297.8723}})
        EXPECT_NEAR(ProgramFeedListModel::sectionHeight(c.page), c.section, 1e-4) << c.page;
}

TEST(ProgramFeedList, WithoutAnInputDeviceOnlyOff)
{
    // The fake model reports no input device here, which must leave a usable list and not an empty
    // one.
    rudodivo::testing::FakePageModel model;
    ProgramFeedListModel list(model);
    EXPECT_EQ(list.sourceOptions(), (ProgramFeedListModel::SourceOptions{{std::nullopt, "OFF"}}));
}

TEST(ProgramFeedList, AStoredSourceTheDeviceLacksIsAddedToItsOptionsAsNotPresent)
{
    using Options = ProgramFeedListModel::SourceOptions;
    // Both functions under test take the device's options and the stored source as plain
    // arguments, so no model is needed. An empty source and source 2 are already in this list and
    // leave it unchanged; 5 is not, so it is added at the end and explained in the help text.
    const Options twoInputs = {{std::nullopt, "OFF"}, {1, "Audio Input 1"}, {2, "Audio Input 2"}};
    struct Case {
        std::optional<std::int64_t> stored;
        Options options;
        const char* help;
    };
    const std::vector<Case> cases = {
        {std::nullopt, twoInputs, "Program source for this feed"},
        {2, twoInputs, "Program source for this feed"},
        {5,
         {{std::nullopt, "OFF"}, {1, "Audio Input 1"}, {2, "Audio Input 2"}, {5, "Audio Input 5 (not present)"}},
         "Program source for this feed. Audio Input 5 is not on the input device now; it stays stored until another "
         "source is chosen."},
    };
    for (const Case& c : cases) {
        // The value_or(0) only labels a failure message; 0 stands there for a feed that is OFF.
        EXPECT_EQ(ProgramFeedListModel::keepingStoredSource(twoInputs, c.stored), c.options) << c.stored.value_or(0);
        EXPECT_EQ(ProgramFeedListModel::sourceHelp(twoInputs, c.stored), c.help) << c.stored.value_or(0);
    }
    // The stored source is also kept when the device has nothing but OFF to offer.
    EXPECT_EQ(ProgramFeedListModel::keepingStoredSource({{std::nullopt, "OFF"}}, 3),
              (Options{{std::nullopt, "OFF"}, {3, "Audio Input 3 (not present)"}}));
}

TEST_F(OnTheRealModel, ChoosingTheStoredSourceAgainChangesNothingEvenOff)
{
    ProgramFeedListModel list(model());
    // A file names the silent feed 5 as the server default and ann's.
    model().update([this](AdminConfig& config) {
        // The defaults point at a feed without a source, which the page itself would not allow but
        // a loaded file can contain.
        config.serverDefaultFeed = 4;
        for (UserAccount& user : config.users) {
            if (user.id == ids.ann)
                user.defaultFeed = 4;
        }
    });
    const AdminConfig before = live();
    // Feed 5 is OFF already and feed 1 already has source 1, so neither call is a change. If
    // setSource cleared the defaults whenever it was given OFF, the first call would wipe both
    // defaults set above.
    list.setSource(4, std::nullopt);
    list.setSource(0, 1);
    EXPECT_EQ(live(), before);
    EXPECT_EQ(live().serverDefaultFeed, 4);
    EXPECT_EQ(accountOf(live(), ids.ann).defaultFeed, 4);
    EXPECT_EQ(rig->beeps, 0);

    // While locked the choice beeps as every edit does.
    rudodivo::testing::lockInterface(*rig);
    list.setSource(4, std::nullopt);
    // The lock is checked before the comparison with the stored value, so even a choice that would
    // change nothing is answered with a beep.
    EXPECT_EQ(rig->beeps, 1);
    EXPECT_EQ(live(), before);
}

// --- Permissions panel -----------------------------------------------------------

TEST_F(OnTheRealModel, TheFilterMatchesUserNamesOnlyInAnyCase)
{
    FeedPermissionsModel panel(model());
    // Without a filter the users come in the order of the configuration, and the account without a
    // name is listed too.
    const std::vector<std::string> everyone = {"ann", "Joanna", "hannah", "bob", ""};
    EXPECT_EQ(names(panel.visibleUsers()), everyone);
    // The query matches anywhere in the name, hence Joanna and hannah for "ann". Case does not
    // matter, and blanks and tabs around the query are ignored.
    for (const char* query : {"ann", "ANN", " \tAnN  "}) {
        panel.setQuery(query);
        EXPECT_EQ(names(panel.visibleUsers()), (std::vector<std::string>{"ann", "Joanna", "hannah"})) << query;
    }
    // A query of blanks alone counts as no filter and not as a search for spaces.
    panel.setQuery("   ");
    EXPECT_EQ(names(panel.visibleUsers()), everyone);
    panel.setQuery("nobody");
    EXPECT_TRUE(panel.visibleUsers().empty());
    EXPECT_TRUE(panel.matrixModel().states.empty());
    // Filtering removes rows only; the 128 columns and their tooltips stay even when no user
    // matches.
    EXPECT_EQ(panel.matrixModel().feedTooltips.size(), 128u);
}

TEST_F(OnTheRealModel, SelectionReadoutAndToolbarFollowThePageAndTheConfiguration)
{
    FeedPermissionsModel panel(model());
    // Counts the notifications to the page. A new panel has no selection until appear() is called,
    // so there is nothing to copy and the readout is a single space.
    int stateChanges = 0;
    panel.setOnStateChange([&] { ++stateChanges; });
    EXPECT_EQ(panel.readoutLine(), " ");
    EXPECT_FALSE(panel.canCopy());
    EXPECT_FALSE(panel.canPaste());
    EXPECT_EQ(panel.pasteHelp(), "Copy a user's feed set first");

    panel.appear();
    EXPECT_EQ(panel.selectedUserID(), ids.ann);
    EXPECT_EQ(panel.readoutLine(), "Selected: ann \u00B7 hover a crosspoint to inspect it.");
    panel.hover("bob \u2192 Feed 9 \u00B7 OFF \u2014 not allowed");
    EXPECT_EQ(panel.readoutLine(), "bob \u2192 Feed 9 \u00B7 OFF \u2014 not allowed");
    panel.hover("");
    // A filter hiding the selected account keeps it selected, and its sentence.
    panel.setQuery("bo");
    // The filter "bo" leaves just bob, at row 0. Rows are counted in the filtered list, so row 1
    // names nobody and the call must change nothing and notify no one.
    panel.selectRow(1);  // outside the filtered list
    EXPECT_EQ(panel.selectedUserID(), ids.ann);
    EXPECT_EQ(panel.matrixModel().selectedRow, std::nullopt);
    EXPECT_EQ(panel.readoutLine(), "Selected: ann \u00B7 hover a crosspoint to inspect it.");
    panel.setQuery("");
    panel.selectRow(4);
    // An account without a name is shown by its place in the list: row 4 becomes "User 5".
    EXPECT_EQ(panel.readoutLine(), "Selected: User 5 \u00B7 hover a crosspoint to inspect it.");
    EXPECT_EQ(panel.matrixModel().selectedRow, 4);
    // A second appearance keeps the selection.
    panel.appear();
    EXPECT_EQ(panel.selectedUserID(), ids.unnamed);
    // The two calls without effect, selectRow(1) outside the filtered list and the second
    // appear(), do not notify.
    EXPECT_EQ(stateChanges, 6);  // appear, two hovers, two queries, selectRow(4)

    // Permissions: ann 2, hannah 3, a default without a permission counts nothing.
    model().update([&](AdminConfig& config) {
        for (UserAccount& user : config.users) {
            if (user.id == ids.joanna)
                user.defaultFeed = 3;
        }
    });
    // The count adds up allowed feeds: 2 for ann and 3 for hannah. Joanna's default 3 is not among
    // her allowed feeds and so adds nothing.
    EXPECT_EQ(panel.patchCount(), 5u);
    EXPECT_EQ(panel.clearPatchHelp(), "Remove every program feed permission for every user on this server");
}

TEST_F(OnTheRealModel, CopyAndPasteOfAFeedSetKeepOnlyFeedsThatExist)
{
    FeedPermissionsModel panel(model());
    model().update([&](AdminConfig& config) {
        for (UserAccount& user : config.users) {
            if (user.id == ids.ann) {
                user.allowedFeeds = {0, 5};
                user.defaultFeed = 5;
            } else if (user.id == ids.joanna) {
                user.allowedFeeds = {1};
                user.defaultFeed = 1;
            }
        }
    });
    panel.appear();
    panel.copySelected();
    EXPECT_EQ(panel.clipboard(), (FeedClipboard{{0, 5}, 5}));
    EXPECT_EQ(panel.pasteHelp(),
              "Overwrite the selected user's allowed feeds and personal default feed with the copied ones");
    // The target hidden by the filter still takes the paste.
    panel.selectRow(1);
    panel.setQuery("hannah");
    panel.pasteFeeds();
    const UserAccount& joanna = accountOf(live(), ids.joanna);
    EXPECT_EQ(joanna.allowedFeeds, (std::set<std::int64_t>{0, 5}));
    EXPECT_EQ(joanna.defaultFeed, 5);
    EXPECT_EQ(panel.clipboard(), (FeedClipboard{{0, 5}, 5})) << "a paste keeps the clipboard";
    const AdminConfig saved =
        savedOnce(*rig, [&](const AdminConfig& c) { return accountOf(c, ids.joanna).defaultFeed == 5; });
    EXPECT_EQ(accountOf(saved, ids.joanna).allowedFeeds, (std::set<std::int64_t>{0, 5}));

    // A copy of nothing clears the target.
    panel.setQuery("");
    // Row 3 is bob, who has no feeds. Pasting his empty set replaces ann's {0, 5} and her default;
    // a paste never merges with what the target had.
    panel.selectRow(3);
    panel.copySelected();
    panel.selectRow(0);
    panel.pasteFeeds();
    EXPECT_TRUE(accountOf(live(), ids.ann).allowedFeeds.empty());
    EXPECT_EQ(accountOf(live(), ids.ann).defaultFeed, std::nullopt);
}

TEST(FeedClipboard, DropsFeedsThatDoNotExistAndADefaultOutsideTheSet)
{
    UserAccount target = FeedsTestConfig::account(Uuid::random(), "t", "", {1}, 1);
    const UserAccount before = target;
    // The second argument is the number of feeds, so the valid indexes run from 0 to 127.
    FeedClipboard{{0, 5}, 5}.apply(target, 128);
    EXPECT_EQ(target.allowedFeeds, (std::set<std::int64_t>{0, 5}));
    EXPECT_EQ(target.defaultFeed, 5);
    // Feed 7 exists but is not in the copied set, and a default must be one of the allowed feeds,
    // so the target ends up without one.
    FeedClipboard{{0, 5}, 7}.apply(target, 128);
    EXPECT_EQ(target.defaultFeed, std::nullopt);
    // Drops -1 as well as 128 and 900 and keeps 3 and 127, the last valid index. The default 128
    // goes because it names no feed.
    FeedClipboard{{-1, 3, 127, 128, 900}, 128}.apply(target, 128);
    EXPECT_EQ(target.allowedFeeds, (std::set<std::int64_t>{3, 127}));
    EXPECT_EQ(target.defaultFeed, std::nullopt);
    // A paste changes the feed set and its default only; the rest of the target account stays its
    // own.
    EXPECT_EQ(target.username, before.username);
    EXPECT_EQ(target.talk, before.talk);
}

TEST_F(OnTheRealModel, ClearPatchAsksWithTheCountAndBeepsWithoutAskingWhileLocked)
{
    FeedPermissionsModel panel(model());
    // ann 2, joanna 0, hannah 3 (bob and the unnamed account 0).
    ASSERT_EQ(panel.patchCount(), 5u);
    // A default-constructed answer leaves the dialog unconfirmed, so the count must still be 5
    // afterwards.
    rig->dialogs.answers.push_back({});  // Cancel
    panel.clearPatch();
    ASSERT_EQ(rig->dialogs.shown.size(), 1u);
    EXPECT_EQ(rig->dialogs.shown[0].title, "Clear Feed Permissions?");
    EXPECT_EQ(rig->dialogs.shown[0].message,
              "All 5 feed permissions are removed, and every operator's personal default feed with them.");
    ASSERT_EQ(rig->dialogs.shown[0].buttons.size(), 2u);
    EXPECT_EQ(rig->dialogs.shown[0].buttons[0], "Cancel");
    EXPECT_EQ(rig->dialogs.shown[0].buttons[1], "Clear");
    EXPECT_EQ(panel.patchCount(), 5u);

    rudodivo::testing::lockInterface(*rig);
    panel.clearPatch();
    EXPECT_EQ(rig->beeps, 1);
    // The one question counted is the cancelled one from above: while locked, the panel beeps
    // before it gets as far as asking.
    EXPECT_EQ(rudodivo::testing::clearQuestions(rig->dialogs), 1u);
    rudodivo::testing::unlockInterface(*rig);
    ASSERT_FALSE(model().isUILocked());

    // Set so that the end of the test can show what Clear Patch leaves alone. It removes the
    // users' permissions and personal defaults, but not the server default or the feeds' sources.
    model().update([](AdminConfig& config) { config.serverDefaultFeed = 2; });
    rig->dialogs.answers.push_back({confirmButtonIndex, "", ""});  // Clear
    panel.clearPatch();
    EXPECT_EQ(panel.patchCount(), 0u);
    EXPECT_FALSE(panel.canClearPatch());
    EXPECT_EQ(panel.clearPatchHelp(), "No feed permissions to clear");
    const AdminConfig saved = savedOnce(*rig, [](const AdminConfig& c) {
        return std::ranges::all_of(c.users, [](const UserAccount& u) { return u.allowedFeeds.empty(); });
    });
    for (const UserAccount& user : saved.users)
        EXPECT_EQ(user.defaultFeed, std::nullopt) << user.username;
    EXPECT_EQ(saved.serverDefaultFeed, 2);
    EXPECT_EQ(saved.feeds[0].source, 1);
    // Nothing left: no question.
    panel.clearPatch();
    // Still two, the cancelled question and the confirmed one. An empty patch ends the call before
    // the dialog.
    EXPECT_EQ(rudodivo::testing::clearQuestions(rig->dialogs), 2u);
}

// --- The grid's snapshot and gestures ------------------------------------------

TEST(FeedMatrixModel, StatesLabelsTooltipsAndSelection)
{
    const FeedsTestConfig ids;
    AdminConfig config = ids.config();
    config.feeds[5].source = 4;
    config.feeds[5].name = "Cam 2 ISO";
    config.users[2].defaultFeed = 7;           // hannah: default on a silent feed
    config.users[2].allowedFeeds.insert(200);  // names no feed
    // The order differs from the configuration's on purpose: grid rows follow this list. The
    // pointers lead into config.users, so the edits further down may change feeds but must not add
    // or remove users.
    const std::vector<const UserAccount*> listed = {&config.users[2], &config.users[4], &config.users[0]};
    const FeedMatrixModel model = buildFeedMatrixModel(config, listed, ids.ann);

    // The unnamed account is fifth in the configuration but second in this list, and its label
    // "User 2" comes from the row.
    EXPECT_EQ(model.userNames, (std::vector<QString>{"hannah", "User 2", "ann"}));
    EXPECT_EQ(model.mutedNames, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(model.selectedRow, 2);
    ASSERT_EQ(model.feedTooltips.size(), 128u);
    EXPECT_EQ(model.feedTooltips[0], "Feed 1 \u00B7 Audio Input 1");
    EXPECT_EQ(model.feedTooltips[1], "Program \u00B7 OFF");
    EXPECT_EQ(model.feedTooltips[5], "Cam 2 ISO \u00B7 Audio Input 4");
    EXPECT_EQ(model.feedTooltips[127], "Feed 128 \u00B7 OFF");
    EXPECT_EQ(model.sourced[2], true);
    EXPECT_EQ(model.sourced[7], false);
    using S = FeedCellState;
    ASSERT_EQ(model.states.size(), 3u);
    ASSERT_EQ(model.states[0].size(), 128u);
    // hannah's default was moved to 7, so feed index 2 is an ordinary permission for her now.
    EXPECT_EQ(model.states[0][2], S::allowed);
    EXPECT_EQ(model.states[0][5], S::allowed);
    // A missing source outranks the default: index 7 is her personal default, but as long as the
    // feed is silent the cell shows only that it is allowed.
    EXPECT_EQ(model.states[0][7], S::allowedOff) << "a silent default shows as allowed with the source OFF";
    EXPECT_EQ(model.states[0][3], S::notAllowed);
    EXPECT_EQ(model.states[2][0], S::personalDefault);
    EXPECT_EQ(model.states[2][1], S::allowedOff);
    // Counting over the whole row shows that the account without permissions has no odd cell. The
    // permission 200 set on hannah, likewise, adds no column to her row of 128.
    EXPECT_EQ(std::ranges::count(model.states[1], S::notAllowed), 128);

    EXPECT_EQ(feedCellReadout(model, {0, 7}),
              "hannah \u2192 Feed 8 \u00B7 OFF \u2014 allowed \u00B7 source OFF (no audio until a source is set)");
    EXPECT_EQ(feedCellReadout(model, {2, 0}), "ann \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 personal default");
    EXPECT_EQ(feedCellReadout(model, {1, 5}), "User 2 \u2192 Cam 2 ISO \u00B7 Audio Input 4 \u2014 not allowed");
    // Rows run from 0 to 2 and feeds from 0 to 127, so both cells lie just outside. They give an
    // empty readout, which the panel treats as no hover.
    EXPECT_EQ(feedCellReadout(model, {3, 0}), "");
    EXPECT_EQ(feedCellReadout(model, {0, 128}), "");

    // The same account once its silent default has a source.
    config.feeds[7].source = 2;
    // The model is a snapshot of the configuration, so it is built again to see the new source.
    // The default that was hidden by the silence appears at once, without any change to the
    // account.
    EXPECT_EQ(buildFeedMatrixModel(config, listed, std::nullopt).states[0][7], S::personalDefault);
    EXPECT_EQ(buildFeedMatrixModel(config, listed, std::nullopt).selectedRow, std::nullopt);
    config.feeds.clear();
    // With no feeds the users keep their rows, but each row is empty.
    const FeedMatrixModel noFeeds = buildFeedMatrixModel(config, listed, std::nullopt);
    EXPECT_TRUE(noFeeds.feedTooltips.empty() && noFeeds.sourced.empty());
    EXPECT_TRUE(noFeeds.states[0].empty());
}

TEST_F(OnTheRealModel, GridGesturesChangeTheAccountOfTheirFilteredRow)
{
    FeedPermissionsModel panel(model());
    panel.setQuery("ANN");  // ann, Joanna, hannah
    // Gestures name a row of the filtered list and a feed index. With "ANN" the rows are 0 for
    // ann, 1 for Joanna and 2 for hannah, and bob has no row.
    panel.allow(1, 9);      // Joanna
    EXPECT_EQ(accountOf(live(), ids.joanna).allowedFeeds, (std::set<std::int64_t>{9}));
    EXPECT_EQ(accountOf(live(), ids.joanna).defaultFeed, std::nullopt) << "allowing never sets a default";
    panel.makeDefault(1, 2);  // a sourced feed not allowed yet: allowed and the default
    EXPECT_EQ(accountOf(live(), ids.joanna).allowedFeeds, (std::set<std::int64_t>{2, 9}));
    EXPECT_EQ(accountOf(live(), ids.joanna).defaultFeed, 2);
    panel.deny(1, 2);  // the default: gone with it
    EXPECT_EQ(accountOf(live(), ids.joanna).allowedFeeds, (std::set<std::int64_t>{9}));
    EXPECT_EQ(accountOf(live(), ids.joanna).defaultFeed, std::nullopt);
    // Takes away the default alone; feed 0 stays among ann's allowed feeds, unlike deny, which
    // removes both.
    panel.clearDefault(0);  // ann
    EXPECT_EQ(accountOf(live(), ids.ann).defaultFeed, std::nullopt);
    EXPECT_EQ(accountOf(live(), ids.ann).allowedFeeds, (std::set<std::int64_t>{0, 1}));

    // Nothing changes, and nothing beeps, for a silent feed made default,
    // a column naming no feed, or a row outside the list.
    const AdminConfig before = live();
    // hannah is allowed on index 7, but the feed has no source, so it cannot become her default.
    panel.makeDefault(2, 7);
    panel.allow(0, 128);
    panel.allow(0, -1);
    panel.deny(2, 300);
    // Row 3 would be bob without the filter. The filtered list ends at row 2, so the call must not
    // reach him.
    panel.allow(3, 4);
    panel.allow(-1, 4);
    panel.clearDefault(7);
    EXPECT_TRUE(live() == before);
    EXPECT_EQ(rig->beeps, 0);
    EXPECT_EQ(panel.matrixModel().states[1][9], FeedCellState::allowedOff);  // feed 10 has no source

    // Locked: each gesture beeps and changes nothing; selecting still works.
    rudodivo::testing::lockInterface(*rig);
    // Both gestures would be real changes if unlocked, since ann lacks feed 4 and has feed 0. Each
    // is refused with its own beep, which makes two.
    panel.allow(0, 4);
    panel.deny(0, 0);
    EXPECT_EQ(rig->beeps, 2);
    EXPECT_TRUE(live() == before);
    // The selection belongs to the page and not to the configuration, so the lock does not apply
    // to it.
    panel.selectRow(2);
    EXPECT_EQ(panel.selectedUserID(), ids.hannah);
    rudodivo::testing::unlockInterface(*rig);

    const AdminConfig saved =
        savedOnce(*rig, [&](const AdminConfig& c) { return accountOf(c, ids.ann).defaultFeed == std::nullopt; });
    EXPECT_EQ(accountOf(saved, ids.joanna).allowedFeeds, (std::set<std::int64_t>{9}));
}

// --- Geometry --------------------------------------------------------------------

TEST(FeedMatrixGrid, HitTestingWithAndWithoutScrolling)
{
    FeedMatrixGrid grid{3, 3, 128, {}};
    // The labels take 230 pixels on the left and the numbers 28 at the top; cells are 24 by 24.
    // Three rows and 128 columns therefore measure 3302 by 100, and cell {2, 5} starts at x = 230
    // + 5 * 24 = 350 and y = 28 + 2 * 24 = 76.
    EXPECT_EQ(grid.size(), QSizeF(230 + 24 * 128, 28 + 24 * 3));
    EXPECT_EQ(FeedMatrixGrid::cellRect({2, 5}), QRectF(350, 76, 24, 24));
    EXPECT_EQ(grid.geometricCell({230, 28}), (FeedCell{0, 0}));
    // A cell owns its left and top edges but not its right and bottom ones: 253.9 is still column
    // 0 and 99.9 still row 2, while y = 100 is already below the grid.
    EXPECT_EQ(grid.geometricCell({253.9, 99.9}), (FeedCell{2, 0}));
    EXPECT_EQ(grid.geometricCell({229.9, 40}), std::nullopt);
    EXPECT_EQ(grid.geometricCell({240, 100}), std::nullopt) << "below the last row";
    EXPECT_EQ(grid.geometricCell({230 + 24 * 128, 40}), std::nullopt);
    EXPECT_EQ(grid.cellAt({240, 40}), (FeedCell{0, 0}));
    EXPECT_EQ(grid.rowHeaderRow({10, 28}), 0);
    EXPECT_EQ(grid.rowHeaderRow({229, 99}), 2);
    EXPECT_EQ(grid.rowHeaderRow({10, 27}), std::nullopt);
    EXPECT_EQ(grid.rowHeaderRow({10, 100}), std::nullopt);

    // Scrolled 100 right and 30 down: the bands sit at the offset.
    grid.pinned = {100, 30};
    // Positions are in content coordinates. With the offset the label band covers x from 100 to
    // 330, so cellAt finds nothing at 320. geometricCell ignores the bands and computes column
    // (320 - 230) / 24 = 3 and row (70 - 28) / 24 = 1.
    EXPECT_EQ(grid.cellAt({320, 70}), std::nullopt) << "under the label band";
    EXPECT_EQ(grid.geometricCell({320, 70}), (FeedCell{1, 3}));
    EXPECT_EQ(grid.cellAt({400, 57}), std::nullopt) << "under the number band";
    // The number band covers y from 30 up to 58, and 58 is the first position below it. The cell
    // is row 30 / 24 = 1 and column 170 / 24 = 7, both rounded down.
    EXPECT_EQ(grid.cellAt({400, 58}), (FeedCell{1, 7}));
    EXPECT_EQ(grid.rowHeaderRow({100, 60}), 1);
    EXPECT_EQ(grid.rowHeaderRow({99, 60}), std::nullopt);
    // A row label is pinned sideways only: x is the offset 100, while y = 28 + 24 = 52 moves with
    // its row. A column label is pinned the other way round, with x = 230 + 48 = 278 and y at the
    // offset 30.
    EXPECT_EQ(grid.rowLabelRect(1), QRectF(100, 52, 230, 24));
    EXPECT_EQ(grid.columnLabelRect(2), QRectF(278, 30, 24, 28));
    grid.pinned = {-20, -5};  // an overscroll counts as none
    EXPECT_EQ(grid.cornerRect(), QRectF(0, 0, 230, 28));

    // The drag band: 6 to 18 from the cell's left and top edges, both included.
    const FeedCell cell{1, 3};  // x 302…326, y 52…76
    EXPECT_TRUE(FeedMatrixGrid::inDragBand({308, 58}, cell));
    EXPECT_TRUE(FeedMatrixGrid::inDragBand({320, 70}, cell));
    EXPECT_FALSE(FeedMatrixGrid::inDragBand({307.9, 60}, cell));
    EXPECT_FALSE(FeedMatrixGrid::inDragBand({310, 70.1}, cell));

    // The range holds the first and last row, then the first and last column, with both ends
    // included. The rectangle reaches from x = 300 to 330 and from y = 50 to 60, so it touches
    // columns 2 to 4 and rows 0 and 1, even where it covers only part of a cell.
    EXPECT_EQ(grid.cellsIn(QRectF(300, 50, 30, 10)), (FeedCellRange{0, 1, 2, 4}));
    // This rectangle lies wholly within the header, above the first row, so the range must be
    // empty and not clamped to row 0.
    EXPECT_TRUE(grid.cellsIn(QRectF(0, 0, 200, 20)).isEmpty());
}

}  // namespace
}  // namespace rudodivo::ui
