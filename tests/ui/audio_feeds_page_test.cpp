// The Audio Feeds page driven as its user drives it: clicks, drags and keys
// into the real widgets on a real server model whose config.json is read
// back, and the page's state across leaving it in the window's frame.

#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_page_model.h"
#include "ui/admin_pages.h"
#include "ui/audio_feeds_page.h"
#include "ui/design_text_field.h"
#include "ui/elided_line.h"
#include "ui/fake_shell_model.h"
#include "ui/feed_legend.h"
#include "ui/feed_matrix_driver.h"
#include "ui/feed_matrix_view.h"
#include "ui/feeds_test_config.h"
#include "ui/form_control_button.h"
#include "ui/key_hint_button.h"
#include "ui/native_menu.h"
#include "ui/program_feed_row.h"
#include "ui/row_dropdown.h"
#include "ui/row_field.h"
#include "ui/server_default_radio.h"
#include "ui/settings_root_view.h"
#include "ui/table_scroller.h"
#include "ui/theme.h"
#include "ui/user_filter_field.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::accountOf;
using rudodivo::testing::FeedMatrixDriver;
using rudodivo::testing::FeedsTestConfig;
using rudodivo::testing::RealPageModelRig;

// Runs the page's redraw that follows a change of the model.
void redrawFeedsPage()
{
    // Widgets catch up with the model only when the queued events run, so a test calls this
    // between an edit and a look at faces, tooltips or visibility. Checks on live() can go without
    // it, because the model itself has already changed by then.
    QCoreApplication::processEvents();
}

// Opens a dropdown's menu and chooses the item titled `title`.
void chooseFromDropdown(RowDropdownBase* dropdown, const QString& title)
{
    // The helper returns void because ASSERT_NE and FAIL leave the function with a plain return.
    // They end only this helper: after a failure here the calling test is marked as failed but
    // still runs on.
    NativeMenu* menu = dropdown->openMenu();
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            // Triggering an action from code does not hide the menu as a user's click would, so it
            // is closed by hand. The return stops at the first item with that title and keeps the
            // failure below for menus without one.
            action->trigger();
            menu->close();
            return;
        }
    }
    FAIL() << "no item " << title.toStdString();
}

// Gives the titles in menu order, so that one comparison with a vector checks the wording, the
// order and that there are no extra items.
std::vector<QString> feedMenuTitles(QMenu* menu)
{
    std::vector<QString> titles;
    for (QAction* action : menu->actions())
        titles.push_back(action->text());
    return titles;
}

// The fixture builds its members in the constructor's body, in the order they depend on each
// other: the rig from the configuration of `ids`, then the page on the rig's model. The page
// refers to that model, so the destructor destroys it first, while the rig is still alive.
// `channels` is the number of input channels the machine offers, which the derived fixtures vary.
struct PageOnTheRealModel : ::testing::Test {
    explicit PageOnTheRealModel(std::int64_t channels = 4)
    {
        rig = rudodivo::testing::feedsRig(ids.config(), channels);
        // The page must not be built before the configuration has loaded. It picks its selected
        // user when it opens, and accounts that arrive later are not selected by themselves, so
        // the tests that start from ann would find no selection.
        EXPECT_TRUE(rig->pumpUntil([&] { return !rig->pageModel->isConfigLoading(); }));
        page.emplace(*rig->pageModel);
        // At this width the legend's gesture line fits uncut, which the narrow-page test takes as
        // its starting point.
        page->resize(1440, 820);
        page->show();
        page->activateWindow();
        // Focus and key events reach a widget as they would for a user only while its window is
        // active. This is EXPECT and not ASSERT because a fatal assertion does not compile inside
        // a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&*page));
        redrawFeedsPage();
    }
    ~PageOnTheRealModel() override { page.reset(); }

    // Returns a reference to the model's own configuration, so a test that compares before with
    // after must copy it first, as the drag test does.
    const AdminConfig& live() { return rig->pageModel->config(); }
    // The saved configuration once it holds what `ready` asks for.
    template <class Ready>
    AdminConfig saved(Ready ready)
    {
        // Reads the file again on each turn of the pump until `ready` accepts it, and keeps the
        // last reading outside the lambda so it can be returned. `ready` should reject the file as
        // it was before the edit, or an older state would be returned as the result.
        std::optional<AdminConfig> found;
        EXPECT_TRUE(rig->pumpUntil([&] {
            found = rig->saved();
            return found && ready(*found);
        }));
        // If nothing could be read, the expectation above has already failed. The factory
        // configuration merely gives the rest of the test something to look at.
        return found.value_or(AdminConfig::factoryDefault());
    }
    ProgramFeedRow* row(std::size_t index) { return page->feedRow(index); }
    FeedMatrixDriver grid() { return {*page->matrix()}; }

    FeedsTestConfig ids;
    std::unique_ptr<RealPageModelRig> rig;
    // Optional, so that the page can be constructed after the rig has finished loading and
    // destroyed before the rig goes.
    std::optional<AudioFeedsPage> page;
};

// --- Program-feed list -----------------------------------------------------------

// The page on a machine whose input device has no channels at all.
struct PageWithoutInputs : PageOnTheRealModel {
    PageWithoutInputs() : PageOnTheRealModel(0) {}
};

// With no channels, both stored sources of the test configuration are absent from the device: 1 on
// feed 1 and 2 on feed 3. The test tells apart choosing the absent source again, which must leave
// everything alone, from choosing OFF, which is an edit with consequences.
TEST_F(PageWithoutInputs, AStoredSourceIsShownAsStoredAndOnlyAnotherChoiceClearsIt)
{
    // Feed 1 (source 1) is the server default and ann's default.
    rig->pageModel->update([](AdminConfig& config) { config.serverDefaultFeed = 0; });
    redrawFeedsPage();
    ASSERT_NE(row(0), nullptr);
    RowDropdown<std::optional<std::int64_t>>* source = row(0)->sourceDropdown();
    EXPECT_EQ(source->face().title, "Audio Input 1 (not present)");
    EXPECT_EQ(source->titleColor(), Theme::amber());
    EXPECT_EQ(source->toolTip(), "Program source for this feed. Audio Input 1 is not on the input device now; it "
                                 "stays stored until another source is chosen.");
    NativeMenu* menu = source->openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(feedMenuTitles(menu), (std::vector<QString>{"OFF", "Audio Input 1 (not present)"}));
    // OFF is item 0 and the stored source item 1. The check mark has to sit on the stored source,
    // not fall back to OFF because the device lacks the channel.
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    menu->close();

    // Choosing what the cell shows changes nothing.
    chooseFromDropdown(source, "Audio Input 1 (not present)");
    redrawFeedsPage();
    EXPECT_EQ(live().feeds[0].source, 1);
    // Both defaults name feed 1. They would be lost if choosing the shown item were handled like a
    // change to OFF, which clears them further down.
    EXPECT_EQ(live().serverDefaultFeed, 0);
    EXPECT_EQ(accountOf(live(), ids.ann).defaultFeed, 0);
    // Feed 3's OFF is not the value shown either: it shows "Audio Input 2 (not present)".
    EXPECT_EQ(row(2)->sourceDropdown()->face().title, "Audio Input 2 (not present)");

    // OFF is a real choice: the feed goes silent and the defaults naming it go.
    chooseFromDropdown(row(0)->sourceDropdown(), "OFF");
    // The file held source 1 for this feed, so an empty source can only come from the OFF choice.
    // The defaults are checked in the same snapshot, and feed 3's stored source 2 shows that the
    // edit stayed with one feed.
    const AdminConfig written = saved([](const AdminConfig& config) { return !config.feeds[0].source; });
    EXPECT_EQ(written.serverDefaultFeed, std::nullopt);
    EXPECT_EQ(accountOf(written, ids.ann).defaultFeed, std::nullopt);
    EXPECT_EQ(written.feeds[2].source, 2);
    redrawFeedsPage();
    EXPECT_EQ(row(0)->sourceDropdown()->face().title, "OFF");
    EXPECT_EQ(row(0)->sourceDropdown()->toolTip(), "Program source for this feed");
}

// Feeds are indexed from 0 but shown from 1, so index 4 is "Feed 5" here, while source numbers are
// used as shown: source 3 is "Audio Input 3". The test takes one feed from OFF to a source, to
// server default and back to OFF.
TEST_F(PageOnTheRealModel, AFeedGetsASourceBecomesTheDefaultAndGoesOffAgain)
{
    // Every account allowed on feed 5, with it as their default.
    rig->pageModel->update([](AdminConfig& config) {
        // The update writes straight into the configuration and so can make a silent feed a
        // personal default, a state the page's own gestures refuse to create.
        for (UserAccount& user : config.users) {
            user.allowedFeeds.insert(4);
            user.defaultFeed = 4;
        }
    });
    redrawFeedsPage();
    ASSERT_NE(row(4), nullptr);
    EXPECT_EQ(row(4)->numberLabel()->text(), "5");
    EXPECT_EQ(row(4)->nameField()->field()->placeholderText(), "Feed 5");
    EXPECT_EQ(row(4)->sourceDropdown()->face().title, "OFF");
    EXPECT_EQ(row(4)->sourceDropdown()->toolTip(), "Program source for this feed");
    // isVisibleTo asks whether the dropdown would show if its row did, so the answer does not
    // depend on whether the row itself is on screen at the moment.
    EXPECT_FALSE(row(4)->levelDropdown()->isVisibleTo(row(4)));
    EXPECT_EQ(row(4)->keptLevel()->text(), "0.0");
    EXPECT_EQ(row(4)->keptLevel()->toolTip(), "Level kept for when this feed has a source again");
    EXPECT_EQ(row(4)->radio()->toolTip(), "A silent feed (Source OFF) cannot be the server default.");
    EXPECT_FALSE(row(4)->isSelected());

    // The radio of a silent feed does nothing, and makes no sound.
    QTest::mouseClick(row(4)->radio(), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(live().serverDefaultFeed, std::nullopt);
    // A beep marks an edit refused because the interface is locked. A silent feed's radio is
    // simply without effect, so the count must stay at zero.
    EXPECT_EQ(rig->beeps, 0);

    // Opened directly and not through chooseFromDropdown, since the list is to be read without
    // choosing anything. Four channels give OFF and four inputs, with no extra item because
    // nothing absent is stored.
    row(4)->sourceDropdown()->openMenu();
    EXPECT_EQ(feedMenuTitles(row(4)->sourceDropdown()->openedMenu()),
              (std::vector<QString>{"OFF", "Audio Input 1", "Audio Input 2", "Audio Input 3", "Audio Input 4"}));
    row(4)->sourceDropdown()->openedMenu()->close();
    chooseFromDropdown(row(4)->sourceDropdown(), "Audio Input 3");
    redrawFeedsPage();
    EXPECT_EQ(live().feeds[4].source, 3);
    EXPECT_EQ(row(4)->sourceDropdown()->face().title, "Audio Input 3");
    // The title colour tells three cases apart: the row label colour for a source on the device,
    // amber for a stored source the device lacks, and something other than the row label colour
    // for OFF, which the last line of this test checks.
    EXPECT_EQ(row(4)->sourceDropdown()->titleColor(), Theme::rowLabel());
    EXPECT_TRUE(row(4)->levelDropdown()->isVisibleTo(row(4)));
    EXPECT_EQ(row(4)->levelDropdown()->face().title, "0.0");
    EXPECT_EQ(row(4)->radio()->toolTip(), "Make this the server default feed");

    QTest::mouseClick(row(4)->radio(), Qt::LeftButton, {}, QPoint(8, 8));
    redrawFeedsPage();
    EXPECT_EQ(live().serverDefaultFeed, 4);
    EXPECT_TRUE(row(4)->radio()->isDefault());
    EXPECT_EQ(row(4)->radio()->toolTip(), "Server default feed");
    EXPECT_EQ(row(4)->radio()->ringColor(), Theme::accent());
    EXPECT_FALSE(row(0)->radio()->isDefault());

    chooseFromDropdown(row(4)->sourceDropdown(), "OFF");
    redrawFeedsPage();
    // Saved once it is OFF again: ann allowed on it, her default gone.
    const AdminConfig stored = saved([&](const AdminConfig& c) {
        // Feed 5 was OFF at the start too, so an empty source alone could match an old file. The
        // three conditions together fit only the end state: at first ann is not allowed on index
        // 4, after the update it is her default, and after the next choice the source is 3.
        return !c.feeds[4].source && accountOf(c, ids.ann).allowedFeeds.contains(4) &&
               !accountOf(c, ids.ann).defaultFeed;
    });
    EXPECT_EQ(stored.serverDefaultFeed, std::nullopt);
    // Switching a feed OFF takes away the defaults that name it but leaves the permissions, so the
    // operators can hear it again as soon as it has a source.
    for (const UserAccount& user : stored.users) {
        EXPECT_TRUE(user.allowedFeeds.contains(4)) << user.username;
        EXPECT_EQ(user.defaultFeed, std::nullopt) << user.username;
    }
    EXPECT_FALSE(row(4)->radio()->isDefault());
    EXPECT_FALSE(row(4)->levelDropdown()->isVisibleTo(row(4)));
    EXPECT_NE(row(4)->sourceDropdown()->titleColor(), Theme::rowLabel());
}

TEST_F(PageOnTheRealModel, NamesAreCutAtTwentyFourCharactersAndRowsAreStripedFromFeedTwo)
{
    DesignTextField* name = row(2)->nameField()->field();
    name->setFocus();
    QTest::keyClicks(name, "Stage Left Wireless Mix Ambience");
    // The limit falls after "Mix ": 5 + 1 + 4 + 1 + 8 + 1 + 3 + 1 makes 24. The trailing space is
    // kept, which shows that a name is cut but not trimmed, in the field as well as in the model.
    EXPECT_EQ(live().feeds[2].name, "Stage Left Wireless Mix ");
    EXPECT_EQ(name->text(), "Stage Left Wireless Mix ");
    EXPECT_EQ(saved([](const AdminConfig& c) { return !c.feeds[2].name.empty(); }).feeds[2].name,
              "Stage Left Wireless Mix ");
    EXPECT_EQ(row(0)->nameField()->field()->placeholderText(), "Feed 1");
    EXPECT_EQ(row(1)->nameField()->field()->text(), "Program");
    // Feed 1's level as a dropdown (it has a source), feed 2's as text.
    EXPECT_TRUE(row(0)->levelDropdown()->isVisibleTo(row(0)));
    EXPECT_TRUE(row(1)->keptLevel()->isVisibleTo(row(1)));
    // The item's title begins with the minus sign U+2212, not with a hyphen, so an ASCII "-6.0"
    // would not be found in the menu.
    chooseFromDropdown(row(0)->levelDropdown(), "\u22126.0");
    EXPECT_EQ(live().feeds[0].levelDB, -6);
    redrawFeedsPage();
    // There is a row for each of the 128 feeds, whether or not it has a source or a name.
    EXPECT_EQ(page->feedsTable()->rowCount(), 128);
    EXPECT_EQ(page->feedsTable()->header()->height(), 28);
}

// Two channels, so that sources 1 and 2 exist and a stored 5 lies beyond the device.
struct PageWithTwoInputs : PageOnTheRealModel {
    PageWithTwoInputs() : PageOnTheRealModel(2) {}
};

TEST_F(PageWithTwoInputs, AStoredSourceTheDeviceLacksShowsAsNotPresentAndCountsAsSourced)
{
    // Set through the model, since the dropdown of a feed that is OFF offers only what the device
    // has and could not produce source 5.
    rig->pageModel->update([](AdminConfig& config) { config.feeds[6].source = 5; });
    redrawFeedsPage();
    ASSERT_NE(row(6), nullptr);
    EXPECT_EQ(row(6)->sourceDropdown()->face().title, "Audio Input 5 (not present)");
    EXPECT_EQ(row(6)->sourceDropdown()->titleColor(), Theme::amber());
    EXPECT_TRUE(row(6)->levelDropdown()->isVisibleTo(row(6)));
    EXPECT_EQ(row(6)->radio()->toolTip(), "Make this the server default feed");
    row(6)->sourceDropdown()->openMenu();
    // The absent source is added after the device's own inputs, and 3 and 4 are not filled in: the
    // list holds what exists plus the one stored value.
    EXPECT_EQ(feedMenuTitles(row(6)->sourceDropdown()->openedMenu()),
              (std::vector<QString>{"OFF", "Audio Input 1", "Audio Input 2", "Audio Input 5 (not present)"}));
    row(6)->sourceDropdown()->openedMenu()->close();
    EXPECT_EQ(live().feeds[6].source, 5);
    // The grid counts a feed as sourced by its stored value and not by the device, in line with
    // the level dropdown and the usable radio in the row.
    EXPECT_EQ(page->matrix()->model().sourced[6], true);
}

TEST_F(PageOnTheRealModel, TheFeedListTakesItsShareOfThePageHeight)
{
    // The page's padding is 14 above and 16 below.
    page->resize(1440, 296 + 30);
    redrawFeedsPage();
    EXPECT_EQ(page->programFeedsSection()->height(), 120);
    page->resize(1440, 200 + 30);
    redrawFeedsPage();
    EXPECT_EQ(page->programFeedsSection()->height(), 120);
    page->resize(1440, 714 + 30);
    redrawFeedsPage();
    // The share of 714 is 297.87, which the layout rounds to a whole pixel.
    EXPECT_EQ(page->programFeedsSection()->height(), 298);  // 297.87
}

// --- Permissions toolbar, keys and readout ------------------------------------------

TEST_F(PageOnTheRealModel, OnANarrowPageTheGestureLineIsCutWithAnEllipsisInsideTheLegend)
{
    ElidedLine* hint = page->legend()->hint();
    EXPECT_EQ(hint->shownText(), hint->text()) << "1440 px leaves room for the whole line";

    // The page's share of a 1280 px window beside the sidebar.
    for (int width : {1000, 760}) {
        page->resize(width, 640);
        QCoreApplication::processEvents();
        // The hint's rectangle is moved into the legend's coordinates, because its own position is
        // relative to its direct parent.
        const QRect inLegend(hint->mapTo(page->legend(), QPoint(0, 0)), hint->size());
        // QRect::right() is the last pixel inside the rectangle, left + width - 1, so the limit is
        // the legend's width less one.
        EXPECT_LE(inLegend.right(), page->legend()->width() - 1) << width;
        EXPECT_TRUE(hint->shownText().endsWith(QChar(0x2026))) << width << " " << hint->shownText().toStdString();
        // The beginning must survive unchanged, so the text is shortened at its end and not in the
        // middle or at the front.
        EXPECT_EQ(hint->text().left(20), hint->shownText().left(20)) << width;
    }
}

TEST_F(PageOnTheRealModel, OpeningSelectsTheFirstUserAndTheToolbarFollowsTheClipboard)
{
    FeedPermissionsModel& panel = page->permissions();
    EXPECT_EQ(panel.selectedUserID(), ids.ann);
    EXPECT_EQ(page->readoutLabel()->text(), "Selected: ann \u00B7 hover a crosspoint to inspect it.");
    EXPECT_EQ(page->matrix()->model().selectedRow, 0);
    EXPECT_EQ(page->copyButton()->keyHint(), "Ctrl+C");
    EXPECT_EQ(page->pasteButton()->keyHint(), "Ctrl+V");
    EXPECT_EQ(page->copyButton()->toolTip(),
              "Copy the selected user's allowed feeds and their personal default feed (Ctrl+C)");
    EXPECT_TRUE(page->copyButton()->isEnabled());
    EXPECT_FALSE(page->pasteButton()->isEnabled());
    EXPECT_EQ(page->pasteButton()->toolTip(), "Copy a user's feed set first");
    EXPECT_TRUE(page->clearPatchButton()->isEnabled());
    EXPECT_EQ(page->legend()->hint()->text(),
              "Click or drag to patch \u00B7 Alt-click: personal default \u00B7 Right-click: menu \u00B7 Ctrl+C / "
              "Ctrl+V copies a user's feed set");
    EXPECT_NE(page->legend()->hint()->toolTip().indexOf("\u201CSet as personal default\u201D"), -1);

    // The hover readout replaces the sentence while a cell is hovered.
    grid().hover(grid().centre(2, 5));
    EXPECT_EQ(page->readoutLabel()->text(), "hannah \u2192 Feed 6 \u00B7 OFF \u2014 allowed \u00B7 source OFF (no "
                                            "audio until a source is set)");
    // The grid is a scroll area whose mouse events arrive at the viewport, so the leave event is
    // sent there. sendEvent delivers it before returning, which allows an event on the stack and
    // needs no redraw before the check.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(page->matrix()->viewport(), &leave);
    EXPECT_EQ(page->readoutLabel()->text(), "Selected: ann \u00B7 hover a crosspoint to inspect it.");

    // A click on hannah's label selects her; Copy Feeds, then Ctrl+V onto bob.
    grid().press(QPoint(40, 28 + 24 * 2 + 12));
    EXPECT_EQ(panel.selectedUserID(), ids.hannah);
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    EXPECT_TRUE(page->pasteButton()->isEnabled());
    EXPECT_EQ(page->pasteButton()->toolTip(),
              "Overwrite the selected user's allowed feeds and personal default feed with the copied ones");
    grid().press(QPoint(40, 28 + 24 * 3 + 12));
    EXPECT_EQ(panel.selectedUserID(), ids.bob);
    // The clicks left the keyboard focus in the filter field the window
    // focused first, whose Ctrl+V is its own; out of it the keys are the page's.
    page->filterField()->field()->clearFocus();
    // Tried before the plain shortcut, while bob still has no feeds: had the shifted key pasted,
    // his set would no longer be empty.
    QTest::keyClick(page->matrix(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(accountOf(live(), ids.bob).allowedFeeds.empty()) << "Ctrl+Shift+V is not the page's";
    QTest::keyClick(page->matrix(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(accountOf(live(), ids.bob).allowedFeeds, (std::set<std::int64_t>{2, 5, 7}));
    EXPECT_EQ(accountOf(live(), ids.bob).defaultFeed, 2);
    redrawFeedsPage();

    // Ctrl+C in the filter field is the field's: the page's clipboard stays.
    grid().press(QPoint(40, 28 + 24 * 1 + 12));  // Joanna, no feeds
    DesignTextField* filter = page->filterField()->field();
    filter->setFocus();
    QTest::keyClicks(filter, "ANN");
    filter->selectAll();
    QTest::keyClick(filter, Qt::Key_C, Qt::ControlModifier);
    // The clipboard still holds hannah's set. A copy by the page would have replaced it with the
    // empty set of Joanna, who is selected now.
    EXPECT_EQ(panel.clipboard(), (FeedClipboard{{2, 5, 7}, 2}));
    EXPECT_EQ(page->matrix()->model().userNames, (std::vector<QString>{"ann", "Joanna", "hannah"}));
    // Out of the field Ctrl+C copies the selected user (Joanna, filtered or not).
    page->matrix()->setFocus();
    filter->clearFocus();
    QTest::keyClick(page->matrix(), Qt::Key_C, Qt::ControlModifier);
    // Copying a user without feeds yields a clipboard with an empty set, which is different from
    // having no clipboard at all: it can be pasted, and then empties the target.
    EXPECT_EQ(panel.clipboard(), (FeedClipboard{{}, std::nullopt}));

    const AdminConfig stored = saved([&](const AdminConfig& c) { return accountOf(c, ids.bob).defaultFeed == 2; });
    EXPECT_EQ(accountOf(stored, ids.bob).allowedFeeds, (std::set<std::int64_t>{2, 5, 7}));
}

TEST_F(PageOnTheRealModel, ClearPatchAsksBeepsWhileLockedAndIsThenDisabled)
{
    // A confirming answer is queued although no question is expected. It is taken out again after
    // the locked click, so that the second half starts with just its own answer.
    rig->dialogs.answers.push_back({confirmButtonIndex, "", ""});
    rudodivo::testing::lockInterface(*rig);
    redrawFeedsPage();
    QTest::mouseClick(page->clearPatchButton(), Qt::LeftButton);
    EXPECT_EQ(rig->beeps, 1);
    EXPECT_EQ(rudodivo::testing::clearQuestions(rig->dialogs), 0u);
    rig->dialogs.answers.clear();
    rudodivo::testing::unlockInterface(*rig);
    redrawFeedsPage();

    rig->dialogs.answers.push_back({confirmButtonIndex, "", ""});
    QTest::mouseClick(page->clearPatchButton(), Qt::LeftButton);
    ASSERT_EQ(rudodivo::testing::clearQuestions(rig->dialogs), 1u);
    // The 5 is ann's two permissions and hannah's three; the other accounts have none.
    EXPECT_EQ(rig->dialogs.shown.back().message,
              "All 5 feed permissions are removed, and every operator's personal default feed with them.");
    redrawFeedsPage();
    EXPECT_FALSE(page->clearPatchButton()->isEnabled());
    EXPECT_EQ(page->clearPatchButton()->toolTip(), "No feed permissions to clear");
    const AdminConfig stored = saved([](const AdminConfig& c) {
        return std::ranges::all_of(c.users, [](const UserAccount& u) { return u.allowedFeeds.empty(); });
    });
    EXPECT_EQ(accountOf(stored, ids.ann).defaultFeed, std::nullopt);
}

// --- The keyboard alone ------------------------------------------------------------

void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    // Keys go to whichever widget has the focus, not to one the test names, so the tests below
    // also check the path the focus takes. There must be a focus widget, which requires the window
    // to be active.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

TEST_F(PageOnTheRealModel, TheFeedListIsOneTabStopAndItsRowsAreEnteredOneAtATime)
{
    page->feedsTable()->setFocus(Qt::TabFocusReason);
    // Three presses end on row index 2, so the first Down goes to the first row and does not step
    // past it.
    for (int i = 0; i < 3; ++i)
        pressKey(Qt::Key_Down);
    EXPECT_EQ(page->feedsTable()->currentRow(), std::optional<std::int64_t>(2));
    EXPECT_TRUE(page->feedsTable()->showsKeyboardRing());
    pressKey(Qt::Key_Tab);
    // Tab leads from the list into the current row and no other, starting at its radio.
    ASSERT_EQ(QApplication::focusWidget(), row(2)->radio());
    pressKey(Qt::Key_Space);
    // Feed 3 has a source: its radio makes it the server default.
    EXPECT_EQ(saved([](const AdminConfig& c) { return c.serverDefaultFeed.has_value(); }).serverDefaultFeed, 2);
    // The source, the level and the name, then out of the table to the filter.
    for (int i = 0; i < 3; ++i)
        pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), row(2)->nameField()->field());
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->filterField()->field());
    // And back: Shift+Tab from the filter lands on the list, not in a row.
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), page->feedsTable());
    // The list remembers its row while the focus is elsewhere, so a Tab from here would enter feed
    // 3 again.
    EXPECT_EQ(page->feedsTable()->currentRow(), std::optional<std::int64_t>(2));
}

TEST_F(PageOnTheRealModel, TheKeyboardAlonePatchesACrosspointAndCopiesAUsersFeeds)
{
    page->filterField()->field()->setFocus(Qt::TabFocusReason);
    // Copy Feeds and Clear Patch (Paste Feeds waits for a copy), then the grid.
    for (int i = 0; i < 3; ++i)
        pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page->matrix());
    EXPECT_EQ(page->matrix()->keyboardCell(), (FeedCell{0, 0})) << "the selected user's row";
    EXPECT_EQ(page->readoutLabel()->text(), "ann \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 personal default");

    // One Down and two Rights move the keyboard cell from {0, 0} to {1, 2}, that is Joanna and
    // Feed 3. The selected user follows the cell's row, which Ctrl+C and Ctrl+V rely on later.
    pressKey(Qt::Key_Down);
    pressKey(Qt::Key_Right);
    pressKey(Qt::Key_Right);
    EXPECT_EQ(page->permissions().selectedUserID(), ids.joanna);
    EXPECT_EQ(page->readoutLabel()->text(), "Joanna \u2192 Feed 3 \u00B7 Audio Input 2 \u2014 not allowed");
    pressKey(Qt::Key_Space);
    redrawFeedsPage();
    EXPECT_EQ(accountOf(live(), ids.joanna).allowedFeeds, (std::set<std::int64_t>{2}));
    EXPECT_EQ(page->readoutLabel()->text(), "Joanna \u2192 Feed 3 \u00B7 Audio Input 2 \u2014 allowed");
    pressKey(Qt::Key_Menu);
    QMenu* menu = page->matrix()->contextMenu();
    ASSERT_NE(menu, nullptr);
    // The menu belongs to the keyboard cell. It starts with Deny because Space has just allowed
    // the feed, and it offers the default because Feed 3 has a source.
    EXPECT_EQ(feedMenuTitles(menu), (std::vector<QString>{"Deny", "Set as personal default"}));
    menu->actions()[1]->trigger();
    menu->close();
    redrawFeedsPage();

    // Ctrl+C on Joanna, Down to hannah, Ctrl+V.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*page));
    page->matrix()->setFocus(Qt::TabFocusReason);
    pressKey(Qt::Key_C, Qt::ControlModifier);
    pressKey(Qt::Key_Down);
    EXPECT_EQ(page->permissions().selectedUserID(), ids.hannah);
    pressKey(Qt::Key_V, Qt::ControlModifier);
    // hannah started with {2, 5, 7}, so a set of exactly {2} proves that the paste replaced her
    // feeds and did not add to them.
    const AdminConfig stored =
        saved([&](const AdminConfig& c) { return accountOf(c, ids.hannah).allowedFeeds == std::set<std::int64_t>{2}; });
    EXPECT_EQ(accountOf(stored, ids.joanna).allowedFeeds, (std::set<std::int64_t>{2}));
    EXPECT_EQ(accountOf(stored, ids.joanna).defaultFeed, 2);
    EXPECT_EQ(accountOf(stored, ids.hannah).defaultFeed, 2);
}

// --- The grid on the real model -------------------------------------------------------

TEST_F(PageOnTheRealModel, DragsAllowOrDenyRunsOfCellsAndAltClickSkipsSilentFeeds)
{
    // Joanna (row 1) has no feeds: a drag across feeds 10…14.
    grid().dragAlong(1, 9, 13);
    AdminConfig stored = saved([&](const AdminConfig& c) { return accountOf(c, ids.joanna).allowedFeeds.size() == 5; });
    EXPECT_EQ(accountOf(stored, ids.joanna).allowedFeeds, (std::set<std::int64_t>{9, 10, 11, 12, 13}));
    redrawFeedsPage();

    // hannah (row 2) holds 2, 5 and 7: a drag from denied 3 to 8 only allows.
    grid().dragAlong(2, 3, 8);
    redrawFeedsPage();
    EXPECT_EQ(accountOf(live(), ids.hannah).allowedFeeds, (std::set<std::int64_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(accountOf(live(), ids.hannah).defaultFeed, 2);
    // …and one from allowed 2 to 6 only denies, the default with its feed.
    grid().dragAlong(2, 2, 6);
    redrawFeedsPage();
    EXPECT_EQ(accountOf(live(), ids.hannah).allowedFeeds, (std::set<std::int64_t>{7, 8}));
    EXPECT_EQ(accountOf(live(), ids.hannah).defaultFeed, std::nullopt);

    // Alt-click: a silent feed changes nothing; feed 3 (a source) becomes
    // ann's default, allowed with it.
    const AdminConfig before = live();
    grid().press(grid().centre(0, 20), Qt::AltModifier);
    redrawFeedsPage();
    EXPECT_TRUE(live() == before);
    EXPECT_EQ(rig->beeps, 0);
    grid().press(grid().centre(0, 2), Qt::AltModifier);
    redrawFeedsPage();
    EXPECT_EQ(accountOf(live(), ids.ann).allowedFeeds, (std::set<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(accountOf(live(), ids.ann).defaultFeed, 2);

    // A silent feed's menu holds only the toggle.
    grid().press(grid().centre(0, 20), {}, Qt::RightButton);
    ASSERT_NE(page->matrix()->contextMenu(), nullptr);
    EXPECT_EQ(feedMenuTitles(page->matrix()->contextMenu()), (std::vector<QString>{"Allow"}));
    page->matrix()->contextMenu()->close();
    // Feed 2 is silent as well but allowed to ann, so its single item is Deny where Feed 21 had
    // Allow.
    grid().press(grid().centre(0, 1), {}, Qt::RightButton);
    EXPECT_EQ(feedMenuTitles(page->matrix()->contextMenu()), (std::vector<QString>{"Deny"}));
    page->matrix()->contextMenu()->close();

    // hannah's drags came before ann's new default, so a file that holds the default must hold
    // them as well.
    stored = saved([&](const AdminConfig& c) { return accountOf(c, ids.ann).defaultFeed == 2; });
    EXPECT_EQ(accountOf(stored, ids.hannah).allowedFeeds, (std::set<std::int64_t>{7, 8}));
}

// --- Leaving the page ------------------------------------------------------------------

TEST(AudioFeedsPageInTheFrame, ComingBackStartsWithAnEmptyFilterClipboardAndReadout)
{
    // Declared first and therefore destroyed last, after the frame and its widgets.
    rudodivo::testing::TestApplicationScope app;
    rudodivo::testing::FakePageModel pages;
    const FeedsTestConfig ids;
    pages.change([&](auto& fields) { fields.config = ids.config(); });
    rudodivo::testing::FakeShellModel shell;
    SettingsRootView frame(shell, AdminPage::audioFeeds, {"1.0", "https://example.org/", adminPages(pages), [] {}});
    frame.resize(1440, 900);
    frame.show();
    redrawFeedsPage();
    auto* page = qobject_cast<AudioFeedsPage*>(frame.pageWidget());
    ASSERT_NE(page, nullptr);
    // All four kinds of page state are set up before leaving: a selection other than the first
    // user, a clipboard, a filter and a hover text. Each has a value that differs from a new
    // page's, so whatever survived the change of page would show.
    page->permissions().selectRow(2);
    page->permissions().copySelected();
    page->permissions().setQuery("ann");
    page->permissions().hover("ann \u2192 Feed 1 \u00B7 Audio Input 1 \u2014 personal default");
    EXPECT_EQ(page->filterField()->field()->text(), "ann");

    frame.selectPage(AdminPage::users);
    redrawFeedsPage();
    frame.selectPage(AdminPage::audioFeeds);
    redrawFeedsPage();
    // The pointer is fetched again because the frame may have replaced the page in between. The
    // one from before the switch must not be used any more.
    page = qobject_cast<AudioFeedsPage*>(frame.pageWidget());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->permissions().query(), "");
    EXPECT_EQ(page->filterField()->field()->text(), "");
    EXPECT_EQ(page->permissions().clipboard(), std::nullopt);
    EXPECT_FALSE(page->pasteButton()->isEnabled());
    EXPECT_EQ(page->permissions().readout(), "");
    // ann is selected again, although hannah was when the page was left: the selection starts over
    // with the first user.
    EXPECT_EQ(page->permissions().selectedUserID(), ids.ann);
    EXPECT_EQ(page->readoutLabel()->text(), "Selected: ann \u00B7 hover a crosspoint to inspect it.");
}

TEST(AudioFeedsPageInTheFrame, WithoutUsersNothingIsSelectedAndTheToolbarWaits)
{
    rudodivo::testing::TestApplicationScope app;
    rudodivo::testing::FakePageModel pages;
    AudioFeedsPage page(pages);
    page.resize(1280, 720);
    page.show();
    redrawFeedsPage();
    EXPECT_EQ(page.permissions().selectedUserID(), std::nullopt);
    EXPECT_FALSE(page.copyButton()->isEnabled());
    EXPECT_FALSE(page.pasteButton()->isEnabled());
    EXPECT_FALSE(page.clearPatchButton()->isEnabled());
    // With neither a hover text nor a selected user the readout is a single space and not an empty
    // string.
    EXPECT_EQ(page.readoutLabel()->text(), " ");
    EXPECT_EQ(page.matrix()->model().userNames.size(), 0u);
    // The columns come from the feeds and not from the users, so the grid has its 128 columns even
    // without a single row.
    EXPECT_EQ(page.matrix()->model().feedTooltips.size(), 128u);
    // Users that appear later are not selected by themselves.
    const FeedsTestConfig ids;
    // A selection is made when the page appears and not when accounts arrive. The rows show up in
    // the grid, but Copy Feeds stays disabled until the user picks someone.
    pages.change([&](auto& fields) { fields.config.users = ids.config().users; });
    redrawFeedsPage();
    EXPECT_EQ(page.permissions().selectedUserID(), std::nullopt);
    EXPECT_FALSE(page.copyButton()->isEnabled());
    EXPECT_EQ(page.matrix()->model().userNames.size(), 5u);
}

}  // namespace
}  // namespace rudodivo::ui
