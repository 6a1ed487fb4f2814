/*
 * Checks the two UTF-8 functions, one that repairs a whole string and one that decodes a single
 * scalar at a position. Both tables use the same kinds of ill-formed input: stray continuation
 * bytes, overlong forms, surrogates, values above U+10FFFF and sequences cut short. Repair
 * replaces such bytes and goes on, while decoding returns nothing and leaves the position where it
 * was.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace rudodivo {
namespace {

struct RepairCase {
    const char* name;
    std::string bytes;
    std::string repaired;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RepairCase& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Utf8Repair, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter)
{
    EXPECT_EQ(repairedUtf8(GetParam().bytes), GetParam().repaired);
}

// One replacement stands for the longest start of a valid sequence. E2 82 could still become a
// character, so both bytes give one. After ED only 80 to 9F may follow, so in ED A0 80 each byte
// fails alone and gives three. The zero byte needs the explicit length 3, since a plain literal
// would end at it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    ::testing::Values(RepairCase{"WellFormedStaysAsItIs", "x-auth \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99",
                                 "x-auth \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99"},
                      RepairCase{"LoneContinuationByte", "a\x80z", "a\xEF\xBF\xBDz"},
                      RepairCase{"TruncatedThreeByteSequenceIsOneReplacement", "a\xE2\x82z", "a\xEF\xBF\xBDz"},
                      RepairCase{"OverlongLeadIsReplacedByteByByte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      RepairCase{"SurrogateIsRefused", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      RepairCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80",
                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      RepairCase{"ZeroByteIsKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return std::string(info.param.name); });

TEST(Utf8ScalarTest, DecodesWellFormedSequencesAndRefusesIllFormedOnesInPlace)
{
    struct Case {
        std::string bytes;
        std::optional<char32_t> scalar;
        size_t after;
    };
    // The last number is the position after the call. E2 82 AC decodes to U+20AC and moves it to
    // 3, leaving the "!" unread. A refusal leaves it at 0, so a caller that loops must step on by
    // itself.
    const std::vector<Case> cases = {
        {"A", U'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC!", 0x20AC, 3},
        {"\xEF\xBC\x90", 0xFF10, 3},
        {"\xF0\x9F\x8E\x99", 0x1F399, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x80", std::nullopt, 0},
        {"\xC0\xAF", std::nullopt, 0},          // overlong
        {"\xED\xA0\x80", std::nullopt, 0},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
        {"\xE2\x82", std::nullopt, 0},          // cut short
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        size_t at = 0;
        EXPECT_EQ(nextUtf8Scalar(c.bytes, at), c.scalar) << c.bytes;
        EXPECT_EQ(at, c.after) << c.bytes;
    }
    const std::string two = "x\xC3\xA9";
    // Starting at 1 shows that the position is an offset into the whole string: the two-byte
    // character there ends at 3.
    size_t at = 1;
    EXPECT_EQ(nextUtf8Scalar(two, at), char32_t{0xE9});
    EXPECT_EQ(at, 3u);
}

}  // namespace
}  // namespace rudodivo
