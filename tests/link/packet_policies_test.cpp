/*
 * Pins the fixed rules behind audio packets: codec identifiers and names, the conversion of float
 * samples to 16 and 24 bits, how many channels and frames fit into one packet, and how often a
 * packet is repeated. The expected values are mostly worked out by hand, so changing a limit or a
 * rounding rule in the policies breaks them at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "link/codec.h"
#include "link/korvel_pcm_packet_chunk_policy.h"
#include "link/korvel_pcm_sample_codec_policy.h"
#include "link/korvel_redundancy_policy.h"

namespace rudodivo::link {
namespace {

TEST(CodecTest, RawTextsAndWireIdentifiers)
{
    EXPECT_EQ(codecFromWireID(3), Codec::opus);
    EXPECT_EQ(codecFromWireID(1), Codec::pcm);
    EXPECT_EQ(codecFromWireID(5), Codec::pcm24);
    for (uint8_t bad : {0, 6, 255})
        EXPECT_EQ(codecFromWireID(bad), std::nullopt) << int(bad);
    EXPECT_EQ(codecFromRawValue("pcm16"), Codec::pcm16);
    EXPECT_EQ(codecFromRawValue("voice"), Codec::voice);
    EXPECT_EQ(codecFromRawValue("PCM"), std::nullopt);
    EXPECT_EQ(codecFromRawValue(""), std::nullopt);
    EXPECT_EQ(rawValue(Codec::pcm24), "pcm24");
    EXPECT_TRUE(isRawPCM(Codec::pcm16));
    EXPECT_FALSE(isRawPCM(Codec::voice));
    EXPECT_FALSE(isRawPCM(Codec::opus));
}

TEST(PCMSampleCodecPolicyTest, CodesSamplesWithHalvesAwayFromZero)
{
    using namespace KorvelPCMSampleCodecPolicy;
    struct Case {
        float sample;
        uint16_t bits16;
        uint32_t bits24;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Positive full scale is 32767 or 8388607, so 0.5 scales to 16383.5 and rounds away from zero
    // to 0x4000. At -1 and below the widths differ: 16 bits stop at -32767 (0x8001), but 24 bits
    // reach -8388608 (0x800000). NaN becomes silence.
    for (const Case& c : std::vector<Case>{
             {0.5f, 0x4000, 0x400000},
             {-0.5f, 0xC000, 0xC00000},
             {-1.0f, 0x8001, 0x800000},
             {-0.99999994f, 0x8001, 0x800001},
             {1.0f, 0x7FFF, 0x7FFFFF},
             {2.0f, 0x7FFF, 0x7FFFFF},
             {-inf, 0x8001, 0x800000},
             {inf, 0x7FFF, 0x7FFFFF},
             {0.0f, 0x0000, 0x000000},
             {nan, 0x0000, 0x000000},
         }) {
        EXPECT_EQ(pcm16Bits(c.sample), c.bits16) << c.sample;
        EXPECT_EQ(pcm24Bits(c.sample), c.bits24) << c.sample;
    }
}

TEST(PCMSampleCodecPolicyTest, RoundingAgreesWithRoundHalfAwayFromZero)
{
    using namespace KorvelPCMSampleCodecPolicy;
    // Every float whose scaled value is a half (the ties) within 1 / 4096 of
    // full scale on either side, and a sweep through the whole range.
    std::vector<float> samples;
    // Between 2^22 and 2^23 neighbouring floats are 0.5 apart, so code + 0.5 is held exactly and
    // the numerator is a true tie.
    for (int32_t code = 8'386'560; code < 8'388'607; ++code) {
        samples.push_back((static_cast<float>(code) + 0.5f) / 8388607.0f);
        samples.push_back(-(static_cast<float>(code) + 0.5f) / 8388607.0f);
    }
    for (float s = -1.0f; s < 1.0f; s += 1.0f / 65536.0f)
        samples.push_back(s);
    for (const float s : samples) {
        if (s <= -1.0f || s >= 1.0f)
            continue;  // clamped, tested above
        // The cast goes through int32_t since converting a negative float straight to an unsigned
        // type is undefined. The mask keeps the low 24 bits, so -1 becomes 0xFFFFFF.
        ASSERT_EQ(pcm24Bits(s), static_cast<uint32_t>(static_cast<int32_t>(std::round(s * 8388607.0f))) & 0xFFFFFFu)
            << s;
        ASSERT_EQ(pcm16Bits(s), static_cast<uint16_t>(static_cast<int32_t>(std::round(s * 32767.0f)))) << s;
    }
}

TEST(PCMPacketChunkPolicyTest, SizesPacketsFromTheWorkedExamples)
{
    using namespace KorvelPCMPacketChunkPolicy;
    EXPECT_EQ(packetsPerSequence(8, 48, 4), 2);
    // Too long for one packet per channel: 275 four-byte frames fit, 2880 frames need 11 packets,
    // and two channels make 22.
    EXPECT_EQ(packetsPerSequence(2, 2880, 4), 22);
    EXPECT_EQ(packetsPerSequence(0, 480, 4), 0);
    EXPECT_EQ(packetsPerSequence(-3, 480, 4), 0);
    EXPECT_EQ(packetsPerSequence(1, 0, 0), 1);
    EXPECT_EQ(maxPayloadChannelsPerNetworkPacket(1, 4), 128);
    EXPECT_EQ(maxPayloadChannelsPerNetworkPacket(1104, 2), 1);
    // The results fit a room of 1103 bytes: 1103 / (48 * 4) gives 5 channels. The count is held
    // between 1 and 128, as the two cases above show.
    EXPECT_EQ(maxPayloadChannelsPerNetworkPacket(48, 4), 5);
    EXPECT_EQ(maxPayloadChannelsPerNetworkPacket(3, 3), 122);
    EXPECT_EQ(maxFramesPerChannelPacket(4), 275);
    EXPECT_EQ(maxFramesPerChannelPacket(3), 367);
    EXPECT_EQ(maxFramesPerChannelPacket(0), 1103);
    EXPECT_EQ(maxFramesPerChannelPacket(1104), 1);
    // 48000 / 48 is 1000 sequences a second, each of 2 packets.
    EXPECT_EQ(expectedPacketsPerSecond(8, 48, 48000, 4), 2000);
    EXPECT_EQ(expectedPacketsPerSecond(1, 0, 0, 4), 1);
    // Multiplying these two would overflow int64_t, yet the count has to stay positive.
    EXPECT_EQ(packetsPerSequence(std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), 1) > 0,
              true);
}

TEST(RedundancyPolicyTest, ClampsAndFixesTheFactor)
{
    using namespace KorvelRedundancyPolicy;
    EXPECT_EQ(clamped(0), 1);
    EXPECT_EQ(clamped(9), 4);
    EXPECT_EQ(clamped(3), 3);
    EXPECT_EQ(fixed(2.51, true), 2);
    EXPECT_EQ(fixed(5, true), 1);
    EXPECT_EQ(fixed(2.5, false), 1);
}

}  // namespace
}  // namespace rudodivo::link
