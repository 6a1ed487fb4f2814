/*
 * Follows presence state from the hub to the wire and into search. The hub keeps online, talking
 * and media flags per roster member and turns changes into numbered messages: a bare tick, a delta
 * with one entry, or a snapshot of the whole roster. Calls that change nothing return no message
 * and use up no number, so the tests depend on the order of calls. The remaining tests encode
 * messages to JSON, decode them strictly, and match entries against typed queries.
 */
#include "control_messages/presence_hub.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/decoding_error.h"
#include "support/python_json.h"

namespace rudodivo {
namespace {

using testing::pythonJsonHolds;
using Roster = std::vector<PresenceHub::RosterMember>;

// Leaves the optional trim and lock fields unset, so entries built here encode without them unless
// a test fills them in.
PresenceEntry entry(std::string username, std::string displayName, bool online, bool talking, bool media)
{
    return PresenceEntry{.username = std::move(username),
                         .displayName = std::move(displayName),
                         .online = online,
                         .talking = talking,
                         .mediaConnected = media};
}

class PresenceHubTest : public ::testing::Test {
protected:
    // The roster update uses up number 1, so tests on this fixture start with both members offline
    // and expect 2 from their first message.
    PresenceHubTest() { hub.updateRoster(Roster{{"anna", "Anna"}, {"bo", "Bo"}}); }  // message 1

    // Uses EXPECT because ASSERT returns without a value and would not compile here. When there is
    // no delta, the empty entry makes the caller's comparison fail instead of dereferencing
    // nothing.
    PresenceEntry deltaOf(const std::optional<PresenceMessage>& message)
    {
        EXPECT_TRUE(message && message->isDelta());
        return message && message->delta ? *message->delta : PresenceEntry{};
    }

    PresenceHub hub;
};

// Has its own suite name because GoogleTest does not allow TEST and TEST_F in one suite, and
// because it needs a hub whose roster was never set.
TEST(PresenceHubSequenceTest, FreshHubNumbersFromOne)
{
    PresenceHub hub;
    // Comparing the whole message also proves that a tick carries neither snapshot nor delta.
    EXPECT_EQ(hub.tick(), PresenceMessage{.presenceSeq = 1});
    const PresenceMessage snapshot = hub.snapshotMessage();
    EXPECT_EQ(snapshot.presenceSeq, 2u);
    // With no roster the snapshot is present but empty, which is different from a message without
    // one.
    ASSERT_TRUE(snapshot.snapshot);
    EXPECT_TRUE(snapshot.snapshot->empty());
}

// One counter for every kind of message; a call that returns nothing leaves it.
TEST_F(PresenceHubTest, SequenceTable)
{
    struct Step {
        const char* call;
        std::function<std::optional<PresenceMessage>()> run;
        std::optional<uint64_t> expectedSeq;  // none: the call returns nothing
    };
    // The lambdas run only in the loop below, so each row sees the state left by the rows before
    // it. Unknown names, repeated values and changes to an offline member yield nothing. The
    // roster row drops "bo" but keeps "anna" online, which is why ending her session afterwards
    // still produces message 8.
    const std::vector<Step> steps = {
        {"tick", [&] { return hub.tick(); }, 2},
        {"start unknown", [&] { return hub.sessionStarted("zed"); }, std::nullopt},
        {"start anna", [&] { return hub.sessionStarted("anna"); }, 3},
        {"start anna again", [&] { return hub.sessionStarted("anna"); }, std::nullopt},
        {"talk bo offline", [&] { return hub.talkChanged("bo", true); }, std::nullopt},
        {"talk anna", [&] { return hub.talkChanged("anna", true); }, 4},
        {"talk anna same", [&] { return hub.talkChanged("anna", true); }, std::nullopt},
        {"snapshot", [&] { return hub.snapshotMessage(); }, 5},
        {"media anna lost", [&] { return hub.mediaChanged("anna", false); }, 6},
        {"media anna lost again", [&] { return hub.mediaChanged("anna", false); }, std::nullopt},
        {"media bo offline", [&] { return hub.mediaChanged("bo", false); }, std::nullopt},
        {"roster",
         [&] {
             return hub.updateRoster(Roster{{"anna", "Anna"}});
         },
         7},
        {"end bo (dropped)", [&] { return hub.sessionEnded("bo"); }, std::nullopt},
        {"end anna", [&] { return hub.sessionEnded("anna"); }, 8},
        {"end anna again", [&] { return hub.sessionEnded("anna"); }, std::nullopt},
        {"tick", [&] { return hub.tick(); }, 9},
    };
    // Starts at 1 for the fixture's roster update and moves only with a returned message, so the
    // check at the end of each round also catches a silent call that consumed a number.
    uint64_t last = 1;
    for (const Step& step : steps) {
        const std::optional<PresenceMessage> message = step.run();
        // Has to stop the test on a mismatch, because the lines below dereference the expected
        // number.
        ASSERT_EQ(message.has_value(), step.expectedSeq.has_value()) << step.call;
        if (message) {
            EXPECT_EQ(message->presenceSeq, *step.expectedSeq) << step.call;
            last = *step.expectedSeq;
        }
        EXPECT_EQ(hub.lastSequence(), last) << step.call;
    }
    // Ending the session also cleared the talking flag and set the lost media back to connected.
    EXPECT_EQ(hub.current(), std::vector<PresenceEntry>{entry("anna", "Anna", false, false, true)});
    EXPECT_EQ(hub.lastSequence(), 9u);
}

TEST_F(PresenceHubTest, DeltasCarryTheCompleteUpdatedEntry)
{
    // Each line builds on the one before, and each delta repeats the names and all flags, not just
    // the field that changed.
    EXPECT_EQ(deltaOf(hub.sessionStarted("anna")), entry("anna", "Anna", true, false, true));
    EXPECT_EQ(deltaOf(hub.talkChanged("anna", true)), entry("anna", "Anna", true, true, true));
    EXPECT_EQ(deltaOf(hub.mediaChanged("anna", false)), entry("anna", "Anna", true, true, false));
    // A new session clears a stale talking flag and a stale media loss.
    EXPECT_EQ(deltaOf(hub.sessionStarted("anna")), entry("anna", "Anna", true, false, true));
    EXPECT_EQ(deltaOf(hub.talkChanged("anna", true)), entry("anna", "Anna", true, true, true));
    EXPECT_EQ(deltaOf(hub.sessionEnded("anna")), entry("anna", "Anna", false, false, true));
}

TEST_F(PresenceHubTest, RosterUpdateKeepsStateRenamesDropsAndRepeats)
{
    hub.sessionStarted("anna");
    hub.talkChanged("anna", true);

    // The snapshot follows the order of the new roster. "anna" keeps her live flags under a new
    // display name, while the newcomer starts offline with media connected.
    const PresenceMessage renamed = hub.updateRoster(Roster{{"carl", "Carl"}, {"anna", "Anna K."}});
    ASSERT_TRUE(renamed.snapshot);
    EXPECT_EQ(*renamed.snapshot, (std::vector<PresenceEntry>{entry("carl", "Carl", false, false, true),
                                                             entry("anna", "Anna K.", true, true, true)}));
    // Leaving the roster makes a name unknown, so its session start is ignored.
    EXPECT_FALSE(hub.sessionStarted("bo"));

    // A name listed twice keeps both places in the snapshot, but state is held per user name: both
    // places show the last display name, "C2".
    const PresenceMessage twice = hub.updateRoster(Roster{{"carl", "C1"}, {"dana", "Dana"}, {"carl", "C2"}});
    const PresenceEntry carl = entry("carl", "C2", false, false, true);
    EXPECT_EQ(*twice.snapshot, (std::vector<PresenceEntry>{carl, entry("dana", "Dana", false, false, true), carl}));
    EXPECT_EQ(hub.current(), *twice.snapshot);

    // An empty roster still produces a snapshot, which tells receivers to clear their list.
    const PresenceMessage empty = hub.updateRoster(Roster{});
    ASSERT_TRUE(empty.snapshot);
    EXPECT_TRUE(empty.snapshot->empty());
    EXPECT_FALSE(hub.sessionStarted("carl"));
}

TEST(PresenceJsonTest, MessagesLoadInPythonWithAbsentFieldsOmitted)
{
    EXPECT_EQ(encodePresenceMessage(PresenceMessage{.presenceSeq = 42}), R"({"presenceSeq":42})");
    // A list that is present but empty is written as [], whereas an absent one leaves out its key
    // altogether.
    EXPECT_EQ(encodePresenceMessage(PresenceMessage{.presenceSeq = 44, .snapshot = std::vector<PresenceEntry>{}}),
              R"({"presenceSeq":44,"snapshot":[]})");

    PresenceEntry full = entry("zoë", "Zoë \"Z\" Ørsted", true, false, false);
    full.micTrimDB = -6;
    full.settingsLocked = true;
    full.channelsLocked = false;
    // The number is 2^64 - 1, the largest that fits. A detour through a double would round it to
    // 2^64, and the exact integer comparison in Python would notice.
    const PresenceMessage snapshot{.presenceSeq = 18'446'744'073'709'551'615u,
                                   .snapshot = std::vector<PresenceEntry>{full, entry("bo", "Bo", false, false, true)},
                                   .configEpoch = 7,
                                   .activeChannels = std::vector<int64_t>{0, 3}};
    const std::string json = encodePresenceMessage(snapshot);
    EXPECT_TRUE(pythonJsonHolds(json,
                                "sorted(d) == ['activeChannels', 'configEpoch', 'presenceSeq', 'snapshot']"
                                " and d['presenceSeq'] == 2**64 - 1 and d['activeChannels'] == [0, 3]"
                                " and d['snapshot'][0] == {'username': 'zo\\u00eb',"
                                " 'displayName': 'Zo\\u00eb \"Z\" \\u00d8rsted', 'online': True, 'talking': False,"
                                " 'mediaConnected': False, 'micTrimDB': -6, 'settingsLocked': True,"
                                " 'channelsLocked': False}"
                                " and sorted(d['snapshot'][1]) == ['displayName', 'mediaConnected', 'online',"
                                " 'talking', 'username']"))
        << json;
    EXPECT_EQ(decodePresenceMessage(json), snapshot);

    const PresenceMessage delta{.presenceSeq = 5, .delta = entry("bo", "Bo", true, true, true)};
    const std::string deltaJson = encodePresenceMessage(delta);
    EXPECT_TRUE(pythonJsonHolds(deltaJson, "sorted(d) == ['delta', 'presenceSeq'] and d['delta']['talking'] is True"))
        << deltaJson;
    EXPECT_EQ(decodePresenceMessage(deltaJson), delta);
}

TEST(PresenceJsonTest, DecodingDefaultsAndFailures)
{
    // Unknown keys are ignored, an explicit null counts as absent, and a missing "mediaConnected"
    // is read as true.
    const PresenceMessage lenient =
        decodePresenceMessage(R"({"presenceSeq":3,"extra":1,"configEpoch":null,)"
                              R"("delta":{"username":"a","displayName":"A","online":true,"talking":false}})");
    ASSERT_TRUE(lenient.delta);
    EXPECT_TRUE(lenient.delta->mediaConnected);
    EXPECT_FALSE(lenient.delta->micTrimDB);
    EXPECT_FALSE(lenient.configEpoch);

    // Covers missing required fields, wrong types and bad ranges: 18446744073709551616 is 2^64,
    // one past the limit, 1 is not accepted as a boolean, and 1.5 is not a channel number. The
    // last text is cut off, so syntax errors must surface as the same exception type.
    for (const char* broken : {
             R"({})",
             R"({"presenceSeq":-1})",
             R"({"presenceSeq":"1"})",
             R"({"presenceSeq":18446744073709551616})",
             R"({"presenceSeq":1,"delta":{"username":"a","displayName":"A","online":true}})",
             R"({"presenceSeq":1,"delta":{"username":"a","displayName":"A","online":1,"talking":false}})",
             R"({"presenceSeq":1,"snapshot":[{"username":"a","displayName":"A","online":true,"talking":false,)"
             R"("micTrimDB":"-6"}]})",
             R"({"presenceSeq":1,"snapshot":{}})",
             R"({"presenceSeq":1,"activeChannels":[1.5]})",
             R"({"presenceSeq":1)",
         }) {
        EXPECT_THROW(decodePresenceMessage(broken), DecodingError) << broken;
    }
}

TEST(PresenceEntryMatchTest, SearchIgnoresCaseDiacriticsAndOuterBlanks)
{
    const PresenceEntry zoe = entry("zoe.k", "Zoë Ångström", false, false, true);
    struct Case {
        const char* query;
        bool matches;
    };
    // A query matches as a substring of either name once both sides are folded. Blanks are dropped
    // only at the ends: "Zoë Å" spans the two words, but a second blank between them breaks the
    // match. "\xC3" is a UTF-8 lead byte with nothing after it and matches nothing.
    const std::vector<Case> cases = {
        {"", true},         {" \t\n\r\u2028 ", true}, {"zoe", true},        {"ZOË", true},
        {"angstrom", true}, {"ÄNGST", true},          {"  ström \n", true}, {"e.k", true},  // only in the user name
        {"Zoë  Å", false},                                                                  // inner blanks count
        {"Zoë Å", true},    {"zoey", false},          {"\xC3", false},                      // ill-formed query
        {"\u0301", true},   {" \u0308\u0301 ", true},                                       // marks only: blank
    };
    for (const Case& c : cases)
        EXPECT_EQ(zoe.matches(c.query), c.matches) << c.query;

    // Decomposed text meets precomposed, and full case folding meets its expansion.
    EXPECT_TRUE(entry("u", "Jose\u0301", false, false, true).matches("JOSÉ"));
    // Folding can lengthen text: the six letters of "Straße" become the seven of "strasse", the
    // same as the folded query.
    EXPECT_TRUE(entry("u", "Straße", false, false, true).matches("STRASSE"));
    // A name of combining marks only is found by its own name.
    EXPECT_TRUE(entry("u", "\u0301", false, false, true).matches("\u0301"));
}

}  // namespace
}  // namespace rudodivo
