// The Channels page driven as the administrator drives it, offscreen, on a
// real server model whose configuration lives in a temporary folder: clicks
// on the toolbar, the rows and their menus, keys and pastes into the text
// cells, answers to the confirmation; then config.json read back.

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/text_rules.h"
#include "support/real_page_model.h"
#include "ui/channels_page.h"
#include "ui/qt_test_application.h"
#include "ui/table_page_driver.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::checkedTitles;
using rudodivo::testing::choose;
using rudodivo::testing::clickOpen;
using rudodivo::testing::menuTitles;
using rudodivo::testing::pasteInto;

// Each answer begins with the index of the button pressed. Index 0 cancels, so the channel stays,
// while confirmButtonIndex carries the deletion out.
const AlertAnswer deleteAnswer{confirmButtonIndex, {}, {}};
const AlertAnswer cancelAnswer{0, {}, {}};

using ChannelsPageOnScreen = rudodivo::testing::TablePageOnScreen<ChannelsPage>;

// Walks one configuration through add, edit and delete, then checks config.json instead of the
// widgets. The channel at index 1 is planted in a user's talk and listen lists beforehand, so its
// removal has references to clean up as well as a row to drop.
TEST(ChannelsPage, AnAddedChannelIsLabelledRoutedAndAnotherDeletedInTheFile)
{
    // Declared before the screen because the setup callback fills it in by reference. The id has
    // to be noted before the deletion, since afterwards index 1 belongs to another channel.
    Uuid doomed;
    ChannelsPageOnScreen screen([&](AdminConfig& config) {
        doomed = config.channels[1].id;
        UserAccount user;
        user.id = Uuid::random();
        user.username = "ada";
        user.talk = {{doomed, ChannelGrant::allowed}};
        user.listen = {{doomed, ChannelGrant::allowed}};
        config.users.push_back(user);
    });
    ASSERT_TRUE(screen.loaded && screen.shown);

    QTest::mouseClick(screen.page->addButton(), Qt::LeftButton);
    // The card grows by a row once the layout has caught up.
    ASSERT_TRUE(screen.rig.pumpUntil([&] { return screen.row(4) != nullptr; }));
    // Rows count from zero, so the fifth channel is row 4 and its placeholders carry the number 5.
    // This pointer is used only up to the deletion, which shifts the rows after index 1.
    ChannelRow* added = screen.row(4);
    EXPECT_TRUE(added->isSelected());
    EXPECT_EQ(added->label()->field()->placeholderText(), "Channel 5");
    EXPECT_EQ(added->abbreviation()->field()->placeholderText(), "CH 5");
    EXPECT_EQ(added->numberLabel()->text(), "5");

    added->label()->field()->setFocus();
    QTest::keyClicks(added->label()->field(), "Announcer");
    ASSERT_TRUE(choose(added->gate(), "Off"));
    ASSERT_TRUE(choose(added->duck(), "Cut"));
    ASSERT_TRUE(choose(added->color(), "Magenta"));
    screen.settle();
    EXPECT_EQ(added->duck()->face().title, "Cut");
    EXPECT_EQ(added->gate()->face().title, "Off");

    screen.clickRow(1);
    screen.settle();
    EXPECT_TRUE(screen.row(1)->isSelected());
    EXPECT_FALSE(screen.row(4)->isSelected());
    // The answer is queued before the click, because the click itself brings up the confirmation
    // that consumes it.
    screen.rig.dialogs.answers = {deleteAnswer};
    QTest::mouseClick(screen.page->removeButton(), Qt::LeftButton);
    screen.settle();
    // The channel has no label of its own, so the title falls back to its position: index 1 gives
    // "Channel 2".
    EXPECT_EQ(screen.rig.dialogs.shown.back().title, "Delete Channel \u201C"
                                                     "Channel 2"
                                                     "\u201D?");
    EXPECT_FALSE(screen.page->removeButton()->isEnabled()) << "nothing is selected after a removal";

    const nlohmann::json saved = screen.rig.savedJson();
    ASSERT_TRUE(saved.is_object());
    // Five channels less one leaves four, and the added channel moves from index 4 to index 3.
    ASSERT_EQ(saved["channels"].size(), 4u);
    const nlohmann::json& announcer = saved["channels"][3];
    EXPECT_EQ(announcer["label"], "Announcer");
    // A gate that is off is stored by leaving the key out, not by writing a value for it.
    EXPECT_FALSE(announcer.contains("inputGateDB"));
    EXPECT_EQ(announcer["ifbDuck"], "cut");
    EXPECT_EQ(announcer["color"], "magenta");
    // Searching the whole serialized text catches a leftover reference wherever it sits, not only
    // in the places checked one by one below.
    EXPECT_EQ(saved.dump().find(doomed.uuidString()), std::string::npos) << "the deleted id is still referred to";
    // The two kinds of reference are cleaned differently. A group slot turns null, so the slots
    // after it keep their positions, whereas a user's grant is removed from its list altogether.
    EXPECT_EQ(saved["groups"][0]["slots"][1], nullptr);
    EXPECT_EQ(saved["users"][0]["talk"], nlohmann::json::array());
    EXPECT_EQ(saved["users"][0]["listen"], nlohmann::json::array());
}

TEST(ChannelsPage, AbbreviationsAreCleanedAsTypedAndLabelsCutWhenPasted)
{
    ChannelsPageOnScreen screen;
    ASSERT_TRUE(screen.loaded && screen.shown);
    DesignTextField* abbreviation = screen.row(0)->abbreviation()->field();

    // The paste is cleaned as a whole: the outer spaces go, the letters become capitals and the
    // first five characters stay. "  ab cdefg " becomes "AB CDEFG" and then "AB CD", the inner
    // space counting as one of the five.
    pasteInto(abbreviation, "  ab cdefg ");
    EXPECT_EQ(screen.config().channels[0].abbreviation, "AB CD");
    EXPECT_EQ(abbreviation->text(), "AB CD");

    // Key by key the field shows the stored form after every key, so a
    // space typed after "AB" is trimmed away before the next letter comes.
    abbreviation->selectAll();
    // The field is emptied by keyboard so that the typed run starts from nothing and not from the
    // pasted "AB CD".
    QTest::keyClick(abbreviation, Qt::Key_Backspace);
    std::vector<std::string> shown;
    for (const QChar key : QStringLiteral("  ab cdefg ")) {
        QTest::keyClicks(abbreviation, QString(key));
        shown.push_back(abbreviation->text().toStdString());
    }
    // One entry for each of the eleven keys. The two leading spaces leave nothing, the space after
    // "AB" is dropped, and from "ABCDE" on the limit of five swallows f, g and the last space.
    // Typing thus ends at "ABCDE" where pasting the same text gave "AB CD".
    EXPECT_EQ(shown,
              (std::vector<std::string>{"", "", "A", "AB", "AB", "ABC", "ABCD", "ABCDE", "ABCDE", "ABCDE", "ABCDE"}));
    EXPECT_EQ(screen.config().channels[0].abbreviation, "ABCDE");

    // 30 user-perceived characters, each a letter and a combining accent.
    QString thirty;
    for (int i = 0; i < 30; ++i)
        thirty += QStringLiteral("a\u0308");
    DesignTextField* label = screen.row(0)->label()->field();
    pasteInto(label, thirty);
    // The limit counts characters as the reader sees them. Thirty pairs are 60 UTF-16 units; 24
    // characters keep 48 of them, hence left(48). Counting units instead would leave only 12
    // letters. The pairs must also come through uncomposed, or the comparison with the pasted text
    // fails.
    EXPECT_EQ(text::characterCount(screen.config().channels[0].label), 24u);
    EXPECT_EQ(label->text(), thirty.left(48));

    const nlohmann::json saved = screen.rig.savedJson();
    EXPECT_EQ(saved["channels"][0]["abbreviation"], "ABCDE");
    EXPECT_EQ(saved["channels"][0]["label"], thirty.left(48).toStdString());
}

TEST(ChannelsPage, AStoredNumberTheDeviceLacksIsShownAsStoredAndOnlyAnotherChoiceReplacesIt)
{
    // The device offers two inputs. Channel 1 stores input 9, which is out of reach, and IFB input
    // 2, which is present, so one row shows both states side by side. Channel 2 stores the missing
    // input 3, to be replaced later.
    ChannelsPageOnScreen screen(
        [](AdminConfig& config) {
            config.inputDeviceUID = "alsa:Desk";
            config.channels[0].inputNumber = 9;
            config.channels[0].ifbInput = 2;
            config.channels[1].inputNumber = 3;
        },
        {{"alsa:Desk", "Desk", 2, 2}});
    ASSERT_TRUE(screen.loaded && screen.shown);
    ChannelRow* first = screen.row(0);
    EXPECT_EQ(first->inputNumber()->face().title, "9");
    EXPECT_EQ(first->inputNumber()->titleColor(), Theme::amber());
    EXPECT_EQ(first->inputNumber()->toolTip(),
              "Channel 9 is not on the input device now; it stays stored until another is chosen.");
    EXPECT_EQ(first->ifbInput()->face().title, "2");
    EXPECT_EQ(first->ifbInput()->titleColor(), Theme::rowLabel());
    EXPECT_EQ(first->ifbInput()->toolTip(), "");
    NativeMenu* menu = clickOpen(first->inputNumber());
    ASSERT_NE(menu, nullptr);
    // The missing number is added after the real inputs and marked, while the closed cell shows a
    // bare "9" and relies on colour and tooltip for the warning.
    EXPECT_EQ(menuTitles(menu), (std::vector<std::string>{"None", "1", "2", "9 (not present)"}));
    EXPECT_EQ(checkedTitles(menu), std::vector<std::string>{"9 (not present)"});
    menu->close();

    // Choosing what the cell shows keeps it; choosing another value is a
    // real choice, and choosing the missing number again is no longer offered.
    ASSERT_TRUE(choose(first->inputNumber(), "9 (not present)"));
    screen.settle();
    EXPECT_EQ(screen.rig.savedJson()["channels"][0]["inputNumber"], 9);
    ASSERT_TRUE(choose(screen.row(1)->inputNumber(), "None"));
    // Choosing None removes the key from the file. The file is polled until the key is gone, not
    // read just once.
    ASSERT_TRUE(screen.rig.pumpUntil([&] { return !screen.rig.savedJson()["channels"][1].contains("inputNumber"); }));
    EXPECT_EQ(screen.row(1)->inputNumber()->face().title, "None");
    menu = clickOpen(screen.row(1)->inputNumber());
    ASSERT_NE(menu, nullptr);
    // With the stored 3 given up, the menu is back to None and the two real inputs.
    EXPECT_EQ(menuTitles(menu), (std::vector<std::string>{"None", "1", "2"}));
    menu->close();
    EXPECT_EQ(screen.rig.savedJson()["channels"][0]["inputNumber"], 9);

    // The desk comes back with twelve inputs: the page lists them again.
    screen.rig.audioDevices->listed = {{"alsa:Desk", "Desk", 12, 2}};
    screen.rig.announceAudioChange();
    // The title colour serves as the sign that the refresh has arrived. Input 9 lies within the
    // twelve, so the stored number becomes an ordinary one without any edit.
    ASSERT_TRUE(screen.rig.pumpUntil([&] { return first->inputNumber()->titleColor() == Theme::rowLabel(); }));
    EXPECT_EQ(first->inputNumber()->face().title, "9");
    EXPECT_EQ(first->inputNumber()->toolTip(), "");
    menu = clickOpen(first->ifbInput());
    ASSERT_NE(menu, nullptr);
    // Twelve inputs and None make thirteen entries.
    EXPECT_EQ(menuTitles(menu).size(), 13u);
    EXPECT_EQ(checkedTitles(menu), std::vector<std::string>{"2"});
    menu->close();
}

TEST(ChannelsPage, WhileLockedAnEditBeepsOnceAndTheToneSwitchStillSelects)
{
    ChannelsPageOnScreen screen;
    ASSERT_TRUE(screen.loaded && screen.shown);
    // Taken before locking, so the comparison at the end covers both refused edits.
    const nlohmann::json before = screen.rig.savedJson();
    screen.rig.model->interfaceLock().lockAtStart("2468");
    screen.settle();

    DesignTextField* label = screen.row(2)->label()->field();
    label->setFocus();
    QTest::keyClicks(label, "X");
    EXPECT_EQ(screen.rig.beeps, 1);
    EXPECT_EQ(label->text(), "") << "the refused key shows the stored label again";

    RowPillToggle* tone = screen.row(3)->tone();
    // The click is aimed at the middle of the pill, because without a position QTest clicks the
    // middle of the whole widget.
    QTest::mouseClick(tone, Qt::LeftButton, {}, tone->pillRect().center().toPoint());
    screen.settle();
    // The beep count runs on from the label's one, so the refused tone click adds exactly one
    // more. Selecting the row is not an edit and goes through despite the lock.
    EXPECT_EQ(screen.rig.beeps, 2);
    EXPECT_TRUE(screen.row(3)->isSelected());
    EXPECT_FALSE(tone->isOn());
    EXPECT_TRUE(screen.rig.pageModel->toneChannels().empty());
    EXPECT_EQ(screen.rig.savedJson(), before);
}

TEST(ChannelsPage, ToneAndModeCellsFollowTheModel)
{
    ChannelsPageOnScreen screen;
    ASSERT_TRUE(screen.loaded && screen.shown);
    RowPillToggle* tone = screen.row(1)->tone();
    QTest::mouseClick(tone, Qt::LeftButton, {}, tone->pillRect().center().toPoint());
    screen.settle();
    EXPECT_TRUE(tone->isOn());
    EXPECT_TRUE(screen.row(1)->isSelected());
    // Exactly one id is expected, so a tone started on any other channel would fail here too.
    EXPECT_EQ(screen.rig.pageModel->toneChannels(), std::set<Uuid>{screen.config().channels[1].id});

    RowDropdown<ChannelMode>* mode = screen.row(1)->mode();
    EXPECT_EQ(mode->face().title, "Normal");
    // The default mode is drawn muted and a chosen one in the normal row colour, so channels that
    // differ from the default stand out.
    EXPECT_EQ(mode->titleColor(), Theme::muted());
    ASSERT_TRUE(choose(mode, "Priority"));
    screen.settle();
    EXPECT_EQ(mode->titleColor(), Theme::rowLabel());
    EXPECT_EQ(screen.config().channels[1].mode, ChannelMode::priority);
}

TEST(ChannelsPage, TheToolbarStopsAtTheLimitsAndCancelKeepsTheSelection)
{
    ChannelsPageOnScreen screen([](AdminConfig& config) {
        // One channel is kept and the loop adds 126 (i from 1 to 126), making 127. A single click
        // on add then reaches the limit of 128.
        config.channels.resize(1);
        for (int i = 1; i < 127; ++i)
            config.channels.push_back(AdminConfig::factoryChannel());
    });
    ASSERT_TRUE(screen.loaded && screen.shown);
    EXPECT_FALSE(screen.page->removeButton()->isEnabled()) << "nothing selected";
    const int scrolled = screen.page->table()->verticalScrollBar()->value();
    QTest::mouseClick(screen.page->addButton(), Qt::LeftButton);
    screen.settle();
    EXPECT_EQ(screen.config().channels.size(), 128u);
    EXPECT_FALSE(screen.page->addButton()->isEnabled());
    // Nothing was selected before the click, so an enabled remove button shows that the added
    // channel became the selection.
    EXPECT_TRUE(screen.page->removeButton()->isEnabled());
    EXPECT_EQ(screen.page->table()->verticalScrollBar()->value(), scrolled) << "adding does not scroll";
    // The added channel has index 127, and with the table still at its old scroll position there
    // is no row on screen for it.
    EXPECT_EQ(screen.row(127), nullptr);

    screen.clickRow(2);
    screen.rig.dialogs.answers = {cancelAnswer};
    QTest::mouseClick(screen.page->removeButton(), Qt::LeftButton);
    screen.settle();
    // Exactly one dialog also shows that adding a channel asks for no confirmation.
    ASSERT_EQ(screen.rig.dialogs.shown.size(), 1u);
    EXPECT_EQ(screen.rig.dialogs.shown[0].title, "Delete Channel \u201C"
                                                 "Channel 3"
                                                 "\u201D?");
    EXPECT_EQ(screen.config().channels.size(), 128u);
    EXPECT_TRUE(screen.row(2)->isSelected());
}

// At least one channel must remain. The row is selected first, so the disabled remove button is
// due to the count and not to a missing selection.
TEST(ChannelsPage, TheLastChannelCannotBeRemoved)
{
    ChannelsPageOnScreen screen([](AdminConfig& config) { config.channels.resize(1); });
    ASSERT_TRUE(screen.loaded && screen.shown);
    screen.clickRow(0);
    screen.settle();
    EXPECT_TRUE(screen.row(0)->isSelected());
    EXPECT_FALSE(screen.page->removeButton()->isEnabled());
    EXPECT_TRUE(screen.page->addButton()->isEnabled());
}

}  // namespace
}  // namespace rudodivo::ui
