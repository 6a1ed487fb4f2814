/*
 * Runs the downlink sender and its encode worker against fake sessions, with a wire that keeps the
 * batches and a clock moved by hand. Tone jobs go into encodeSealAndSend, directly or through the
 * worker's hand-off, and sealed datagrams come out in the wire, where the tests parse their
 * headers and open them with the listeners' client keys. Session entries are the shared state: the
 * sender draws sequence numbers and keys from them, and some tests change them between ticks.
 * Where a worker runs, it is stopped before recorded batches and drop counts are read.
 */
#include "server/downlink_sender.h"
#include "server/encode_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/x25519_key.h"
#include "packet/packet_header.h"
#include "packet/secure_wire.h"
#include "support/eventually.h"
#include "support/fake_downlink_sessions.h"
#include "support/reference_parity.h"
#include "support/tone_job.h"

namespace rudodivo {
namespace {

using FakeSessions = testing::FakeDownlinkSessions;
using testing::toneJob;

// Keeps one entry per sendBatch call, empty batches included. Moving the vector out leaves the
// caller's batch empty. There is no lock, so a test with a worker thread must stop the worker
// before it reads batches.
class RecordingWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override { batches.push_back(std::move(batch)); }
    std::vector<std::vector<OutboundDatagram>> batches;
};

// Records every batch; the first one waits in sendBatch until open(), as a
// stalled encode thread would.
class GatedWire final : public DownlinkBatchWire {
public:
    void sendBatch(std::vector<OutboundDatagram>& batch) override
    {
        std::unique_lock guard(mutex_);
        batches_.push_back(std::move(batch));
        // Recorded and announced before the wait, so waitForFirstBatch() can return while this
        // call is still held. The wait gives up the mutex, which lets open() and batches() in.
        changed_.notify_all();
        changed_.wait(guard, [&] { return open_; });
    }
    bool waitForFirstBatch()
    {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, testing::defaultPatience, [&] { return !batches_.empty(); });
    }
    void open()
    {
        std::lock_guard guard(mutex_);
        // Stays true from here on: the held call returns and later batches pass without waiting,
        // so each stall needs a new GatedWire.
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::vector<OutboundDatagram>> batches() const
    {
        std::lock_guard guard(mutex_);
        return batches_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::vector<std::vector<OutboundDatagram>> batches_;
};

// The sender is built from the members above it, so it must stay last: members are constructed in
// declaration order and destroyed in reverse. GoogleTest makes a new fixture for every test, so
// sequences, counters and batches start afresh.
class DownlinkSenderTest : public ::testing::Test {
protected:
    FakeSessions sessions;
    Lock netLock;
    RecordingWire wire;
    ManualClock clock{1'000'000'000};
    BenchTelemetry telemetry{clock, true};
    DownlinkSender sender{sessions, netLock, wire, telemetry, clock, 2};
};

// Three listeners share one mix for eight ticks. Ticks 1 to 7 give one audio datagram (0x10) per
// listener; tick 8 gives three parity datagrams (0x16) per listener and then the audio, 3 × 3 + 3
// = 12.
TEST_F(DownlinkSenderTest, EveryEighthFrameBringsThreeParityDatagramsFirst)
{
    for (uint64_t id : {11, 12, 13})
        sessions.add(id);
    for (int tick = 1; tick <= 8; ++tick) {
        const auto batch = toneJob({11, 12, 13}, tick);
        sender.encodeSealAndSend(batch.jobs(), static_cast<uint64_t>(tick));
    }
    ASSERT_EQ(wire.batches.size(), 8u);
    for (int tick = 0; tick < 7; ++tick) {
        ASSERT_EQ(wire.batches[static_cast<size_t>(tick)].size(), 3u);
        for (const auto& out : wire.batches[static_cast<size_t>(tick)]) {
            const auto header = PacketHeader::parse(out.datagram);
            EXPECT_EQ(header.packetTypeRaw, 0x10);
            // The index counts from 0 while ticks count from 1: tick 7 is batch 6, with sequence 6
            // and timestamp 6 × 20000 = 120000.
            EXPECT_EQ(header.sequence, static_cast<uint64_t>(tick));
            EXPECT_EQ(header.timestampMicros, static_cast<uint32_t>(tick) * 20000u);
            EXPECT_EQ(header.flags.contains(PacketFlags::streamStart), tick == 0);
            EXPECT_FALSE(header.flags.contains(PacketFlags::keyed));
        }
    }
    const auto& eighth = wire.batches[7];
    ASSERT_EQ(eighth.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(PacketHeader::parse(eighth[i].datagram).packetTypeRaw, i < 9 ? 0x16 : 0x10) << i;
    EXPECT_EQ(eighth[0].address, "127.0.0.1:40011");
    EXPECT_EQ(eighth[9].address, "127.0.0.1:40011");
    // One encode per distinct mix: the three listeners' packets carry one payload.
    EXPECT_EQ(eighth[9].datagram.size(), eighth[11].datagram.size());
    // Counts audio datagrams, 8 ticks × 3 listeners = 24. The 9 parity datagrams have their own
    // total and do not raise a session's sentFrames.
    EXPECT_EQ(sender.counters().sent, 24);
    EXPECT_EQ(telemetry.egressTotal("audio"), 24);
    EXPECT_EQ(telemetry.egressTotal("parity"), 9);
    EXPECT_EQ(sessions.entries_.at(12).sentFrames, 8);
}

TEST_F(DownlinkSenderTest, SealedAudioOpensWithTheListenersKeys)
{
    sessions.add(5);
    const auto batch = toneJob({5}, 0);
    sender.encodeSealAndSend(batch.jobs(), 1);
    ASSERT_EQ(wire.batches.at(0).size(), 1u);
    const auto& datagram = wire.batches[0][0].datagram;
    const auto header = PacketHeader::parse(datagram);
    // The payload is 48 bytes shorter than the datagram. The subtraction is unsigned, so it needs
    // a datagram of at least 48 bytes.
    std::vector<uint8_t> plain(datagram.size() - 48);
    EXPECT_TRUE(SecureWire::tryOpenInto(datagram, header, 0, *sessions.entries_.at(5).client, plain).ok());
    EXPECT_GE(plain.size(), 1u);
}

// Listener 2 has no keys, so its packet cannot be sealed and counts as lost, while listener 1
// still gets its own. The sequence of listener 2 moves from 0 to 1 all the same, which leaves a
// gap in its stream, and the continuity holds no receipt for it.
TEST_F(DownlinkSenderTest, AMemberWithoutKeysIsCountedLostAndConsumesItsSequence)
{
    sessions.add(1);
    sessions.add(2, false);
    const auto batch = toneJob({1, 2}, 0);
    sender.encodeSealAndSend(batch.jobs(), 1);
    EXPECT_EQ(wire.batches.at(0).size(), 1u);
    EXPECT_EQ(sender.counters().lost, 1);
    EXPECT_EQ(sessions.entries_.at(2).nextSequence, 1u);
    EXPECT_EQ(sender.continuity().receipt(2), nullptr);
    EXPECT_NE(sender.continuity().receipt(1), nullptr);
}

// The wire is called once per tick even without jobs, so batch positions keep matching ticks.
TEST_F(DownlinkSenderTest, AnEmptyTickStillSendsOneEmptyBatch)
{
    sender.encodeSealAndSend({}, 1);
    ASSERT_EQ(wire.batches.size(), 1u);
    EXPECT_TRUE(wire.batches[0].empty());
    EXPECT_EQ(telemetry.egressTotal("audio"), 0);
}

TEST_F(DownlinkSenderTest, TheEncodeThreadSendsEachPublishedBatch)
{
    sessions.add(3);
    EncodeWorker worker(sender, clock);
    for (int tick = 1; tick <= 3; ++tick) {
        auto batch = toneJob({3}, tick);
        worker.handoff().publish(batch, static_cast<uint64_t>(tick));
        // Waiting here before the next publish keeps batches from piling up in the hand-off, so
        // none is pushed out and the dropped count stays 0. encodedBatches() is a running total,
        // hence the comparison with the tick.
        ASSERT_TRUE(testing::eventually([&] { return worker.encodedBatches() == tick; }));
    }
    worker.stop();
    ASSERT_EQ(wire.batches.size(), 3u);
    EXPECT_EQ(PacketHeader::parse(wire.batches[2].at(0).datagram).sequence, 2u);
    EXPECT_EQ(worker.handoff().droppedStaleTicks(), 0);
}

// The encode thread stalls in the wire with tick 1 while the tick hands
// over the next ones: one or two waiting are sent after it, in order; a
// third pushes the oldest out. Once the stall has lasted longer than one and
// a half ticks, the older of two waiting is dropped so the encode thread
// catches up, while one waiting alone is still sent. The listener's sequence
// has no hole either way: it is taken when a batch is encoded.
TEST(EncodeWorkerStallTest, BatchesHandedOverDuringAStallAreSentAfterItUpToTwoUnlessLate)
{
    using std::chrono::milliseconds;
    struct Case {
        // Batches published while tick 1 is held in the wire. Tick 1 is not counted here but is in
        // sent, so sent = duringStall + 1 - lost.
        int duringStall;
        milliseconds stall;
        size_t sent;
        int64_t lost;
    };
    // A tick is 20 ms, so the lateness limit is 30 ms. With three waiting and no delay, tick 2 is
    // pushed out and ticks 1, 3 and 4 go: sent 3, lost 1. With two waiting, 25 ms keeps both,
    // while 35 ms drops tick 2 and sends ticks 1 and 3.
    const Case cases[] = {
        {1, milliseconds(0), 2, 0},  {2, milliseconds(0), 3, 0},  {3, milliseconds(0), 3, 1},
        {2, milliseconds(25), 3, 0}, {2, milliseconds(35), 2, 1}, {1, milliseconds(35), 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.duringStall) + " during a stall of " + std::to_string(c.stall.count()) + " ms");
        // Built anew for each case, because an opened gate stays open and sequences, clock and
        // drop count would carry over. The worker comes last, so it is destroyed before the
        // sender, wire and clock it works with.
        FakeSessions sessions;
        sessions.add(3);
        Lock netLock;
        GatedWire wire;
        ManualClock clock{1'000'000'000};
        BenchTelemetry telemetry{clock, true};
        DownlinkSender sender{sessions, netLock, wire, telemetry, clock, 2};
        EncodeWorker worker(sender, clock);
        auto batch = toneJob({3}, 1);
        batch.handedOverAtNanos = clock.nowNanoseconds();
        worker.handoff().publish(batch, 1);
        // Tick 1 must be inside the wire before more is published. Still waiting in the hand-off,
        // it would take one of the two places and could be pushed out itself.
        ASSERT_TRUE(wire.waitForFirstBatch());
        for (int tick = 2; tick <= 1 + c.duringStall; ++tick) {
            batch = toneJob({3}, tick);
            batch.handedOverAtNanos = clock.nowNanoseconds();
            worker.handoff().publish(batch, static_cast<uint64_t>(tick));
        }
        // Time passes before the gate opens, as the encode thread may take the next batch at once
        // and judge its lateness by this clock.
        clock.advance(c.stall);
        wire.open();
        ASSERT_TRUE(testing::eventually([&] { return worker.encodedBatches() == static_cast<int64_t>(c.sent); }));
        worker.stop();
        EXPECT_EQ(worker.handoff().droppedStaleTicks(), c.lost);
        const auto batches = wire.batches();
        ASSERT_EQ(batches.size(), c.sent);
        for (size_t i = 0; i < batches.size(); ++i) {
            ASSERT_EQ(batches[i].size(), 1u);
            // Sequences run without a hole even after a drop: when ticks 1, 3 and 4 are sent, tick
            // 3 carries sequence 1.
            EXPECT_EQ(PacketHeader::parse(batches[i][0].datagram).sequence, i);
        }
    }
}

TEST_F(DownlinkSenderTest, TheEncodeThreadKeepsTheLongestWaitOfAWindowFromTheHandOver)
{
    sessions.add(3);
    EncodeWorker worker(sender, clock);
    // Batches the tick handed over 7 ms and 2 ms before the encode thread
    // takes them; the clock stands still while they are encoded and sent.
    const uint64_t handedOverBefore[] = {7'000'000, 2'000'000};
    int tick = 0;
    for (const uint64_t before : handedOverBefore) {
        ++tick;
        auto batch = toneJob({3}, tick);
        // Backdating the hand-over creates the wait without moving the clock: now minus
        // handedOverAtNanos is 7'000'000 for the first batch and 2'000'000 for the second.
        batch.handedOverAtNanos = clock.nowNanoseconds() - before;
        worker.handoff().publish(batch, static_cast<uint64_t>(tick));
        ASSERT_TRUE(testing::eventually([&] { return worker.encodedBatches() == tick; }));
    }
    worker.stop();
    // The later 2 ms does not replace the longer 7 ms. The stage time also runs from the
    // hand-over, and encoding adds nothing on a still clock, so it comes to the same 7 ms. Taking
    // a value resets it to 0.
    EXPECT_EQ(worker.takeLongestTakeWaitNanos(), 7'000'000u);
    EXPECT_EQ(worker.takeLongestStageNanos(), 7'000'000u);
    EXPECT_EQ(worker.takeLongestTakeWaitNanos(), 0u) << "the next window starts empty";
    EXPECT_EQ(worker.takeLongestStageNanos(), 0u) << "the next window starts empty";
}

// The product is reduced modulo 2^32: 214748 × 20000 = 4294960000 still fits below 4294967296,
// while 214749 × 20000 = 4294980000 leaves 12704.
TEST(DownlinkTimestampTest, SequenceTimesTwentyMillisecondsWrapsAt32Bits)
{
    EXPECT_EQ(DownlinkSender::timestampMicros(0), 0u);
    EXPECT_EQ(DownlinkSender::timestampMicros(214748), 4294960000u);
    EXPECT_EQ(DownlinkSender::timestampMicros(214749), 12704u);
}

TEST_F(DownlinkSenderTest, TheDatagramOfSequence214749CarriesTheWrappedTimestamp12704)
{
    sessions.add(21);
    // The sender takes its sequence from the session entry, so starting here puts the wrap at the
    // second tick without sending 214748 frames first.
    sessions.entries_.at(21).nextSequence = 214748;
    for (int tick = 1; tick <= 2; ++tick) {
        const auto batch = toneJob({21}, tick);
        sender.encodeSealAndSend(batch.jobs(), static_cast<uint64_t>(tick));
    }
    // Read from the plaintext header as a raw socket beside the console sees it.
    std::vector<std::pair<uint64_t, uint32_t>> audio;
    for (const auto& batch : wire.batches) {
        for (const auto& out : batch) {
            const auto header = PacketHeader::parse(out.datagram);
            if (header.packetType() == PacketType::audioFrame)
                audio.emplace_back(header.sequence, header.timestampMicros);
        }
    }
    EXPECT_EQ(audio, (std::vector<std::pair<uint64_t, uint32_t>>{{214748, 4294960000u}, {214749, 12704u}}));
}

// The sender keeps each member's keys from tick to tick: a member whose
// keys change between ticks (a new handshake) gets this tick's audio and
// parity sealed with the new keys, and its neighbour keeps its own.
TEST_F(DownlinkSenderTest, AMemberWithNewKeysGetsItsNextDatagramsSealedWithThem)
{
    for (uint64_t id : {31, 32})
        sessions.add(id);
    for (int tick = 1; tick <= 7; ++tick) {
        const auto batch = toneJob({31, 32}, tick);
        sender.encodeSealAndSend(batch.jobs(), static_cast<uint64_t>(tick));
    }
    auto& rekeyed = sessions.entries_.at(31);
    // The old client side is moved out, not destroyed, so the checks below can show that it no
    // longer opens anything. Only the two key objects are replaced and the stream itself goes on,
    // so the eighth frame still completes the parity of the seven before it.
    const std::unique_ptr<SessionCrypto> oldClient = std::move(rekeyed.client);
    const auto server = X25519PrivateKey::generate();
    const auto client = X25519PrivateKey::generate();
    rekeyed.crypto = std::make_unique<SessionCrypto>(server, client.publicKey(), true);
    rekeyed.client = std::make_unique<SessionCrypto>(client, server.publicKey(), false);
    const auto eighth = toneJob({31, 32}, 8);
    sender.encodeSealAndSend(eighth.jobs(), 8);

    // Three parity datagrams each, then the two audio datagrams.
    const auto& batch = wire.batches.at(7);
    ASSERT_EQ(batch.size(), 8u);
    const std::vector<std::string> addresses{"127.0.0.1:40031", "127.0.0.1:40031", "127.0.0.1:40031",
                                             "127.0.0.1:40032", "127.0.0.1:40032", "127.0.0.1:40032",
                                             "127.0.0.1:40031", "127.0.0.1:40032"};
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto& datagram = batch[i].datagram;
        EXPECT_EQ(batch[i].address, addresses[i]) << i;
        const auto header = PacketHeader::parse(datagram);
        EXPECT_EQ(header.packetTypeRaw, i < 6 ? 0x16 : 0x10) << i;
        const bool first = addresses[i] == "127.0.0.1:40031";
        std::vector<uint8_t> plain(datagram.size() - 48);
        SessionCrypto& opener = first ? *rekeyed.client : *sessions.entries_.at(32).client;
        EXPECT_TRUE(SecureWire::tryOpenInto(datagram, header, 0, opener, plain).ok()) << i;
        if (first) {
            EXPECT_FALSE(SecureWire::tryOpenInto(datagram, header, 0, *oldClient, plain).ok()) << i;
        }
    }
}

// Over a few hundred ticks of listeners moving between three mixes, missing
// ticks, losing their keys for a tick (a sequence gap, and a fresh stream
// after it) and starting again, each listener's parity datagrams carry,
// frame by frame, what its own FEC encoder would give for the audio frames
// it was sent, read back as the console reads them.
TEST_F(DownlinkSenderTest, EveryListenersParityIsWhatItsOwnEncoderGivesForTheFramesItWasSent)
{
    constexpr uint64_t listeners = 12;
    constexpr size_t mixes = 3;
    constexpr uint64_t ticks = 300;
    // The fixed seed repeats the same run with the same standard library. Each happens() call
    // draws a number, so adding or reordering calls changes everything after them. Chances are out
    // of 1000: 20 means 2 %.
    std::mt19937 random(11);
    const auto happens = [&](int perMille) { return std::uniform_int_distribution<int>(0, 999)(random) < perMille; };
    testing::ReferenceParity reference;
    reference.addListeners(sessions, listeners, 5);
    std::map<uint64_t, size_t> mixOf;
    for (uint64_t id = 1; id <= listeners; ++id)
        mixOf[id] = id % mixes;
    std::map<uint64_t, std::unique_ptr<SessionCrypto>> keysAway;
    size_t mostFollowers = 0;
    int parityDatagrams = 0;
    for (uint64_t tick = 1; tick <= ticks; ++tick) {
        std::vector<std::vector<uint64_t>> members(mixes);
        for (uint64_t id = 1; id <= listeners; ++id) {
            if (happens(20))
                mixOf[id] = (mixOf[id] + 1) % mixes;
            if (happens(8)) {
                // Session and reference restart together; otherwise the reference would go on with
                // frames that the listener's new stream does not have.
                sessions.restart(id);
                reference.restart(id);
            }
            // Takes away the sending side's keys for this tick. The listener can still be booked,
            // in which case a sequence is used up without a datagram.
            if (happens(15))
                keysAway[id] = std::move(sessions.entries_.at(id).crypto);
            if (!happens(20))
                members[mixOf[id]].push_back(id);
        }
        EncodeJobBatch batch;
        for (size_t m = 0; m < mixes; ++m) {
            if (members[m].empty())
                continue;
            EncodeJob& job = batch.add();
            job.members = members[m];
            // 960 samples at 48000 Hz make one 20 ms tick. Counting from tick * 960 keeps the
            // phase running across ticks; the three mixes are tones of 220, 440 and 660 Hz.
            for (uint64_t i = 0; i < 960; ++i) {
                const double t = static_cast<double>(tick * 960 + i) / 48000.0;
                job.pcm.push_back(
                    static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(m + 1) * t)));
            }
        }
        sender.encodeSealAndSend(batch.jobs(), tick);
        mostFollowers = std::max(mostFollowers, sender.sharedParity().followerCount());
        // Given back after the send, so the loss lasts one tick. The map must then be cleared: a
        // moved-from entry is null and would wipe that session's keys on the next pass.
        for (auto& [id, crypto] : keysAway)
            sessions.entries_.at(id).crypto = std::move(crypto);
        keysAway.clear();

        std::map<uint64_t, std::vector<Bytes>> parity;
        std::map<uint64_t, std::pair<uint64_t, Bytes>> audio;
        for (const auto& out : wire.batches.at(tick - 1)) {
            const uint64_t id = std::stoull(out.address.substr(out.address.rfind(':') + 1)) - 40000;
            const auto header = PacketHeader::parse(out.datagram);
            Bytes plain(out.datagram.size() - 48);
            ASSERT_TRUE(SecureWire::tryOpenInto(out.datagram, header, 0, *sessions.entries_.at(id).client, plain).ok());
            if (header.packetType() == PacketType::fecParity)
                parity[id].push_back(plain);
            else
                audio[id] = {header.sequence, plain};
        }
        // Goes over every listener, not just those heard: one without audio this tick expects no
        // parity, so stray parity fails too. The reference absorbs only frames that were sent,
        // with their sequences, and so meets the same gaps.
        for (uint64_t id = 1; id <= listeners; ++id) {
            std::vector<Bytes> expected;
            if (const auto sent = audio.find(id); sent != audio.end())
                expected = reference.absorb(id, sent->second.first, sent->second.second);
            EXPECT_EQ(parity[id], expected) << "listener " << id << " tick " << tick;
            parityDatagrams += static_cast<int>(parity[id].size());
        }
    }
    // Both bounds keep an uneventful run from passing. Without interruptions, 300 ticks hold 37
    // full groups of eight, or 12 × 37 × 3 = 1332 parity datagrams; gaps and restarts lower that,
    // but more than 600 must remain.
    EXPECT_GT(mostFollowers, listeners / 2) << "most listeners shared their parity at some point";
    EXPECT_GT(parityDatagrams, 600);
}

std::vector<uint64_t> sessionRange(uint64_t first, uint64_t last)
{
    std::vector<uint64_t> ids;
    for (uint64_t id = first; id <= last; ++id)
        ids.push_back(id);
    return ids;
}

// Sessions first..last dealt in turn over three mixes.
std::vector<std::vector<uint64_t>> dealtOverThree(uint64_t first, uint64_t last)
{
    // Sessions 1 to 12 become {1, 4, 7, 10}, {2, 5, 8, 11} and {3, 6, 9, 12}. There are three
    // lists even when the ids are too few to fill them.
    std::vector<std::vector<uint64_t>> mixes(3);
    for (uint64_t id = first; id <= last; ++id)
        mixes[(id - first) % 3].push_back(id);
    return mixes;
}

// One tick of the test below. mixes is the complete booking, so a session absent from it has left,
// while joining and rekeyed are changes made just before. heldAfter equals the number of ids in
// mixes.
struct SealerStep {
    const char* what;
    std::vector<std::vector<uint64_t>> mixes;
    std::vector<uint64_t> joining;  // added to the sessions before the tick
    std::vector<uint64_t> rekeyed;  // given new keys before the tick
    size_t heldAfter;
};

const std::vector<SealerStep>& sealerSteps()
{
    // The steps run in this order on one sender and build on each other. Leaving only takes a
    // session out of mixes, so session 9 returns without joining again and can be rekeyed while
    // away.
    static const std::vector<SealerStep> steps{
        {"twelve listeners in three mixes", dealtOverThree(1, 12), sessionRange(1, 12), {}, 12},
        {"steady", dealtOverThree(1, 12), {}, {}, 12},
        {"regrouped: every listener in another place", {{12, 11, 10, 9}, {8, 7, 6, 5}, {4, 3, 2, 1}}, {}, {}, 12},
        {"one session rekeyed", {{12, 11, 10, 9}, {8, 7, 6, 5}, {4, 3, 2, 1}}, {}, {6}, 12},
        {"regrouped while one is rekeyed", {{6, 1, 2, 3}, {4, 5, 7}, {8, 9, 10, 11, 12}}, {}, {2}, 12},
        {"session 9 leaves", {{6, 1, 2, 3}, {4, 5, 7}, {8, 10, 11, 12}}, {}, {}, 11},
        {"steady without it", {{6, 1, 2, 3}, {4, 5, 7}, {8, 10, 11, 12}}, {}, {}, 11},
        {"session 9 returns in another mix", {{9, 6, 1, 2, 3}, {4, 5, 7}, {8, 10, 11, 12}}, {}, {}, 12},
        {"session 9 leaves again", {{6, 1, 2, 3}, {4, 5, 7}, {8, 10, 11, 12}}, {}, {}, 11},
        {"and is rekeyed while away", {{6, 1, 2, 3}, {4, 5, 7}, {8, 10, 11, 12}}, {}, {9}, 11},
        {"and returns with its new keys", {{6, 1, 2, 3}, {4, 5, 7}, {8, 9, 10, 11, 12}}, {}, {}, 12},
        {"48 sessions join", dealtOverThree(1, 60), sessionRange(13, 60), {}, 60},
        {"thirty leave, the others regrouped", dealtOverThree(31, 60), {}, {}, 30},
        {"the thirty return, all regrouped, two rekeyed",
         {sessionRange(41, 60), sessionRange(1, 20), sessionRange(21, 40)},
         {},
         {1, 60},
         60},
        {"all but three leave", {{60}, {1}, {30}}, {}, {}, 3},
        {"nobody listens", {}, {}, {}, 0},
        {"the three return, one rekeyed", {{1, 30, 60}}, {}, {30}, 3},
    };
    return steps;
}

// The sender keeps each session's sealer while the session is booked every
// tick with the same keys, wherever its place: through regroups, rekeys,
// leaves and returns and a growing member set, every datagram opens with
// its listener's current keys, and sealers are held for exactly the
// sessions booked in the tick.
TEST_F(DownlinkSenderTest, EveryDatagramOpensWithItsListenersCurrentKeysThroughRegroupsRekeysLeavesAndJoins)
{
    int tick = 0;
    int parityOpened = 0;
    int rekeyedRefused = 0;
    for (const SealerStep& step : sealerSteps()) {
        ++tick;
        for (const uint64_t id : step.joining)
            sessions.add(id);
        std::map<uint64_t, std::unique_ptr<SessionCrypto>> oldClients;
        for (const uint64_t id : step.rekeyed) {
            oldClients[id] = std::move(sessions.entries_.at(id).client);
            sessions.restart(id);
        }
        const auto batch = testing::toneJobs(step.mixes, tick);
        sender.encodeSealAndSend(batch.jobs(), static_cast<uint64_t>(tick));

        std::multiset<uint64_t> heard;
        // back() is this step's batch even when nobody listens, since an empty tick sends a batch
        // too. heard is a multiset, so a second audio datagram to one listener would not match its
        // single booking.
        for (const auto& out : wire.batches.back()) {
            const uint64_t id = std::stoull(out.address.substr(out.address.rfind(':') + 1)) - 40000;
            const auto header = PacketHeader::parse(out.datagram);
            Bytes plain(out.datagram.size() - 48);
            if (const auto old = oldClients.find(id); old != oldClients.end()) {
                EXPECT_FALSE(SecureWire::tryOpenInto(out.datagram, header, 0, *old->second, plain).ok())
                    << step.what << ": session " << id;
                ++rekeyedRefused;
            }
            EXPECT_TRUE(SecureWire::tryOpenInto(out.datagram, header, 0, *sessions.entries_.at(id).client, plain).ok())
                << step.what << ": session " << id;
            if (header.packetType() == PacketType::fecParity)
                ++parityOpened;
            else
                heard.insert(id);
        }
        std::multiset<uint64_t> listening;
        for (const auto& mix : step.mixes)
            listening.insert(mix.begin(), mix.end());
        EXPECT_EQ(heard, listening) << step.what;
        EXPECT_EQ(sender.heldSealers(), step.heldAfter) << step.what;
    }
    EXPECT_EQ(sender.counters().lost, 0);
    // Session 1 is heard without a break in the first eight steps, so parity does occur. The 5
    // refusals are sessions 6, 2, 1, 60 and 30; session 9 is rekeyed while away and gets nothing
    // in that step.
    EXPECT_GT(parityOpened, 0);
    EXPECT_EQ(rekeyedRefused, 5) << "one audio datagram for each rekeyed listener that was heard";
}

}  // namespace
}  // namespace rudodivo
