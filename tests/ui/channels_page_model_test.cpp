// The Channels page's logic without its widgets, on a real server model with
// its configuration in a temporary folder (and on the fake where the model
// must be busy): the toolbar's rules, adding and removing channels, the
// binding rows write through, the test tones, and what a row offers and
// keeps of what is typed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/text_rules.h"
#include "support/fake_page_model.h"
#include "support/real_page_model.h"
#include "support/test_user_account.h"
#include "ui/channels_page_model.h"
#include "ui/theme.h"

namespace rudodivo::ui {
namespace {

using rudodivo::testing::RealPageModel;

// The titles of a list of options.
template <class Option>
std::vector<std::string> titlesOf(const std::vector<Option>& options)
{
    // toStdString gives UTF-8, so the expected titles can be written as ordinary string literals,
    // including those that start with a real minus sign.
    std::vector<std::string> titles;
    for (const Option& option : options)
        titles.push_back(option.title.toStdString());
    return titles;
}

// A configuration of `count` factory channels.
std::function<void(AdminConfig&)> channelCount(std::size_t count)
{
    // The count is captured by value because the returned function runs after this call has ended.
    // The list is cleared first, so the channels of the starting configuration do not add to the
    // count.
    return [count](AdminConfig& config) {
        config.channels.clear();
        for (std::size_t i = 0; i < count; ++i)
            config.channels.push_back(AdminConfig::factoryChannel());
    };
}

// The answers a test queues for the next dialog. Index 0 is the Cancel button, which comes first
// in the removal question's list of buttons.
const AlertAnswer confirmed{confirmButtonIndex, {}, {}};
const AlertAnswer cancelled{0, {}, {}};

TEST(ChannelsPageModel, TheToolbarFollowsTheCountAndTheSelection)
{
    struct Case {
        std::size_t channels;
        bool selectFirst;
        bool canAdd;
        bool canRemove;
    };
    // Adding depends on the count alone and stops at 128. Removing needs a selection and more than
    // one channel, so a single selected channel cannot be removed. The row with no channels must
    // not ask for a selection, because front() on an empty list is undefined.
    for (const Case& c : std::vector<Case>{{0, false, true, false},
                                           {1, true, true, false},
                                           {2, false, true, false},
                                           {2, true, true, true},
                                           {127, true, true, true},
                                           {128, true, false, true}}) {
        RealPageModel rig(channelCount(c.channels));
        ASSERT_TRUE(rig.loaded());
        ChannelsPageModel page(*rig.pageModel);
        if (c.selectFirst)
            page.select(rig.pageModel->config().channels.front().id);
        EXPECT_EQ(page.canAdd(), c.canAdd) << c.channels << " channels";
        EXPECT_EQ(page.canRemove(), c.canRemove) << c.channels << " channels, selected " << c.selectFirst;
    }
}

TEST(ChannelsPageModel, AddAppendsAFactoryChannelAndSelectsItUpToTheLimit)
{
    // One below the limit, so the first add reaches 128 and the second one is refused.
    RealPageModel rig(channelCount(127));
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    page.addChannel();
    const AdminConfig& config = rig.pageModel->config();
    ASSERT_EQ(config.channels.size(), 128u);
    const ChannelConfig& added = config.channels.back();
    // The new channel is found at the back of the list and must be the selected one, so the
    // toolbar acts on it next.
    EXPECT_EQ(page.selectedID(), added.id);
    EXPECT_EQ(added.label, "");
    EXPECT_EQ(added.abbreviation, "");
    EXPECT_EQ(added.inputGateDB, -30);
    EXPECT_EQ(added.ifbDuck, IFBDuck::db(-12));
    EXPECT_EQ(added.inputNumber, std::nullopt);
    EXPECT_FALSE(added.inDucks);
    EXPECT_FALSE(page.canAdd());

    page.addChannel();  // at the limit: nothing, not even a beep
    EXPECT_EQ(rig.pageModel->config().channels.size(), 128u);
    EXPECT_EQ(rig.beeps, 0);
}

TEST(ChannelsPageModel, WhileLockedEveryActionBeepsAndChangesNothing)
{
    RealPageModel rig;
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    // A copy rather than a reference, so the last check compares against the state from before the
    // refused actions.
    const AdminConfig before = rig.pageModel->config();
    const Uuid second = before.channels[1].id;
    // Selected before the lock is set, so the removal has a real target and is turned down for the
    // lock and not for want of a selection.
    page.select(second);
    rig.model->interfaceLock().lockAtStart("2468");

    page.addChannel();
    page.removeSelected();
    // The beeps are counted up through the test: one for the add and one for the removal here, a
    // third for the write, a fourth for the tone switch.
    EXPECT_EQ(rig.beeps, 2);
    EXPECT_TRUE(rig.dialogs.shown.empty()) << "a locked removal asks nothing";
    page.setChannel(second, channel_row::withLabel(page.channel(second), "Refused"));
    EXPECT_EQ(rig.beeps, 3);

    const Uuid first = before.channels[0].id;
    page.toggleTone(first);
    EXPECT_EQ(rig.beeps, 4);
    // The selection was on the second channel, so this shows it moving to the first although the
    // tone itself stays off.
    EXPECT_EQ(page.selectedID(), first) << "a refused tone switch still selects its row";
    EXPECT_TRUE(rig.pageModel->toneChannels().empty());
    EXPECT_EQ(rig.pageModel->config(), before);
}

TEST(ChannelsPageModel, RemovalAsksByNameAndCancelKeepsEverything)
{
    RealPageModel rig;
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    const AdminConfig before = rig.pageModel->config();
    page.select(before.channels[2].id);
    rig.dialogs.answers = {cancelled};
    page.removeSelected();
    ASSERT_EQ(rig.dialogs.shown.size(), 1u);
    const AlertRequest& asked = rig.dialogs.shown.front();
    // The third channel has no label of its own here, so the question names it by its position:
    // index 2 becomes "Channel 3".
    EXPECT_EQ(asked.title, "Delete Channel \u201CChannel 3\u201D?");
    EXPECT_EQ(asked.message, "Its routing, group slots, and every user's talk/listen grants are removed.");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Cancel", "Delete"}));
    EXPECT_EQ(rig.pageModel->config(), before);
    EXPECT_EQ(page.selectedID(), before.channels[2].id);

    // A named channel is asked about by its label.
    page.setChannel(before.channels[2].id, channel_row::withLabel(before.channels[2], "Camera Ops"));
    page.removeSelected();
    EXPECT_EQ(rig.dialogs.shown.back().title, "Delete Channel \u201C"
                                              "Camera Ops"
                                              "\u201D?");
}

TEST(ChannelsPageModel, AConfirmedRemovalSilencesTheToneAndEmptiesSlotsAndGrants)
{
    Uuid removed;
    Uuid kept;
    // The setup function fills in both ids through captured references, so they are declared
    // before the rig and hold real values only once it has run.
    RealPageModel rig([&](AdminConfig& config) {
        removed = config.channels[1].id;
        kept = config.channels[0].id;
        UserAccount user = rudodivo::testing::enabledAccount("ada", "pw");
        // The user holds a talk grant on both channels and a listen grant on the doomed one. This
        // lets the test tell a removed grant from one that has to survive, and shows that a denied
        // entry is cleaned up as well as an allowed one.
        user.talk = {{removed, ChannelGrant::allowed}, {kept, ChannelGrant::allowed}};
        user.listen = {{removed, ChannelGrant::denied}};
        config.users.push_back(user);
    });
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    page.toggleTone(kept);
    // Switched last on purpose: toggling a tone also selects its row, and that selection is what
    // removeSelected() acts on below.
    page.toggleTone(removed);
    ASSERT_EQ(rig.pageModel->toneChannels(), (std::set<Uuid>{kept, removed}));

    rig.dialogs.answers = {confirmed};
    page.removeSelected();
    EXPECT_EQ(page.selectedID(), std::nullopt);
    // Only the removed channel's tone goes silent; the other one keeps playing.
    EXPECT_EQ(rig.pageModel->toneChannels(), std::set<Uuid>{kept});
    const nlohmann::json saved = rig.savedJson();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["channels"].size(), 3u);
    // Searching the whole saved text for the id catches a leftover reference in any section, not
    // just in those checked one by one below.
    const std::string gone = removed.uuidString();
    EXPECT_EQ(saved.dump().find(gone), std::string::npos) << "the removed id is still referred to";
    // The slot is emptied and not erased, so the slots after it keep their positions in the group.
    EXPECT_EQ(saved["groups"][0]["slots"][1], nullptr);
    // Grants are saved as a flat array that alternates channel id and grant. The braces build such
    // an array here, because nlohmann::json makes an object only when every element is itself a
    // pair.
    EXPECT_EQ(saved["users"][0]["talk"], (nlohmann::json{kept.uuidString(), "allowed"}));
    EXPECT_EQ(saved["users"][0]["listen"], nlohmann::json::array());
}

TEST(ChannelsPageModel, ASelectionThatNamesNoChannelRemovesNothingWithoutAsking)
{
    RealPageModel rig;
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    page.removeSelected();  // nothing selected
    // An id that belongs to no channel, standing for a selection whose channel is gone. It must
    // end the same way as no selection at all: no question, and the four starting channels stay.
    page.select(Uuid::random());
    page.removeSelected();
    EXPECT_TRUE(rig.dialogs.shown.empty());
    EXPECT_EQ(rig.pageModel->config().channels.size(), 4u);
}

TEST(ChannelsPageModel, AConfirmedRemovalWhileBusyChangesNothingButClearsTheSelectionAndTheTone)
{
    rudodivo::testing::FakePageModel model;
    ChannelsPageModel page(model);
    const AdminConfig before = model.config();
    const Uuid id = before.channels[3].id;
    // Done before the model turns busy, as it has to both start the tone and select the channel
    // that is then removed.
    page.toggleTone(id);
    model.change([](auto& fields) { fields.isConfigBusy = true; });
    model.scriptedDialogs.answers = {confirmed};
    page.removeSelected();
    // Being busy does not hold back the question. It is the change to the configuration that is
    // refused after the confirmation, while the tone and the selection are cleared all the same.
    EXPECT_EQ(model.scriptedDialogs.shown.size(), 1u);
    EXPECT_EQ(model.config(), before);
    EXPECT_EQ(page.selectedID(), std::nullopt);
    EXPECT_TRUE(model.toneChannels().empty());
}

TEST(ChannelsPageModel, TheBindingReplacesTheWholeChannelAndIgnoresAGoneOne)
{
    RealPageModel rig([](AdminConfig& config) {
        // Sets two fields that the row's cells do not edit, to see whether they outlive a write
        // through the binding.
        config.channels[1].ifbSourceUser = "talent";
        config.channels[1].ifbSourceChannel = config.channels[0].id;
    });
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    const Uuid id = rig.pageModel->config().channels[1].id;
    Binding<ChannelConfig> channel = page.binding(id);
    // The binding hands out and takes back a complete channel. An editor must therefore start from
    // get() and change its one field; writing a freshly made channel would wipe the rest.
    ChannelConfig edited = channel.get();
    edited.mode = ChannelMode::priority;
    channel.write(edited);
    const ChannelConfig& stored = rig.pageModel->config().channels[1];
    EXPECT_EQ(stored.mode, ChannelMode::priority);
    EXPECT_EQ(stored.ifbSourceUser, "talent") << "a field no cell shows is kept";

    const AdminConfig before = rig.pageModel->config();
    // For an id that names no channel, get() still returns a usable channel with default values,
    // and write() drops what it is given, so a row that outlives its channel does no harm to the
    // configuration.
    Binding<ChannelConfig> gone = page.binding(Uuid::random());
    const ChannelConfig placeholder = gone.get();
    EXPECT_EQ(placeholder.inputGateDB, -30);
    EXPECT_EQ(placeholder.label, "");
    gone.write(channel_row::withLabel(placeholder, "Ghost"));
    EXPECT_EQ(rig.pageModel->config(), before);
}

TEST(ChannelsPageModel, ToneSwitchesSelectAndLeaveOtherChannelsTones)
{
    RealPageModel rig;
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    const std::vector<ChannelConfig> channels = rig.pageModel->config().channels;
    // Channel 0 goes on, channel 2 goes on, then channel 0 goes off again, which must leave
    // channel 2 alone in the set.
    page.toggleTone(channels[0].id);
    page.toggleTone(channels[2].id);
    EXPECT_EQ(page.selectedID(), channels[2].id);
    page.toggleTone(channels[0].id);
    EXPECT_EQ(rig.pageModel->toneChannels(), std::set<Uuid>{channels[2].id});
    EXPECT_TRUE(page.row(2)->toneOn);
    EXPECT_FALSE(page.row(0)->toneOn);
    // Rows are counted from zero and the odd ones are shaded, so row 1 is and row 2 is not.
    EXPECT_TRUE(page.row(1)->zebra);
    EXPECT_FALSE(page.row(2)->zebra);
    // The starting configuration has four channels, so 4 is the first index past the end. Indexes
    // out of range on either side give an empty optional.
    EXPECT_EQ(page.row(4), std::nullopt);
    EXPECT_EQ(page.row(-1), std::nullopt);
}

TEST(ChannelsPageModel, DeviceNumbersFollowTheConfiguredDevicesAndTheirFallback)
{
    RealPageModel rig([](AdminConfig& config) { config.inputDeviceUID = "alsa:Desk"; });
    // The two numbers are the input and output channel counts. Desk offers 2 inputs and Out offers
    // 3 outputs. No output device is configured here, so the three output numbers come from the
    // fallback.
    rig.audioDevices->listed = {{"alsa:Desk", "Desk", 2, 0}, {"alsa:Out", "Out", 0, 3}};
    ASSERT_TRUE(rig.loaded());
    ChannelsPageModel page(*rig.pageModel);
    EXPECT_EQ(titlesOf(page.inputNumberOptions()), (std::vector<std::string>{"None", "1", "2"}));
    EXPECT_EQ(titlesOf(page.outputNumberOptions()), (std::vector<std::string>{"None", "1", "2", "3"}));
    // "None" takes index 0 and holds no value, so from there on an option's index equals its
    // channel number.
    EXPECT_EQ(page.inputNumberOptions()[2].value, 2);
    EXPECT_EQ(page.inputNumberOptions()[0].value, std::nullopt);
    EXPECT_EQ(titlesOf(channel_row::deviceNumberOptions(0)), std::vector<std::string>{"None"});

    // The desk is unplugged: the default input device (none has inputs) stands in.
    rig.audioDevices->listed = {{"alsa:Out", "Out", 0, 3}};
    rig.announceAudioChange();
    const std::uint64_t epoch = rig.pageModel->coreAudioEpoch();
    // The options are read again only after the epoch has moved on, which tells that the model has
    // taken in the new device list. Reading them sooner could still give the old one.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pageModel->coreAudioEpoch() > epoch; }));
    EXPECT_EQ(titlesOf(page.inputNumberOptions()), std::vector<std::string>{"None"});
}

TEST(ChannelRowRules, OptionListsInOrderWithTheirTitlesAndSwatches)
{
    const std::vector<std::string> colours = titlesOf(channel_row::colorOptions());
    EXPECT_EQ(colours, (std::vector<std::string>{"None", "Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet",
                                                 "Magenta", "Pink", "White"}));
    EXPECT_FALSE(channel_row::colorOptions()[0].swatch.has_value());
    EXPECT_EQ(channel_row::colorOptions()[8].value, ChannelColor::magenta);
    // QColor::name() gives lower-case hex digits, so the text is upper-cased before the
    // comparison.
    EXPECT_EQ(channel_row::colorOptions()[8].swatch->name(QColor::HexRgb).toUpper(), "#C55CD9");

    EXPECT_EQ(titlesOf(channel_row::modeOptions()), (std::vector<std::string>{"Normal", "Priority", "Listen-only"}));
    const std::vector<std::string> levels = titlesOf(channel_row::levelOptions());
    ASSERT_EQ(levels.size(), 33u);
    EXPECT_EQ(levels.front(), "+12.0");
    EXPECT_EQ(levels[12], "0.0");
    EXPECT_EQ(levels.back(), "\u221220.0");

    const std::vector<std::string> gates = titlesOf(channel_row::gateOptions());
    ASSERT_EQ(gates.size(), 29u);
    EXPECT_EQ(gates.front(), "\u22126.0");
    EXPECT_EQ(gates[27], "\u221260.0");
    EXPECT_EQ(gates.back(), "Off");
    EXPECT_EQ(channel_row::gateOptions().back().value, std::nullopt);

    const std::vector<std::string> ducks = titlesOf(channel_row::duckOptions());
    ASSERT_EQ(ducks.size(), 14u);
    EXPECT_EQ(ducks.front(), "0.0");
    EXPECT_EQ(ducks[12], "\u221224.0");
    EXPECT_EQ(ducks.back(), "Cut");
    EXPECT_EQ(channel_row::duckOptions().back().value, IFBDuck::cut());
    EXPECT_EQ(channel_row::duckOptions()[1].value, IFBDuck::db(-2));
}

TEST(ChannelRowRules, AStoredValueOffTheListIsAddedToItAsItStands)
{
    using channel_row::NumberOption;
    // A device with two inputs: "None", 1 and 2. A stored 2 or an empty value leaves this list as
    // it is, while a stored 9 is added at the end.
    const std::vector<NumberOption> twoInputs = channel_row::deviceNumberOptions(2);
    struct Case {
        std::optional<std::int64_t> stored;
        std::vector<std::string> titles;
        const char* closed;  // the closed cell's title of the last option, or "" for its menu title
        const char* help;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"None", "1", "2"}, "", ""},
        {2, {"None", "1", "2"}, "", ""},
        {9,
         {"None", "1", "2", "9 (not present)"},
         "9",
         "Channel 9 is not on the input device now; it stays stored until another is chosen."},
    };
    for (const Case& c : cases) {
        const std::vector<NumberOption> kept = channel_row::numberOptionsKeeping(twoInputs, c.stored);
        EXPECT_EQ(titlesOf(kept), c.titles) << c.stored.value_or(0);
        // The added option has two titles: the menu says "9 (not present)", while the closed cell
        // shows the short "9". The other options have no separate closed title, which reads as an
        // empty string here.
        EXPECT_EQ(kept.back().closedTitle.value_or(QString()), c.closed) << c.stored.value_or(0);
        EXPECT_EQ(channel_row::missingNumberHelp(twoInputs, c.stored, QStringLiteral("input")), c.help);
    }
    // The added option carries the stored number itself, so showing the list does not change what
    // is stored.
    EXPECT_EQ(channel_row::numberOptionsKeeping(twoInputs, 9).back().value, 9);
    EXPECT_EQ(titlesOf(channel_row::numberOptionsKeeping(channel_row::deviceNumberOptions(0), 1)),
              (std::vector<std::string>{"None", "1 (not present)"}));
    EXPECT_EQ(channel_row::missingNumberHelp(channel_row::deviceNumberOptions(0), 4, QStringLiteral("output")),
              "Channel 4 is not on the output device now; it stays stored until another is chosen.");

    // A gate or a duck written by hand off the 2 dB steps.
    EXPECT_EQ(channel_row::gateOptionsKeeping(-8).size(), 29u);
    EXPECT_EQ(channel_row::gateOptionsKeeping(std::nullopt).size(), 29u);
    const std::vector<NumberOption> gates = channel_row::gateOptionsKeeping(-7);
    ASSERT_EQ(gates.size(), 30u);
    EXPECT_EQ(gates.back().value, -7);
    EXPECT_EQ(gates.back().title, "\u22127.0");
    EXPECT_EQ(channel_row::duckOptionsKeeping(IFBDuck::cut()).size(), 14u);
    const auto ducks = channel_row::duckOptionsKeeping(IFBDuck::db(-5));
    ASSERT_EQ(ducks.size(), 15u);
    EXPECT_EQ(ducks.back().value, IFBDuck::db(-5));
    EXPECT_EQ(ducks.back().title, "\u22125.0");
}

TEST(ChannelRowRules, TextCellsKeepWhatTheConfigurationHolds)
{
    struct Case {
        const char* typed;
        const char* abbreviation;
    };
    // The text is trimmed, upper-cased and then cut to five characters, in that order. "  ab cdefg
    // " becomes "AB CDEFG" and then "AB CD", with the inner space counted. Cutting before
    // upper-casing would turn the third case into "STRASS", one character too long.
    for (const Case& c : std::vector<Case>{{"  ab cdefg ", "AB CD"},
                                           {"\tfoh\t", "FOH"},
                                           {"stra\u00DFe", "STRAS"},  // ß upper-cases to two letters
                                           {"   ", ""}}) {
        EXPECT_EQ(channel_row::withAbbreviation({}, QString::fromUtf8(c.typed)).abbreviation, c.abbreviation)
            << c.typed;
    }
    // 30 user-perceived characters, each a letter with a combining accent.
    QString thirty;
    for (int i = 0; i < 30; ++i)
        thirty += QStringLiteral("e\u0301");
    const ChannelConfig labelled = channel_row::withLabel({}, thirty);
    // The limit of 24 counts characters as a reader sees them. Each one here takes two QChars, the
    // letter and its accent, so 24 of them are the first 48 QChars. A limit on code units would
    // stop after 12 letters.
    EXPECT_EQ(text::characterCount(labelled.label), 24u);
    EXPECT_EQ(QString::fromStdString(labelled.label), thirty.left(48));
    EXPECT_EQ(channel_row::withLabel({}, QStringLiteral("  Stage  ")).label, "  Stage  ") << "labels are not trimmed";

    // Placeholders take the zero-based row index and show a number that starts at one, so 3 gives
    // 4.
    EXPECT_EQ(channel_row::labelPlaceholder(3), "Channel 4");
    EXPECT_EQ(channel_row::abbreviationPlaceholder(3), "CH 4");
    // The normal mode is drawn in the muted colour, while listen-only gets the regular row label
    // colour and so stands out.
    EXPECT_EQ(channel_row::modeTitleColor(ChannelMode::normal), Theme::muted());
    EXPECT_EQ(channel_row::modeTitleColor(ChannelMode::listenOnly), Theme::rowLabel());
}

}  // namespace
}  // namespace rudodivo::ui
