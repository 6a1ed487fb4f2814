/*
 * Checks the key exchange payload and the sealed packet format of SecureWire down to sizes,
 * offsets and error kinds. The key exchange tests build payloads from single fields with field and
 * concat, so they can also be malformed. The sealed packet tests share a fixture holding the two
 * ends of one session: the client seals, the server opens. Since a successful open marks its
 * sequence number as used, the order of opens within a test matters, and most packets there get a
 * number of their own.
 */
#include "packet/secure_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/wire_error.h"
#include "packet/tlv_field.h"
#include "support/hex.h"

namespace rudodivo {
namespace {

namespace SW = SecureWire;
using testing::fromHex;
using Bytes = std::vector<uint8_t>;

// Encodes one field by itself; joined with concat, fields can be repeated, missing or in any
// order.
Bytes field(uint16_t tag, const Bytes& value)
{
    return TLVField::encode({TLVField{tag, value}});
}
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Filler of the right length. It is enough for the parser tests, which never derive a session from
// it.
Bytes key(uint8_t fill = 0x21)
{
    return Bytes(32, fill);
}

TEST(KeyExchangeTest, DatagramWithoutSignaturesIsSeventyThreeBytes)
{
    Bytes publicKey(32);
    for (size_t i = 0; i < publicKey.size(); ++i)
        publicKey[i] = static_cast<uint8_t>(i);
    const Bytes datagram = SW::keyExchangeDatagram(publicKey);
    // 32 header bytes, 5 for the version field (tag 2, length 2, value 1) and 36 for the key field
    // (4 + 32). The payload length in the header is thus 41.
    ASSERT_EQ(datagram.size(), 73u);
    const PacketHeader header = PacketHeader::parse(datagram);
    EXPECT_EQ(header, (PacketHeader{0x20, PacketFlags{}, CipherSuite::none, 0, 0, 0, 41}));
    EXPECT_TRUE(header.hasExactPayloadLength(datagram));
    const Bytes payload(datagram.begin() + 32, datagram.end());
    EXPECT_EQ(payload, concat({fromHex("0016000101"), fromHex("00150020"), publicKey}));
    EXPECT_EQ(SW::parseKeyExchange(payload),
              (std::array<uint8_t, 32>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                       16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}));
}

TEST(KeyExchangeTest, SignaturesFollowInOrderAndParseBack)
{
    const Bytes identity(64, 0xA1);
    const Bytes standby(64, 0xB2);
    const Bytes datagram = SW::keyExchangeDatagram(key(), identity, standby);
    const Bytes payload(datagram.begin() + 32, datagram.end());
    std::vector<uint16_t> tags;
    for (const TLVField& f : TLVField::decode(payload))
        tags.push_back(f.tag);
    // Version, key, identity signature, standby admission signature. The signatures are filler, so
    // this shows they are carried unchanged, not that they are verified.
    EXPECT_EQ(tags, (std::vector<uint16_t>{0x16, 0x15, 0x17, 0x20}));
    const SW::KeyExchangeFields fields = SW::parseKeyExchangeFields(payload);
    EXPECT_EQ(fields.identitySignature, identity);
    const auto parsedStandby = SW::parseStandbyAdmissionSignature(payload);
    ASSERT_TRUE(parsedStandby);
    EXPECT_EQ(Bytes(parsedStandby->begin(), parsedStandby->end()), standby);
}

// Catches only CryptoError. A WireError from the decoder would escape and fail the test, so
// parseKeyExchangeFields has to report a cut payload as badPeerKey.
std::optional<CryptoError::Kind> fieldsError(const Bytes& payload)
{
    try {
        SW::parseKeyExchangeFields(payload);
    } catch (const CryptoError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(KeyExchangeTest, ParsingChecksKeyBeforeVersion)
{
    const Bytes version1 = field(0x16, {1});
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<CryptoError::Kind> expected;
    };
    const Bytes whole = concat({version1, field(0x15, key())});
    // A bad or missing key is reported even if the version is wrong too. Of the version field only
    // the first byte counts, so 01 FF passes, and of several version fields only the first, so 2
    // followed by 1 is refused.
    const std::vector<Case> cases = {
        {"good", whole, std::nullopt},
        {"short key and wrong version", concat({field(0x16, {2}), field(0x15, Bytes(31, 1))}),
         CryptoError::Kind::badPeerKey},
        {"no key", version1, CryptoError::Kind::badPeerKey},
        {"no version", field(0x15, key()), CryptoError::Kind::unknownSuite},
        {"empty version", concat({field(0x16, {}), field(0x15, key())}), CryptoError::Kind::unknownSuite},
        {"version 01 FF", concat({field(0x16, {1, 0xFF}), field(0x15, key())}), std::nullopt},
        {"version 2", concat({field(0x16, {2}), field(0x15, key())}), CryptoError::Kind::unknownSuite},
        {"first version counts", concat({field(0x16, {2}), version1, field(0x15, key())}),
         CryptoError::Kind::unknownSuite},
        {"cut in a field", Bytes(whole.begin(), whole.end() - 3), CryptoError::Kind::badPeerKey},
        {"empty", {}, CryptoError::Kind::badPeerKey},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fieldsError(c.payload), c.expected) << c.name;

    // The first key wins; a later one is ignored.
    const auto fields = SW::parseKeyExchangeFields(concat({version1, field(0x15, key(1)), field(0x15, key(2))}));
    EXPECT_EQ(fields.key[0], 1);
    EXPECT_FALSE(fields.identitySignature.has_value());
}

TEST(KeyExchangeTest, StandbySignatureMustBeSingleAndSixtyFourBytes)
{
    const Bytes base = concat({field(0x16, {1}), field(0x15, key())});
    // No standby signature is a normal answer, not an error. Only a repeated one or one of the
    // wrong length throws.
    EXPECT_FALSE(SW::parseStandbyAdmissionSignature(base).has_value());
    auto kindOf = [](const Bytes& payload) -> std::optional<CryptoError::Kind> {
        try {
            SW::parseStandbyAdmissionSignature(payload);
        } catch (const CryptoError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf(concat({base, field(0x20, Bytes(64)), field(0x20, Bytes(64))})), CryptoError::Kind::badPeerKey);
    EXPECT_EQ(kindOf(concat({base, field(0x20, Bytes(63))})), CryptoError::Kind::badPeerKey);
    try {
        // Unlike parseKeyExchangeFields, this parser lets the decoder's WireError through for a
        // cut payload, so callers have two exception types to handle.
        SW::parseStandbyAdmissionSignature(Bytes(base.begin(), base.end() - 1));
        ADD_FAILURE() << "a cut payload parsed";
    } catch (const WireError& error) {
        EXPECT_EQ(error, WireError::truncated());
    }
}

TEST(StreamClassTest, MapsPacketTypes)
{
    EXPECT_EQ(SW::streamClass(PacketType::audioFrame), CryptoStreamClass::audio);
    EXPECT_EQ(SW::streamClass(PacketType::feedFrame), CryptoStreamClass::feed);
    for (PacketType type : {PacketType::login, PacketType::userState, PacketType::fecParity, PacketType::error}) {
        EXPECT_EQ(SW::streamClass(type), CryptoStreamClass::control);
    }
    // A raw byte that names no packet type falls back to control, so an unknown packet still has a
    // stream class to be opened under.
    EXPECT_EQ(SW::streamClass(uint8_t{0x99}), CryptoStreamClass::control);
}

// Every test gets a new fixture, and with it new keys, counters starting at 0 and no replay
// history.
class SealedPacketTest : public ::testing::Test {
protected:
    // The keys must be declared before the sessions, because members are initialized in
    // declaration order and both sessions read them.
    X25519PrivateKey clientKey = X25519PrivateKey::generate();
    X25519PrivateKey serverKey = X25519PrivateKey::generate();
    SessionCrypto client{clientKey, serverKey.publicKey(), false};
    SessionCrypto server{serverKey, clientKey.publicKey(), true};
    const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};

    // Opens on the server and drops the plaintext; nullopt means it opened. That uses up the
    // sequence number, so a second call with the same datagram gives replayed.
    std::optional<CryptoError::Kind> openError(const Bytes& datagram, uint8_t streamID = 0)
    {
        try {
            SW::open(datagram, PacketHeader::parse(datagram), streamID, server);
        } catch (const CryptoError& error) {
            return error.kind();
        }
        return std::nullopt;
    }
};

TEST_F(SealedPacketTest, LaysOutHeaderCiphertextAndTag)
{
    const uint64_t sequence = client.nextSendSequence(CryptoStreamClass::audio, 0);
    const Bytes datagram =
        SW::seal(PacketType::audioFrame, 0xABCD, sequence, 4242, payload, 0, PacketFlags::streamStart, client);
    ASSERT_EQ(datagram.size(), 32 + payload.size() + 16);
    const PacketHeader header = PacketHeader::parse(datagram);
    // Only streamStart (4) was passed in; sealing adds encrypted (1) by itself.
    EXPECT_EQ(header.flags.rawValue, 0x0005);
    EXPECT_EQ(header.cipherSuite, CipherSuite::aes256GCM);
    EXPECT_EQ(header.sessionID, 0xABCDu);
    EXPECT_EQ(header.timestampMicros, 4242u);
    // The length in the header includes the 16-byte tag: 9 + 16 = 25.
    EXPECT_EQ(header.payloadLength, payload.size() + 16);
    EXPECT_TRUE(header.hasExactPayloadLength(datagram));
    // The body is what the session seals with the header as associated data.
    const Bytes body(datagram.begin() + 32, datagram.end());
    // Same sequence, payload and header give the same bytes, so sealing again reproduces the body.
    // The whole header is bound in, which is why changing any byte of it later makes opening fail.
    EXPECT_EQ(body, client.seal(payload, CryptoStreamClass::audio, 0, sequence,
                                Bytes(datagram.begin(), datagram.begin() + 32)));
    EXPECT_EQ(SW::open(datagram, header, 0, server), payload);

    // An empty payload still has a tag, hence 48 bytes. Its sequence 0 doesn't clash with the
    // audio packet above, because keepalive counts in the control class.
    const Bytes empty = SW::seal(PacketType::keepalive, 1, 0, 0, {}, 0, PacketFlags{}, client);
    EXPECT_EQ(empty.size(), 48u);
    EXPECT_EQ(PacketHeader::parse(empty).payloadLength, 16);
    EXPECT_TRUE(SW::open(empty, PacketHeader::parse(empty), 0, server).empty());
}

TEST_F(SealedPacketTest, PacketTypeChoosesTheStreamClass)
{
    const Bytes audio = SW::seal(PacketType::audioFrame, 1, 5, 0, payload, 2, PacketFlags{}, client);
    const Bytes body(audio.begin() + 32, audio.end());
    const Bytes aad(audio.begin(), audio.begin() + 32);
    // The wrong class fails without using up sequence 5, so the right class can still open the
    // packet on the next line.
    EXPECT_THROW(server.open(body, CryptoStreamClass::control, 2, 5, aad), CryptoError);
    EXPECT_EQ(server.open(body, CryptoStreamClass::audio, 2, 5, aad), payload);

    const Bytes parity = SW::seal(PacketType::fecParity, 1, 5, 0, payload, 0, PacketFlags{}, client);
    EXPECT_EQ(server.open(Bytes(parity.begin() + 32, parity.end()), CryptoStreamClass::control, 0, 5,
                          Bytes(parity.begin(), parity.begin() + 32)),
              payload);

    Bytes unknownType = SW::seal(PacketType::userState, 1, 6, 0, payload, 0, PacketFlags{}, client);
    // 0x77 is an unknown type and maps to control, just like userState, so the class is unchanged
    // and only the altered associated data makes this fail.
    unknownType[5] = 0x77;  // header changed: the same bytes no longer open
    EXPECT_EQ(openError(unknownType), CryptoError::Kind::openFailed);
    // Stream ids are agreed, not carried: the wrong one fails.
    EXPECT_EQ(openError(SW::seal(PacketType::userState, 1, 7, 0, payload, 0, PacketFlags{}, client), 1),
              CryptoError::Kind::openFailed);
}

TEST_F(SealedPacketTest, RefusesUnsealedSuitesBeforeDecrypting)
{
    Bytes sealed = SW::seal(PacketType::userState, 1, 8, 0, payload, 0, PacketFlags{}, client);
    Bytes suiteNone = sealed;
    // Offset 30 is the suite and offset 7 the low byte of the flags, where encrypted sits.
    // unknownSuite rather than openFailed shows that these are checked before any decryption.
    suiteNone[30] = 0;
    Bytes suiteChaCha = sealed;
    suiteChaCha[30] = 2;
    Bytes notEncrypted = sealed;
    notEncrypted[7] = 0;
    for (const Bytes& datagram : {suiteNone, suiteChaCha, notEncrypted}) {
        EXPECT_EQ(openError(datagram), CryptoError::Kind::unknownSuite);
    }
    Bytes timestamp = sealed;
    // The last byte of the timestamp: not secret, but authenticated.
    timestamp[27] ^= 0x01;
    EXPECT_EQ(openError(timestamp), CryptoError::Kind::openFailed);
    // 47 bytes is one less than header plus tag, the smallest sealed packet.
    EXPECT_EQ(openError(Bytes(sealed.begin(), sealed.begin() + 47)), CryptoError::Kind::openFailed);
    // Must come before the first successful open. The refused packets share sequence 8 with the
    // good one, and if they had left a mark in a replay window the good one could be turned away.
    EXPECT_FALSE(server.replayWindow(CryptoStreamClass::control, 0).has_value());
    EXPECT_EQ(openError(sealed), std::nullopt);
    EXPECT_EQ(openError(sealed), CryptoError::Kind::replayed);
}

TEST_F(SealedPacketTest, PayloadLengthMustFitTheHeader)
{
    // The 16-bit length also covers the tag, so the largest payload is 65535 - 16 = 65519 bytes.
    const Bytes largest(SW::maxSealedPayloadBytes, 0x33);
    const Bytes datagram = SW::seal(PacketType::userState, 1, 0, 0, largest, 0, PacketFlags{}, client);
    EXPECT_EQ(PacketHeader::parse(datagram).payloadLength, 0xFFFF);
    EXPECT_EQ(SW::open(datagram, PacketHeader::parse(datagram), 0, server), largest);
    try {
        SW::seal(PacketType::userState, 1, 1, 0, Bytes(SW::maxSealedPayloadBytes + 1), 0, PacketFlags{}, client);
        ADD_FAILURE() << "sealed a payload whose length does not fit the header";
    } catch (const CryptoError& error) {
        EXPECT_EQ(error.kind(), CryptoError::Kind::sealFailed);
    }
    // One byte short of the 57 needed. trySealInto returns the error in its result, where the
    // throwing variants raise it.
    Bytes small(32 + payload.size() + 15);
    EXPECT_EQ(SW::trySealInto(PacketType::userState, 1, 1, 0, payload, 0, PacketFlags{}, client, small).error(),
              CryptoError::Kind::sealFailed);
}

TEST_F(SealedPacketTest, SealNextTakesEachSequenceOnceAndSealAdvancesNothing)
{
    Bytes buffer(SW::sealedDatagramBytes(payload.size()));
    for (uint64_t expected = 0; expected < 3; ++expected) {
        // Without a sequence argument the session supplies the next number, starting at 0, and
        // reports it in the result.
        const SW::SealedDatagram sealed =
            SW::sealNextInto(PacketType::audioFrame, 9, 0, payload, 0, PacketFlags::keyed, client, buffer);
        EXPECT_EQ(sealed.sequence, expected);
        EXPECT_EQ(sealed.byteCount, buffer.size());
        EXPECT_EQ(PacketHeader::parse(buffer).sequence, expected);
        EXPECT_EQ(openError(buffer), std::nullopt);
    }
    // Sealing with a sequence taken earlier leaves the counter where it was.
    SW::sealInto(PacketType::audioFrame, 9, 1, 0, payload, 0, PacketFlags{}, client, buffer);
    // Asking for the next number also takes it: this call uses 3, the failing seal below uses 4,
    // and so the last check sees 5.
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 3u);
    // The sequence is used up even when sealing fails.
    Bytes tooSmall(10);
    EXPECT_THROW(SW::sealNextInto(PacketType::audioFrame, 9, 0, payload, 0, PacketFlags{}, client, tooSmall),
                 CryptoError);
    EXPECT_EQ(client.nextSendSequence(CryptoStreamClass::audio, 0), 5u);
}

}  // namespace
}  // namespace rudodivo
