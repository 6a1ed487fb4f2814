/*
 * Checks the forward error correction pieces bottom-up: the k and m profile, the 8-byte member ID,
 * the framing that gives wires of different lengths one block size, and the parity packets built
 * from a whole group. Expected bytes are written out as hex, so a change to field order, width or
 * endianness fails here even when encode and decode still agree. The last two tests take their
 * input from wiresOfLengths and pass it through KorvelTransmitFEC::encodeGroup before touching the
 * packet's own encode and decode.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "link/korvel_fec_framing.h"
#include "link/korvel_fec_member_id.h"
#include "link/korvel_fec_parity_packet.h"
#include "link/korvel_fec_profile.h"
#include "link/korvel_transmit_fec.h"
#include "support/hex.h"

namespace rudodivo::link {
namespace {

using testing::fromHex;

TEST(KorvelFECProfileTest, ExistsOnlyWithinTheCodesLimits)
{
    struct Case {
        int k, m;
        bool valid;
    };
    // The boundary is on k + m: 255 + 1 = 256 passes and 200 + 57 = 257 does not. Zero or negative
    // counts are refused too.
    for (const Case c : {Case{255, 1, true}, Case{8, 3, true}, Case{1, 1, true}, Case{200, 57, false},
                         Case{0, 3, false}, Case{8, 0, false}, Case{-1, 3, false}}) {
        EXPECT_EQ(KorvelFECProfile::make(c.k, c.m).has_value(), c.valid) << c.k << "," << c.m;
    }
    EXPECT_EQ(KorvelFECProfile::standard().k(), 8);
    EXPECT_EQ(KorvelFECProfile::standard().m(), 3);
    EXPECT_EQ(KorvelFECProfile::standard().encoded(), (std::array<uint8_t, 2>{8, 3}));
    // Decoding reads two bytes and ignores what follows, so the extra 9 changes nothing. One byte,
    // or a k of 0, gives no profile.
    EXPECT_EQ(KorvelFECProfile::decode(std::vector<uint8_t>{8, 3, 9}), KorvelFECProfile::standard());
    EXPECT_FALSE(KorvelFECProfile::decode(std::vector<uint8_t>{8}));
    EXPECT_FALSE(KorvelFECProfile::decode(std::vector<uint8_t>{0, 3}));
}

TEST(KorvelFECProfileTest, NegotiationParityAndSizeRules)
{
    const auto p83 = KorvelFECProfile::make(8, 3);
    // Two sides that differ in m alone get no profile at all, not the smaller of the two. A side
    // without a profile has the same effect.
    EXPECT_FALSE(KorvelFECProfile::negotiate(p83, KorvelFECProfile::make(8, 2)));
    EXPECT_FALSE(KorvelFECProfile::negotiate(p83, std::nullopt));
    EXPECT_FALSE(KorvelFECProfile::negotiate(std::nullopt, p83));
    EXPECT_EQ(KorvelFECProfile::negotiate(p83, p83), p83);
    // For the same count of 65, the flag decides between no parity and 2 packets. The answer also
    // stays within the negotiated m: where 2 would be given, an m of 1 yields 1, while an m of 5
    // still yields no more than 3.
    EXPECT_EQ(KorvelFECProfile::parityForStream(65, true, 3), 0);
    EXPECT_EQ(KorvelFECProfile::parityForStream(65, false, 3), 2);
    EXPECT_EQ(KorvelFECProfile::parityForStream(0, true, 3), 2);
    EXPECT_EQ(KorvelFECProfile::parityForStream(0, false, 1), 1);
    EXPECT_EQ(KorvelFECProfile::parityForStream(64, true, 5), 3);
    // Both limits lead to a parity payload of 1388 bytes: 13 header + 8 * 8 manifest + 2 length
    // prefix + 1309, and 13 + 8 + 2 + 1365. A k of 0 is therefore sized like a group of one.
    EXPECT_EQ(KorvelFECProfile::maxProtectedWireBytes(8), 1309);
    EXPECT_EQ(KorvelFECProfile::maxProtectedWireBytes(0), 1365);
}

TEST(KorvelFECMemberIDTest, IsEightBigEndianBytes)
{
    std::vector<uint8_t> out;
    KorvelFECMemberID{0x01020304, 0x0506, 0x0708}.encode(out);
    EXPECT_EQ(out, fromHex("0102030405060708"));
    EXPECT_EQ(KorvelFECMemberID::decode(out), (KorvelFECMemberID{0x01020304, 0x0506, 0x0708}));
    // Seven bytes are one short of the 4 + 2 + 2 an ID takes.
    EXPECT_FALSE(KorvelFECMemberID::decode(std::span(out).first(7)));
}

TEST(KorvelFECFramingTest, LengthPrefixThenZeros)
{
    // An empty wire still needs the two length bytes, and comes back as an empty vector, which is
    // different from a refusal.
    EXPECT_EQ(KorvelFECFraming::frame({}, 2), fromHex("0000"));
    EXPECT_EQ(KorvelFECFraming::unframe(fromHex("0000")), std::vector<uint8_t>{});
    EXPECT_EQ(KorvelFECFraming::frame(fromHex("abcd"), 6), fromHex("0002abcd0000"));
    // Two bytes of data need a block of at least 4 because of the prefix.
    EXPECT_FALSE(KorvelFECFraming::frame(fromHex("abcd"), 3));
    EXPECT_EQ(KorvelFECFraming::unframe(fromHex("0002abcd0000")), fromHex("abcd"));
    // The prefix claims 3 bytes but 2 follow.
    EXPECT_FALSE(KorvelFECFraming::unframe(fromHex("0003abcd")));
    EXPECT_FALSE(KorvelFECFraming::unframe(fromHex("00")));
    // The block would be large enough, but 65,536 does not fit the 16-bit length prefix.
    EXPECT_FALSE(KorvelFECFraming::frame(std::vector<uint8_t>(65'536), 70'000));
}

// Each wire is one byte longer than the one before, so exactly one sets the block size and the
// others need padding. Sequences start at 100, and the fill starts at i * 17 so that the wires
// differ in content as well.
std::vector<KorvelTransmitFEC::SourceWire> wiresOfLengths(size_t first, size_t count)
{
    std::vector<KorvelTransmitFEC::SourceWire> wires;
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> bytes(first + i);
        std::iota(bytes.begin(), bytes.end(), static_cast<uint8_t>(i * 17));
        wires.push_back({{static_cast<uint32_t>(100 + i), 0, 0}, bytes});
    }
    return wires;
}

TEST(KorvelTransmitFECTest, EncodesOneGroupOfKWires)
{
    const auto profile = KorvelFECProfile::standard();
    // Seven wires do not make a group when k is 8.
    EXPECT_FALSE(KorvelTransmitFEC::encodeGroup(wiresOfLengths(100, 7), 1, 2, profile));
    const auto packets = KorvelTransmitFEC::encodeGroup(wiresOfLengths(100, 8), 0x0A0B0C0D, 7, profile);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 3u);
    for (uint8_t i = 0; i < 3; ++i) {
        const auto& p = (*packets)[i];
        EXPECT_EQ(p.parityIndex, i);
        // The longest wire has 100 + 7 = 107 bytes, and the length prefix adds 2.
        EXPECT_EQ(p.blockBytes, 109);
        EXPECT_EQ(p.parityBlock.size(), 109u);
        EXPECT_EQ(p.manifest.size(), 8u);
        EXPECT_EQ(p.manifest[7].sequence, 107u);
    }
    const auto payload = (*packets)[2].encoded();
    EXPECT_EQ(payload.size(), 13u + 64u + 109u);
    // The first 21 bytes are the 13-byte header and the first manifest entry: stream, group 7, k
    // 8, m 3, index 2, block size 0x006d = 109, then sequence 0x64 = 100.
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + 21),
              fromHex("0a0b0c0d00000007 080302006d 0000006400000000"));
    EXPECT_EQ(KorvelFECParityPacket::decode(payload), (*packets)[2]);
}

TEST(KorvelFECParityPacketTest, MalformedPayloadsAreRefusedAndTrailingBytesIgnored)
{
    const auto packet = (*KorvelTransmitFEC::encodeGroup(wiresOfLengths(10, 8), 1, 2, KorvelFECProfile::standard()))[0];
    const auto good = packet.encoded();
    auto k0 = good;
    // Bytes 8, 9 and 10 hold k, m and the parity index. An index equal to m is already out of
    // range, since indexes run from 0 to m - 1.
    k0[8] = 0;
    auto indexIsM = good;
    indexIsM[10] = 3;
    auto m0 = good;
    m0[9] = 0;
    m0[10] = 0;
    // The first case stops one byte before the end of the 13-byte header, the last one byte before
    // the end of the parity block.
    for (const auto& bad : {std::vector<uint8_t>(good.begin(), good.begin() + 12), k0, indexIsM, m0,
                            std::vector<uint8_t>(good.begin(), good.end() - 1)})
        EXPECT_FALSE(KorvelFECParityPacket::decode(bad));
    auto trailing = good;
    trailing.push_back(0xEE);
    EXPECT_EQ(KorvelFECParityPacket::decode(trailing), packet);
}

}  // namespace
}  // namespace rudodivo::link
