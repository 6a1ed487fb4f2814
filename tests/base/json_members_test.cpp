/*
 * Checks the helpers that read typed members from parsed JSON, and the error each refusal throws.
 * A table of failing reads runs through one parameterised test that compares the kind and the
 * whole message, path included. The remaining tests cover optional members, number ranges, the
 * parser's limits and the writer. Callers pass the path of the enclosing object, and the helpers
 * add the member name or list index to it.
 */
#include "base/json_members.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rudodivo {
namespace {

using json = nlohmann::json;
using Kind = DecodingError::Kind;

// One read that must throw. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
struct RefusalCase {
    const char* name;
    std::function<void()> read;
    Kind kind;
    const char* message;  // what() in full: path and description
};

// Shared by the table and the tests, and const. On a const value, operator[] must be given a key
// that exists, so missing members are only asked for through the helpers.
const json document = json::parse(R"({"a": {"n": null, "s": "x", "list": [1, "two"]}, "big": -1})");

// The kind tells the causes apart: an absent member is keyNotFound, null is valueNotFound, another
// JSON type is typeMismatch, and a number outside the range is dataCorrupted. The path grows with
// the depth: "a" and "list" give "a.list", and its second element "a.list[1]". An empty path adds
// neither a dot nor a colon.
const RefusalCase refusals[] = {
    {"MissingMemberNamesTheObject",
     [] { json_members::readRequired(document["a"], "flag", "a", json_members::readBool); }, Kind::keyNotFound,
     "a: missing required member \"flag\""},
    {"MissingTopLevelMemberHasEmptyPath",
     [] { json_members::readRequired(document, "flag", "", json_members::readBool); }, Kind::keyNotFound,
     "missing required member \"flag\""},
    {"NullMemberNamesTheMember", [] { json_members::readRequired(document["a"], "n", "a", json_members::readString); },
     Kind::valueNotFound, "a.n: expected a string, found null"},
    {"MistypedMemberNamesItsType",
     [] { json_members::readRequired(document["a"], "s", "a", json_members::readInteger); }, Kind::typeMismatch,
     "a.s: expected an integer, found a string"},
    {"ListElementNamesItsIndex",
     [] { json_members::readRequired(document["a"], "list", "a", json_members::readIntegerList); }, Kind::typeMismatch,
     "a.list[1]: expected an integer, found a string"},
    {"NegativeUnsigned", [] { json_members::readRequired(document, "big", "", json_members::readUnsigned64); },
     Kind::dataCorrupted, "big: number is not an integer in the unsigned 64-bit range"},
    {"NotAnObject", [] { json_members::requireObject(document["a"]["list"], "a.list"); }, Kind::typeMismatch,
     "a.list: expected an object, found an array"},
};

class JsonMemberRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JsonMemberRefusal, NamesKindPathAndCause)
{
    try {
        GetParam().read();
        // Reached only if the read returns. An exception of another type passes the handler below
        // and GoogleTest reports it as a failure.
        FAIL() << "read";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), GetParam().kind);
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, JsonMemberRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonMembers, OptionalMissingOrNullReadsAbsent)
{
    // "n" is present but null and "gone" is not there at all; both read as absent, where
    // readRequired would throw.
    EXPECT_FALSE(json_members::readOptional(document["a"], "n", "a", json_members::readString));
    EXPECT_FALSE(json_members::readOptional(document["a"], "gone", "a", json_members::readString));
    EXPECT_EQ(json_members::readOptional(document["a"], "s", "a", json_members::readString), "x");
}

TEST(JsonMembers, UnsignedReadsTheFullRangeAndIntegralFloats)
{
    // 2^64 - 1 is the largest value that fits. "4.0e3" is parsed as a floating-point number but
    // has no fraction, so it reads as 4000, while 4.5 is refused.
    EXPECT_EQ(json_members::readUnsigned64(json::parse("18446744073709551615"), ""), 18446744073709551615ULL);
    EXPECT_EQ(json_members::readUnsigned64(json::parse("4.0e3"), ""), 4000u);
    EXPECT_THROW(json_members::readUnsigned64(json::parse("4.5"), ""), DecodingError);
    // 2^63 is one more than a signed 64-bit integer holds, so the result is empty instead of a
    // wrapped negative number.
    EXPECT_EQ(json_members::integerValue(json::parse("9223372036854775808")), std::nullopt);
}

TEST(JsonMembers, ParseRefusesDeepNestingAndNeverQuotesTheText)
{
    // 512 nested arrays are the deepest accepted. Both texts are well formed, so only the depth
    // can decide.
    EXPECT_THROW(json_members::parse(std::string(513, '[') + std::string(513, ']')), DecodingError);
    EXPECT_NO_THROW(json_members::parse(std::string(512, '[') + std::string(512, ']')));
    try {
        // The closing brace is missing, so parsing fails after the password has been read, when a
        // message quoting the last text could contain it.
        json_members::parse(R"({"password": "hunter2")");
        FAIL() << "parsed";
    } catch (const DecodingError& error) {
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
}

TEST(JsonMembers, CompactWritingReplacesBadUtf8)
{
    // The byte FF never occurs in UTF-8, and the JSON library's default dump would throw on it.
    // The writer puts U+FFFD, the bytes EF BF BD, in its place.
    EXPECT_EQ(json_members::writeCompact(json{{"k", "a\xff"}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace rudodivo
