/*
 * Pins the byte layout and size limits of two link messages, one carrying audio levels and one
 * listing missing sequences. Messages are encoded, compared with literal bytes and decoded again,
 * with multi-byte fields stored least significant byte first. Encoding cuts a list that is too
 * long, whereas decoding refuses a buffer whose length does not fit exactly.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "link/native_level_message.h"
#include "link/native_nack_message.h"

namespace rudodivo::link {
namespace {

TEST(NativeLevelMessageTest, EncodesTheLayoutAndKeeps128Levels)
{
    const std::vector<float> three = {0.5f, 1.0f, -2.0f};
    const NativeLevelMessage message(0x01020304, 0x0A0B0C0D, 0, three);
    const auto bytes = message.encode();
    // The header takes 13 bytes (1 marker, 4 stream, 4 sequence, 4 rate), so the first 25 bytes
    // also cover the three 4-byte floats.
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 25);
    const std::vector<uint8_t> expected = {
        0x4C, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A,  // marker, stream, sequence
        0x01, 0x00, 0x00, 0x00,                                // rate 0 is sent as 1
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0,
    };
    EXPECT_EQ(head, expected);
    // Levels that were not given are sent as zeros, not left out, which keeps the message at one
    // fixed size.
    EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.end(), [](uint8_t b) { return b == 0; }));
    const auto decoded = NativeLevelMessage::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sampleRate, 1);
    EXPECT_EQ(decoded->levels[2], -2.0f);
    EXPECT_EQ(decoded->levels[3], 0.0f);

    std::vector<float> many(200);
    std::iota(many.begin(), many.end(), 1.0f);
    const NativeLevelMessage cut(1, 2, 48000, many);
    EXPECT_EQ(cut.levels[127], 128.0f);
    EXPECT_EQ(NativeLevelMessage::decode(cut.encode()), cut);
}

TEST(NativeLevelMessageTest, RefusesOtherLengthsAndMarkers)
{
    const auto good = NativeLevelMessage(7, 8, 44100, std::vector<float>{0.1f}).encode();
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    std::vector<uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    std::vector<uint8_t> otherMarker(good.begin(), good.end());
    otherMarker[0] = 0x4D;
    for (const auto& bad : {shorter, longer, otherMarker, std::vector<uint8_t>{}})
        EXPECT_FALSE(NativeLevelMessage::decode(bad));
    // The raise from rate 0 to 1 happens when a message is built. Decoding reports the bytes as
    // they came, so a patched rate of 0 stays 0.
    const std::vector<uint8_t> rateZero = [&] {
        std::vector<uint8_t> bytes(good.begin(), good.end());
        bytes[9] = bytes[10] = bytes[11] = bytes[12] = 0;
        return bytes;
    }();
    EXPECT_EQ(NativeLevelMessage::decode(rateZero)->sampleRate, 0);
}

TEST(NativeNACKMessageTest, EncodesTheLayout)
{
    const NativeNACKMessage message{0x11223344, {1, 0xA0B0C0D0}};
    const std::vector<uint8_t> expected = {
        'K', 'C', 'A', 'N', 0x44, 0x33, 0x22, 0x11, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0xD0, 0xC0, 0xB0, 0xA0,
    };
    EXPECT_EQ(message.encode(), expected);
    EXPECT_EQ(NativeNACKMessage::decode(expected), message);
    const NativeNACKMessage empty{5, {}};
    EXPECT_EQ(empty.encode().size(), 10u);
    EXPECT_EQ(NativeNACKMessage::decode(empty.encode()), empty);
}

// A NACK body stating `count` sequences and carrying `carried` of them.
std::vector<uint8_t> nackBody(uint16_t count, size_t carried)
{
    std::vector<uint8_t> bytes = {
        'K', 'C', 'A', 'N', 1, 0, 0, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    bytes.resize(bytes.size() + 4 * carried, 0x77);
    return bytes;
}

TEST(NativeNACKMessageTest, At128EntriesAndNoMore)
{
    std::vector<uint32_t> sequences(200);
    std::iota(sequences.begin(), sequences.end(), 1000u);
    const auto bytes = NativeNACKMessage{3, sequences}.encode();
    // 10 header bytes plus 128 * 4 give 522: of the 200 entries the first 128 are sent and the
    // rest dropped.
    EXPECT_EQ(bytes.size(), 522u);
    const auto decoded = NativeNACKMessage::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->missingSequences, std::vector<uint32_t>(sequences.begin(), sequences.begin() + 128));

    EXPECT_TRUE(NativeNACKMessage::decode(nackBody(128, 128)));
    // A count above 128 is refused even when the bytes for it are present. Below the limit the
    // stated count must match the bytes carried, so 3 stated with 2 or 4 carried fails too.
    EXPECT_FALSE(NativeNACKMessage::decode(nackBody(129, 129)));
    EXPECT_FALSE(NativeNACKMessage::decode(nackBody(3, 2)));
    EXPECT_FALSE(NativeNACKMessage::decode(nackBody(3, 4)));
    auto otherMagic = nackBody(0, 0);
    otherMagic[0] = 'X';
    EXPECT_FALSE(NativeNACKMessage::decode(otherMagic));
    auto nineBytes = nackBody(0, 0);
    nineBytes.pop_back();
    EXPECT_FALSE(NativeNACKMessage::decode(nineBytes));
}

}  // namespace
}  // namespace rudodivo::link
