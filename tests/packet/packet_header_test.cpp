/*
 * Pins the 32-byte packet header to literal bytes and checks how PacketHeader::parse refuses bad
 * input. sampleHeader gives one valid header and sampleBytes its encoding; the error tests damage
 * a fresh copy of those bytes and read the outcome through parseError, which turns a thrown
 * WireError into a value. Several cases break two things at once, because which error is reported
 * first is part of what is tested. The last test covers the set operations of PacketFlags.
 */
#include "packet/packet_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/wire_error.h"

namespace rudodivo {
namespace {

// Nearly every multi-byte field has differing bytes, so a swapped byte order or two exchanged
// fields would show. The payload length 0x5566 matches no real payload, which works because parse
// doesn't compare it with the input.
PacketHeader sampleHeader()
{
    return PacketHeader{0x10,
                        PacketFlags{PacketFlags::encrypted, PacketFlags::streamStart},
                        CipherSuite::aes256GCM,
                        0x0102030405060708ull,
                        0x0000'070B'0C0D'0E0Full,
                        0x11223344u,
                        0x5566};
}

std::vector<uint8_t> sampleBytes()
{
    const auto encoded = sampleHeader().encoded();
    return {encoded.begin(), encoded.end()};
}

// Returns nullopt when the bytes parse, which compares unequal to any expected error. Exceptions
// of other types pass through and fail the test.
std::optional<WireError> parseError(const std::vector<uint8_t>& bytes)
{
    try {
        PacketHeader::parse(bytes);
    } catch (const WireError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(PacketHeaderTest, EncodesTheWireLayoutByteForByte)
{
    // Numbers are big-endian. The flags 00 05 are encrypted (1) plus streamStart (4).
    const std::vector<uint8_t> expected = {
        'K',  'V',  'R',  'N',  0x01, 0x10, 0x00, 0x05,  // magic, version, type, flags
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // session id
        0x00, 0x00, 0x07, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // sequence
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00,  // timestamp, length, suite, reserved
    };
    EXPECT_EQ(sampleBytes(), expected);
    EXPECT_EQ(PacketHeader::parse(expected), sampleHeader());
}

TEST(PacketHeaderTest, RoundTripsAtTheSequenceLimitAndKeepsUnknownTypesAndFlags)
{
    // 0x22 names no packet type, yet it must survive parsing and encoding, as must all sixteen
    // flag bits. A receiver can so pass over packets it doesn't know instead of failing on them.
    for (uint8_t type : {uint8_t{0x00}, uint8_t{0x22}, uint8_t{0x40}}) {
        PacketHeader header = sampleHeader();
        header.packetTypeRaw = type;
        header.flags = PacketFlags(uint16_t{0xFFFF});
        // The limit itself is still valid; the error cases below use the next number up.
        header.sequence = PacketHeader::maxSequence;
        header.cipherSuite = CipherSuite::chaCha20Poly1305;
        const auto bytes = header.encoded();
        const PacketHeader parsed = PacketHeader::parse(bytes);
        EXPECT_EQ(parsed, header);
        EXPECT_EQ(parsed.packetTypeRaw, type);
    }
    EXPECT_EQ(PacketHeader{}.encoded().size(), 32u);
}

TEST(PacketHeaderTest, PacketTypeNamesExactlyThirteenBytes)
{
    int named = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int raw = 0; raw < 256; ++raw) {
        const auto type = packetTypeFromRaw(static_cast<uint8_t>(raw));
        if (!type)
            continue;
        ++named;
        EXPECT_EQ(rawValue(*type), raw);
    }
    EXPECT_EQ(named, 13);
    EXPECT_EQ(packetTypeFromRaw(0x40), PacketType::error);
    PacketHeader header;
    header.packetTypeRaw = 0x22;
    EXPECT_FALSE(header.packetType().has_value());
    EXPECT_EQ(cipherSuiteFromRaw(2), CipherSuite::chaCha20Poly1305);
    EXPECT_FALSE(cipherSuiteFromRaw(3).has_value());
}

// One way to spoil the sample bytes. Either truncateTo is set and the bytes are cut to that size,
// or replacement overwrites them from offset on.
struct ErrorCase {
    const char* name;
    size_t offset;  // byte to change (ignored when truncating)
    std::vector<uint8_t> replacement;
    std::optional<size_t> truncateTo;
    WireError expected;
};

TEST(PacketHeaderTest, ReportsTheFirstFailingCheck)
{
    const uint64_t tooHigh = PacketHeader::maxSequence + 1;
    // Big-endian like the header field: the first byte is shifted down by 56 bits, the last by 0.
    std::vector<uint8_t> tooHighBytes(8);
    for (int i = 0; i < 8; ++i)
        tooHighBytes[i] = static_cast<uint8_t>(tooHigh >> (56 - 8 * i));
    // Order of checks: size, magic, version, sequence, suite, reserved byte. In "version 2 beats
    // sequence" the 13 bytes start at offset 4, so the closing 0xFF lands on offset 16, the top
    // byte of the sequence, and makes that invalid as well.
    const std::vector<ErrorCase> cases = {
        {"empty", 0, {}, 0, WireError::truncated()},
        {"31 bytes with magic", 0, {}, 31, WireError::truncated()},
        {"bad magic and bad version", 3, {'X', 0x07}, std::nullopt, WireError::badMagic()},
        {"version 2", 4, {0x02}, std::nullopt, WireError::unsupportedVersion(2)},
        {"version 2 beats sequence",
         4,
         {0x02, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF},
         std::nullopt,
         WireError::unsupportedVersion(2)},
        {"sequence 2^43+1", 16, tooHighBytes, std::nullopt, WireError::sequenceOutOfRange(tooHigh)},
        {"suite 3", 30, {0x03}, std::nullopt, WireError::unknownCipherSuite(3)},
        {"suite 3 beats reserved", 30, {0x03, 0x01}, std::nullopt, WireError::unknownCipherSuite(3)},
        {"reserved 1", 31, {0x01}, std::nullopt, WireError::nonzeroReservedByte(1)},
    };
    for (const auto& c : cases) {
        // Every case starts from fresh bytes, so damage doesn't carry over. A replacement must end
        // within the 32 bytes, since std::copy doesn't grow the vector.
        std::vector<uint8_t> bytes = sampleBytes();
        if (c.truncateTo) {
            bytes.resize(*c.truncateTo);
        } else {
            std::copy(c.replacement.begin(), c.replacement.end(), bytes.begin() + static_cast<long>(c.offset));
        }
        EXPECT_EQ(parseError(bytes), c.expected) << c.name;
    }
    // An out-of-range sequence is reported before a bad suite byte.
    std::vector<uint8_t> both = sampleBytes();
    std::copy(tooHighBytes.begin(), tooHighBytes.end(), both.begin() + 16);
    both[30] = 7;
    EXPECT_EQ(parseError(both), WireError::sequenceOutOfRange(tooHigh));
}

TEST(PacketHeaderTest, ChecksExactPayloadLengthOnlyWhenAsked)
{
    PacketHeader header;
    std::vector<uint8_t> datagram(32);
    // The fixed-extent span needs 32 bytes of storage behind it, which is why the vector is sized
    // beforehand.
    header.encodeInto(std::span<uint8_t, 32>(datagram.data(), 32));
    EXPECT_TRUE(PacketHeader::parse(datagram).hasExactPayloadLength(datagram));
    datagram.push_back(0xAA);
    EXPECT_FALSE(PacketHeader::parse(datagram).hasExactPayloadLength(datagram));  // parse ignores the tail
    // The opposite mismatch: one payload byte announced, none present.
    header.payloadLength = 1;
    std::vector<uint8_t> shortOne(32);
    header.encodeInto(std::span<uint8_t, 32>(shortOne.data(), 32));
    EXPECT_FALSE(header.hasExactPayloadLength(shortOne));
}

TEST(PacketHeaderTest, ParsesASliceFromItsOwnFirstByte)
{
    // Seven leading bytes put the header at an odd offset, so parsing must neither count from the
    // buffer's start nor rely on alignment.
    std::vector<uint8_t> buffer(7, 0xEE);
    const auto bytes = sampleBytes();
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
    buffer.push_back(0x99);
    EXPECT_EQ(PacketHeader::parse(std::span<const uint8_t>(buffer).subspan(7)), sampleHeader());
}

TEST(PacketFlagsTest, SetOperationsKeepUnknownBits)
{
    PacketFlags flags(uint16_t{0x8000});
    EXPECT_TRUE(flags.insert(PacketFlags::keyed));   // newly inserted
    EXPECT_FALSE(flags.insert(PacketFlags::keyed));  // already there
    EXPECT_EQ(flags.rawValue, 0x8002);
    // Partly present options are still newly inserted.
    EXPECT_TRUE(flags.insert(PacketFlags(uint16_t{0x0003})));
    EXPECT_EQ(flags.rawValue, 0x8003);
    EXPECT_TRUE(flags.remove(PacketFlags::keyed));
    EXPECT_FALSE(flags.remove(PacketFlags::keyed));
    const PacketFlags both{PacketFlags::encrypted, PacketFlags::streamStart};
    EXPECT_EQ(both.rawValue, 0x0005);
    EXPECT_TRUE(PacketFlags::encrypted.isSubset(both));
    EXPECT_TRUE(both.isSuperset(PacketFlags::streamStart));
    EXPECT_EQ((both ^ PacketFlags::encrypted), PacketFlags::streamStart);
    EXPECT_TRUE(PacketFlags{}.isEmpty());
}

}  // namespace
}  // namespace rudodivo
