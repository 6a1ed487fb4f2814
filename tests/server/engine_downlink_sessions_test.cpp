#include "server/engine_downlink_sessions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "engine_test_support.h"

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

// A session's sequence counts from 0 once, whatever further starts of it
// come (a repeated sequence under the session's keys repeats a nonce),
// while the sent-frame totals keep counting across ends, and frames for a
// session without a downlink state.
TEST_F(EngineDownlinkSessionsFixture, ASessionsSequenceNeverStartsAgainAndTotalsKeepCounting)
{
    EXPECT_TRUE(sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3)));
    EXPECT_EQ(takeFrames(1, 3), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(takeFrames(2, 2), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(sessions.sentFramesBySession(), (std::unordered_map<uint64_t, int64_t>{{1, 3}, {2, 2}}));

    const FECGroupEncoder* encoder = sessions.peekFrame(1).fec;
    EXPECT_FALSE(sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3)));
    EXPECT_EQ(sessions.peekFrame(1).fec, encoder);
    EXPECT_EQ(takeFrames(1, 2), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(sessions.sentFramesBySession().at(1), 5);

    sessions.end(1);
    EXPECT_FALSE(states.contains(1));
    EXPECT_EQ(sessions.sentFramesBySession().at(1), 5);
    EXPECT_EQ(takeFrames(1, 1), (std::vector<uint64_t>{0}));
    EXPECT_EQ(sessions.sentFramesBySession(), (std::unordered_map<uint64_t, int64_t>{{1, 6}, {2, 2}}));
}

// A peek shows the next sequence and the encoder without taking a frame,
// even for a session the dispatcher does not know; after an end nothing.
TEST_F(EngineDownlinkSessionsFixture, PeekShowsTheNextSequenceAndEncoderWithoutTakingAFrame)
{
    sessions.start(4, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    takeFrames(4, 2);
    const DownlinkMember peeked = sessions.peekFrame(4);
    EXPECT_EQ(peeked.sequence, 2u);
    EXPECT_EQ(peeked.fec, &*states.at(4).fec);
    EXPECT_EQ(peeked.address, nullptr);
    EXPECT_EQ(takeFrames(4, 1), (std::vector<uint64_t>{2}));
    EXPECT_EQ(sessions.sentFramesBySession().at(4), 3);

    sessions.end(4);
    const DownlinkMember ended = sessions.peekFrame(4);
    EXPECT_EQ(ended.sequence, 0u);
    EXPECT_EQ(ended.fec, nullptr);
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
    sessions.end(1);
    sessions.start(1, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    EXPECT_EQ(take(1), 0u);
    EXPECT_EQ(take(1), 1u);
    sessions.end(1);
    EXPECT_EQ(take(1), 0u);  // no state: counted, nothing handed out
    EXPECT_EQ(take(2), 1u);
    EXPECT_EQ(sessions.sentFramesBySession(), (std::unordered_map<uint64_t, int64_t>{{1, 6}, {2, 2}}));
    EXPECT_EQ(states.at(2).nextSequence, 2u);
}

// Sessions signed in to a real dispatcher, so that takeFrame hands out the
// dispatcher's own addresses and keys.
class EngineDownlinkLinkFixture : public ::testing::Test {
protected:
    // Signs `user` in from `address` through a key exchange and a login and
    // returns the session's ID (0 when it failed).
    uint64_t signIn(const std::string& address, const std::string& user, const std::string& password)
    {
        ConsolePeer console;
        console.acceptKeyExchange(replyTo(dispatcher.handle(console.keyExchangeDatagram(), address, 1.0), address));
        const auto reply = console.acceptLoginResult(
            replyTo(dispatcher.handle(console.loginDatagram(user, password), address, 1.0), address));
        return reply && reply->status == MediaDispatcher::LoginStatus::ok ? console.sessionID() : 0;
    }
    static std::vector<uint8_t> replyTo(const MediaDispatchEngine::Actions& actions, const std::string& address)
    {
        for (const auto& action : actions) {
            const auto* send = std::get_if<DispatchAction::Send>(&action);
            if (send != nullptr && send->to == address)
                return send->datagram;
        }
        return {};
    }

    MediaDispatchEngine dispatcher{testing::engineRegistry()};
    std::unordered_map<uint64_t, DownlinkSessionState> states;
    std::unordered_map<uint64_t, int64_t> endedTotals;
    EngineDownlinkSessions sessions{dispatcher, states, endedTotals};
};

// A hint kept from tick to tick hands out the address and keys a fresh
// look-up would, through the session's end, another session signing in and
// the session signing in again from elsewhere (its place in the dispatcher
// made anew).
TEST_F(EngineDownlinkLinkFixture, AKeptHintHandsOutTheDispatchersCurrentAddressAndKeys)
{
    const uint64_t anna = signIn("10.0.0.7.40000", "anna", testing::annaPassword);
    ASSERT_NE(anna, 0u);
    sessions.start(anna, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    DownlinkStateHint hint;
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* address;  // null: none handed out
    };
    uint64_t annaAgain = 0;
    const std::vector<Step> steps{
        {"signed in", [] {}, "10.0.0.7.40000"},
        {"unchanged", [] {}, "10.0.0.7.40000"},
        {"another signs in", [&] { ASSERT_NE(signIn("10.0.0.8.40000", "bert", testing::bertPassword), 0u); },
         "10.0.0.7.40000"},
        {"kicked", [&] { dispatcher.kick("anna"); }, nullptr},
        {"still gone", [] {}, nullptr},
        {"signs in elsewhere", [&] { annaAgain = signIn("10.0.0.9.40001", "anna", testing::annaPassword); },
         nullptr},  // a new session ID: the old one stays gone
    };
    for (const Step& step : steps) {
        step.act();
        const DownlinkMember member = sessions.takeFrame(anna, hint);
        const MediaDispatchEngine::SessionLink fresh = dispatcher.sessionLink(anna);
        EXPECT_EQ(member.address, fresh.address) << step.what;
        EXPECT_EQ(member.crypto, fresh.crypto) << step.what;
        if (step.address == nullptr) {
            EXPECT_EQ(member.address, nullptr) << step.what;
            EXPECT_EQ(member.crypto, nullptr) << step.what;
        } else {
            ASSERT_NE(member.address, nullptr) << step.what;
            EXPECT_EQ(*member.address, step.address) << step.what;
            EXPECT_NE(member.crypto, nullptr) << step.what;
        }
    }
    // The place taken by the new session: its own address and keys, once
    // its media path has started.
    ASSERT_NE(annaAgain, 0u);
    ASSERT_NE(annaAgain, anna);
    sessions.start(annaAgain, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    const DownlinkMember again = sessions.takeFrame(annaAgain, hint);
    ASSERT_NE(again.address, nullptr);
    EXPECT_EQ(*again.address, "10.0.0.9.40001");
    EXPECT_EQ(again.crypto, dispatcher.sessionCrypto(annaAgain));
}

// A signed-in session whose media path is gone (alert standby) or not yet
// started (a login the engine has not carried out) gets no datagram: its
// sequence would read 0 again, and a packet sealed with it would repeat the
// nonce of its first audio packet under the same keys.
TEST_F(EngineDownlinkLinkFixture, ASignedInSessionWithoutAMediaPathGetsNoAddressOrKeys)
{
    const uint64_t anna = signIn("10.0.0.7.40000", "anna", testing::annaPassword);
    ASSERT_NE(anna, 0u);
    DownlinkStateHint hint;
    const DownlinkMember early = sessions.takeFrame(anna, hint);
    EXPECT_EQ(early.address, nullptr);
    EXPECT_EQ(early.crypto, nullptr);

    sessions.start(anna, FECGroupEncoder::make(PacketType::audioFrame, 8, 3));
    const DownlinkMember first = sessions.takeFrame(anna, hint);
    EXPECT_EQ(first.sequence, 0u);
    ASSERT_NE(first.address, nullptr);
    EXPECT_EQ(*first.address, "10.0.0.7.40000");

    sessions.end(anna);  // the dispatcher still holds anna's session and keys
    ASSERT_NE(dispatcher.sessionLink(anna).crypto, nullptr);
    const DownlinkMember late = sessions.takeFrame(anna, hint);
    EXPECT_EQ(late.address, nullptr);
    EXPECT_EQ(late.crypto, nullptr);
    EXPECT_EQ(late.fec, nullptr);
    // Both frames without a path still count as sent by the session.
    EXPECT_EQ(sessions.sentFramesBySession().at(anna), 3);
}

}  // namespace
}  // namespace rudodivo
