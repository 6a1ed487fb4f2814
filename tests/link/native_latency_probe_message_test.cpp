/*
 * Pins the wire form of the latency probe message: 21 bytes holding a four-byte magic, a kind byte
 * and two little-endian doubles. Encoding is compared with a hand-written array, and copies of
 * that array, each altered in one place, show which inputs decode to nothing.
 */
#include "link/native_latency_probe_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace rudodivo::link {
namespace {

const std::vector<uint8_t> requestBytes = {
    'K',  'V',  'R',  'P',  0x01,                    // magic, kind request
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // 1.5
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0
};

TEST(NativeLatencyProbeMessageTest, EncodesARequestByteForByte)
{
    const NativeLatencyProbeMessage request{NativeLatencyProbeMessage::Kind::request, 1.5, 0};
    const auto bytes = request.encode();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), requestBytes);
    EXPECT_EQ(NativeLatencyProbeMessage::decode(requestBytes), request);
}

TEST(NativeLatencyProbeMessageTest, ResponseRoundTripsAndBadInputIsRefused)
{
    const NativeLatencyProbeMessage response{NativeLatencyProbeMessage::Kind::response, 12.25, -3.0};
    const auto bytes = response.encode();
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(NativeLatencyProbeMessage::decode(bytes), response);
    // Kinds 1 and 2 are the ones encoded here, so 0 and 3 try the values just outside them. The
    // length has to be exact as well: 22 bytes are refused just as 20 are.
    auto kind0 = requestBytes;
    kind0[4] = 0;
    auto kind3 = requestBytes;
    kind3[4] = 3;
    auto otherMagic = requestBytes;
    otherMagic[3] = 'Q';
    auto longer = requestBytes;
    longer.push_back(0);
    const std::vector<uint8_t> shorter(requestBytes.begin(), requestBytes.end() - 1);
    for (const auto& bad : {kind0, kind3, otherMagic, longer, shorter, std::vector<uint8_t>{}})
        EXPECT_EQ(NativeLatencyProbeMessage::decode(bad), std::nullopt);
}

}  // namespace
}  // namespace rudodivo::link
