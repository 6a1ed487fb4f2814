/*
 * Checks how a receiver rebuilds lost packets from parity. Packets enter a FECGroupAssembler
 * through noteReceived and parity through ingest, and either call can supply the last piece a
 * group needs. A group of k members with m parity payloads is rebuilt once k of those k + m pieces
 * are there. The tests read the outcome from ingest's result, the window readers and
 * isGroupComplete. Parity comes from a FECGroupEncoder or, mainly in tests of the window and of
 * group state, from hand-made payloads.
 */
#include "fec/fec_group_assembler.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "fec/fec_group_encoder.h"
#include "packet/packet_header.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using Recovered = FECGroupAssembler::Recovered;

// A group of four voice members with distinct lengths and keyed flags, and
// the three parity payloads the sender makes for it.
class AssemblerGroupTest : public ::testing::Test {
protected:
    static constexpr uint64_t baseSequence = 100;

    // absorb returns parity only for the member that fills the group, so each pass overwrites
    // parity and the fourth call leaves the final value.
    void SetUp() override
    {
        auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 4, 3);
        ASSERT_TRUE(encoder);
        for (size_t i = 0; i < members.size(); ++i)
            parity = encoder->absorb(baseSequence + i, members[i], keyed[i]);
        ASSERT_EQ(parity.size(), 3u);
    }

    // The member is picked by distance from the base, 102 giving members[2], with no range check:
    // callers must stay within 100 to 103.
    void receive(uint64_t sequence, bool streamStart = false)
    {
        const size_t i = sequence - baseSequence;
        assembler.noteReceived(sequence, members[i], keyed[i], streamStart);
    }

    std::optional<Bytes> stored(uint64_t sequence) const
    {
        const auto payload = assembler.payloadInWindow(sequence);
        if (!payload)
            return std::nullopt;
        return Bytes(payload->begin(), payload->end());
    }

    // The lengths are 3, 5, 4 and 2, so the parity blocks are 5 bytes long and three members are
    // padded. A rebuilt member has to be cut back to its own length to compare equal.
    const std::vector<Bytes> members{{1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14}};
    const std::vector<bool> keyed{true, false, true, false};
    std::vector<FECParityPayload> parity;
    FECGroupAssembler assembler{PacketType::audioFrame};
};

TEST_F(AssemblerGroupTest, OneParityRebuildsOneMissingMember)
{
    receive(100);
    receive(101);
    receive(103);
    // Three members and one block make the four pieces that k = 4 needs. Member 102 comes back as
    // 4 bytes, not the block's 5, because the parity lists every member's length.
    const auto rebuilt = assembler.ingest(parity[0]);
    EXPECT_EQ(rebuilt, (std::vector<Recovered>{{102, members[2], true}}));
    EXPECT_EQ(stored(102), members[2]);
    const auto* entry = assembler.entryInWindow(102);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->keyed);
    // A parity payload has keyed bits but no field for the stream start, so a rebuilt entry
    // reports it as false.
    EXPECT_FALSE(entry->streamStart);
    EXPECT_TRUE(assembler.isGroupComplete(baseSequence));
    EXPECT_TRUE(assembler.ingest(parity[1]).empty());
    EXPECT_EQ(assembler.parityGroupCount(), 1u);
}

TEST_F(AssemblerGroupTest, CompleteGroupIsMarkedWithoutRebuilding)
{
    for (uint64_t s = 100; s < 104; ++s)
        receive(s);
    // ingest returns rebuilt members only, so a group with nothing missing is marked complete and
    // still gives an empty result.
    EXPECT_TRUE(assembler.ingest(parity[0]).empty());
    EXPECT_TRUE(assembler.isGroupComplete(baseSequence));
}

TEST_F(AssemblerGroupTest, TwoParityPayloadsRebuildTwoMembers)
{
    receive(100);
    receive(101);
    // Two members are missing, so the first block makes three pieces of four and must wait. Index
    // 2 arriving before index 0 must make no difference.
    EXPECT_TRUE(assembler.ingest(parity[2]).empty());
    const auto rebuilt = assembler.ingest(parity[0]);
    EXPECT_EQ(rebuilt, (std::vector<Recovered>{{102, members[2], true}, {103, members[3], false}}));
}

TEST_F(AssemblerGroupTest, ArrivingMemberCompletesAWaitingGroup)
{
    receive(100);
    receive(101);
    EXPECT_TRUE(assembler.ingest(parity[1]).empty());
    EXPECT_FALSE(stored(102));
    // This packet is the fourth piece, after 100, 101 and the block, so the rebuild happens inside
    // noteReceived and member 102 is found through the window.
    receive(103);
    EXPECT_EQ(stored(102), members[2]);
    EXPECT_TRUE(assembler.isGroupComplete(baseSequence));
}

TEST_F(AssemblerGroupTest, ParityAloneRebuildsAGroupItCovers)
{
    // k = 2 needs two pieces, and with m = 3 the blocks 2 and 0 supply them though no member ever
    // arrives. Payload b has 1 byte in a 3-byte block and is cut back.
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 2, 3);
    const Bytes a{1, 1, 1};
    const Bytes b{2};
    encoder->absorb(500, a, false);
    const auto groupParity = encoder->absorb(501, b, true);
    ASSERT_EQ(groupParity.size(), 3u);
    EXPECT_TRUE(assembler.ingest(groupParity[2]).empty());
    EXPECT_EQ(assembler.ingest(groupParity[0]), (std::vector<Recovered>{{500, a, false}, {501, b, true}}));
}

TEST_F(AssemblerGroupTest, InconsistentOrForeignParityIsIgnored)
{
    receive(100);
    receive(101);
    // The group now has three of its four pieces, so a bad payload wrongly accepted as the fourth
    // would show up as members returned or as 102 in the window.
    EXPECT_TRUE(assembler.ingest(parity[0]).empty());

    struct Case {
        const char* name;
        FECParityPayload payload;
    };
    auto changed = [&](auto change) {
        FECParityPayload p = parity[1];
        change(p);
        return p;
    };
    // The first three rows are well formed by themselves and clash only with what parity[0] said
    // of the group: a last length of 4 instead of 2 leaves the longest at 5 and the block size
    // right. The others break a limit, disagree within the payload or name another packet type.
    const std::vector<Case> cases{
        {"other lengths", changed([](FECParityPayload& p) { p.lengths[3] = 4; })},
        {"other keyed bits", changed([](FECParityPayload& p) { p.keyedBits = 0; })},
        {"other m", changed([](FECParityPayload& p) { p.m = 4; })},
        {"foreign type", changed([](FECParityPayload& p) { p.protectedType = PacketType::feedFrame; })},
        {"k 17", changed([](FECParityPayload& p) { p.k = 17; })},
        {"m 9", changed([](FECParityPayload& p) { p.m = 9; })},
        {"index m", changed([](FECParityPayload& p) { p.parityIndex = 3; })},
        {"base above 2^43", changed([](FECParityPayload& p) { p.groupBaseSequence = PacketHeader::maxSequence + 1; })},
        {"too few lengths", changed([](FECParityPayload& p) { p.lengths.pop_back(); })},
        {"length 65536", changed([](FECParityPayload& p) { p.lengths[0] = 65536; })},
        {"short block", changed([](FECParityPayload& p) { p.parityBlock.pop_back(); })},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(assembler.ingest(c.payload).empty()) << c.name;
        EXPECT_FALSE(stored(102)) << c.name;
    }
    EXPECT_FALSE(assembler.isGroupComplete(baseSequence));
    // The unchanged block still rebuilds 102 and 103, which shows that the rejected payloads left
    // the group's own state as it was.
    EXPECT_EQ(assembler.ingest(parity[1]).size(), 2u);
}

TEST_F(AssemblerGroupTest, MemberLongerThanTheGroupAbandonsTheAttempt)
{
    // The parity gives the longest member 5 bytes, but this packet has 6 and cannot be padded into
    // a 5-byte block. Three members and one block would otherwise be enough, so only the mismatch
    // keeps the group incomplete.
    assembler.noteReceived(100, Bytes(6, 1), false, false);
    receive(101);
    receive(103);
    EXPECT_TRUE(assembler.ingest(parity[0]).empty());
    EXPECT_FALSE(assembler.isGroupComplete(baseSequence));
}

TEST_F(AssemblerGroupTest, RepeatedPacketKeepsTheStreamStartFlag)
{
    receive(100, true);
    // The second copy arrives without the flag; noting it must not clear what the first one set.
    receive(100, false);
    ASSERT_NE(assembler.entryInWindow(100), nullptr);
    EXPECT_TRUE(assembler.entryInWindow(100)->streamStart);
}

TEST(FECGroupAssemblerTest, RebuiltMemberOfLengthZeroIsNotRestored)
{
    // The parity lists lengths 2, 0 and 2. With 10, 12 and the block the group has its three
    // pieces and counts as complete, but member 11 has no bytes, so it is neither returned nor
    // entered in the window.
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 3, 1);
    const Bytes a{5, 6};
    encoder->absorb(10, a, false);
    encoder->absorb(11, {}, false);
    const auto parity = encoder->absorb(12, a, false);
    ASSERT_EQ(parity.size(), 1u);
    FECGroupAssembler assembler(PacketType::audioFrame);
    assembler.noteReceived(10, a, false, false);
    assembler.noteReceived(12, a, false, false);
    EXPECT_TRUE(assembler.ingest(parity[0]).empty());
    EXPECT_TRUE(assembler.isGroupComplete(10));
    EXPECT_EQ(assembler.entryInWindow(11), nullptr);
}

TEST(FECGroupAssemblerTest, WindowKeepsTheLast64Sequences)
{
    FECGroupAssembler assembler(PacketType::audioFrame);
    const Bytes payload{1};
    FECParityPayload parity{PacketType::audioFrame, 2, 1, 0, 0, 0, {1, 1}, {0}};
    // With 200 the newest, 200 - 63 = 137 is the oldest sequence kept. Base 136 goes although its
    // second member, 137, is still in the window: a group is dropped by its base.
    for (uint64_t base : {120u, 136u, 137u, 150u}) {
        parity.groupBaseSequence = base;
        assembler.ingest(parity);
    }
    for (uint64_t s = 100; s <= 200; ++s)
        assembler.noteReceived(s, payload, false, false);
    EXPECT_EQ(assembler.nextAvailable(0), 137u);
    EXPECT_EQ(assembler.newestAvailable(), 200u);
    EXPECT_EQ(assembler.windowSize(), 64u);
    EXPECT_FALSE(assembler.hasParity(136));
    EXPECT_TRUE(assembler.hasParity(137));
}

TEST(FECGroupAssemblerTest, ParityIsCappedAt96Groups)
{
    FECGroupAssembler assembler(PacketType::audioFrame);
    // With m = 2 but only index 0 ever sent, each group holds one piece of the two it needs, so
    // ingesting rebuilds nothing and the groups stay open.
    FECParityPayload parity{PacketType::audioFrame, 2, 2, 0, 0, 0, {1, 1}, {0}};
    // Bases 0, 2, ..., 190: 96 groups, all kept.
    for (uint64_t i = 0; i < 96; ++i) {
        parity.groupBaseSequence = 2 * i;
        assembler.ingest(parity);
    }
    EXPECT_EQ(assembler.parityGroupCount(), 96u);
    // A complete group among the old ones loses its mark with its parity.
    assembler.noteReceived(10, Bytes{1}, false, false);
    assembler.noteReceived(11, Bytes{1}, false, false);
    EXPECT_TRUE(assembler.isGroupComplete(10));
    // The 97th group (base 192) drops every base up to 192 - 64 = 128.
    parity.groupBaseSequence = 192;
    assembler.ingest(parity);
    // Bases 130, 132, ..., 192 are left: (192 - 130) / 2 + 1 = 32.
    EXPECT_EQ(assembler.parityGroupCount(), 32u);
    EXPECT_FALSE(assembler.hasParity(128));
    EXPECT_TRUE(assembler.hasParity(130));
    EXPECT_FALSE(assembler.isGroupComplete(10));
}

TEST(FECGroupAssemblerTest, ParityFloodCannotGrowTheWindow)
{
    FECGroupAssembler assembler(PacketType::audioFrame);
    // k = 1, m = 1: every parity payload alone rebuilds its member.
    FECParityPayload parity{PacketType::audioFrame, 1, 1, 0, 0, 0, {4}, {1, 2, 3, 4}};
    // No packet is noted here, so the rebuilt members alone push the window forward. Its span is
    // checked after each of the 3334 payloads.
    for (uint64_t base = 0; base < 10000; base += 3) {
        parity.groupBaseSequence = base;
        ASSERT_EQ(assembler.ingest(parity).size(), 1u);
        ASSERT_LE(*assembler.newestAvailable() - *assembler.nextAvailable(0), FECGroupAssembler::windowDepth);
    }
    EXPECT_LE(assembler.windowSize(), FECGroupAssembler::windowDepth);
    EXPECT_LE(assembler.parityGroupCount(), FECGroupAssembler::maxParityGroups);
}

TEST(FECGroupAssemblerTest, WindowReaders)
{
    FECGroupAssembler assembler(PacketType::audioFrame);
    EXPECT_EQ(assembler.newestAvailable(), std::nullopt);
    EXPECT_EQ(assembler.nextAvailable(0), std::nullopt);
    for (uint64_t s : {3u, 7u, 9u})
        assembler.noteReceived(s, Bytes{static_cast<uint8_t>(s)}, false, false);
    // nextAvailable gives the first held sequence at or after its argument, so 5 gives 7, and 10,
    // past the newest, gives nothing.
    EXPECT_EQ(assembler.nextAvailable(5), 7u);
    EXPECT_EQ(assembler.nextAvailable(10), std::nullopt);
    EXPECT_EQ(assembler.newestAvailable(), 9u);
    EXPECT_FALSE(assembler.payloadInWindow(4));
    EXPECT_EQ((*assembler.payloadInWindow(7))[0], 7);
}

// The window holds the 64 sequences up to the newest, wherever they fall in
// its storage: a sequence 64 or more behind the newest is gone, and one that
// arrives that late is not kept.
struct WindowSpanCase {
    std::vector<uint64_t> arrivals;
    // In ascending order, since the front is compared with nextAvailable(0).
    std::vector<uint64_t> held;
    // Sequences with no entry at the end: dropped, refused on arrival, or never sent at all, such
    // as 9 and 201.
    std::vector<uint64_t> gone;
    uint64_t newest;
};

TEST(FECGroupAssemblerTest, WindowHoldsOnlyTheLast64SequencesWhereverTheyArrive)
{
    // A distance of 63 from the newest is kept and 64 is not: with 200 the newest, 137 stays and
    // 136 is refused. In the row with two turns, 64 displaces 0 and 127 displaces 63.
    const std::vector<WindowSpanCase> cases = {
        {{5, 69}, {69}, {5}, 69},           // 69 lands where 5 was
        {{69, 5}, {69}, {5}, 69},           // 5 arrives behind the window
        {{10, 73}, {10, 73}, {9, 11}, 73},  // 10 is the oldest kept
        {{10, 74}, {74}, {10}, 74},         // one more and it is gone
        {{200, 150, 137, 136}, {137, 150, 200}, {136, 201}, 200},
        {{0, 63, 64, 127}, {64, 127}, {0, 63}, 127},  // two full turns
        {{3, 2, 1}, {1, 2, 3}, {0, 4}, 3},            // out of order, none lost
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "newest " << row.newest);
        FECGroupAssembler assembler(PacketType::audioFrame);
        // The first byte repeats the sequence, so an entry that answered for another sequence in
        // the same place, such as 5 for 69, would fail the byte comparison.
        for (uint64_t s : row.arrivals)
            assembler.noteReceived(s, Bytes{static_cast<uint8_t>(s), 0xAA}, false, false);
        for (uint64_t s : row.held) {
            const auto payload = assembler.payloadInWindow(s);
            ASSERT_TRUE(payload) << s;
            EXPECT_EQ(Bytes(payload->begin(), payload->end()), (Bytes{static_cast<uint8_t>(s), 0xAA})) << s;
        }
        for (uint64_t s : row.gone)
            EXPECT_EQ(assembler.entryInWindow(s), nullptr) << s;
        EXPECT_EQ(assembler.windowSize(), row.held.size());
        EXPECT_EQ(assembler.nextAvailable(0), row.held.front());
        EXPECT_EQ(assembler.newestAvailable(), row.newest);
    }
}

TEST(FECGroupAssemblerTest, GroupAcrossTheWindowsTurnIsRebuilt)
{
    // Members 60-67 sit at both ends of the window's storage; 63 and 64 are lost.
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 8, 3);
    ASSERT_TRUE(encoder);
    std::vector<FECParityPayload> parity;
    FECGroupAssembler assembler(PacketType::audioFrame);
    for (uint64_t s = 60; s < 68; ++s) {
        const Bytes member{static_cast<uint8_t>(s), static_cast<uint8_t>(s + 1)};
        parity = encoder->absorb(s, member, s == 64);
        // Member 64 is the only keyed one and is never noted, so its flag can reach the assembler
        // only through the parity's keyed bits.
        if (s != 63 && s != 64)
            assembler.noteReceived(s, member, s == 64, false);
    }
    ASSERT_EQ(parity.size(), 3u);
    // Six members and one block make seven of the eight pieces; the next block is the eighth.
    EXPECT_TRUE(assembler.ingest(parity[0]).empty());
    EXPECT_EQ(assembler.ingest(parity[1]), (std::vector<Recovered>{{63, {63, 64}, false}, {64, {64, 65}, true}}));
    EXPECT_TRUE(assembler.isGroupComplete(60));
    EXPECT_TRUE(assembler.ingest(parity[2]).empty());  // the group takes no more
    EXPECT_EQ(assembler.nextAvailable(61), 61u);
    EXPECT_EQ(assembler.windowSize(), 8u);
}

TEST(FECGroupAssemblerTest, ParityOfAGroupBehindTheWindowGoesWithTheNextPacket)
{
    FECGroupAssembler assembler(PacketType::audioFrame);
    // Leaves 136 to 199 in the window. Neither 130 nor 131 is held, so the block below has no
    // member to work with.
    for (uint64_t s = 100; s < 200; ++s)
        assembler.noteReceived(s, Bytes{1}, false, false);
    FECParityPayload parity{PacketType::audioFrame, 2, 1, 0, 0, 0, {1, 1}, {0}};
    parity.groupBaseSequence = 130;  // 200 - 70: behind the window
    EXPECT_TRUE(assembler.ingest(parity).empty());
    assembler.noteReceived(200, Bytes{1}, false, false);
    EXPECT_FALSE(assembler.hasParity(130));
    EXPECT_EQ(assembler.entryInWindow(130), nullptr);
}

// Groups arrive in any order and may repeat; each keeps its own parity and
// completion, whatever became of groups before it.
struct GroupOrderCase {
    std::vector<uint64_t> parityBases;  // k 2, m 1, in arrival order
    std::vector<uint64_t> received;
    std::vector<uint64_t> complete;
    std::vector<uint64_t> open;
    // Groups whose parity is still held at the end, complete or open.
    size_t groups;
};

TEST(FECGroupAssemblerTest, GroupsKeepTheirOwnStateInAnyArrivalOrder)
{
    // Each group needs one member besides its block. In the overlapping row, 11 is in groups 10
    // and 11 and 12 is in groups 11 and 12, so two packets are enough for all three. Packet 300
    // makes 300 - 63 = 237 the oldest kept.
    const std::vector<GroupOrderCase> cases = {
        {{30, 10, 20}, {10, 11, 30, 31}, {10, 30}, {20}, 3},
        {{20, 20, 10}, {20, 21}, {20}, {10}, 2},        // a repeat adds no group
        {{10, 12, 11}, {11, 12}, {10, 11, 12}, {}, 3},  // overlapping; 10 and 13 rebuilt from parity
        {{5, 300, 6}, {300, 301}, {300}, {}, 1},        // 300 moves the window past 5 and 6
        {{40, 41, 39, 42}, {39, 40, 41, 42, 43}, {39, 40, 41, 42}, {}, 4},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "first base " << row.parityBases.front());
        FECGroupAssembler assembler(PacketType::audioFrame);
        // Only presence and state are checked, so one payload with a fixed block serves every
        // group and just its base changes.
        FECParityPayload parity{PacketType::audioFrame, 2, 1, 0, 0, 0, {1, 1}, {0}};
        for (uint64_t base : row.parityBases) {
            parity.groupBaseSequence = base;
            assembler.ingest(parity);
        }
        for (uint64_t s : row.received)
            assembler.noteReceived(s, Bytes{1}, false, false);
        for (uint64_t base : row.complete)
            EXPECT_TRUE(assembler.isGroupComplete(base)) << base;
        for (uint64_t base : row.open) {
            EXPECT_TRUE(assembler.hasParity(base)) << base;
            EXPECT_FALSE(assembler.isGroupComplete(base)) << base;
        }
        EXPECT_EQ(assembler.parityGroupCount(), row.groups);
    }
}

TEST(FECGroupAssemblerTest, AGroupAfterOldOnesWereDroppedStartsWithNoParityOfTheirs)
{
    // Group 0 takes both parity blocks and completes; the window then moves
    // far past it. Group 190 gets only parity index 1: it must rebuild from
    // that block alone, neither complete nor holding group 0's index 0.
    auto oldEncoder = FECGroupEncoder::make(PacketType::audioFrame, 2, 2);
    ASSERT_TRUE(oldEncoder);
    oldEncoder->absorb(0, Bytes{9, 9, 9}, false);
    const auto oldParity = oldEncoder->absorb(1, Bytes{8, 8, 8}, false);
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 2, 2);
    ASSERT_TRUE(encoder);
    encoder->absorb(190, Bytes{1, 2, 3}, false);
    const auto parity = encoder->absorb(191, Bytes{4, 5, 6}, true);
    ASSERT_EQ(oldParity.size(), 2u);
    ASSERT_EQ(parity.size(), 2u);

    FECGroupAssembler assembler(PacketType::audioFrame);
    assembler.noteReceived(0, Bytes{9, 9, 9}, false, false);
    assembler.noteReceived(1, Bytes{8, 8, 8}, false, false);
    EXPECT_TRUE(assembler.ingest(oldParity[0]).empty());
    EXPECT_TRUE(assembler.isGroupComplete(0));
    for (uint64_t s = 100; s <= 190; ++s)
        assembler.noteReceived(s, s == 190 ? Bytes{1, 2, 3} : Bytes{7}, false, false);
    EXPECT_FALSE(assembler.hasParity(0));
    // A complete mark left over from group 0 would make this result empty, and a leftover index 0
    // block could mix foreign bytes into the rebuild of 191.
    EXPECT_EQ(assembler.ingest(parity[1]), (std::vector<Recovered>{{191, {4, 5, 6}, true}}));
    EXPECT_TRUE(assembler.isGroupComplete(190));
}

// Packets and parity (k 2, m 1) in arrival order, under both note paths: a
// packet that completes an open group rebuilds its missing member whatever
// groups completed, opened or fell behind the window before it, and parity
// behind the window goes with the packet that moves it.
struct NoteStep {
    bool parity;  // true: parity for group `at`; false: the packet `at`
    uint64_t at;
};
struct NotePathCase {
    const char* name;
    std::vector<NoteStep> steps;
    std::vector<uint64_t> inWindow;  // sequences held, received or rebuilt
    std::vector<uint64_t> complete;
    std::vector<uint64_t> open;
    std::vector<uint64_t> noParity;
};

TEST(FECGroupAssemblerTest, NotePathsRepairAndDropTheSameGroups)
{
    constexpr bool parity = true;
    constexpr bool packet = false;
    // In the second row packet 23 belongs to group 22 only, so a search that stopped at the first
    // open group, 20, would miss the repair. In the fourth, packet 75 makes 12 the oldest kept and
    // drops group 10 while group 80 is waiting, and packet 81 must still find group 80.
    const std::vector<NotePathCase> cases = {
        // One parity block and no member: the group waits for a member.
        {"an open group after a complete one",
         {{packet, 10}, {packet, 11}, {parity, 10}, {parity, 12}, {packet, 13}},
         {10, 11, 12, 13},
         {10, 12},
         {},
         {}},
        {"the later of two open groups", {{parity, 20}, {parity, 22}, {packet, 23}}, {22, 23}, {22}, {20}, {}},
        {"both of two open groups, the earlier first",
         {{parity, 20}, {parity, 22}, {packet, 21}, {packet, 22}},
         {20, 21, 22, 23},
         {20, 22},
         {},
         {}},
        {"an open group after a complete one fell behind",
         {{packet, 10}, {packet, 11}, {parity, 10}, {parity, 80}, {packet, 75}, {packet, 81}},
         {75, 80, 81},
         {80},
         {},
         {10}},
        {"an open group after an open one fell behind",
         {{parity, 0}, {packet, 80}, {parity, 90}, {packet, 91}},
         {80, 90, 91},
         {90},
         {},
         {0}},
        {"the oldest kept base",  // newest 100: sequences 37 to 100 are kept
         {{parity, 36}, {parity, 37}, {packet, 100}, {packet, 38}},
         {37, 38, 100},
         {37},
         {},
         {36}},
        {"a base one behind the oldest kept",  // newest 101: 38 to 101
         {{parity, 36}, {parity, 37}, {parity, 38}, {packet, 101}, {packet, 39}},
         {38, 39, 101},
         {38},
         {},
         {36, 37}},
    };
    // Every row runs under both settings with the same expectations, so the setting must not
    // change what is repaired or dropped.
    for (const auto path :
         {FECGroupAssembler::NotePath::skipWhileComplete, FECGroupAssembler::NotePath::searchEveryPacket}) {
        for (const auto& row : cases) {
            SCOPED_TRACE(::testing::Message()
                         << row.name
                         << (path == FECGroupAssembler::NotePath::skipWhileComplete ? ", skip" : ", search"));
            FECGroupAssembler assembler(PacketType::audioFrame);
            assembler.setNotePath(path);
            FECParityPayload groupParity{PacketType::audioFrame, 2, 1, 0, 0, 0, {1, 1}, {0}};
            for (const NoteStep& step : row.steps) {
                if (step.parity) {
                    groupParity.groupBaseSequence = step.at;
                    assembler.ingest(groupParity);
                } else {
                    assembler.noteReceived(step.at, Bytes{1}, false, false);
                }
            }
            std::vector<uint64_t> held;
            // The scan covers every sequence the rows use, 101 being the highest. Comparing whole
            // lists catches entries that should be gone as well as missing ones.
            for (uint64_t s = 0; s < 128; ++s) {
                if (assembler.entryInWindow(s) != nullptr)
                    held.push_back(s);
            }
            EXPECT_EQ(held, row.inWindow);
            for (uint64_t base : row.complete)
                EXPECT_TRUE(assembler.isGroupComplete(base)) << base;
            for (uint64_t base : row.open) {
                EXPECT_TRUE(assembler.hasParity(base)) << base;
                EXPECT_FALSE(assembler.isGroupComplete(base)) << base;
            }
            for (uint64_t base : row.noParity)
                EXPECT_FALSE(assembler.hasParity(base)) << base;
        }
    }
}

}  // namespace
}  // namespace rudodivo
