/*
 * Checks the control message that peers exchange, covering its wire order, how it reads when cut
 * short and the limits on its contents. Fields up to the channel labels are required; those after
 * them are optional, and decode() leaves them at their defaults when the bytes run out. Most tests
 * start from one filled message, encode it and patch bytes at fixed positions, so changing that
 * message's text lengths or field order shifts the positions they use.
 */
#include "link/native_control_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/hex.h"

namespace rudodivo::link {
namespace {

using testing::fromHex;

// The values differ from the defaults and from one another where types match (1.0, 2.0, 3.0), so a
// field that is lost or swapped shows up in a comparison.
NativeControlMessage fullMessage()
{
    NativeControlMessage m;
    m.streamName = "Stage";
    m.streamID = 0x01020304;
    m.password = "pw";
    m.sampleRate = 48000;
    m.packetLatencyMs = 2.5;
    m.channelLabels = {{2, "B"}};
    m.ephemeralPublicKey = std::vector<uint8_t>(32, 0x11);
    m.controlTimestamp = 1.0;
    m.echoControlTimestamp = 2.0;
    m.captureLatencyMs = 3.0;
    m.transmitChannelCount = 8;
    m.expectedPeerName = "Peer";
    m.backupHost = "h";
    m.backupPort = 0x1F90;
    m.fecProfile = KorvelFECProfile::standard();
    m.isDisconnect = true;
    return m;
}

TEST(NativeControlMessageTest, EncodesEveryFieldInOrder)
{
    const auto bytes = fullMessage().encode();
    const auto expected = fromHex("02"  // marker
                                  "04030201"
                                  "80bb0000"
                                  "0000000000000440"  // stream, rate, 2.5 ms
                                  "0500"
                                  "5374616765"
                                  "0200"
                                  "7077"  // "Stage", "pw"
                                  "0100"
                                  "0200"
                                  "0100"
                                  "42"  // one label: 2 "B"
                                  "01"
                                  "1111111111111111111111111111111111111111111111111111111111111111"  // key
                                  "000000000000f03f"
                                  "0000000000000040"
                                  "0000000000000840"  // 1.0, 2.0, 3.0
                                  "0800"
                                  "0400"
                                  "50656572"
                                  "0100"
                                  "68"
                                  "901f"  // 8, "Peer", "h", 8080
                                  "010803"
                                  "01");  // profile {8, 3}, disconnect
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(NativeControlMessage::decode(bytes), fullMessage());
}

// fullMessage() with the fields from `field` on left at their defaults
// (fields numbered as on the wire: 9 the key flag ... 19 the disconnect flag).
NativeControlMessage withoutFieldsFrom(int field)
{
    // The conditions build on each other: a low number clears its own field and all later ones, so
    // 16 clears backup host, port, FEC profile and disconnect flag. Key flag and key go together,
    // as do the two timestamps, because they are read as pairs.
    NativeControlMessage m = fullMessage();
    if (field <= 10)
        m.ephemeralPublicKey.reset();
    if (field <= 11)
        m.controlTimestamp = m.echoControlTimestamp = 0;
    if (field <= 13)
        m.captureLatencyMs = 0;
    if (field <= 14)
        m.transmitChannelCount = 0;
    if (field <= 15)
        m.expectedPeerName.clear();
    if (field <= 16)
        m.backupHost.clear();
    if (field <= 17)
        m.backupPort = 0;
    if (field <= 18)
        m.fecProfile.reset();
    if (field <= 19)
        m.isDisconnect = false;
    return m;
}

TEST(NativeControlMessageTest, TruncationAtEveryFieldBoundary)
{
    const auto bytes = fullMessage().encode();
    ASSERT_EQ(bytes.size(), 109u);
    // Where each field ends, and what a message cut there decodes to.
    const std::vector<std::pair<size_t, std::optional<NativeControlMessage>>> cuts = {
        {0, std::nullopt},             // nothing
        {1, std::nullopt},             // marker
        {5, std::nullopt},             // stream ID
        {9, std::nullopt},             // sample rate
        {17, std::nullopt},            // latency
        {24, std::nullopt},            // stream name
        {28, std::nullopt},            // password
        {30, std::nullopt},            // label count, without its label
        {35, withoutFieldsFrom(9)},    // labels
        {36, std::nullopt},            // key flag 1 without the key
        {68, withoutFieldsFrom(11)},   // key
        {84, withoutFieldsFrom(13)},   // both timestamps
        {92, withoutFieldsFrom(14)},   // capture latency
        {94, withoutFieldsFrom(15)},   // channel count
        {100, withoutFieldsFrom(16)},  // peer name
        {103, withoutFieldsFrom(16)},  // backup host: under 4 bytes left, so read as absent
        {105, withoutFieldsFrom(18)},  // backup port
        {108, withoutFieldsFrom(19)},  // FEC profile
        {109, fullMessage()},          // disconnect
    };
    for (const auto& [cut, expected] : cuts)
        EXPECT_EQ(NativeControlMessage::decode(std::span(bytes).first(cut)), expected) << "cut at " << cut;

    // Cut after one timestamp: fewer than 16 bytes, so the timestamps stay 0
    // and the eight bytes are read as the capture latency.
    auto oneTimestamp = withoutFieldsFrom(11);
    // 1.0 is the value of the first timestamp, now taken as a latency: a reader cannot tell which
    // field a short tail was meant to hold.
    oneTimestamp.captureLatencyMs = 1.0;
    EXPECT_EQ(NativeControlMessage::decode(std::span(bytes).first(76)), oneTimestamp);

    // The key and three more bytes: the count comes from the next two.
    auto keyAndThree = bytes;
    // Byte 68 is the low byte of the first timestamp, which is 0 in 1.0. With three bytes left,
    // too few for timestamps or latency, 05 00 is read as channel count 5, and the last byte is
    // ignored without refusing the message.
    keyAndThree[68] = 5;
    const auto message = NativeControlMessage::decode(std::span(keyAndThree).first(68 + 3));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->ephemeralPublicKey, std::vector<uint8_t>(32, 0x11));
    EXPECT_EQ(message->controlTimestamp, 0);
    EXPECT_EQ(message->captureLatencyMs, 0);
    EXPECT_EQ(message->transmitChannelCount, 5);
}

TEST(NativeControlMessageTest, KeysOfAnotherLengthAreNotSent)
{
    for (const size_t length : {31u, 33u}) {
        auto message = fullMessage();
        message.ephemeralPublicKey = std::vector<uint8_t>(length, 0x22);
        const auto bytes = message.encode();
        // A key that is not 32 bytes long is left out, with its flag sent as 0, so the message
        // shrinks by exactly 32 bytes and the fields after it stay readable.
        EXPECT_EQ(bytes.size(), fullMessage().encode().size() - 32);
        EXPECT_EQ(bytes[35], 0x00);
        EXPECT_FALSE(NativeControlMessage::decode(bytes)->ephemeralPublicKey);
    }
    const auto bytes = fullMessage().encode();
    // Here the flag says a key follows but only 31 of its bytes are present, which refuses the
    // whole message instead of dropping the key.
    EXPECT_FALSE(NativeControlMessage::decode(std::span(bytes).first(36 + 31)));
}

TEST(NativeControlMessageTest, AnInvalidFECPairStillTakesItsThreeBytes)
{
    auto bytes = fullMessage().encode();
    // The last four bytes are profile flag, k, m and disconnect flag. Were the bad pair not
    // consumed, the disconnect flag would be read from the wrong byte.
    bytes[bytes.size() - 3] = 0;  // k 0, m 3
    const auto message = NativeControlMessage::decode(bytes);
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->fecProfile);
    EXPECT_TRUE(message->isDisconnect);  // the byte after the pair
}

TEST(NativeControlMessageTest, LabelsTextsCountsAndPasswordAreHeldToTheirLimits)
{
    auto message = fullMessage();
    // Channel numbers run from 1 to 128, so 0 and 129 are dropped, as is the empty label of
    // channel 3.
    message.channelLabels = {{7, "G"}, {0, "zero"}, {129, "over"}, {5, "E"}, {3, ""}, {2, "B"}};
    message.transmitChannelCount = 500;
    // Lower-casing reaches beyond ASCII: the capital letter U+00C4 becomes U+00E4.
    message.password = "MiXeD \u00C4";
    message.streamName = std::string(70'000, 'x');
    const auto decoded = NativeControlMessage::decode(message.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channelLabels, (std::map<int, std::string>{{2, "B"}, {5, "E"}, {7, "G"}}));
    EXPECT_EQ(decoded->transmitChannelCount, 128);
    EXPECT_EQ(decoded->password, "mixed \u00E4");
    EXPECT_EQ(decoded->streamName, std::string(65'535, 'x'));

    auto wide = fullMessage().encode();
    // Counting back from the end, 17 bytes cover the count (2), peer name (6), host (3), port (2),
    // profile (3) and disconnect flag (1). Patching the wire shows that decode() applies the limit
    // of 128 by itself, without relying on the sender.
    wide[wide.size() - 17] = 0xF4;  // transmit channel count 500 on the wire
    wide[wide.size() - 16] = 0x01;
    EXPECT_EQ(NativeControlMessage::decode(wide)->transmitChannelCount, 128);
}

TEST(NativeControlMessageTest, AReceivedPasswordIsLowerCasedAndABadStartRefused)
{
    auto bytes = fullMessage().encode();
    // The password text starts at byte 26, after 17 fixed bytes, 7 for the stream name and 2 for
    // its own length.
    bytes[26] = 'P';
    bytes[27] = 'W';
    EXPECT_EQ(NativeControlMessage::decode(bytes)->password, "pw");
    bytes[0] = 3;
    EXPECT_FALSE(NativeControlMessage::decode(bytes));
    EXPECT_FALSE(NativeControlMessage::decode({}));
}

TEST(NativeControlMessageTest, RepeatedLabelsKeepTheLastAndBrokenUTF8IsRepaired)
{
    // The byte ff can never occur in UTF-8, so it is replaced by U+FFFD, and the 41 after it is
    // lower-cased to \"a\". Two labels for channel 1 follow, \"A\" then \"B\", and the later one
    // wins. The message ends there, which is enough for decoding to succeed.
    auto bytes = fromHex("02"
                         "01000000"
                         "01000000"
                         "0000000000000000"
                         "0000"
                         "0200"
                         "ff41"
                         "0200"
                         "0100"
                         "0100"
                         "41"
                         "0100"
                         "0100"
                         "42");
    const auto message = NativeControlMessage::decode(bytes);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->password, "\uFFFDa");
    EXPECT_EQ(message->channelLabels, (std::map<int, std::string>{{1, "B"}}));
    EXPECT_EQ(message->sampleRate, 1);
}

}  // namespace
}  // namespace rudodivo::link
