#include "base/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace rudodivo {
namespace {

struct RepairCase {
    const char* name;
    std::string bytes;
    std::string repaired;
};

void PrintTo(const RepairCase& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Utf8Repair, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter)
{
    EXPECT_EQ(repairedUtf8(GetParam().bytes), GetParam().repaired);
}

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

}  // namespace
}  // namespace rudodivo
