/*
 * Checks the sending side of the parity: how a FECParityPayload is laid out on the wire, which
 * bytes decode refuses, and when a FECGroupEncoder produces parity and from what. Members go to
 * absorb or absorbInto; the k-th in unbroken sequence closes the group and yields m payloads that
 * describe it, unless all its members are empty. Expected blocks come from KorvelReedSolomon over
 * members padded with zeros by hand, so the encoder's own padding is checked against a separate
 * calculation.
 */
#include "fec/fec_parity_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "fec/fec_group_encoder.h"
#include "fec/fec_profile.h"
#include "packet/packet_header.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;

// A valid payload: index 1 is below m = 3, and the block's 5 bytes match the longest of the four
// lengths. The base has five distinct non-zero bytes, so a wrong byte order would show.
FECParityPayload sample()
{
    return FECParityPayload{PacketType::audioFrame, 4, 3, 1, 0x0102030405ull, 0b0101, {3, 5, 4, 1}, {9, 8, 7, 6, 5}};
}

TEST(FECParityPayloadTest, WireFormIsBigEndianInFieldOrder)
{
    // One byte each for type, k, m and parity index, 8 for the base, 2 for the keyed bits, 2 for
    // each length, then the block: 4 + 8 + 2 + 4 * 2 + 5 = 27.
    const Bytes expected{0x10, 4, 3, 1, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x05,
                         0,    3, 0, 5, 0, 4, 0, 1,    9,    8,    7,    6,    5};
    EXPECT_EQ(sample().encoded(), expected);
    EXPECT_EQ(FECParityPayload::decode(expected), sample());
}

TEST(FECParityPayloadTest, DecodeRejectsEveryMalformedShape)
{
    const Bytes good = sample().encoded();
    auto with = [&](size_t at, uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto withBase = [&](uint64_t base) {
        FECParityPayload payload = sample();
        payload.groupBaseSequence = base;
        return payload.encoded();
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The part before the lengths takes 14 bytes and the four lengths end at 22, so 13 cuts into
    // the first and 20 loses the last length. The final row has the right size for k = 1 without a
    // block, 14 + 2 = 16, and is refused because no member has any bytes.
    const std::vector<Case> rejected{
        {"13 bytes", Bytes(good.begin(), good.begin() + 13)},
        {"unknown type", with(0, 0x00)},
        {"k 0", with(1, 0)},
        {"k 17", with(1, 17)},
        {"m 0", with(2, 0)},
        {"m 9", with(2, 9)},
        {"parity index m", with(3, 3)},
        {"lengths cut short", Bytes(good.begin(), good.begin() + 20)},
        {"base above 2^43", withBase(PacketHeader::maxSequence + 1)},
        {"block one short", Bytes(good.begin(), good.end() - 1)},
        {"block one long",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"all lengths zero", Bytes{0x10, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : rejected)
        EXPECT_FALSE(FECParityPayload::decode(c.bytes)) << c.name;
    // The limit is inclusive. This also shows that withBase yields bytes decode can accept, so the
    // rejection above is due to the base alone.
    EXPECT_TRUE(FECParityPayload::decode(withBase(PacketHeader::maxSequence)));
}

TEST(FECParityPayloadTest, EncodedPayloadsOfTheEncoderDecodeBackUnchanged)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const FECProfile::Shape shape : {FECProfile::voice, FECProfile::voiceDownlink, FECProfile::feed,
                                          FECProfile::Shape{16, 8}, FECProfile::Shape{1, 1}}) {
        auto encoder = FECGroupEncoder::make(PacketType::feedFrame, shape.k, shape.m);
        ASSERT_TRUE(encoder);
        std::vector<FECParityPayload> parity;
        for (int i = 0; i < shape.k; ++i) {
            // 65535 is the largest length two bytes can hold, and it fixes the block size for
            // every shape. Other members have 0 to 255 bytes, so empty ones can occur.
            const size_t length = i == 0 ? 65535 : static_cast<size_t>(byte(random));
            Bytes payload(length);
            for (uint8_t& b : payload)
                b = static_cast<uint8_t>(byte(random));
            parity = encoder->absorb(1000 + static_cast<uint64_t>(i), payload, i % 3 == 0);
        }
        ASSERT_EQ(parity.size(), static_cast<size_t>(shape.m));
        for (const FECParityPayload& p : parity) {
            const Bytes wire = p.encoded();
            EXPECT_EQ(wire.size(), FECParityPayload::fixedBytes + 2 * static_cast<size_t>(shape.k) + 65535);
            EXPECT_EQ(FECParityPayload::decode(wire), p);
        }
    }
}

// Pins the shapes by value: voice, for example, sends 4 + 3 = 7 packets a group and can lose 3 of
// them.
TEST(FECProfileTest, NamedShapes)
{
    EXPECT_EQ(FECProfile::voice.k, 4);
    EXPECT_EQ(FECProfile::voice.m, 3);
    EXPECT_EQ(FECProfile::voiceDownlink.k, 8);
    EXPECT_EQ(FECProfile::voiceDownlink.m, 3);
    EXPECT_EQ(FECProfile::feed.k, 5);
    EXPECT_EQ(FECProfile::feed.m, 3);
}

TEST(FECGroupEncoderTest, CompleteGroupYieldsMPayloadsDescribingIt)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 4, 3);
    ASSERT_TRUE(encoder);
    const std::vector<Bytes> members{{1, 2, 3}, {4, 5, 6, 7, 8}, {9, 10, 11, 12}, {13}};
    std::vector<FECParityPayload> parity;
    for (size_t i = 0; i < members.size(); ++i) {
        parity = encoder->absorb(50 + i, members[i], i == 0 || i == 2);
        EXPECT_EQ(parity.empty(), i < 3);
    }
    ASSERT_EQ(parity.size(), 3u);
    const auto code = KorvelReedSolomon::make(4, 3);
    // The longest member has 5 bytes, so the others are padded with zeros to 5 before coding.
    const auto expected = code->encode({{1, 2, 3, 0, 0}, {4, 5, 6, 7, 8}, {9, 10, 11, 12, 0}, {13, 0, 0, 0, 0}}, 5);
    for (int j = 0; j < 3; ++j) {
        const FECParityPayload& p = parity[static_cast<size_t>(j)];
        EXPECT_EQ(p.protectedType, PacketType::audioFrame);
        EXPECT_EQ(p.k, 4);
        EXPECT_EQ(p.m, 3);
        EXPECT_EQ(p.parityIndex, j);
        EXPECT_EQ(p.groupBaseSequence, 50u);
        EXPECT_EQ(p.keyedBits, 0b0101);
        EXPECT_EQ(p.lengths, (std::vector<int>{3, 5, 4, 1}));
        EXPECT_EQ(p.parityBlock, (*expected)[static_cast<size_t>(j)]);
        EXPECT_EQ(p.encoded().size(), 27u);
    }
    // Filling a group also closes it, so the next packet starts from an empty one.
    EXPECT_TRUE(encoder->openGroupSequences().empty());
}

TEST(FECGroupEncoderTest, SequenceGapDiscardsTheOpenGroup)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 4, 2);
    ASSERT_TRUE(encoder);
    const Bytes payload{1, 2};
    EXPECT_TRUE(encoder->absorb(10, payload, false).empty());
    EXPECT_TRUE(encoder->absorb(11, payload, false).empty());
    // 12 is missing, so 10 and 11 can no longer be part of a run of four; they are dropped and 13
    // opens a new group, which 16 fills.
    EXPECT_TRUE(encoder->absorb(13, payload, false).empty());
    EXPECT_EQ(encoder->openGroupSequences(), (std::vector<uint64_t>{13}));
    EXPECT_TRUE(encoder->absorb(14, payload, false).empty());
    EXPECT_TRUE(encoder->absorb(15, payload, false).empty());
    const auto parity = encoder->absorb(16, payload, false);
    ASSERT_EQ(parity.size(), 2u);
    EXPECT_EQ(parity[0].groupBaseSequence, 13u);
}

// Which sequence continues the open group, and what dropping it leaves:
// the next packet opens a group of its own even where it would have
// continued the dropped one.
TEST(FECGroupEncoderTest, ContinuesGroupOnlyAtTheNextSequenceAndDiscardingStartsAfresh)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 4, 2);
    ASSERT_TRUE(encoder);
    EXPECT_FALSE(encoder->continuesGroup(0)) << "nothing open yet";
    const Bytes payload{1, 2};
    encoder->absorb(20, payload, false);
    encoder->absorb(21, payload, false);
    struct Case {
        uint64_t sequence;
        bool continues;
    };
    // After 20 and 21 only 22 continues the group; a repeat, a skip and a step back do not.
    for (const Case c : {Case{22, true}, Case{21, false}, Case{23, false}, Case{20, false}, Case{0, false}})
        EXPECT_EQ(encoder->continuesGroup(c.sequence), c.continues) << c.sequence;

    encoder->discardOpenGroup();
    EXPECT_FALSE(encoder->continuesGroup(22));
    EXPECT_TRUE(encoder->openGroupSequences().empty());
    // If 20 and 21 had stayed, 23 would be the fourth member and return parity; instead the group
    // runs from 22 to 25.
    for (uint64_t s = 22; s < 25; ++s)
        EXPECT_TRUE(encoder->absorb(s, payload, false).empty()) << s;
    const auto parity = encoder->absorb(25, payload, false);
    ASSERT_EQ(parity.size(), 2u);
    EXPECT_EQ(parity[0].groupBaseSequence, 22u);
}

// Groups after a discarded or a longer one: the parity of each group is
// that of its own members padded to its own longest, whatever came before.
TEST(FECGroupEncoderTest, EachGroupsParityDependsOnItsOwnMembersOnly)
{
    struct Absorbed {
        uint64_t sequence;
        Bytes payload;
    };
    struct Case {
        const char* name;
        std::vector<Absorbed> absorbed;  // the last group of k of them completes
    };
    // In the first row a group of 7 bytes comes before one of 2, whose 1-byte member needs a zero
    // after it, not an old byte. In the second, 9 does not follow 7, so the 8-byte member is
    // dropped. In the third, 1 and 2 are empty and give no parity.
    const std::vector<Case> cases{
        {"after a longer group", {{1, {9, 9, 9, 9, 9, 9}}, {2, {8, 8, 8, 8, 8, 8, 8}}, {3, {1, 2}}, {4, {3}}}},
        {"after a discarded longer member", {{7, {5, 5, 5, 5, 5, 5, 5, 5}}, {9, {1, 2}}, {10, {3}}}},
        {"after a group of empty members", {{1, {}}, {2, {}}, {3, {6}}, {4, {}}}},
    };
    const auto code = KorvelReedSolomon::make(2, 2);
    for (const Case& c : cases) {
        auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 2, 2);
        ASSERT_TRUE(encoder);
        std::vector<FECParityPayload> parity;
        size_t produced = 0;
        // The same vector is passed each time and may hold an earlier group's payloads; the last
        // count returned says how many belong to the final group.
        for (const Absorbed& a : c.absorbed)
            produced = encoder->absorbInto(a.sequence, a.payload, false, parity);
        ASSERT_EQ(produced, 2u) << c.name;
        const Bytes& first = c.absorbed[c.absorbed.size() - 2].payload;
        const Bytes& second = c.absorbed.back().payload;
        const size_t bytes = std::max(first.size(), second.size());
        Bytes paddedFirst = first;
        Bytes paddedSecond = second;
        paddedFirst.resize(bytes, 0);
        paddedSecond.resize(bytes, 0);
        const auto expected = code->encode({paddedFirst, paddedSecond}, bytes);
        for (size_t j = 0; j < 2; ++j) {
            EXPECT_EQ(parity[j].parityBlock, (*expected)[j]) << c.name << " parity " << j;
            EXPECT_EQ(parity[j].lengths,
                      (std::vector<int>{static_cast<int>(first.size()), static_cast<int>(second.size())}))
                << c.name;
        }
    }
}

TEST(FECGroupEncoderTest, GroupOfEmptyPayloadsYieldsNothingAndStartsOver)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 2, 1);
    ASSERT_TRUE(encoder);
    // With no bytes in any member there is nothing to code, and decode would refuse such a
    // payload. The group still closes, so 3 opens a new one and 4 fills it.
    EXPECT_TRUE(encoder->absorb(1, {}, true).empty());
    EXPECT_TRUE(encoder->absorb(2, {}, true).empty());
    EXPECT_TRUE(encoder->openGroupSequences().empty());
    const Bytes payload{7};
    EXPECT_TRUE(encoder->absorb(3, payload, false).empty());
    EXPECT_EQ(encoder->absorb(4, payload, false).size(), 1u);
}

TEST(FECGroupEncoderTest, KeyedBitsCoverOnlyTheFirstSixteenMembers)
{
    auto encoder = FECGroupEncoder::make(PacketType::audioFrame, 20, 1);
    ASSERT_TRUE(encoder);
    const Bytes payload{1};
    std::vector<FECParityPayload> parity;
    for (uint64_t i = 0; i < 20; ++i)
        parity = encoder->absorb(i, payload, true);
    ASSERT_EQ(parity.size(), 1u);
    // The keyed field is 16 bits wide, so members 16 to 19 have no bit although the encoder
    // accepts k = 20.
    EXPECT_EQ(parity[0].keyedBits, 0xFFFF);
}

TEST(FECGroupEncoderTest, NoEncoderForImpossibleShapes)
{
    // The edge lies at k + m = 256: 200 + 56 is accepted and 200 + 57 = 257 is not. A group of no
    // members is refused too.
    EXPECT_FALSE(FECGroupEncoder::make(PacketType::audioFrame, 200, 57));
    EXPECT_FALSE(FECGroupEncoder::make(PacketType::audioFrame, 0, 3));
    EXPECT_TRUE(FECGroupEncoder::make(PacketType::audioFrame, 200, 56));
}

}  // namespace
}  // namespace rudodivo
