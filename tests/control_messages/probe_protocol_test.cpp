/*
 * Checks the probe's key exchange datagram and the authorization record that goes with it. The
 * datagram must be the ordinary key exchange with one marker field appended and its length
 * adjusted, so the normal parsers still read it. The authorization tests separate choosing an
 * audience, which may fall back to a default, from judging whether it is valid.
 */
#include "control_messages/probe_protocol.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/decoding_error.h"
#include "config/config_json.h"
#include "packet/packet_header.h"
#include "packet/secure_wire.h"
#include "packet/tlv_field.h"
#include "support/hex.h"

namespace rudodivo {
namespace {

using testing::fromHex;
using Bytes = std::vector<uint8_t>;

TEST(ProbeProtocolTest, OnlyTheTwoExactAudiencesAreValid)
{
    EXPECT_TRUE(ProbeProtocol::validAudience("korvel-staging-readiness"));
    EXPECT_TRUE(ProbeProtocol::validAudience("korvel-production-readiness"));
    // Comparison is exact: a change of case or one outer blank is enough to be refused.
    for (const char* text : {"", "KORVEL-STAGING-READINESS", "Korvel-production-readiness",
                             "korvel-production-readiness ", " korvel-staging-readiness", "echo-probe"}) {
        EXPECT_FALSE(ProbeProtocol::validAudience(text)) << text;
    }
}

TEST(ProbeProtocolTest, KeyExchangeIsThePlainOneWithTheProbeFieldLast)
{
    // Ascending bytes from 0xA0 to 0xBF make a shifted or reordered key visible, which a constant
    // fill would hide.
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(0xA0 + i);
    const Bytes plain = SecureWire::keyExchangeDatagram(key);
    const Bytes probe = ProbeProtocol::keyExchange(key);

    ASSERT_EQ(probe.size(), 78u);
    // Bytes 28 and 29 hold the payload length, 0x002E = 46. It is 5 more than in the plain
    // datagram, because the added field has a two-byte tag, a two-byte length and one value byte.
    EXPECT_EQ(probe[28], 0x00);
    EXPECT_EQ(probe[29], 0x2E);
    // Everything before and after the length must be identical to the plain datagram.
    EXPECT_EQ(Bytes(probe.begin(), probe.begin() + 28), Bytes(plain.begin(), plain.begin() + 28));
    EXPECT_EQ(Bytes(probe.begin() + 30, probe.begin() + 73), Bytes(plain.begin() + 30, plain.end()));
    EXPECT_EQ(Bytes(probe.begin() + 73, probe.end()), fromHex("001F000101"));

    const PacketHeader header = PacketHeader::parse(probe);
    EXPECT_TRUE(header.hasExactPayloadLength(probe));
    const std::span<const uint8_t> payload = std::span(probe).subspan(PacketHeader::byteCount);
    const auto parsedKey = SecureWire::parseKeyExchange(payload);
    EXPECT_EQ(Bytes(parsedKey.begin(), parsedKey.end()), key);
    const std::vector<TLVField> fields = TLVField::decode(payload);
    ASSERT_FALSE(fields.empty());
    EXPECT_EQ(fields.back(), (TLVField{ProbeProtocol::handshakeTag, {0x01}}));
}

TEST(ProbeProtocolTest, KeyTooLongForSixteenBitLengthsIsRefused)
{
    // The key's 65,527 bytes would fit a 16-bit length by themselves. The payload adds 14 bytes to
    // the key, as 46 for a 32-byte key shows, and 65,541 exceeds 65,535.
    EXPECT_THROW(ProbeProtocol::keyExchange(Bytes(0xFFFF - 8, 1)), std::length_error);
}

TEST(ProbeAuthorizationTest, AudienceDefaultsAndJsonRoundTrip)
{
    const nlohmann::json json = {
        {"v", 1},        {"roomID", "room"},    {"instanceID", "box"},       {"generation", 1},
        {"revision", 4}, {"deliveryID", "d-4"}, {"publicKeyBase64", "AAAA"}, {"unknown", true}};
    const ProbeAuthorization authorization = config_json::readProbeAuthorization(json, "");
    // The default is applied only when read. The stored field stays absent, so encoding does not
    // write it.
    EXPECT_EQ(authorization.effectiveAudience(), ProbeProtocol::audience);
    EXPECT_FALSE(config_json::toJson(authorization).contains("audience"));

    ProbeAuthorization production = authorization;
    production.audience = std::string(ProbeProtocol::productionAudience);
    EXPECT_EQ(production.effectiveAudience(), ProbeProtocol::productionAudience);
    // An unknown audience is passed through unchanged; rejecting it is left to the separate
    // validity check.
    ProbeAuthorization unknown = authorization;
    unknown.audience = "someone-else";
    EXPECT_EQ(unknown.effectiveAudience(), "someone-else");
    EXPECT_FALSE(ProbeProtocol::validAudience(unknown.effectiveAudience()));
    // An empty audience is present, so it does not fall back to the default, and it compares
    // unequal to an absent one.
    ProbeAuthorization empty = authorization;
    empty.audience = "";
    EXPECT_EQ(empty.effectiveAudience(), "");

    ProbeAuthorization revised = authorization;
    revised.revision = 5;
    EXPECT_NE(revised, authorization);
    EXPECT_NE(empty, authorization);

    // A missing required field and a number given as text both end in a decoding error.
    nlohmann::json withoutKey = json;
    withoutKey.erase("publicKeyBase64");
    EXPECT_THROW(config_json::readProbeAuthorization(withoutKey, ""), DecodingError);
    nlohmann::json textGeneration = json;
    textGeneration["generation"] = "1";
    EXPECT_THROW(config_json::readProbeAuthorization(textGeneration, ""), DecodingError);
}

}  // namespace
}  // namespace rudodivo
