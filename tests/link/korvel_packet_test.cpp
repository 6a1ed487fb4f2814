/*
 * Pins down the link packet format: a 36-byte little-endian header followed by exactly as many
 * payload bytes as its last field states. The tests compare against one hand-written header,
 * sampleHeaderBytes, which matches sampleFields byte for byte, and derive the malformed and edge
 * cases by changing single bytes of it. They cover the copying decoder, the view that only records
 * offsets, the quick magic check, and the two ways of writing a header into an existing buffer:
 * appending it, or reserving room and filling it later.
 */
#include "link/korvel_packet.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace rudodivo::link {
namespace {

// The multi-byte numbers, except the sample rate, have bytes that all differ, so a swapped byte
// order or two exchanged fields cannot go unnoticed.
KorvelHeaderFields sampleFields()
{
    KorvelHeaderFields f;
    f.packetType = KorvelPacketType::audio;
    f.status = KorvelPacketStatus{0x86};
    f.channel = 0x0102;
    f.timestampMillis = 0x1112131415161718ull;
    f.sourceIndex = 0x21222324;
    f.destinationIndex = 0x31323334;
    f.sampleRate = 48000;
    f.sequenceNumber = 0x41424344;
    return f;
}

// The header of sampleFields for a 3-byte payload. Byte 32 is the low byte of the payload length,
// so a test that decodes this header without a payload has to set it to 0 first. The sample rate
// 48000 is 0xBB80 and thus appears as 80 BB 00 00.
const std::vector<uint8_t> sampleHeaderBytes = {
    'K',  'V',  'R',  '1',  0x01, 0x86, 0x02, 0x01,  // magic, type, status, channel
    0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // timestamp
    0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31,  // source, destination
    0x80, 0xBB, 0x00, 0x00, 0x44, 0x43, 0x42, 0x41,  // sample rate, sequence
    0x03, 0x00, 0x00, 0x00,                          // payload length
};

KorvelPacket samplePacket()
{
    KorvelPacket p;
    // The cast assigns the header part of the packet alone and leaves the payload to the next
    // line.
    static_cast<KorvelHeaderFields&>(p) = sampleFields();
    p.payload = {0xAA, 0xBB, 0xCC};
    return p;
}

// Both vectors are taken by value, so the shared header constant stays as it is.
std::vector<uint8_t> withPayload(std::vector<uint8_t> bytes, std::vector<uint8_t> payload)
{
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

TEST(KorvelPacketTest, EncodesTheLittleEndianLayoutByteForByte)
{
    const auto expected = withPayload(sampleHeaderBytes, {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(samplePacket().encode(), expected);
    EXPECT_EQ(KorvelPacket::decode(expected), samplePacket());
}

TEST(KorvelPacketTest, ViewPointsAtThePayloadWithoutCopying)
{
    const auto bytes = withPayload(sampleHeaderBytes, {0xAA, 0xBB, 0xCC});
    const auto view = KorvelPacket::decodeView(bytes);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payloadBegin, 36u);
    EXPECT_EQ(view->payloadEnd, 39u);
    // Equal pointers show that the span refers to the caller's datagram. The view holds offsets,
    // so it has to be given the same bytes it was decoded from.
    EXPECT_EQ(view->payloadIn(bytes).data(), bytes.data() + 36);
    EXPECT_EQ(static_cast<const KorvelHeaderFields&>(*view), sampleFields());
}

TEST(KorvelPacketTest, EmptyPayloadDecodesWithAnEmptyRange)
{
    auto bytes = sampleHeaderBytes;
    bytes[32] = 0;
    const auto view = KorvelPacket::decodeView(bytes);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->payloadBegin, 36u);
    EXPECT_EQ(view->payloadEnd, 36u);
    // No payload is a valid packet. Both offsets then sit at 36, right behind the header.
    EXPECT_TRUE(KorvelPacket::decode(bytes)->payload.empty());
}

TEST(KorvelPacketTest, RefusesMalformedDatagrams)
{
    const auto good = withPayload(sampleHeaderBytes, {0xAA, 0xBB, 0xCC});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Works on a copy of the good packet, so each case built with it differs in a single byte and
    // no other defect can cause the refusal.
    auto withByte = [&](size_t at, uint8_t value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    // Type 7 is a gap between the valid values 6 and 8, so a plain range check from 1 to 9 would
    // let it through. Length has to match exactly: one byte missing and one byte too many are both
    // refused.
    std::vector<Case> cases = {
        {"35 bytes", std::vector<uint8_t>(sampleHeaderBytes.begin(), sampleHeaderBytes.end() - 1)},
        {"magic KVR2", withByte(3, '2')},
        {"magic kVR1", withByte(0, 'k')},
        {"type 0", withByte(4, 0)},
        {"type 7", withByte(4, 7)},
        {"type 10", withByte(4, 10)},
        {"type 255", withByte(4, 255)},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"one trailing byte", withPayload(good, {0x00})},
        {"length 0xFFFFFFFF",
         [&] {
             auto b = good;
             // In 32-bit arithmetic 36 + 0xFFFFFFFF wraps to 35, an end that would seem to lie
             // inside the datagram. The length must be compared without that wrap.
             b[32] = b[33] = b[34] = b[35] = 0xFF;
             return b;
         }()},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(KorvelPacket::decodeView(c.bytes)) << c.name;
        EXPECT_FALSE(KorvelPacket::decode(c.bytes)) << c.name;
    }
}

TEST(KorvelPacketTest, EveryTypeByteDecodesToItsType)
{
    const std::vector<std::pair<uint8_t, KorvelPacketType>> table = {
        {1, KorvelPacketType::audio},     {2, KorvelPacketType::control},   {3, KorvelPacketType::level},
        {4, KorvelPacketType::heartbeat}, {5, KorvelPacketType::presence},  {6, KorvelPacketType::pilot},
        {8, KorvelPacketType::nack},      {9, KorvelPacketType::fecParity},
    };
    auto bytes = sampleHeaderBytes;
    bytes[32] = 0;
    for (const auto& [raw, type] : table) {
        bytes[4] = raw;
        const auto view = KorvelPacket::decodeView(bytes);
        ASSERT_TRUE(view) << int(raw);
        EXPECT_EQ(view->packetType, type);
    }
    // A type added to allPacketTypes without a row in the table fails here.
    EXPECT_EQ(allPacketTypes.size(), table.size());
}

TEST(KorvelPacketTest, EveryStatusBytePassesThroughUnchanged)
{
    auto bytes = sampleHeaderBytes;
    bytes[32] = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int status = 0; status < 256; ++status) {
        bytes[5] = static_cast<uint8_t>(status);
        EXPECT_EQ(KorvelPacket::decodeView(bytes)->status.rawValue, status);
    }
}

TEST(KorvelPacketTest, StatusSetOperationsActOnTheBits)
{
    // In binary, a is 0110 and b is 1100. They share 0100, which makes the union 1110, the
    // difference 0010 and the symmetric difference 1010. Neither is a subset of the other.
    const KorvelPacketStatus a{0x06};  // fec | voice
    const KorvelPacketStatus b{0x0C};  // voice | partial
    EXPECT_EQ((a | b).rawValue, 0x0E);
    EXPECT_EQ((a & b).rawValue, 0x04);
    EXPECT_EQ((a ^ b).rawValue, 0x0A);
    EXPECT_EQ(a.subtracting(b).rawValue, 0x02);
    EXPECT_TRUE(KorvelPacketStatus{0x04}.isSubset(a));
    EXPECT_FALSE(b.isSubset(a));
    EXPECT_TRUE(a.isSuperset(KorvelPacketStatus{0x02}));
    EXPECT_TRUE(a.contains(0x02));
    EXPECT_FALSE(a.contains(0x80));
}

TEST(KorvelPacketTest, IsLikelyKorvelNeedsAHeadersLengthAndTheMagic)
{
    // The sample header states 3 payload bytes that are not there, and still passes: the check
    // does not compare the length field with the datagram, so a full decode has to follow.
    EXPECT_TRUE(KorvelPacket::isLikelyKorvel(sampleHeaderBytes));
    EXPECT_FALSE(
        KorvelPacket::isLikelyKorvel(std::vector<uint8_t>(sampleHeaderBytes.begin(), sampleHeaderBytes.end() - 1)));
    auto other = sampleHeaderBytes;
    other[0] = 'X';
    EXPECT_FALSE(KorvelPacket::isLikelyKorvel(other));
}

TEST(KorvelPacketTest, BuildAppendsAHeaderAndClampsANegativeLength)
{
    std::vector<uint8_t> buffer = {0x01, 0x02};
    // The header goes behind the two bytes already present, giving 2 + 36 = 38. A length of -5 is
    // written as 0 and does not turn into a huge unsigned number.
    KorvelPacket::buildRTPHeader(sampleFields(), -5, buffer);
    ASSERT_EQ(buffer.size(), 38u);
    auto expected = sampleHeaderBytes;
    expected[32] = 0;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 2, buffer.end()), expected);
    EXPECT_EQ(buffer[0], 0x01);
}

TEST(KorvelPacketTest, ReserveReturnsTheOldLengthAndAppendsZeros)
{
    std::vector<uint8_t> buffer(10, 0x55);
    // The returned value is where the reserved 36 bytes begin, which is the offset writeRTPHeader
    // takes later.
    EXPECT_EQ(KorvelPacket::reserveRTPHeader(buffer), 10);
    ASSERT_EQ(buffer.size(), 46u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 10, buffer.end()), std::vector<uint8_t>(36, 0));
}

TEST(KorvelPacketTest, WriteFillsAReservedHeaderAndRefusesBadOffsets)
{
    std::vector<uint8_t> buffer(40, 0x55);
    const auto untouched = buffer;
    // A 36-byte header fits a 40-byte buffer up to offset 4. Offset 5 would overrun by one byte,
    // and a refused write must leave every byte untouched.
    for (long long offset : {-1LL, 5LL, 40LL, 1LL << 62}) {
        KorvelPacket::writeRTPHeader(sampleFields(), 3, offset, buffer);
        EXPECT_EQ(buffer, untouched) << offset;
    }
    KorvelPacket::writeRTPHeader(sampleFields(), 3, 4, buffer);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.end()), sampleHeaderBytes);
    EXPECT_EQ(buffer[3], 0x55);
}

TEST(KorvelPacketTest, RandomPacketsRoundTrip)
{
    // The fixed seed yields the same 500 packets on each run, so a failure can be repeated.
    // Payload lengths run from 0 to 63 and include the empty one.
    std::mt19937_64 random(37);
    for (int i = 0; i < 500; ++i) {
        KorvelPacket p;
        p.packetType = allPacketTypes[random() % allPacketTypes.size()];
        p.status = KorvelPacketStatus{static_cast<uint8_t>(random())};
        p.channel = static_cast<uint16_t>(random());
        p.timestampMillis = random();
        p.sourceIndex = static_cast<uint32_t>(random());
        p.destinationIndex = static_cast<uint32_t>(random());
        p.sampleRate = static_cast<uint32_t>(random());
        p.sequenceNumber = static_cast<uint32_t>(random());
        p.payload.resize(random() % 64);
        for (auto& byte : p.payload)
            byte = static_cast<uint8_t>(random());
        const auto bytes = p.encode();
        EXPECT_EQ(KorvelPacket::decode(bytes), p);
    }
}

}  // namespace
}  // namespace rudodivo::link
