// The dispatcher's small shared pieces against literal wire bytes: the
// port-check probe, the login-result and error payloads, the number readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_test_support.h"
#include "support/hex.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::fromHex;
using testing::toHex;

// Copies the characters one for one and adds no terminating zero, so a literal's length is exactly
// the length of the datagram.
Bytes bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST(PortCheckProbe, TokenOfOneTo64BytesIsEchoed)
{
    // The prefix alone leaves an empty token, the next line lacks the closing dash, and the
    // lower-case one shows that case counts.
    EXPECT_FALSE(MediaDispatchEngine::portCheckToken(bytes("KORVEL-PROBE-")));
    EXPECT_FALSE(MediaDispatchEngine::portCheckToken(bytes("KORVEL-PROBE")));
    EXPECT_FALSE(MediaDispatchEngine::portCheckToken(bytes("korvel-probe-abc")));
    EXPECT_EQ(MediaDispatchEngine::portCheckToken(bytes("KORVEL-PROBE-a")), "a");
    EXPECT_EQ(MediaDispatchEngine::portCheckToken(bytes("KORVEL-PROBE-" + std::string(64, 't'))), std::string(64, 't'));
    EXPECT_FALSE(MediaDispatchEngine::portCheckToken(bytes("KORVEL-PROBE-" + std::string(65, 't'))));
    // The hex spells the prefix followed by 61 ff 62. FF can't occur in UTF-8, so it comes back as
    // the replacement character EF BF BD between a and b. The literal is split because "\xBDb"
    // would read b as another hex digit.
    EXPECT_EQ(MediaDispatchEngine::portCheckToken(fromHex("4b4f5256454c2d50524f42452d61ff62")), "a\xEF\xBF\xBD"
                                                                                                "b");
}

TEST(PortCheckProbe, EchoComesBeforeEveryCheckAndAnOverlongTokenIsParsedAsAHeader)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    const auto echo = engine.handle(bytes("KORVEL-PROBE-abc"), "10.0.0.7:5000", 1.0);
    EXPECT_EQ(testing::sentDatagram(echo, 0, "10.0.0.7:5000"), bytes("KORVEL-ECHO-abc"));
    // Comparing with a default object shows that an answered probe moves no counter at all.
    EXPECT_EQ(engine.stats(), MediaDispatchStats{});
    // With 65 token bytes the datagram is no probe, so it goes on to the parser, which drops and
    // counts it.
    EXPECT_TRUE(engine.handle(bytes("KORVEL-PROBE-" + std::string(65, 't')), "10.0.0.7:5000", 1.0).empty());
    EXPECT_EQ(engine.stats().parseDrops, 1);
}

TEST(DispatchPayloads, LoginResultAndErrorBytes)
{
    using MediaDispatcher::ErrorCode;
    using MediaDispatcher::LoginStatus;
    // Each field is a two-byte tag, a two-byte length and the value, high byte first: 0003 0001 00
    // is the status, 0005 0005 the five letters of ADMIN. The empty text adds no field 0004.
    EXPECT_EQ(toHex(MediaDispatchEngine::loginResultPayload(LoginStatus::ok, "", "ADMIN")), "0003000100"
                                                                                            "0005000541444d494e");
    EXPECT_EQ(toHex(MediaDispatchEngine::loginResultPayload(LoginStatus::foregroundActive, "x", "")), "0003000103"
                                                                                                      "0004000178");
    // Unlike the login result, an error keeps its empty text as a field of length zero, 0004 0000.
    EXPECT_EQ(toHex(MediaDispatchEngine::errorPayload(ErrorCode::kickedByAdmin, "")), "0003000102"
                                                                                      "00040000");
    EXPECT_EQ(MediaDispatchEngine::kickedPayload(),
              MediaDispatchEngine::errorPayload(ErrorCode::kickedByAdmin, "Signed out by the administrator."));
    EXPECT_EQ(MediaDispatchEngine::sessionDisplacedPayload(),
              MediaDispatchEngine::errorPayload(ErrorCode::sessionDisplaced, "You signed in on another device."));
}

TEST(DispatchPayloads, NumberReadersWantExactLengths)
{
    // Tag 0x0B stands twice on purpose: the first one, 01 02, must win over 09 09. The other tags
    // hold three, seven and eight bytes, to try lengths beside the exact ones.
    const std::vector<TLVField> fields = {
        {0x0A, {0x01, 0x02, 0x03}},       {0x0B, {0x01, 0x02}}, {0x0B, {0x09, 0x09}}, {0x1E, {1, 2, 3, 4, 5, 6, 7}},
        {0x1F, {0, 0, 0, 0, 0, 0, 1, 2}},
    };
    EXPECT_FALSE(MediaDispatchEngine::u16(fields, 0x0A));
    EXPECT_EQ(MediaDispatchEngine::u16(fields, 0x0B), 0x0102);
    EXPECT_FALSE(MediaDispatchEngine::u64(fields, 0x1E));
    EXPECT_EQ(MediaDispatchEngine::u64(fields, 0x1F), 0x0102u);
    // A tag that isn't there reads like one of the wrong length: no value.
    EXPECT_FALSE(MediaDispatchEngine::u16(fields, 0x0C));
}

TEST(ConfigEpoch, OnlyTheCurrentEpochIsAcceptedAndItMayGoDown)
{
    MediaDispatchEngine engine = testing::makeDispatcher();
    EXPECT_TRUE(engine.acceptsConfigEpoch(0));
    engine.updateConfigEpoch(9);
    EXPECT_TRUE(engine.acceptsConfigEpoch(9));
    EXPECT_FALSE(engine.acceptsConfigEpoch(0));
    // Going from 9 down to 4 shows that the test is for equality: 4 is accepted and the higher 9
    // is refused.
    engine.updateConfigEpoch(4);
    EXPECT_TRUE(engine.acceptsConfigEpoch(4));
    EXPECT_FALSE(engine.acceptsConfigEpoch(9));
}

}  // namespace
}  // namespace rudodivo
