#include "server/shared_parity_groups.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/fake_downlink_sessions.h"
#include "support/hex.h"
#include "support/reference_parity.h"

namespace rudodivo {
namespace {

using StreamRef = SharedParityGroups::StreamRef;

StreamRef paritySharingStream()
{
    std::optional<OpusEncoder> encoder = makeDownlinkEncoder();
    return encoder ? std::make_shared<DownlinkEncoderStream>(std::move(*encoder), true) : nullptr;
}

using testing::encodedParity;

// Two listeners of one stream, their groups opened on the same frame but
// numbered from 100 and from 7: one parity computation, each listener's own
// group base. Frame i is {i + 1, 2i + 2}, and frame 3 is a byte longer.
TEST(SharedParityGroupsTest, TwoListenersInStepGetTheSameBlocksUnderTheirOwnGroupBase)
{
    testing::FakeDownlinkSessions sessions;
    sessions.add(1);
    sessions.add(2);
    sessions.entries_.at(1).nextSequence = 100;
    sessions.entries_.at(2).nextSequence = 7;
    const StreamRef stream = paritySharingStream();
    ASSERT_TRUE(stream);
    SharedParityGroups groups;
    std::vector<FECParityPayload> own;
    std::map<uint64_t, std::vector<Bytes>> parity;
    for (uint64_t tick = 0; tick < 8; ++tick) {
        Bytes frame{static_cast<uint8_t>(tick + 1), static_cast<uint8_t>(2 * tick + 2)};
        if (tick == 3)
            frame.push_back(0xff);
        groups.beginTick();
        for (const uint64_t id : {1, 2}) {
            const DownlinkMember member = sessions.takeFrame(id);
            parity[id] = encodedParity(groups.absorb(id, member, stream, true, frame, own));
        }
        if (tick == 0) {
            EXPECT_EQ(groups.groupCount(), 1u);
        }
        groups.endTick(sessions);
    }
    ASSERT_EQ(parity[1].size(), 3u);
    ASSERT_EQ(parity[2].size(), 3u);
    // Audio frames, k 8, m 3, parity 0, base 100, no keyed bits, the eight
    // lengths, then the block (as long as frame 3), as worked out in python
    // from the Cauchy code over GF(256) (0x11D).
    EXPECT_EQ(testing::toHex(parity[1][0]), "10080300"
                                            "0000000000000064"
                                            "0000"
                                            "00020002000200030002000200020002"
                                            "f2f982");
    EXPECT_EQ(testing::toHex(parity[2][0]), "10080300"
                                            "0000000000000007"
                                            "0000"
                                            "00020002000200030002000200020002"
                                            "f2f982");
    // Blocks 1 and 2 likewise.
    EXPECT_EQ(testing::toHex(parity[2][1]).substr(60), "9d2797");
    EXPECT_EQ(testing::toHex(parity[1][2]).substr(0, 8), "10080302");
    EXPECT_EQ(testing::toHex(parity[1][2]).substr(60), "b96fa6");
    EXPECT_EQ(groups.groupCount(), 0u) << "a complete group is dropped";
    EXPECT_EQ(groups.followerCount(), 0u);
}

// What happens to listeners of a schedule, each tick, with its chance in
// 1000.
struct ParitySchedule {
    const char* name;
    uint32_t seed;
    int moveToAnotherStream;
    int absent;       // in no branch: no frame, no sequence used
    int withoutKeys;  // a frame and a sequence, but no encoder: a gap
    int restarted;    // a fresh encoder and sequences from 0
    int freshStream;  // a stream replaced by a new one
    int streamWithoutFrame;
    int emptyFrame;
};

constexpr ParitySchedule paritySchedules[] = {
    {"steady", 1, 0, 0, 0, 0, 0, 0, 0},
    {"moves", 2, 40, 0, 0, 0, 0, 0, 0},
    {"absences", 3, 0, 40, 0, 0, 0, 0, 0},
    {"gaps", 4, 0, 0, 30, 0, 0, 0, 0},
    {"restarts", 5, 0, 0, 0, 15, 0, 0, 0},
    {"freshStreams", 6, 0, 0, 0, 0, 30, 30, 0},
    {"emptyFrames", 7, 0, 0, 0, 0, 0, 0, 300},
    {"everything", 8, 30, 30, 20, 10, 20, 20, 100},
    {"everythingOften", 9, 150, 100, 60, 30, 60, 60, 200},
};

// A schedule, and whether the listeners' records are found through hints
// kept per place (the tick's n-th member, whoever that is), as the sender
// keeps them, rather than looked up every time.
class SharedParityScheduleTest : public ::testing::TestWithParam<std::tuple<ParitySchedule, bool>> {};

// Over a few hundred ticks of a schedule, every listener gets, frame by
// frame, the parity payloads its own encoder fed every frame would give.
TEST_P(SharedParityScheduleTest, EveryListenersParityIsWhatItsOwnEncoderWouldGive)
{
    constexpr uint64_t listeners = 14;
    constexpr size_t streamCount = 3;
    constexpr uint64_t ticks = 400;
    const ParitySchedule& schedule = std::get<0>(GetParam());
    const bool hinted = std::get<1>(GetParam());
    std::vector<SharedParityGroups::FollowerHint> places(listeners);
    std::mt19937 random(schedule.seed);
    const auto happens = [&](int perMille) { return std::uniform_int_distribution<int>(0, 999)(random) < perMille; };

    testing::FakeDownlinkSessions sessions;
    testing::ReferenceParity reference;
    reference.addListeners(sessions, listeners, 3);
    std::map<uint64_t, size_t> streamOf;
    for (uint64_t id = 1; id <= listeners; ++id)
        streamOf[id] = id % streamCount;
    std::vector<StreamRef> streams;
    for (size_t s = 0; s < streamCount; ++s)
        streams.push_back(paritySharingStream());
    ASSERT_TRUE(streams.back());

    SharedParityGroups groups;
    std::vector<FECParityPayload> own;
    size_t maxFollowers = 0;
    int parityFrames = 0;
    for (uint64_t tick = 1; tick <= ticks; ++tick) {
        groups.beginTick();
        size_t place = 0;
        for (size_t s = 0; s < streamCount; ++s) {
            if (happens(schedule.freshStream))
                streams[s] = paritySharingStream();
            if (happens(schedule.streamWithoutFrame))
                continue;
            Bytes frame(happens(schedule.emptyFrame) ? 0 : std::uniform_int_distribution<size_t>(1, 40)(random));
            for (auto& b : frame)
                b = static_cast<uint8_t>(random());
            std::vector<uint64_t> members;
            for (uint64_t id = 1; id <= listeners; ++id) {
                if (streamOf[id] == s && !happens(schedule.absent))
                    members.push_back(id);
            }
            std::shuffle(members.begin(), members.end(), random);
            for (const uint64_t id : members) {
                if (happens(schedule.restarted)) {
                    sessions.restart(id);
                    reference.restart(id);
                }
                DownlinkMember member = sessions.takeFrame(id);
                if (happens(schedule.withoutKeys))
                    continue;
                const bool shareable = members.size() > 1;
                const auto parity = hinted
                                        ? groups.absorb(id, places[place++], member, streams[s], shareable, frame, own)
                                        : groups.absorb(id, member, streams[s], shareable, frame, own);
                const auto expected = reference.absorb(id, member.sequence, frame);
                ASSERT_EQ(encodedParity(parity), expected)
                    << "listener " << id << " sequence " << member.sequence << " tick " << tick;
                parityFrames += expected.empty() ? 0 : 1;
            }
        }
        maxFollowers = std::max(maxFollowers, groups.followerCount());
        groups.endTick(sessions);
        for (uint64_t id = 1; id <= listeners; ++id) {
            if (happens(schedule.moveToAnotherStream))
                streamOf[id] = (streamOf[id] + 1) % streamCount;
        }
    }
    EXPECT_GT(maxFollowers, listeners / 2) << "most listeners shared their parity at some point";
    EXPECT_GT(parityFrames, 100);
}

INSTANTIATE_TEST_SUITE_P(Schedules, SharedParityScheduleTest,
                         ::testing::Combine(::testing::ValuesIn(paritySchedules), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Hinted" : "LookedUp");
                         });

// A listener that leaves its stream's group mid-way (for a branch of its
// own) has its own encoder brought up to date; the group goes on for the
// other, and is dropped once nobody follows it.
TEST(SharedParityGroupsTest, AListenerLeavingMidGroupGoesOnWithItsOwnEncoderAndTheEmptyGroupIsDropped)
{
    testing::FakeDownlinkSessions sessions;
    sessions.add(1);
    sessions.add(2);
    const StreamRef shared = paritySharingStream();
    const StreamRef alone = paritySharingStream();
    SharedParityGroups groups;
    std::vector<FECParityPayload> own;
    const Bytes frame{1, 2, 3};
    // Listener 2 has a group of its own open when it joins (its sequence 2
    // went unsent): the shared group takes its place.
    sessions.entries_.at(2).fec->absorb(0, frame, false);
    sessions.entries_.at(2).fec->absorb(1, frame, false);
    sessions.entries_.at(2).nextSequence = 3;
    sessions.entries_.at(1).nextSequence = 0;
    for (uint64_t tick = 0; tick < 3; ++tick) {
        groups.beginTick();
        for (const uint64_t id : {1, 2})
            groups.absorb(id, sessions.takeFrame(id), shared, true, frame, own);
        groups.endTick(sessions);
    }
    EXPECT_EQ(groups.followerCount(), 2u);
    EXPECT_TRUE(sessions.entries_.at(2).fec->openGroupSequences().empty()) << "its group is shared";

    groups.beginTick();
    groups.absorb(1, sessions.takeFrame(1), shared, true, frame, own);
    groups.absorb(2, sessions.takeFrame(2), alone, false, frame, own);
    groups.endTick(sessions);
    EXPECT_EQ(sessions.entries_.at(2).fec->openGroupSequences(), (std::vector<uint64_t>{3, 4, 5, 6}));
    EXPECT_EQ(groups.followerCount(), 1u);
    EXPECT_EQ(groups.groupCount(), 1u);

    // Listener 1 misses a tick: its encoder takes the group over.
    groups.beginTick();
    groups.endTick(sessions);
    EXPECT_EQ(sessions.entries_.at(1).fec->openGroupSequences(), (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(groups.groupCount(), 0u);
    EXPECT_EQ(groups.followerCount(), 0u);
}

// Two listeners share their groups for 8 ticks, then each goes on alone
// (its own encoder, its record idle) for a while, then they share again,
// every time through the hints of their places. Records idle for more than
// 250 ticks are dropped at the next pruning (ticks 1, 251, 501, ...): a hint
// that still pointed at a dropped record would leave the listener following
// without one.
struct IdleRecordCase {
    const char* name;
    uint64_t idleTicks;  // a whole number of groups: the listeners rejoin on a group's first frame
};

constexpr IdleRecordCase idleRecordCases[] = {
    {"kept", 200},
    {"droppedAtTheThirdPruning", 600},
};

TEST(SharedParityGroupsTest, HintsKeptAcrossTheDroppingOfIdleRecordsFindTheListenersAgain)
{
    for (const IdleRecordCase& idle : idleRecordCases) {
        SCOPED_TRACE(idle.name);
        testing::FakeDownlinkSessions sessions;
        testing::ReferenceParity reference;
        reference.addListeners(sessions, 2, 0);
        const StreamRef shared = paritySharingStream();
        const StreamRef alone[] = {paritySharingStream(), paritySharingStream()};
        ASSERT_TRUE(shared && alone[0] && alone[1]);
        SharedParityGroups groups;
        std::vector<FECParityPayload> own;
        SharedParityGroups::FollowerHint places[2];
        const uint64_t ticks = 8 + idle.idleTicks + 8;
        size_t followersOnRejoining = 0;
        for (uint64_t tick = 0; tick < ticks; ++tick) {
            const bool together = tick < 8 || tick >= 8 + idle.idleTicks;
            const Bytes frame{static_cast<uint8_t>(tick), static_cast<uint8_t>(tick >> 8), 0x5a};
            groups.beginTick();
            for (const uint64_t id : {1, 2}) {
                const DownlinkMember member = sessions.takeFrame(id);
                const StreamRef& stream = together ? shared : alone[id - 1];
                const auto parity = groups.absorb(id, places[id - 1], member, stream, together, frame, own);
                ASSERT_EQ(encodedParity(parity), reference.absorb(id, member.sequence, frame))
                    << "listener " << id << " tick " << tick;
            }
            groups.endTick(sessions);
            if (tick == 8 + idle.idleTicks)
                followersOnRejoining = groups.followerCount();
        }
        EXPECT_EQ(followersOnRejoining, 2u);
        EXPECT_EQ(groups.followerCount(), 0u) << "the last group is complete";
    }
}

}  // namespace
}  // namespace rudodivo
