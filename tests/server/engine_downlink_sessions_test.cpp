#include "server/engine_downlink_sessions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/session_registry.h"

namespace rudodivo {
namespace {

class EngineDownlinkSessionsFixture : public ::testing::Test {
protected:
    MediaDispatchEngine dispatcher{SessionRegistry({}, "default", std::vector<std::string>{})};
    std::unordered_map<uint64_t, DownlinkSessionState> states;
    std::unordered_map<uint64_t, int64_t> endedTotals;
    EngineDownlinkSessions sessions{dispatcher, states, endedTotals};

    std::vector<uint64_t> takeFrames(uint64_t sessionID, int count)
    {
        std::vector<uint64_t> sequences;
        for (int i = 0; i < count; ++i)
            sequences.push_back(sessions.takeFrame(sessionID).sequence);
        return sequences;
    }
};

// Sequences restart with each start of the media path, while the sent-frame
// totals keep counting across restarts, ends, and frames for a session
// without a downlink state.
TEST_F(EngineDownlinkSessionsFixture, SequencesRestartPerMediaPathAndTotalsKeepCounting)
{
    sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    EXPECT_EQ(takeFrames(1, 3), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(takeFrames(2, 2), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(sessions.sentFramesBySession(), (std::unordered_map<uint64_t, int64_t>{{1, 3}, {2, 2}}));

    sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    EXPECT_EQ(takeFrames(1, 2), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(sessions.sentFramesBySession().at(1), 5);

    sessions.end(1);
    EXPECT_FALSE(states.contains(1));
    EXPECT_EQ(sessions.sentFramesBySession().at(1), 5);
    EXPECT_EQ(takeFrames(1, 1), (std::vector<uint64_t>{0}));
    EXPECT_EQ(sessions.sentFramesBySession(), (std::unordered_map<uint64_t, int64_t>{{1, 6}, {2, 2}}));
}

// A session the dispatcher does not know gets no address, keys or FEC
// encoder, whatever its downlink state holds.
TEST_F(EngineDownlinkSessionsFixture, ASessionWithoutKeysGetsNoAddressKeysOrEncoder)
{
    sessions.start(7, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    const DownlinkMember member = sessions.takeFrame(7);
    EXPECT_EQ(member.sequence, 0u);
    EXPECT_EQ(member.address, nullptr);
    EXPECT_EQ(member.crypto, nullptr);
    EXPECT_EQ(member.fec, nullptr);
}

// A hint kept from frame to frame finds the same state as a search would,
// through restarts and ends of the media path and when another session
// takes the member's place.
TEST_F(EngineDownlinkSessionsFixture, AKeptHintFollowsRestartsEndsAndOtherSessions)
{
    sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    sessions.start(2, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    DownlinkStateHint hint;
    const auto take = [&](uint64_t sessionID) { return sessions.takeFrame(sessionID, hint).sequence; };
    EXPECT_EQ(take(1), 0u);
    EXPECT_EQ(take(1), 1u);
    EXPECT_EQ(take(2), 0u);  // another session in the place
    EXPECT_EQ(take(1), 2u);
    sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    EXPECT_EQ(take(1), 0u);
    EXPECT_EQ(take(1), 1u);
    sessions.end(1);
    EXPECT_EQ(take(1), 0u);  // no state: counted, nothing handed out
    EXPECT_EQ(take(2), 1u);
    EXPECT_EQ(sessions.sentFramesBySession(), (std::unordered_map<uint64_t, int64_t>{{1, 6}, {2, 2}}));
    EXPECT_EQ(states.at(2).nextSequence, 2u);
}

}  // namespace
}  // namespace rudodivo
