// The hosted-feed tick alone, over fake engine state: feeds in ascending
// order, one frame and one encode per feed however many subscribers, each
// subscriber sealed with its own position, a stall counted, subscribers in
// alert standby or without the grant skipped without using a position, the
// hosted frame preferred to the capture, and a steady tick that allocates
// nothing. Counts every operator new( and delete through
// support/counting_allocator.h.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "crypto/x25519_key.h"
#include "packet/packet_header.h"
#include "packet/secure_wire.h"
#include "server/hosted_feed_tick.h"
#include "support/counting_allocator.h"

namespace rudodivo {
namespace {

// Feed f's frames: a sine of 200 × (f + 1) Hz that runs on from read to
// read; feeds listed in `stalled` have no frame.
class SineFeedSource final : public FeedFrameSource {
public:
    bool readFrame(int feed, std::span<float> into) override
    {
        // Noted before the stall check, so an attempt on a stalled feed counts as a read too.
        if (recordReads)
            reads.push_back(feed);
        if (stalled.contains(feed))
            return false;
        // The first read of a feed creates its phase at 0, which allocates a map node once; later
        // reads reuse it.
        double& phase = phases[feed];
        for (float& sample : into) {
            sample = static_cast<float>(0.3 * std::sin(phase));
            phase += 2 * std::numbers::pi * 200.0 * (feed + 1) / 48000.0;
        }
        // Keeps the phase small without a jump in the wave, so precision does not fade over many
        // frames.
        phase = std::fmod(phase, 2 * std::numbers::pi);
        return true;
    }
    bool readRawInput(int, std::span<float>) override { return false; }

    // Switched off by the allocation test, because the growing list of reads would allocate during
    // the ticks it measures.
    bool recordReads = true;
    std::vector<int> reads;
    std::set<int> stalled;
    std::map<int, double> phases;
};

// Stands in for the engine's sessions. The entries sit in a map keyed by session identifier, so
// subscriptions are listed in ascending identifier order whatever the order of the add calls, and
// the pointers handed out stay valid when more sessions are added.
class FakeFeedSessions final : public HostedFeedSessions {
public:
    struct Entry {
        std::string user;
        std::string address;
        // The server's end of the session's keys; the client member is the opposite end, with
        // which a test opens what the tick sealed.
        std::unique_ptr<SessionCrypto> crypto;
        std::unique_ptr<SessionCrypto> client;
        // One encoder per session, so each subscriber fills its own group of five, independent of
        // when others began to listen.
        std::optional<FECGroupEncoder> fec;
        uint64_t position = 0;
        bool standby = false;
        // Empty means no subscription, and the session is then left out of the list the tick gets.
        std::optional<int> feed;
    };

    Session add(uint64_t id, const std::string& user, int feed)
    {
        Entry& entry = entries[id];
        entry.user = user;
        entry.address = "127.0.0.1:" + std::to_string(41000 + id);
        const auto server = X25519PrivateKey::generate();
        const auto client = X25519PrivateKey::generate();
        // Both ends come from the same two key pairs with the role flag reversed. Equal flags
        // would leave the client unable to open the server's packets.
        entry.crypto = std::make_unique<SessionCrypto>(server, client.publicKey(), true);
        entry.client = std::make_unique<SessionCrypto>(client, server.publicKey(), false);
        // Three parity packets for every five feed packets.
        entry.fec = FECGroupEncoder::make(PacketType::feedFrame, 5, 3);
        entry.feed = feed;
        // Subscribing also grants the feed. Grants are kept by user name, so sessions of one user
        // share them, and a test can take a grant away while the subscription stays.
        allowed[user].insert(feed);
        return Session{id, user, UserRole::operator_, "default"};
    }

    std::shared_ptr<FeedFrameSource> feedSource() override { return source; }
    void subscriptionsInto(std::vector<FeedSubscription>& out) override
    {
        // The caller's vector is emptied and refilled, so its capacity is reused and a steady tick
        // needs no new memory.
        out.clear();
        for (const auto& [id, entry] : entries) {
            if (entry.feed)
                out.push_back({id, *entry.feed});
        }
    }
    bool stillWants(uint64_t id, const std::string& user, int feed) override
    {
        // Both conditions are needed: the session must still be on this feed, and its user must
        // still hold the grant.
        return entries.at(id).feed == feed && allowed[user].contains(feed);
    }
    // The contains check comes first because at() would throw for an unknown identifier.
    bool deliverable(uint64_t id) override { return entries.contains(id) && !entries.at(id).standby; }
    const std::string* address(uint64_t id) override { return &entries.at(id).address; }
    SessionCrypto* crypto(uint64_t id) override { return entries.at(id).crypto.get(); }
    FECGroupEncoder* feedFEC(uint64_t id) override
    {
        auto& fec = entries.at(id).fec;
        return fec ? &*fec : nullptr;
    }
    // Returns the position and moves on, so each call uses one up. Calling it for a subscriber
    // that is then skipped would leave a gap in that session's sequence.
    uint64_t takeFeedPosition(uint64_t id) override { return entries.at(id).position++; }

    std::map<uint64_t, Entry> entries;
    std::map<std::string, std::set<int>> allowed;
    std::shared_ptr<SineFeedSource> source = std::make_shared<SineFeedSource>();
};

// Copies every datagram it is given, in order.
class RecordingFeedWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override
    {
        // Counts calls, not datagrams, which lets a test see that parity travels in the same batch
        // as the packet completing its group.
        ++batches;
        for (const OutboundDatagram& datagram : batch)
            sent.push_back(datagram);
    }
    int batches = 0;
    std::vector<OutboundDatagram> sent;
};

// Counts what it is given and leaves it in place for reuse.
class CountingFeedWire final : public DownlinkBatchWire {
public:
    // Keeps no copies, since copying datagrams would allocate and spoil the count of the
    // steady-tick test.
    void sendBatch(std::vector<OutboundDatagram>& batch) override { datagrams += static_cast<int64_t>(batch.size()); }
    int64_t datagrams = 0;
};

// Members are built in the order declared. The tick comes last because it is handed the sessions,
// the locks and the telemetry, and the telemetry follows the clock it is given.
struct FeedTickUnderTest {
    explicit FeedTickUnderTest(DownlinkBatchWire& wire) : tick(sessions, netLock, mixLock, wire, telemetry) {}

    FakeFeedSessions sessions;
    Lock netLock;
    Lock mixLock;
    ManualClock clock{1'000'000'000};
    BenchTelemetry telemetry{clock, false};
    HostedFeedTick tick;
};

// The header of a datagram, opened with the session's client keys (feed
// packets on the feed class, parity on control).
PacketHeader openedHeader(FakeFeedSessions& sessions, uint64_t id, const OutboundDatagram& datagram)
{
    const PacketHeader header = PacketHeader::parse(datagram.datagram);
    // Opening with the keys of the named session also shows whom the packet was sealed for: one
    // meant for another session would fail here.
    EXPECT_NO_THROW(SecureWire::open(datagram.datagram, header, 0, *sessions.entries.at(id).client));
    return header;
}

TEST(HostedFeedTick, WithoutSubscriptionsTheSourceIsNotRead)
{
    RecordingFeedWire wire;
    FeedTickUnderTest t(wire);
    t.tick.run({});
    EXPECT_TRUE(t.sessions.source->reads.empty());
    EXPECT_TRUE(wire.sent.empty());
}

TEST(HostedFeedTick, FeedsGoInOrderEachEncodedOnceAndSealedWithEachSubscribersOwnPosition)
{
    RecordingFeedWire wire;
    FeedTickUnderTest t(wire);
    // Added out of order on purpose. Feed 0 has one subscriber, feed 2 has two and feed 1 none, so
    // feed 1 must not be read at all.
    std::vector<Session> active{t.sessions.add(7, "anna", 2), t.sessions.add(3, "bert", 0),
                                t.sessions.add(5, "cleo", 2)};
    t.sessions.entries.at(5).position = 40;  // cleo listened before

    t.tick.run(active);
    EXPECT_EQ(t.sessions.source->reads, (std::vector<int>{0, 2}));
    ASSERT_EQ(wire.sent.size(), 3u);
    EXPECT_EQ(wire.batches, 2);  // one per feed
    // Pairs of session and position: feed 0 goes first with session 3, then feed 2 with sessions 5
    // and 7.
    const std::vector<std::pair<uint64_t, uint64_t>> expected{{3, 0}, {5, 40}, {7, 0}};
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto [id, position] = expected[i];
        EXPECT_EQ(wire.sent[i].address, t.sessions.entries.at(id).address);
        const PacketHeader header = openedHeader(t.sessions, id, wire.sent[i]);
        EXPECT_EQ(header.packetType(), PacketType::feedFrame);
        EXPECT_EQ(header.sessionID, id);
        EXPECT_EQ(header.sequence, position);
        // A position stands for 20 ms, so cleo's 40 gives 800000 microseconds. The cast wraps to
        // the header's 32 bits.
        EXPECT_EQ(header.timestampMicros, static_cast<uint32_t>(position * 20000));
    }
    // Feed 2 is one frame sent twice: the payloads are the same.
    EXPECT_EQ(wire.sent[1].datagram.size(), wire.sent[2].datagram.size());
    // The totals are read with the mix lock held, as the method's name demands.
    std::lock_guard mix(t.mixLock);
    // Counts frames, not datagrams: feed 2 reached two subscribers and still shows 1.
    EXPECT_EQ(t.tick.totalsLocked(2).sentFrames, 1);
    EXPECT_EQ(t.tick.totalsLocked(0).sentFrames, 1);
}

TEST(HostedFeedTick, TheFifthFeedPacketIsFollowedByThreeParityPacketsToTheSameAddress)
{
    RecordingFeedWire wire;
    FeedTickUnderTest t(wire);
    std::vector<Session> active{t.sessions.add(9, "anna", 1)};
    for (int i = 0; i < 5; ++i)
        t.tick.run(active);
    // Five feed packets and three parity packets.
    ASSERT_EQ(wire.sent.size(), 8u);
    // Still one batch per tick: the parity shares the batch of the fifth packet.
    EXPECT_EQ(wire.batches, 5);
    std::vector<PacketType> types;
    for (const auto& datagram : wire.sent) {
        EXPECT_EQ(datagram.address, "127.0.0.1:41009");
        types.push_back(*openedHeader(t.sessions, 9, datagram).packetType());
    }
    const auto feed = PacketType::feedFrame;
    const auto parity = PacketType::fecParity;
    EXPECT_EQ(types, (std::vector<PacketType>{feed, feed, feed, feed, feed, parity, parity, parity}));
}

TEST(HostedFeedTick, InOneFeedsBatchEachSubscribersFifthPacketIsFollowedByItsOwnParity)
{
    RecordingFeedWire wire;
    FeedTickUnderTest t(wire);
    std::vector<Session> active{t.sessions.add(6, "anna", 1), t.sessions.add(2, "bert", 1)};
    // Only the grant goes; anna's subscription stays, so the tick has to leave her out by itself.
    t.sessions.allowed["anna"].clear();  // anna is granted the feed two ticks after bert
    for (int i = 0; i < 7; ++i) {
        // Index 2 is the third tick. Anna's first packet goes out there and her fifth in tick 7,
        // while bert completes his group in tick 5. One group count shared by both would put the
        // parity elsewhere.
        if (i == 2)
            t.sessions.allowed["anna"].insert(1);
        t.tick.run(active);
    }
    EXPECT_EQ(wire.batches, 7);
    std::vector<std::pair<uint64_t, PacketType>> sent;
    for (const auto& datagram : wire.sent) {
        // Session 2 has port 41002; the only other session here is 6.
        const uint64_t id = datagram.address == "127.0.0.1:41002" ? 2 : 6;
        sent.emplace_back(id, *openedHeader(t.sessions, id, datagram).packetType());
    }
    const auto feed = PacketType::feedFrame;
    const auto parity = PacketType::fecParity;
    const std::vector<std::pair<uint64_t, PacketType>> expected{
        {2, feed},                                                       // tick 1
        {2, feed},                                                       // tick 2
        {2, feed}, {6, feed},                                            // tick 3
        {2, feed}, {6, feed},                                            // tick 4
        {2, feed}, {2, parity}, {2, parity}, {2, parity}, {6, feed},     // tick 5
        {2, feed}, {6, feed},                                            // tick 6
        {2, feed}, {6, feed},   {6, parity}, {6, parity}, {6, parity}};  // tick 7
    EXPECT_EQ(sent, expected);
}

TEST(HostedFeedTick, StandbyAndUngrantedSubscribersAreSkippedWithoutUsingAPositionAndAStallIsCounted)
{
    RecordingFeedWire wire;
    FeedTickUnderTest t(wire);
    std::vector<Session> active{t.sessions.add(1, "anna", 0), t.sessions.add(2, "bert", 0),
                                t.sessions.add(3, "cleo", 1)};
    // Three reasons for silence at once: session 1 is in standby, session 2 has lost its grant,
    // and session 3 listens to a feed without a frame.
    t.sessions.entries.at(1).standby = true;
    t.sessions.allowed["bert"].clear();
    t.sessions.source->stalled.insert(1);

    t.tick.run(active);
    EXPECT_TRUE(wire.sent.empty());
    // Unused positions mean that a skipped subscriber later resumes without a gap that would look
    // like lost packets.
    EXPECT_EQ(t.sessions.entries.at(1).position, 0u);
    EXPECT_EQ(t.sessions.entries.at(2).position, 0u);
    std::lock_guard mix(t.mixLock);
    EXPECT_EQ(t.tick.totalsLocked(1).sourceStalls, 1);
    EXPECT_EQ(t.tick.totalsLocked(1).sentFrames, 0);
    // Feed 0 counts a sent frame although both its subscribers were skipped, so this total does
    // not show that anyone received it.
    EXPECT_EQ(t.tick.totalsLocked(0).sentFrames, 1);
    // The lines number feeds from one, so feed 0 appears as feed1. The 250 is five seconds of 20
    // ms frames, and the subscriber count includes those skipped.
    EXPECT_EQ(t.tick.diagLinesLocked(), (std::vector<std::string>{"DIAG feed1: sent 1/250, srcStall 0, subs 2 in 5s",
                                                                  "DIAG feed2: sent 0/250, srcStall 1, subs 1 in 5s"}));
}

TEST(HostedFeedTick, AHostedFrameIsUsedInsteadOfTheCapture)
{
    RecordingFeedWire wire;
    FeedTickUnderTest t(wire);
    std::vector<Session> active{t.sessions.add(4, "anna", 3)};
    // With the capture stalled, a packet on the wire can only come from the hosted frame.
    t.sessions.source->stalled.insert(3);
    // 960 samples are 20 ms at 48 kHz. The hosted frame holds just a pointer to them, so the
    // vector is kept alive until after the tick.
    std::vector<float> voice(960, 0.1f);
    {
        // The lock covers only the handover; run is called without it, as in the other tests.
        std::lock_guard mix(t.mixLock);
        const RoutingTick::HostedFeedFrame frame{3, voice.data()};
        t.tick.takeHostedFramesLocked({&frame, 1});
    }
    t.tick.run(active);
    EXPECT_TRUE(t.sessions.source->reads.empty());
    EXPECT_EQ(wire.sent.size(), 1u);
}

TEST(HostedFeedTick, ASteadyTickOfThreeFeedsAndThirtySubscribersAllocatesNothingAfterWarmUp)
{
    CountingFeedWire wire;
    FeedTickUnderTest t(wire);
    t.sessions.source->recordReads = false;
    std::vector<Session> active;
    // Ten sessions for each of three feeds, all in place before the first tick so that setting
    // them up stays outside the measurement.
    for (uint64_t id = 1; id <= 30; ++id)
        active.push_back(t.sessions.add(id, "user" + std::to_string(id % 10), static_cast<int>(id % 3)));
    long callsAfterWarmUp = 0;
    // A multiple of five, so each subscriber ends on a whole parity group: 30 × 300 feed packets
    // and 30 × 60 × 3 parity packets make 14400.
    constexpr int ticks = 300;
    constexpr int warmUp = 20;
    for (int tick = 1; tick <= ticks; ++tick) {
        // The count is taken just before tick 21, so ticks 21 to 300 are measured. The first 20
        // let buffers reach their size and complete four parity groups for each subscriber.
        if (tick == warmUp + 1)
            callsAfterWarmUp = testing::allocatorCalls();
        t.tick.run(active);
    }
    EXPECT_EQ(testing::allocatorCalls() - callsAfterWarmUp, 0);
    // Every subscriber got every frame and three parity packets per five.
    EXPECT_EQ(wire.datagrams, 30 * ticks + 30 * (ticks / 5) * 3);
}

}  // namespace
}  // namespace rudodivo
