/*
 * Fixes what the Base64 codec accepts and refuses. What encode writes, decode must read back; the
 * tables then set decode, which insists on padding and the standard alphabet, against
 * decodeUrlSafe, which takes either alphabet and does not need padding. Both report a refusal as
 * std::nullopt.
 */
#include "engine/strict_base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(StrictBase64, RoundTripsEveryTailLength) {
    Bytes bytes;
    for (int n = 0; n < 40; ++n) {
        const std::string text = StrictBase64::encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(StrictBase64::decode(text), bytes) << text;
        // Appended after the checks, so lengths 0 to 39 are tried and each remainder modulo 3
        // comes up. The cast wraps: 251, then 288 becomes 32.
        bytes.push_back(static_cast<uint8_t>(n * 37 + 251));
    }
}

TEST(StrictBase64, StandardDecodingTable) {
    // For the unused bits, Q is 010000 and R is 010001: "QQ==" leaves 0000 after the byte 'A',
    // "QR==" leaves 0001 and is refused.
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Bytes{}},
        {"+/8=", Bytes{0xFB, 0xFF}},
        {"QQ==", Bytes{'A'}},
        {"QUI=", Bytes{'A', 'B'}},
        {"QUJD", Bytes{'A', 'B', 'C'}},
        {"QQ", std::nullopt},        // padding required
        {"QQ=", std::nullopt},
        {"QR==", std::nullopt},      // unused bits not zero
        {"QUJ=", std::nullopt},
        {"-_8=", std::nullopt},      // URL-safe letters are not standard Base64
        {"QQ==QQ==", std::nullopt},  // padding inside the text
        {"Q===", std::nullopt},
        {"====", std::nullopt},
        {"QQ=A", std::nullopt},
        {"QU JD", std::nullopt},
        {"QUJD\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(StrictBase64::decode(c.text), c.bytes) << c.text;
}

TEST(StrictBase64, UrlSafeDecodingTable) {
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"-_8", Bytes{0xFB, 0xFF}},
        {"-_8=", Bytes{0xFB, 0xFF}},
        {"+/8", Bytes{0xFB, 0xFF}},  // the standard alphabet decodes as well
        {"QQ", Bytes{'A'}},
        {"Q", std::nullopt},         // one character can never be whole bytes
        {"QR", std::nullopt},
        {"QQ.", std::nullopt},
        {"Q Q", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(StrictBase64::decodeUrlSafe(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace rudodivo
