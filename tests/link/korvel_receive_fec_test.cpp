/*
 * Exercises the receiving side of the error correction, which stores source wires and parity
 * packets and returns rebuilt wires from the ingest calls themselves. Time is a plain argument in
 * seconds, so the tests decide when the 5 ms reorder grace is over, and a later ingest of any wire
 * is enough to release a waiting group. Groups come from makeGroup, which uses the real sender,
 * and makeStore supplies a store with a negotiated profile. Besides rebuilding, the tests cover
 * eviction, the parity shapes accepted, a restarted peer, reused group IDs, random loss and
 * bounded memory.
 */
#include "link/korvel_receive_fec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "link/korvel_transmit_fec.h"

namespace rudodivo::link {
namespace {

constexpr uint32_t stream = 5;
const KorvelFECProfile profile = KorvelFECProfile::standard();

// A group of 8 wires with sequences first ... first + 7 and its 3 parity packets.
struct Group {
    std::vector<KorvelTransmitFEC::SourceWire> wires;
    std::vector<KorvelFECParityPacket> parity;
};

// The caller owns the generator, so two calls with the same IDs and sequences still give different
// bytes. Several tests rely on that to tell the groups apart. Varying lengths make the padding
// matter in nearly every group.
Group makeGroup(uint32_t groupID, uint32_t first, std::mt19937& random, size_t minBytes = 20, size_t maxBytes = 80)
{
    Group group;
    std::uniform_int_distribution<size_t> length(minBytes, maxBytes);
    for (uint32_t i = 0; i < 8; ++i) {
        std::vector<uint8_t> bytes(length(random));
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        group.wires.push_back({{first + i, 0, 0}, bytes});
    }
    // The dereference relies on there being exactly the 8 wires that the standard profile asks
    // for.
    group.parity = *KorvelTransmitFEC::encodeGroup(group.wires, stream, groupID, profile);
    return group;
}

// Room for 512 wires and 64 groups. The profile has to be set before parity arrives, because a
// store without one keeps no parity.
KorvelReceiveFEC makeStore()
{
    KorvelReceiveFEC store(512, 64);
    store.setNegotiatedProfile(profile);
    return store;
}

TEST(KorvelReceiveFECTest, RebuildsOnlyAfterTheReorderGrace)
{
    std::mt19937 random(1);
    const Group group = makeGroup(0, 0, random);
    auto store = makeStore();
    // Wire 0 is missing. The other seven plus one parity packet make the 8 blocks needed, so the
    // grace starts at 0.0: 0.004 is too early and 0.005 is enough.
    for (size_t i = 1; i < 8; ++i)
        EXPECT_TRUE(store.ingestSource(stream, group.wires[i].id, group.wires[i].bytes, 0.0).empty());
    EXPECT_TRUE(store.ingestParity(group.parity[0], 0.0).empty());  // complete, but the grace has not passed
    EXPECT_TRUE(store.ingestParity(group.parity[1], 0.004).empty());
    const auto rebuilt = store.ingestParity(group.parity[2], 0.005);
    ASSERT_EQ(rebuilt.size(), 1u);
    // The rebuilt wire has its original length, without the zeros that padded it to the block
    // size.
    EXPECT_EQ(rebuilt[0], (KorvelReceiveFEC::Recovered{stream, group.wires[0].id, group.wires[0].bytes}));
    // The late source wire rebuilds nothing again.
    EXPECT_TRUE(store.ingestSource(stream, group.wires[0].id, group.wires[0].bytes, 1.1).empty());
    EXPECT_TRUE(store.ingestParity(group.parity[1], 1.2).empty());
}

// Wire 7 is merely late. It arrives 1 ms into the grace and completes the group by itself, so
// nothing is missing when the grace ends.
TEST(KorvelReceiveFECTest, ALateSourceWireBeforeTheGraceRebuildsNothing)
{
    std::mt19937 random(2);
    const Group group = makeGroup(0, 0, random);
    auto store = makeStore();
    for (size_t i = 0; i < 7; ++i)
        store.ingestSource(stream, group.wires[i].id, group.wires[i].bytes, 2.0);
    EXPECT_TRUE(store.ingestParity(group.parity[0], 2.0).empty());
    EXPECT_TRUE(store.ingestSource(stream, group.wires[7].id, group.wires[7].bytes, 2.001).empty());
    EXPECT_TRUE(store.ingestParity(group.parity[1], 2.1).empty());
    // A wire outside the group, well after the grace, shows that nothing was left waiting.
    EXPECT_TRUE(store.ingestSource(stream, {99, 0, 0}, std::vector<uint8_t>{1, 2, 3}, 2.2).empty());
}

TEST(KorvelReceiveFECTest, Evicts513thWireAnd65thGroup)
{
    auto store = makeStore();
    // The 513th wire pushes out the first one stored, sequence 0.
    for (uint32_t i = 0; i < 513; ++i)
        store.ingestSource(stream, {i, 0, 0}, std::vector<uint8_t>{static_cast<uint8_t>(i)}, 0);
    EXPECT_EQ(store.storedWireCount(), 512u);
    EXPECT_FALSE(store.holdsWire(stream, {0, 0, 0}));
    EXPECT_TRUE(store.holdsWire(stream, {1, 0, 0}));
    store.ingestSource(stream, {1, 0, 0}, std::vector<uint8_t>{9}, 0);  // a repeat keeps its slot
    EXPECT_TRUE(store.holdsWire(stream, {1, 0, 0}));

    std::mt19937 random(3);
    // Sequences from 10,000 up match none of the wires stored above, so these groups stay
    // incomplete and no rebuild interferes with the count.
    const Group first = makeGroup(0, 10'000, random);
    store.ingestParity(first.parity[0], 0);
    // Groups 1 to 63 join group 0 and fill the store to its limit of 64.
    for (uint32_t g = 1; g < 64; ++g)
        store.ingestParity(makeGroup(g, 10'000 + 8 * g, random).parity[0], 0);
    store.ingestParity(first.parity[1], 0);  // group 0 is touched again: group 1 is now the oldest
    EXPECT_EQ(store.groupCount(), 64u);
    store.ingestParity(makeGroup(64, 20'000, random).parity[0], 0);
    EXPECT_EQ(store.groupCount(), 64u);
    EXPECT_TRUE(store.holdsGroup(stream, 0));
    EXPECT_FALSE(store.holdsGroup(stream, 1));
    EXPECT_TRUE(store.holdsGroup(stream, 64));
}

// Ordinary lossy streaming: each group loses one wire and the groups come
// 1 ms apart, so whenever the oldest of more than 64 groups is evicted a few
// newer ones are waiting out their reorder grace.
TEST(KorvelReceiveFECTest, EvictionWhileGroupsWaitOutTheirGraceLosesNoRebuild)
{
    std::mt19937 random(8);
    auto store = makeStore();
    std::vector<KorvelReceiveFEC::Recovered> rebuilt;
    std::vector<KorvelReceiveFEC::Recovered> expected;
    const auto collect = [&rebuilt](std::vector<KorvelReceiveFEC::Recovered>&& out) {
        rebuilt.insert(rebuilt.end(), out.begin(), out.end());
    };
    for (uint32_t g = 0; g < 70; ++g) {
        const Group group = makeGroup(g, 8 * g, random);
        const double now = 0.001 * g;
        // The lost position moves with the group, so each of the 8 places gets its turn. Seven
        // wires and three parity packets make the group complete at once, and it then waits out
        // the 5 ms while later groups arrive.
        const size_t lost = g % 8;
        expected.push_back({stream, group.wires[lost].id, group.wires[lost].bytes});
        for (size_t i = 0; i < 8; ++i) {
            if (i != lost)
                collect(store.ingestSource(stream, group.wires[i].id, group.wires[i].bytes, now));
        }
        for (const auto& parity : group.parity)
            collect(store.ingestParity(parity, now));
    }
    const std::vector<uint8_t> late{1};
    // Rebuilds happen during ingest calls, so the last groups need one more call after their
    // grace. The sequence belongs to no group.
    collect(store.ingestSource(stream, {0xFFFFFFFF, 0, 0}, late, 1.0));
    const auto bySequence = [](const auto& a, const auto& b) { return a.id.sequence < b.id.sequence; };
    // Rebuilds are compared by content and number, not by the order of release.
    std::sort(rebuilt.begin(), rebuilt.end(), bySequence);
    EXPECT_EQ(rebuilt, expected);
    // Of the 70 groups 6 were evicted. Groups already rebuilt still count.
    EXPECT_EQ(store.groupCount(), 64u);
}

// The sender gives wide streams, and streams whose channel count it never
// announced, 2 parity packets under a negotiated m of 3; the receiver takes
// every parity count the sender's rule gives, and nothing else.
TEST(KorvelReceiveFECTest, ParityOfEveryShapeTheSenderUsesIsKeptAndNoOther)
{
    struct Case {
        std::optional<KorvelFECProfile> negotiated;
        int k;
        int m;
        size_t blockBytes;
        bool kept;
    };
    // An m of 3 allows 3 or 2 parity packets, an m of 5 allows 3 but not 5, and an m of 1 allows
    // 1. k has to match exactly, and a block may have at most 1452 bytes.
    const std::vector<Case> cases = {
        {std::nullopt, 8, 3, 60, false},
        {KorvelFECProfile::make(8, 3), 8, 3, 60, true},
        {KorvelFECProfile::make(8, 3), 8, 2, 60, true},
        {KorvelFECProfile::make(8, 3), 8, 1, 60, false},
        {KorvelFECProfile::make(8, 3), 4, 3, 60, false},
        {KorvelFECProfile::make(8, 2), 8, 3, 60, false},
        {KorvelFECProfile::make(8, 2), 8, 2, 60, true},
        {KorvelFECProfile::make(8, 1), 8, 1, 60, true},
        {KorvelFECProfile::make(8, 5), 8, 3, 60, true},
        {KorvelFECProfile::make(8, 5), 8, 5, 60, false},
        {KorvelFECProfile::make(8, 3), 8, 3, 1452, true},
        {KorvelFECProfile::make(8, 3), 8, 3, 1453, false},
    };
    for (const auto& c : cases) {
        KorvelReceiveFEC store(512, 64);
        store.setNegotiatedProfile(c.negotiated);
        // Filled in by hand so that shapes the sender would not produce can be tried as well. The
        // manifest gets k entries to keep the packet consistent apart from the property under
        // test.
        KorvelFECParityPacket packet{stream,
                                     0,
                                     static_cast<uint8_t>(c.k),
                                     static_cast<uint8_t>(c.m),
                                     0,
                                     static_cast<uint16_t>(c.blockBytes),
                                     {},
                                     std::vector<uint8_t>(c.blockBytes, 7)};
        for (uint32_t i = 0; i < static_cast<uint32_t>(c.k); ++i)
            packet.manifest.push_back({i, 0, 0});
        store.ingestParity(packet, 0);
        EXPECT_EQ(store.groupCount(), c.kept ? 1u : 0u) << "k " << c.k << " m " << c.m << " block " << c.blockBytes;
    }
}

TEST(KorvelReceiveFECTest, WiresOfAnEarlierRunNeverJoinARebuild)
{
    std::mt19937 random(5);
    const Group before = makeGroup(0, 0, random);
    const Group after = makeGroup(0, 0, random);  // a restarted peer: same group ID and sequences
    auto store = makeStore();
    for (size_t i = 1; i < 8; ++i)
        store.ingestSource(stream, before.wires[i].id, before.wires[i].bytes, 0);
    // Reset drops the stored wires but keeps the negotiated profile, since the parity below is
    // accepted without setting it again.
    store.reset();
    for (size_t i = 1; i < 7; ++i)
        store.ingestSource(stream, after.wires[i].id, after.wires[i].bytes, 1);
    store.ingestParity(after.parity[0], 1);
    store.ingestParity(after.parity[1], 1);
    // Six wires and two parity packets were enough at time 1, so the third parity at 1.01 releases
    // the group. Wires 0 and 7 come back in manifest order. Had the earlier run's wire 7 survived,
    // it would have counted as present and spoiled the result.
    const auto rebuilt = store.ingestParity(after.parity[2], 1.01);
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_EQ(rebuilt[0].bytes, after.wires[0].bytes);
    EXPECT_EQ(rebuilt[1].bytes, after.wires[7].bytes);
}

TEST(KorvelReceiveFECTest, AGroupWhoseManifestChangesIsReplaced)
{
    std::mt19937 random(6);
    const Group old = makeGroup(0, 0, random);
    const Group fresh = makeGroup(0, 500, random);  // same group ID, other members
    auto store = makeStore();
    // Two parity packets of the old manifest are held when the new one arrives under the same
    // group ID. Mixing them with the fresh blocks would rebuild wrong bytes.
    store.ingestParity(old.parity[0], 0);
    store.ingestParity(old.parity[1], 0);
    for (size_t i = 1; i < 8; ++i)
        store.ingestSource(stream, fresh.wires[i].id, fresh.wires[i].bytes, 0);
    EXPECT_TRUE(store.ingestParity(fresh.parity[2], 0.1).empty());  // armed on the fresh parity alone
    // The group became complete at 0.1, so this unrelated wire at 0.2 serves as the clock that
    // ends its grace.
    const auto rebuilt = store.ingestSource(stream, {999, 0, 0}, std::vector<uint8_t>{0}, 0.2);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_EQ(rebuilt[0].bytes, fresh.wires[0].bytes);
}

TEST(KorvelReceiveFECTest, LossSimulationRebuildsEveryGroupWithAtMostMLosses)
{
    std::mt19937 random(38);
    std::bernoulli_distribution lost(0.12);
    auto store = makeStore();
    constexpr uint32_t groups = 100'000;
    size_t expected = 0;
    size_t rebuilt = 0;
    double now = 0;
    // An ASSERT inside a lambda leaves just the lambda, not the test. A wrong wire is then not
    // counted, so the final comparison fails too.
    auto collect = [&](std::vector<KorvelReceiveFEC::Recovered>&& out, const std::vector<std::vector<uint8_t>>& sent) {
        for (const auto& r : out) {
            ASSERT_EQ(r.bytes, sent[r.id.sequence % sent.size()]) << "sequence " << r.id.sequence;
            ++rebuilt;
        }
    };
    // Wire bytes by sequence, kept for the last few groups only.
    std::vector<std::vector<uint8_t>> sent(8 * 16);
    for (uint32_t g = 0; g < groups; ++g) {
        const Group group = makeGroup(g, 8 * g, random, 4, 24);
        std::vector<bool> gone(11);
        int losses = 0;
        // The first 8 flags stand for source wires, the last 3 for parity. Elements of
        // vector<bool> are temporary proxies, which auto& could not bind to.
        for (auto&& l : gone) {
            l = lost(random);
            losses += l;
        }
        for (size_t i = 0; i < 8; ++i) {
            // Recorded before the loss is applied, so a lost wire can be compared once it is
            // rebuilt.
            sent[group.wires[i].id.sequence % sent.size()] = group.wires[i].bytes;
            if (!gone[i])
                collect(store.ingestSource(stream, group.wires[i].id, group.wires[i].bytes, now), sent);
        }
        for (size_t j = 0; j < 3; ++j) {
            if (!gone[8 + j])
                collect(store.ingestParity(group.parity[j], now), sent);
        }
        const int sourceLosses = static_cast<int>(std::count(gone.begin(), gone.begin() + 8, true));
        // With at most 3 of 11 packets lost, 8 remain and each lost source wire must return.
        // Example: 2 wires and 1 parity lost adds 2, while 3 wires and 1 parity lost adds nothing,
        // because 7 blocks are too few.
        if (losses <= 3)
            expected += static_cast<size_t>(sourceLosses);
        // 20 ms is longer than the grace, so an arrival from the next group can release this one.
        now += 0.02;
    }
    collect(store.ingestSource(stream, {0xFFFFFFFF, 0, 0}, {}, now + 1), sent);
    // Guards against a simulation that passes because hardly anything was lost.
    EXPECT_GT(expected, 50'000u);
    EXPECT_EQ(rebuilt, expected);
}

// The second number in Linux's statm is the resident size in pages, hence the multiplication. It
// stays 0 if the file cannot be read.
size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(KorvelReceiveFECTest, AHostileParityStreamKeepsTheStoreFlat)
{
    auto store = makeStore();
    std::mt19937 random(7);
    // The largest parity block the store accepts under this profile. Its group ID changes on each
    // pass, so the stream keeps asking for new groups.
    KorvelFECParityPacket largest{stream, 0, 8, 3, 0, 1452, {}, std::vector<uint8_t>(1452, 0xAB)};
    for (uint32_t i = 0; i < 8; ++i)
        largest.manifest.push_back({i, 0, 0});
    // Refused on its shape: k is 255 where 8 was negotiated, and the block is far above 1452
    // bytes.
    KorvelFECParityPacket oversized{stream, 0, 255, 1, 0, 65'535, {}, std::vector<uint8_t>(65'535, 0xCD)};
    oversized.manifest.resize(255);
    const size_t before = residentBytes();
    for (uint32_t i = 0; i < 20'000; ++i) {
        largest.groupID = static_cast<uint32_t>(random());
        largest.parityIndex = static_cast<uint8_t>(i % 3);
        store.ingestParity(largest, i);
        oversized.groupID = static_cast<uint32_t>(random());
        store.ingestParity(oversized, i);
    }
    const size_t after = residentBytes();
    std::printf("hostile parity: store %zu bytes in %zu groups; resident %zu KiB before, %zu KiB after\n",
                store.storedBytes(), store.groupCount(), before / 1024, after / 1024);
    EXPECT_EQ(store.groupCount(), 64u);
    // The bound is 3 parity blocks of 1452 bytes in each of 64 groups, 278,784 bytes. Resident
    // memory is printed for information and not asserted, since it depends on the whole process.
    EXPECT_LE(store.storedBytes(), 64u * 3u * 1452u);
}

}  // namespace
}  // namespace rudodivo::link
