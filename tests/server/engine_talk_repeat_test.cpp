// A console's talk and listen state sent again unchanged raises nothing and
// writes no line, while every change (its own mask, another user's talk, a
// group, private talk, a session ending) is reported as it happens, once.
// The executor's cases are performed directly, so each step's events and
// lines are those of that step.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "support/scoped_log_sink.h"

namespace rudodivo::testing {
namespace {

using namespace ServerEvent;
namespace Do = DispatchAction;

// The result of fromString is dereferenced unchecked here and below, so these literals have to
// stay well formed.
const Uuid channelOne = *Uuid::fromString("7A2B3C40-0000-4000-8000-000000000001");
const Uuid channelTwo = *Uuid::fromString("7A2B3C40-0000-4000-8000-000000000002");
const Uuid groupOne = *Uuid::fromString("7A2B3C40-0000-4000-8000-0000000000A1");
const Uuid groupTwo = *Uuid::fromString("7A2B3C40-0000-4000-8000-0000000000A2");

// Group one: channel one on slot 1, channel two on slot 2; group two:
// channel two on slot 1. anna and dina may use both and start in group one.
RoutingSnapshot twoGroupRouting()
{
    RoutingSnapshot routing;
    routing.channelModes[channelOne] = ChannelMode::normal;
    routing.channelModes[channelTwo] = ChannelMode::normal;
    // Ten slots, with index 0 standing for slot 1 and for bit 0b1 of a mask. In group one, 0b1
    // therefore means channel one and 0b11 means both channels.
    std::vector<std::optional<Uuid>> first(10);
    first[0] = channelOne;
    first[1] = channelTwo;
    std::vector<std::optional<Uuid>> second(10);
    // Channel two moves to slot 1 here, so an unchanged mask of 0b1 names another channel after a
    // group change. The case expecting "active two:anna" rests on this.
    second[0] = channelTwo;
    routing.groupSlots[groupOne] = first;
    routing.groupSlots[groupTwo] = second;
    // SetGroup picks by position in this list: index 1 in the cases is group two.
    routing.groupOrder = {groupOne, groupTwo};
    for (const char* user : {"anna", "dina"}) {
        routing.talkAllowed[user] = {channelOne, channelTwo};
        routing.listenAllowed[user] = {channelOne, channelTwo};
        routing.groupsAllowed[user] = {groupOne, groupTwo};
        routing.startupGroup[user] = groupOne;
    }
    return routing;
}

// "talk anna on", "active one:anna,dina two:anna" ("active" alone: nobody).
std::string described(const MediaServerEvent& event)
{
    if (const auto* talk = std::get_if<TalkChanged>(&event))
        return "talk " + talk->user + (talk->talking ? " on" : " off");
    if (const auto* active = std::get_if<ActiveChannelsChanged>(&event)) {
        std::string text = "active";
        for (const auto& [channel, talkers] : active->talkers) {
            // Whatever is not channel one prints as "two", so a third channel in the routing would
            // need its own name here.
            text += channel == channelOne ? " one:" : " two:";
            std::string names;
            for (const auto& talker : talkers)
                names += (names.empty() ? "" : ",") + talker;
            text += names;
        }
        return text;
    }
    // Other events keep their own name instead of being dropped, so an unexpected one makes the
    // comparison with the expected list fail.
    return eventName(event);
}

struct Case {
    const char* name;
    std::vector<MediaDispatchAction> before;  // performed, then the record starts
    std::vector<MediaDispatchAction> steps;
    // Compared whole and in order, so a missing, extra or swapped event fails the case. An empty
    // list demands silence.
    std::vector<std::string> events;
    std::vector<std::string> lines;  // the "DIAG talkMask" and "DIAG listenMask" lines
};

TEST(EngineTalkRepeat, RepeatedStateRaisesNothingAndEveryChangeIsReportedOnce)
{
    // These session numbers matter later: the case that ends dina's session names 12 again.
    const Do::SessionStarted annaJoins{"anna", 11};
    const Do::SessionStarted dinaJoins{"dina", 12};
    // Epoch 0 is the one accepted in these cases. The refused case passes 3 and expects neither an
    // event nor a line.
    const auto annaTalks = [](uint16_t mask, uint64_t epoch = 0) { return Do::SetTalkSlots{"anna", mask, epoch}; };
    // Lines follow the stored mask, events follow the outcome. After the plain talk key, mask 0b1
    // is new and writes its line, but anna already talks on channel one, so no event comes.
    // Changing group while talking is the reverse: the mask stays 0b1, the channel becomes two,
    // and one active event appears without a line or a talk event.
    const Case cases[] = {
        {"the same talk mask again", {annaTalks(0b1)}, {annaTalks(0b1), annaTalks(0b1), annaTalks(0b1)}, {}, {}},
        {"a first talk mask, then the same again",
         {},
         {annaTalks(0b1), annaTalks(0b1)},
         {"active one:anna", "talk anna on"},
         {"DIAG talkMask anna = 0b1"}},
        {"a wider talk mask while talking",
         {annaTalks(0b1)},
         {annaTalks(0b11), annaTalks(0b11)},
         {"active one:anna two:anna"},
         {"DIAG talkMask anna = 0b11"}},
        {"the talk released",
         {annaTalks(0b1)},
         {annaTalks(0b0), annaTalks(0b0)},
         {"active", "talk anna off"},
         {"DIAG talkMask anna = 0b0"}},
        {"a talk mask of a refused epoch", {}, {annaTalks(0b1, 3), annaTalks(0b1, 3)}, {}, {}},
        {"the plain talk key again",
         {Do::SetTalk{"anna", true, 0}},
         {Do::SetTalk{"anna", true, 0}, annaTalks(0b1)},
         {},
         {"DIAG talkMask anna = 0b1"}},
        {"a second talker, then the first one's mask again",
         {annaTalks(0b1)},
         {Do::SetTalkSlots{"dina", 0b1, 0}, annaTalks(0b1)},
         {"active one:anna,dina", "talk dina on"},
         {"DIAG talkMask dina = 0b1"}},
        {"another group, then the same mask again",
         {annaTalks(0b1)},
         {Do::SetGroup{"anna", 1, 0}, annaTalks(0b1)},
         {"active two:anna"},
         {}},
        {"private talk, then the same mask again",
         {annaTalks(0b1)},
         {Do::SetPrivateTalk{"anna", "dina"}, annaTalks(0b1)},
         {"active", "talk anna off"},
         {}},
        {"the other talker's session ends, then the same mask again",
         {annaTalks(0b1), Do::SetTalkSlots{"dina", 0b1, 0}},
         {Do::SessionEnded{"dina", 12}, annaTalks(0b1)},
         {"active one:anna"},
         {}},
        {"the same listen mask again",
         {Do::SetListenSlots{"anna", 0b10, 0}},
         {Do::SetListenSlots{"anna", 0b10, 0}, Do::SetListenSlots{"anna", 0b10, 0}},
         {},
         {}},
        {"a changed listen mask, then the same again",
         {Do::SetListenSlots{"anna", 0b10, 0}},
         {Do::SetListenSlots{"anna", 0b1, 0}, Do::SetListenSlots{"anna", 0b1, 0}},
         {},
         {"DIAG listenMask anna = 0b1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mutex, the lines and the flag are declared before the sink that refers to them, and
        // the sink before the engine. Destruction runs backwards, so the engine stops while the
        // sink and all it captures still exist.
        std::mutex linesMutex;
        std::vector<std::string> lines;
        bool recording = false;
        const ScopedLogSink sink([&](const LogRecord& record) {
            std::lock_guard guard(linesMutex);
            // Lines from the joins and the preparing actions arrive while the flag is still false
            // and are left out, as are messages with other prefixes.
            if (recording &&
                (record.message.starts_with("DIAG talkMask") || record.message.starts_with("DIAG listenMask")))
                lines.push_back(record.message);
        });
        UDPMediaServerOptions options;
        options.routing = twoGroupRouting();
        // A fresh engine for each case, so no mask, group or private talk carries over from the
        // one before.
        EngineUnderTest engine(std::move(options));
        engine.server->perform(annaJoins);
        engine.server->perform(dinaJoins);
        for (const auto& action : c.before)
            engine.server->perform(action);
        // Drops what the joins and the preparing actions raised. Together with the flag set next,
        // this makes both records start at the first step.
        engine.events.clear();
        {
            std::lock_guard guard(linesMutex);
            recording = true;
        }
        for (const auto& action : c.steps)
            engine.server->perform(action);
        std::vector<std::string> events;
        for (const auto& event : engine.events.events())
            events.push_back(described(event));
        EXPECT_EQ(events, c.events);
        // Being declared last, this guard is released before the engine is torn down. Held any
        // longer, a message logged while stopping would block on the same mutex in the sink.
        std::lock_guard guard(linesMutex);
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace rudodivo::testing
