// Kit-built datagrams against the actions and counters they give, one table
// row per behaviour of the dispatcher's entry for one received datagram.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dispatch_test_support.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
namespace Tag = MediaDispatcher::TLVTag;
using testing::dispatchUsers;

// The source addresses the consoles sign in from. A packet that opens but comes from another
// source counts as a roam, so rows without one must use these.
const std::string annaAddress = "::ffff:10.0.0.7.40000";
const std::string bertAddress = "2001:db8::8.40000";
// Appears in the expected action texts as arrivalSeconds, so the two must change together.
constexpr double arrivalTime = 100;
// Rows with a valid epoch expect 7 in their action texts, and the stale row sends 6.
constexpr uint64_t currentEpoch = 7;

TLVField field(uint16_t tag, Bytes value)
{
    return TLVField{tag, std::move(value)};
}
TLVField textField(uint16_t tag, const std::string& text)
{
    return field(tag, Bytes(text.begin(), text.end()));
}
TLVField u16Field(uint16_t tag, uint16_t value)
{
    // High byte first: 0x0201 goes out as 02 01.
    return field(tag, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}
TLVField epochField(uint64_t epoch)
{
    const auto bytes = MediaDispatcher::bigEndianBytes(epoch);
    return field(Tag::configEpoch, Bytes(bytes.begin(), bytes.end()));
}
TLVField pushTokenField(size_t tokenBytes)
{
    // One platform byte stands before the token, and tokenBytes counts the token alone. The length
    // limit in the rows below is on the token too: 2048 passes although the field is 2049 bytes
    // long.
    Bytes value(1 + tokenBytes, 'x');
    value[0] = 2;  // fcm
    return field(Tag::pushToken, value);
}

// Holds references only, so the consoles must outlive the call of a row's send function.
struct Consoles {
    ConsolePeer& anna;  // operator, session 1
    ConsolePeer& bert;  // admin, session 2
};

// One row of the table. The datagrams are made by a function because they must be sealed with keys
// that exist only once the consoles have signed in.
struct DatagramCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // The datagrams sent, in order, each with its source address; only the
    // last one's actions are compared.
    std::function<std::vector<std::pair<Bytes, std::string>>(Consoles)> send;
    // Compared in full and in order; an empty list means that the last datagram must give no
    // action.
    std::vector<std::string> actions;
    MediaDispatchStats stats;  // what the case's datagrams added

    // Lets the test framework print the row's name in place of the raw bytes of the struct.
    friend void PrintTo(const DatagramCase& c, std::ostream* out) { *out << c.name; }
};

std::vector<std::pair<Bytes, std::string>> fromAnna(Bytes datagram)
{
    return {{std::move(datagram), annaAddress}};
}
std::vector<std::pair<Bytes, std::string>> fromBert(Bytes datagram)
{
    return {{std::move(datagram), bertAddress}};
}

// The fields are passed on in the given order, which matters in the rows that show one field
// winning over another sent before it.
Bytes annaState(Consoles c, std::vector<TLVField> fields)
{
    return c.anna.userStateFieldsDatagram(fields);
}
Bytes bertState(Consoles c, std::vector<TLVField> fields)
{
    return c.bert.userStateFieldsDatagram(fields);
}
Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Its length is what the audio rows expect as "opus: 3 bytes".
const Bytes opusFrame = {0xF8, 0xFF, 0xFE};

const DatagramCase datagramCases[] = {
    {"ProbeIsEchoed",
     [](Consoles) { return fromAnna(textBytes("KORVEL-PROBE-abc")); },
     {R"(send(datagram: 15 bytes, to: "::ffff:10.0.0.7.40000"))"},
     {}},
    {"BadHeaderIsAParseDrop",
     [](Consoles) { return fromAnna(textBytes("this is not a media packet header, not at all")); },
     {},
     {.parseDrops = 1}},
    {"ShortDatagramIsAParseDrop", [](Consoles) { return fromAnna(Bytes(10, 0)); }, {}, {.parseDrops = 1}},
    {"OneByteBeyondThePayloadLengthIsAParseDrop",
     [](Consoles c) {
         // The keepalive is valid by itself, as a later row shows, so the added byte alone causes
         // the drop. The length must match exactly, not merely suffice.
         Bytes datagram = c.anna.keepaliveDatagram();
         datagram.push_back(0);
         return fromAnna(datagram);
     },
     {},
     {.parseDrops = 1}},
    {"UnknownTypeIsSkippedAfterOpening",
     [](Consoles c) {
         // The packet is properly sealed, and the crypto counters stay at zero: the type is judged
         // after opening and counted as a skip, not as a failure to open.
         return fromAnna(c.anna.sealed(static_cast<PacketType>(0x7F), Bytes{1, 2}));
     },
     {},
     {.unknownTypeSkips = 1}},
    {"ServerOnlyTypeIsSkipped",
     [](Consoles c) { return fromAnna(c.anna.sealed(PacketType::channelState, Bytes{})); },
     {},
     {.unknownTypeSkips = 1}},
    {"NotLiveSessionHasNoKeys",
     [](Consoles c) { return fromAnna(c.anna.sealed(PacketType::keepalive, {}, {.sessionID = 99})); },
     {},
     {.cryptoDrops = 1, .cryptoDropsOther = 1}},
    {"SessionZeroWithoutPendingHandshake",
     [](Consoles c) { return fromAnna(c.anna.sealed(PacketType::keepalive, {}, {.sessionID = 0})); },
     {},
     {.cryptoDrops = 1, .cryptoDropsPreSession = 1}},
    {"KeepaliveGivesNothing", [](Consoles c) { return fromAnna(c.anna.keepaliveDatagram()); }, {}, {}},
    {"KeepaliveFromANewAddressRoams",
     [](Consoles c) {
         // The move to a new address is seen in the counter only; no action tells of it.
         return std::vector<std::pair<Bytes, std::string>>{{c.anna.keepaliveDatagram(), "10.9.9.9:1"}};
     },
     {},
     {.roams = 1}},
    {"KeyedAudioFrameTenStartsAtSample9600",
     [](Consoles c) { return fromAnna(c.anna.audioDatagram(10, opusFrame, true)); },
     {R"(enqueueAudio(user: "anna", sessionID: 1, opus: 3 bytes, position: 9600, arrivalSeconds: 100, keyed: true))"},
     {.audioFramesIn = 1, .audioFramesKeyed = 1}},
    {"ParityGoesToTheLane",
     [](Consoles c) {
         return fromAnna(c.anna.parityDatagram(Bytes{1, 2, 3, 4}));
     },
     {R"(fecUplinkParity(user: "anna", sessionID: 1, payload: 4 bytes, arrivalSeconds: 100))"},
     {}},
    {"ReplayIsDroppedAndTheNextFrameOpens",
     [](Consoles c) {
         // Sends the same sealed bytes twice, then a new frame. The second copy counts as an audio
         // crypto drop, and the two frames that open make audioFramesIn 2. Each frame number
         // stands for 960 samples, so frame 11 starts at 11 * 960 = 10560.
         std::vector<std::pair<Bytes, std::string>> out;
         const Bytes frame = c.anna.audioDatagram(10, opusFrame, false);
         out.push_back({frame, annaAddress});
         out.push_back({frame, annaAddress});
         out.push_back({c.anna.audioDatagram(11, opusFrame, false), annaAddress});
         return out;
     },
     {R"(enqueueAudio(user: "anna", sessionID: 1, opus: 3 bytes, position: 10560, arrivalSeconds: 100, keyed: false))"},
     {.cryptoDrops = 1, .cryptoDropsAudio = 1, .audioFramesIn = 2}},
    {"TalkWithTheCurrentEpoch",
     [](Consoles c) { return fromAnna(c.anna.userStateDatagram({.talk = true, .configEpoch = currentEpoch})); },
     {R"(setTalk(user: "anna", enabled: true, configEpoch: 7))"},
     {}},
    {"StaleEpochIgnoresTalkButKeepsEchoAndFeed",
     [](Consoles c) {
         // Epoch 6 is behind the current 7, so talk is ignored and counted once. Echo and feed do
         // not depend on the epoch and are still carried out.
         return fromAnna(c.anna.userStateDatagram({.talk = true, .echoBack = true, .configEpoch = 6, .feedIndex = 3}));
     },
     {R"(setEchoBack(user: "anna", enabled: true))", R"(setFeed(user: "anna", sessionID: 1, index: 3))"},
     {.configEpochDrops = 1}},
    {"TalkWithoutEpochIsIgnored",
     [](Consoles c) { return fromAnna(annaState(c, {field(Tag::talk, {1})})); },
     {},
     {.configEpochDrops = 1}},
    {"EchoBackAloneNeedsNoEpoch",
     [](Consoles c) { return fromAnna(annaState(c, {field(Tag::echoBack, {0})})); },
     {R"(setEchoBack(user: "anna", enabled: false))"},
     {}},
    {"TalkMaskWinsOverTalk",
     [](Consoles c) {
         // 0x0201 is 513, bits 0 and 9. The plain talk field leaves no action of its own beside
         // the mask.
         return fromAnna(
             annaState(c, {field(Tag::talk, {1}), u16Field(Tag::talkMask, 0x0201), epochField(currentEpoch)}));
     },
     {R"(setTalkSlots(user: "anna", mask: 513, configEpoch: 7))"},
     {}},
    {"ListenMaskAndGroup",
     [](Consoles c) {
         // 0x03FF is 1023, the lowest ten bits, as many as there are trim bytes in the rows below.
         return fromAnna(
             annaState(c, {u16Field(Tag::listenMask, 0x03FF), u16Field(Tag::groupIndex, 2), epochField(currentEpoch)}));
     },
     {R"(setListenSlots(user: "anna", mask: 1023, configEpoch: 7))",
      R"(setGroup(user: "anna", index: 2, configEpoch: 7))"},
     {}},
    {"TrimsAtTheirEdges",
     [](Consoles c) {
         // Each byte is the trim plus 40, limited to 24 at the top: 0 gives -40, 39 gives -1, 40
         // gives 0 and 64 gives 24. Bytes 65, 200 and 255 lie above the limit and also give 24.
         return fromAnna(
             annaState(c, {field(Tag::slotTrims, {0, 40, 64, 200, 39, 41, 63, 65, 1, 255}), epochField(currentEpoch)}));
     },
     {R"(setSlotTrims(user: "anna", halfDB: "[-40,0,24,24,-1,1,23,24,-39,24]", configEpoch: 7))"},
     {}},
    {"VolumesAtTheirEdges",
     [](Consoles c) {
         // A volume byte is a reduction, limited to 48: 47 gives -47, while 49 and 255 both give
         // -48. The result uses the same action as the trims.
         return fromAnna(
             annaState(c, {field(Tag::slotVolumes, {0, 20, 100, 47, 48, 49, 255, 1, 2, 3}), epochField(currentEpoch)}));
     },
     {R"(setSlotTrims(user: "anna", halfDB: "[0,-20,-48,-47,-48,-48,-48,-1,-2,-3]", configEpoch: 7))"},
     {}},
    {"TrimsWinOverVolumes",
     [](Consoles c) {
         // The volumes alone would give -20 in each slot. The trims give 41 - 40 = 1, and only one
         // action comes out.
         return fromAnna(annaState(c, {field(Tag::slotVolumes, Bytes(10, 20)), field(Tag::slotTrims, Bytes(10, 41)),
                                       epochField(currentEpoch)}));
     },
     {R"(setSlotTrims(user: "anna", halfDB: "[1,1,1,1,1,1,1,1,1,1]", configEpoch: 7))"},
     {}},
    {"NineTrimBytesAreIgnoredButStillNeedTheEpoch",
     [](Consoles c) { return fromAnna(annaState(c, {field(Tag::slotTrims, Bytes(9, 40))})); },
     {},
     {.configEpochDrops = 1}},
    {"DuckAtItsEdges",
     [](Consoles c) {
         // A depth of 30 is limited to 24. The target action comes before the depth although its
         // field is sent second, so the order of actions does not follow the order of fields. No
         // epoch is needed for either.
         return fromAnna(annaState(c, {field(Tag::privateDuckDB, {30}), textField(Tag::privateTalkTarget, "")}));
     },
     {R"(setPrivateTalk(user: "anna", target: none))", R"(setPrivateDuck(user: "anna", depthDB: 24))"},
     {}},
    {"DuckOf24AndPrivateTalkTarget",
     [](Consoles c) {
         return fromAnna(annaState(c, {field(Tag::privateDuckDB, {24}), textField(Tag::privateTalkTarget, "bert")}));
     },
     {R"(setPrivateTalk(user: "anna", target: "bert"))", R"(setPrivateDuck(user: "anna", depthDB: 24))"},
     {}},
    {"FeedIndex127Subscribes",
     [](Consoles c) { return fromAnna(annaState(c, {u16Field(Tag::feedIndex, 127)})); },
     {R"(setFeed(user: "anna", sessionID: 1, index: 127))"},
     {}},
    {"FeedIndex128Unsubscribes",
     [](Consoles c) { return fromAnna(annaState(c, {u16Field(Tag::feedIndex, 128)})); },
     {R"(setFeed(user: "anna", sessionID: 1, index: none))"},
     {}},
    {"NoFeedIndexUnsubscribes",
     [](Consoles c) { return fromAnna(annaState(c, {u16Field(Tag::feedIndex, 0xFFFF)})); },
     {R"(setFeed(user: "anna", sessionID: 1, index: none))"},
     {}},
    {"OperatorsAdminCommandIsRefusedAndThePacketGoesOn",
     [](Consoles c) {
         // The push token after the refused command shows that the remaining fields are still
         // read.
         return fromAnna(annaState(c, {field(Tag::adminCommand, {1}), pushTokenField(3)}));
     },
     {R"(adminCommandRefused(user: "anna"))",
      R"(registerPushToken(origin: "anna", originSession: 1, platform: 2, token: "xxx"))"},
     {}},
    {"OperatorsUserCommandIsRefusedAndEndsThePacket",
     [](Consoles c) {
         // The value is a command byte, a parameter byte and the user's name. In contrast to the
         // row above, this refusal ends the packet, so the valid push token behind it is not
         // registered.
         Bytes command = {2, 0};
         command.insert(command.end(), {'b', 'e', 'r', 't'});
         return fromAnna(annaState(c, {field(Tag::adminUserCommand, command), pushTokenField(3)}));
     },
     {R"(adminCommandRefused(user: "anna"))"},
     {}},
    {"AdminsUnlatchAllAndUserCommand",
     [](Consoles c) {
         // The parameter is a signed byte: 0xFA is 250, which reads as 250 - 256 = -6. The name
         // takes the rest of the value and has no length of its own.
         return fromBert(bertState(
             c, {field(Tag::adminCommand, {1}), field(Tag::adminUserCommand, {3, 0xFA, 'a', 'n', 'n', 'a'})}));
     },
     {R"(adminUnlatchAll(origin: "bert", originSession: 2))",
      R"(adminUserCommand(origin: "bert", originSession: 2, target: "anna", command: 3, param: -6))"},
     {}},
    {"AdminsPasswordChangeIsRedactedInText",
     [](Consoles c) {
         // The first byte is the length of the name: 4 covers "anna", and what follows is the
         // password. The text form of the action must not show it, since such texts can end up in
         // logs.
         return fromBert(bertState(c, {field(Tag::adminUserPassword, {4, 'a', 'n', 'n', 'a', 's', '3', 'c'})}));
     },
     {R"(adminSetPassword(origin: "bert", originSession: 2, target: "anna", password: <redacted>))"},
     {}},
    {"PasswordChangeWithAShortNameIsIgnored",
     [](Consoles c) {
         // The length byte promises five letters and three follow. The field is ignored without
         // counting a parse drop, because the field list around it is well formed.
         return fromBert(bertState(c, {field(Tag::adminUserPassword, {5, 'a', 'n', 'n'})}));
     },
     {},
     {}},
    {"PushTokenOf2048BytesIsRegistered",
     [](Consoles c) { return fromAnna(annaState(c, {pushTokenField(2048)})); },
     {"registerPushToken(origin: \"anna\", originSession: 1, platform: 2, token: \"" + std::string(2048, 'x') + "\")"},
     {}},
    {"PushTokenOf2049BytesIsIgnored",
     [](Consoles c) { return fromAnna(annaState(c, {pushTokenField(2049)})); },
     {},
     {}},
    {"AlertingOneselfIsIgnored",
     [](Consoles c) { return fromAnna(annaState(c, {textField(Tag::alertUser, "anna")})); },
     {},
     {}},
    {"AlertingAnotherUser",
     [](Consoles c) { return fromAnna(annaState(c, {textField(Tag::alertUser, "bert")})); },
     {R"(alertUser(origin: "anna", originSession: 1, target: "bert"))"},
     {}},
    {"UserStateThatIsNoFieldListIsAParseDrop",
     [](Consoles c) {
         // The packet opens, as the crypto counters show; it is the body that cannot be read as
         // fields, so the drop is counted as a parse drop.
         return fromAnna(c.anna.sealed(PacketType::userState, Bytes{0, 6, 0, 5, 1}));
     },
     {},
     {.parseDrops = 1}},
    {"EnteringAlertStandbyIgnoresTheRest",
     [](Consoles c) {
         // The echo field comes first in the packet and still has no effect, so standby must be
         // looked for before any other field is acted on.
         return fromAnna(annaState(c, {field(Tag::echoBack, {1}), field(Tag::alertStandby, {1})}));
     },
     {R"(sessionEnteredAlertStandby(user: "anna", sessionID: 1))"},
     {}},
    {"AnAlertStandbyValueOfTwoBytesDoesNothing",
     [](Consoles c) {
         // Standby needs a value of exactly one byte. With two it is passed over, and the echo
         // field takes effect as usual.
         return fromAnna(annaState(c, {field(Tag::echoBack, {1}), field(Tag::alertStandby, {1, 0})}));
     },
     {R"(setEchoBack(user: "anna", enabled: true))"},
     {}},
};

// A dispatcher with the epoch already set, so that the rows' epoch fields compare against 7 from
// the first packet on.
MediaDispatchEngine dispatcherAtCurrentEpoch()
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    engine.updateConfigEpoch(currentEpoch);
    return engine;
}

// The dispatcher of every row, at the current epoch with both consoles signed in.
struct DispatchRowSetup {
    // Members are set up in this order, and it matters: the sign-ins run through the engine, and
    // anna before bert gives them sessions 1 and 2, the numbers written in the expected texts.
    MediaDispatchEngine engine = dispatcherAtCurrentEpoch();
    ConsolePeer anna = testing::signedInConsole(engine, annaAddress, "anna", testing::annaPassword, 1);
    ConsolePeer bert = testing::signedInConsole(engine, bertAddress, "bert", testing::bertPassword, 1);
};

// Both tests below run once for each row, through the returning and the appending form of handle.
class DatagramDispatch : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(DatagramDispatch, GivesItsActionsAndCounts)
{
    const DatagramCase& c = GetParam();
    // Built anew for each row, so no replay window, address or counter carries over from another.
    DispatchRowSetup setup;
    auto& [engine, anna, bert] = setup;
    // Stops at once if the numbering differs, since the action texts would then fail for a
    // misleading reason.
    ASSERT_EQ(anna.sessionID(), 1u);
    ASSERT_EQ(bert.sessionID(), 2u);

    // Taken after the sign-ins, so that their own packets do not count towards the row.
    const MediaDispatchStats before = engine.stats();
    MediaDispatchEngine::Actions last;
    // Each round overwrites the last result, so earlier datagrams only prepare the state, while
    // the counters add up over all of them.
    for (const auto& [datagram, from] : c.send(Consoles{anna, bert}))
        last = engine.handle(datagram, from, arrivalTime);
    EXPECT_EQ(testing::described(last), c.actions);
    EXPECT_EQ(testing::statsDelta(engine.stats(), before), c.stats);
}

TEST_P(DatagramDispatch, AppendsTheSameActionsAfterWhatTheBatchVectorHolds)
{
    const DatagramCase& c = GetParam();
    DispatchRowSetup setup;
    auto& [engine, anna, bert] = setup;

    const MediaDispatchStats before = engine.stats();
    // An action of an earlier datagram of the batch, still waiting to be carried out.
    const MediaDispatchEngine::Actions earlier{DispatchAction::Send{Bytes{1, 2, 3}, bertAddress}};
    MediaDispatchEngine::Actions batch;
    for (const auto& [datagram, from] : c.send(Consoles{anna, bert})) {
        // Put back before each datagram, so the vector ends with the last one's actions only.
        // Otherwise the replay row would also hold the action of frame 10.
        batch = earlier;
        // This form adds to the caller's vector instead of returning one. Clearing it would lose
        // actions that are still waiting.
        engine.handle(datagram, from, arrivalTime, batch);
    }
    // The waiting action must come first and unchanged, followed by the row's own actions in their
    // order.
    std::vector<std::string> expected = testing::described(earlier);
    expected.insert(expected.end(), c.actions.begin(), c.actions.end());
    EXPECT_EQ(testing::described(batch), expected);
    EXPECT_EQ(testing::statsDelta(engine.stats(), before), c.stats);
}

// Uses the row's name instead of an index, so a failing behaviour can be read from the test name
// and run alone by filter.
INSTANTIATE_TEST_SUITE_P(Table, DatagramDispatch, ::testing::ValuesIn(datagramCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rudodivo
