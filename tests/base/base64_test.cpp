/*
 * Checks the standard and the URL-safe base64 codecs with known vectors, all byte values and
 * malformed text. The standard decoder demands padding; the URL-safe one refuses it unless called
 * with Base64Padding::present, which then requires it. A refused text gives an empty result, not a
 * partial one.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

TEST(Base64Test, MatchesRfc4648Vectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), bytesOf(plain)) << encoded;
        std::string unpadded = encoded;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.pop_back();
        EXPECT_EQ(base64UrlEncode(bytesOf(plain)), unpadded);
        EXPECT_EQ(base64UrlDecode(unpadded), bytesOf(plain)) << unpadded;
        EXPECT_EQ(base64UrlDecode(encoded, Base64Padding::present), bytesOf(plain)) << encoded;
    }
}

TEST(Base64Test, AlphabetsDifferOnlyInTheLastTwoCharacters)
{
    // In groups of six bits these bytes are 62, 63, 62, 63, the two values on which the alphabets
    // differ.
    const Bytes bytes = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
    EXPECT_FALSE(base64Decode("-_-_"));
    EXPECT_FALSE(base64UrlDecode("+/+/"));
    // 256 is one more than a multiple of 3, so the round trip also covers a short last group.
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
}

TEST(Base64Test, StrictDecodingRefusesEverythingButTheOneCanonicalText)
{
    // "Zh==" is refused for its leftover bits: "h" is 33, binary 100001, and the four low bits
    // that belong to no byte must be zero, as in "g" (100000).
    for (const char* text : {"Zg=", "Zg", "Zg===", "Z===", "====", "=", "Zh==", "Zm9=", "Zm8=Zg==", "Zm=v", "Zm9v\n",
                             " Zm9v", "Zm9v ", "Zm\r\n9v", "Zm9vYg=\n", "Z", "Zm9vY", "Zm9v*"}) {
        EXPECT_FALSE(base64Decode(text).has_value()) << text;
    }
    for (const char* text : {"Zg==", "Zm8=", "Zg=", "Z", "Zh", "Zm9", "Zm9vY", "Zm 9v"}) {
        EXPECT_FALSE(base64UrlDecode(text).has_value()) << text;
    }
    EXPECT_FALSE(base64UrlDecode("Zg", Base64Padding::present).has_value());
    // The explicit length keeps the NUL in the text; a plain C string would end before it and
    // decode.
    EXPECT_FALSE(base64Decode(std::string_view("Zm9v\0", 5)).has_value());
}

}  // namespace
}  // namespace rudodivo
