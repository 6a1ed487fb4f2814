/*
 * Checks how an AdminConfig is read from JSON text, written back and compared. Most tests decode a
 * text or start from the factory default, change something, and look at the resulting fields or
 * the encoded text. Two tables of cases share one scheme: each case edits a fresh minimal document
 * in place, the document is dumped to text and decoded, and then either a check function inspects
 * the result or the error's coding path is compared. Together the tables draw the line between odd
 * values that fall back to a default and those that make the whole decode fail. The final tests
 * cover round trips and what equality takes into account.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "base/decoding_error.h"
#include "config/admin_config.h"
#include "config/config_json.h"
#include "config/json_writer.h"
#include "config_test_support.h"

namespace rudodivo {
namespace {

using nlohmann::json;
using testing::channelA;
using testing::channelB;
using testing::groupA;
using testing::groupB;
using testing::minimalDocument;
using testing::uuid;

// Goes through text instead of handing over the json tree, so each edited document passes the same
// parser as a stored one. The kind of number survives the dump: -12.0 is dumped with its fraction
// part and reaches the decoder as a float, while -12 arrives as an integer.
AdminConfig decodeJson(const json& document)
{
    return AdminConfig::decode(document.dump());
}

TEST(ConfigCoding, GoldenDocumentDecodesAndReencodesByteForByte)
{
    const std::string golden = testing::readFixture("golden_config.json");
    // Stops here on an empty text, so that a fixture problem is not reported as a decoding error.
    ASSERT_FALSE(golden.empty());
    const AdminConfig config = AdminConfig::decode(golden);

    EXPECT_EQ(config.serverName, "Truck A/B");
    EXPECT_EQ(config.port, 32200);
    // The size checks are ASSERTs because the lines after them index the vectors; going on with a
    // shorter vector would be undefined behaviour.
    ASSERT_EQ(config.channels.size(), 2u);
    EXPECT_EQ(config.channels[0].label, "Production / Main");
    EXPECT_EQ(config.channels[0].mode, ChannelMode::priority);
    EXPECT_EQ(config.channels[0].ifbDuck, IFBDuck::db(-12));
    EXPECT_EQ(config.channels[1].ifbDuck, IFBDuck::cut());
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // the c of "cho" would become part of \x89. The two bytes are the UTF-8 form of a capital E
    // with acute.
    EXPECT_EQ(config.channels[1].label, "\xC3\x89"
                                        "cho \"studio\"\tB");
    EXPECT_FALSE(config.channels[1].inputNumber.has_value());
    ASSERT_EQ(config.groups.size(), 2u);
    // An empty slot keeps its place in the list as nullopt instead of being dropped, so the slots
    // after it keep their index.
    EXPECT_EQ(config.groups[0].slots[1], std::nullopt);
    EXPECT_TRUE(config.groups[1].slots.empty());
    ASSERT_EQ(config.users.size(), 2u);
    const UserAccount& director = config.users[0];
    EXPECT_EQ(director.password, "s3cr/t \"pw\"");
    EXPECT_EQ(director.talk.at(uuid("1B4E28BA-2FA1-41D2-883F-0016D3CCA427")), ChannelGrant::denied);
    EXPECT_EQ(director.listen.size(), 2u);
    EXPECT_EQ(director.allowedFeeds, (std::set<std::int64_t>{0, 1, 2}));
    ASSERT_TRUE(director.pushDevices.has_value());
    EXPECT_DOUBLE_EQ(director.pushDevices->at(0).registeredAt.secondsSinceReferenceDate, 787406400.25);
    EXPECT_TRUE(config.users[1].allowedGroups.isAll());
    EXPECT_FALSE(config.users[1].pushDevices.has_value());
    ASSERT_TRUE(config.probeAuthorization.has_value());
    EXPECT_EQ(config.probeAuthorization->effectiveAudience(), "korvel-production-readiness");
    EXPECT_EQ(config.feeds[1].hostedSource(), HostedSource("director", uuid("1B4E28BA-2FA1-41D2-883F-0016D3CCA427")));

    // Compares whole texts, so the fixture must be in exactly the writer's own form: member order,
    // two-space indent, " : " between name and value, escaped slashes and number format. A change
    // to any of these in the writer fails here, even if the result is still equivalent JSON.
    EXPECT_EQ(config.encode(), golden);
    EXPECT_EQ(AdminConfig::decode(config.encode()), config);
}

TEST(ConfigCoding, WrittenMembersRunInKeyOrderAndAbsentOnesAreOmitted)
{
    AdminConfig config = AdminConfig::factoryDefault();
    const std::string text = config.encode();
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test. It also pins "channels" as the first member.
    EXPECT_EQ(text.rfind("{\n  \"channels\" : [", 0), 0u);
    // These members are unset in the factory default. They must be missing altogether, not written
    // as null.
    EXPECT_EQ(text.find("\"port\""), std::string::npos);
    EXPECT_EQ(text.find("\"productionID\""), std::string::npos);
    EXPECT_EQ(text.find("\"lowLatencyAudioDevices\""), std::string::npos);
    const auto usersAt = text.find("\n  \"users\" : []");
    ASSERT_NE(usersAt, std::string::npos);
    // Taking everything from "users" to the end shows that it is the last member, that an empty
    // list stays on one line, and that no newline follows the closing brace.
    EXPECT_EQ(text.substr(usersAt), "\n  \"users\" : []\n}");
}

TEST(ConfigCoding, EmptyKeyListStaysDistinctFromAbsent)
{
    AdminConfig config = AdminConfig::factoryDefault();
    // Set but empty is a different state from nullopt. If the writer skipped empty lists, the
    // decoded value would come back as absent and the two states would merge.
    config.cloudTicketPublicKeys = std::vector<std::string>{};
    const std::string text = config.encode();
    EXPECT_NE(text.find("\"cloudTicketPublicKeys\" : []"), std::string::npos);
    const AdminConfig back = AdminConfig::decode(text);
    ASSERT_TRUE(back.cloudTicketPublicKeys.has_value());
    EXPECT_TRUE(back.cloudTicketPublicKeys->empty());
}

TEST(ConfigCoding, SlashIsWrittenEscapedAndReadsBack)
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.serverName = "a/b";
    // JSON allows a slash to be written plain or as \/, and both read as the same character. The
    // writer uses the longer form, so a/b appears in the text as a\/b.
    EXPECT_NE(config.encode().find("\"serverName\" : \"a\\/b\""), std::string::npos);
    EXPECT_EQ(AdminConfig::decode(config.encode()).serverName, "a/b");
}

TEST(ConfigCoding, ControlCharactersAreEscaped)
{
    AdminConfig config = AdminConfig::factoryDefault();
    // The explicit length of 6 counts a, the 0x01 byte, b, newline, c and one backslash. The
    // literal is split because b is a hex digit and would otherwise be taken into \x01.
    config.serverName = std::string("a\x01"
                                    "b\nc\\",
                                    6);
    const std::string text = config.encode();
    EXPECT_NE(text.find(R"("a\u0001b\nc\\")"), std::string::npos);
    EXPECT_EQ(AdminConfig::decode(text).serverName, config.serverName);
}

// Dates are seconds as floating-point numbers: whole ones are written as plain
// digits for people to read, fractional ones exactly as before.
TEST(ConfigCoding, NumbersAreWrittenInPlainDecimal)
{
    // The rows cover both sides of the switch to exponent form: 0.1 stays plain while 1e-7 does
    // not, and an 18-digit value stays plain while 1e21 does not. Doubles near 123456789012345678
    // lie 16 apart, so that literal is stored as 123456789012345680, which is the text expected.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {700000000.0, "700000000"},
        {1.0, "1"},
        {0.0, "0"},
        {-86400.0, "-86400"},
        {787406400.25, "787406400.25"},
        {700000000.5, "700000000.5"},
        {0.1, "0.1"},
        {1e-7, "1e-07"},
        {123456789012345678.0, "123456789012345680"},
        {1e21, "1e+21"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(writeConfigJson(nlohmann::json(c.value)), c.text) << c.text;
        // Whole values such as 700000000 have no fraction in the text and parse as JSON integers,
        // so get<double> converts them. The comparison is exact, which means that no precision may
        // be lost on the way.
        EXPECT_EQ(nlohmann::json::parse(c.text).get<double>(), c.value) << c.text;
    }
    AdminConfig config = AdminConfig::factoryDefault();
    UserAccount user;
    user.username = "op";
    user.pushDevices = std::vector<UserAccount::PushDevice>{{"ios", 1, "tok", ReferenceDate{700000000}}};
    config.users.push_back(user);
    const std::string text = config.encode();
    EXPECT_NE(text.find(R"("registeredAt" : 700000000)"), std::string::npos);
    EXPECT_EQ(AdminConfig::decode(text).users[0].pushDevices->at(0).registeredAt.secondsSinceReferenceDate, 7e8);
}

// A file filled with ticket key entries is never held whole: entries past
// the 64th are left out while the text is parsed, so even one that is not a
// text goes unread.
TEST(ConfigCoding, LoadingReadsAtMostSixtyFourTicketKeyEntries)
{
    const std::string keyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string keyB = "HyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4=";
    // Encoding the default and parsing it again gives a complete document in which one member can
    // be replaced.
    json document = json::parse(AdminConfig::factoryDefault().encode());
    json keys = json::array();
    // These 63 entries do not appear in the result, yet they still use up places in the limit of
    // 64. That leaves room for keyA as the last entry read, while keyB, the 65th, is left out.
    for (int i = 0; i < 63; ++i)
        keys.push_back("!!");
    keys.push_back(keyA);  // the 64th entry
    keys.push_back(keyB);
    keys.push_back(1);
    document["cloudTicketPublicKeys"] = keys;
    // decodeMigrating is the reading that applies the limit. The number 1 is the 66th entry, so it
    // lies beyond the cut and causes no error here.
    const AdminConfig loaded = AdminConfig::decodeMigrating(document.dump());
    EXPECT_EQ(loaded.cloudTicketPublicKeys, std::vector<std::string>{keyA});
    // The exact decoder reads the whole list and refuses the number.
    EXPECT_THROW(AdminConfig::decode(document.dump()), DecodingError);
}

TEST(ConfigCoding, IllFormedUtf8IsWrittenAsReplacementCharacters)
{
    // A push token taken unchecked from a console must never make the file unreadable.
    AdminConfig config = AdminConfig::factoryDefault();
    UserAccount user;
    user.username = "op";
    // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that the end of the string
    // cuts short. Each is replaced by one U+FFFD, the bytes EF BF BD.
    user.pushDevices = std::vector<UserAccount::PushDevice>{{"ios", 1, "t\xFFk\xC3", ReferenceDate{1}}};
    config.users.push_back(user);
    // ED A0 80 would be the surrogate U+D800 and F4 90 80 80 would be U+110000. Replacement goes
    // byte by byte, so they turn into three and four U+FFFD, not one each. The valid two-byte and
    // four-byte characters at the end must come through unchanged. The literal is split before b
    // and c because both are hex digits.
    config.serverName = "a\xED\xA0\x80"
                        "b\xF4\x90\x80\x80"
                        "c\xC3\xA9\xF0\x9F\x9A\x80";
    const AdminConfig back = AdminConfig::decode(config.encode());
    EXPECT_EQ(back.users[0].pushDevices->at(0).token, "t\xEF\xBF\xBDk\xEF\xBF\xBD");
    // Surrogates and code points above U+10FFFF are ill-formed; well-formed text is kept.
    EXPECT_EQ(back.serverName, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                               "c\xC3\xA9\xF0\x9F\x9A\x80");
}

// ---- Lenient readings ----------------------------------------------------------

struct LenientCase {
    // Becomes the last part of the test's name, so it must be unique within the table and consist
    // of letters and digits that GoogleTest accepts there.
    const char* name;
    // Changes the minimal document in place before it is decoded.
    std::function<void(json&)> edit;
    // Runs on the decoded config and holds the expectations. Where it uses at(), a missing entry
    // throws and fails the test as well.
    std::function<void(const AdminConfig&)> check;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the struct. Without it, a parameter would be printed as raw bytes.
void PrintTo(const LenientCase& c, std::ostream* os)
{
    *os << c.name;
}

// Needs no members: it ties the suite name to the parameter type for TEST_P and the instantiation
// below.
class LenientReading : public ::testing::TestWithParam<LenientCase> {};

// A DecodingError is not caught here, so a document that is refused fails the test before its
// check runs.
TEST_P(LenientReading, ReadsWithoutFailing)
{
    json document = minimalDocument();
    GetParam().edit(document);
    const AdminConfig config = decodeJson(document);
    GetParam().check(config);
}

// Returns a reference into the document, so assignments and erase() by the caller change the
// document itself. The non-const operator[] would create a missing member as null instead of
// failing, so the minimal document has to contain a first channel; user0 relies on a first user in
// the same way.
json& channel0(json& d)
{
    return d["channels"][0];
}
json& user0(json& d)
{
    return d["users"][0];
}

// Values that decode without an error although they are unusual. A mode that is text but not a
// known word becomes normal, a duck value that is not a whole number in range becomes cut, and
// unreadable allowedGroups become "all". Matching is case-sensitive: "Priority" is not priority.
// The lambdas read shared constants such as channelA when they run, not while the table is being
// built.
const LenientCase lenientCases[] = {
    {"ModePriorityCapitalisedIsNormal", [](json& d) { channel0(d)["mode"] = "Priority"; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].mode, ChannelMode::normal); }},
    {"ModeUnknownWordIsNormal", [](json& d) { channel0(d)["mode"] = "loud"; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].mode, ChannelMode::normal); }},
    {"ModeListenOnly", [](json& d) { channel0(d)["mode"] = "listenOnly"; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].mode, ChannelMode::listenOnly); }},
    {"DuckInteger", [](json& d) { channel0(d)["ifbDuck"] = -12; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::db(-12)); }},
    {"DuckIntegralFloat", [](json& d) { channel0(d)["ifbDuck"] = -12.0; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::db(-12)); }},
    {"DuckFractionIsCut", [](json& d) { channel0(d)["ifbDuck"] = -12.5; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::cut()); }},
    {"DuckNumberAsTextIsCut", [](json& d) { channel0(d)["ifbDuck"] = "-12"; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::cut()); }},
    {"DuckNullIsCut", [](json& d) { channel0(d)["ifbDuck"] = nullptr; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::cut()); }},
    {"DuckTrueIsCut", [](json& d) { channel0(d)["ifbDuck"] = true; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::cut()); }},
    {"DuckHugeIsCut", [](json& d) { channel0(d)["ifbDuck"] = 1e30; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::cut()); }},
    {"GrantDeniedCapitalisedAllows",
     [](json& d) {
         // Grants are stored as one flat array that alternates channel id and word, not as an
         // object. Only the exact word "denied" denies; here the capitals make it read as allowed.
         user0(d)["talk"] = {channelA, "DENIED"};
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].talk.at(uuid(channelA)), ChannelGrant::allowed); }},
    {"GrantOtherWordAllows",
     [](json& d) {
         // "deny" is not the stored word "denied", so it too reads as allowed.
         user0(d)["listen"] = {channelA, "deny"};
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].listen.at(uuid(channelA)), ChannelGrant::allowed); }},
    {"GrantLaterPairWins",
     [](json& d) {
         // The pairs are applied from left to right, so the second entry for the same channel
         // overwrites the first and a single grant remains.
         user0(d)["talk"] = {channelA, "denied", channelA, "allowed"};
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].talk.size(), 1u);
         EXPECT_EQ(c.users[0].talk.at(uuid(channelA)), ChannelGrant::allowed);
     }},
    {"GrantLowerCaseUuidReads",
     [](json& d) {
         user0(d)["talk"] = {"11111111-1111-4111-8111-111111111111", "denied"};
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].talk.at(uuid(channelA)), ChannelGrant::denied); }},
    {"AllowedGroupsAll", [](json& d) { user0(d)["allowedGroups"] = "all"; },
     [](const AdminConfig& c) { EXPECT_TRUE(c.users[0].allowedGroups.isAll()); }},
    {"AllowedGroupsEmptyList", [](json& d) { user0(d)["allowedGroups"] = json::array(); },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].allowedGroups, AllowedGroups::list({})); }},
    {"AllowedGroupsOneBadUuidIsAll",
     [](json& d) {
         // One unreadable id discards the whole list: the result is "all", not a list holding just
         // groupA.
         user0(d)["allowedGroups"] = {groupA, "not-a-uuid"};
     },
     [](const AdminConfig& c) { EXPECT_TRUE(c.users[0].allowedGroups.isAll()); }},
    {"AllowedGroupsNumberIsAll", [](json& d) { user0(d)["allowedGroups"] = 3; },
     [](const AdminConfig& c) { EXPECT_TRUE(c.users[0].allowedGroups.isAll()); }},
    {"AllowedGroupsNullIsAll", [](json& d) { user0(d)["allowedGroups"] = nullptr; },
     [](const AdminConfig& c) { EXPECT_TRUE(c.users[0].allowedGroups.isAll()); }},
    {"AllowedGroupsKeepOrderAndRepeats",
     [](json& d) {
         // The order and the repeated group are kept and count in the comparison, unlike
         // allowedFeeds, where the values go into a set and {3, 3, 1} becomes {1, 3}.
         user0(d)["allowedGroups"] = {groupB, groupA, groupB};
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].allowedGroups, AllowedGroups::list({uuid(groupB), uuid(groupA), uuid(groupB)}));
     }},
    {"AllowedFeedsRepeatCountsOnce",
     [](json& d) {
         user0(d)["allowedFeeds"] = {3, 3, 1};
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].allowedFeeds, (std::set<std::int64_t>{1, 3}));
     }},
    {"OptionalNullIsAbsent",
     [](json& d) {
         // For optional members null means the same as leaving them out: they have no value,
         // effectivePort() falls back to 32103, and the member is not written again. An explicit
         // port 0 is not treated as absent, as PortZeroReads shows.
         d["lowLatencyAudioDevices"] = nullptr;
         d["port"] = nullptr;
     },
     [](const AdminConfig& c) {
         EXPECT_FALSE(c.lowLatencyAudioDevices.has_value());
         EXPECT_EQ(c.effectivePort(), 32103);
         EXPECT_EQ(c.encode().find("lowLatencyAudioDevices"), std::string::npos);
     }},
    {"PortZeroReads", [](json& d) { d["port"] = 0; }, [](const AdminConfig& c) { EXPECT_EQ(c.effectivePort(), 0); }},
    {"UnknownMembersIgnored",
     [](json& d) {
         // Unknown members are accepted at the top level and inside a channel, but they are not
         // carried along, so decoding and encoding again drops them.
         d["theme"] = "dark";
         channel0(d)["theme"] = 1;
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.encode().find("theme"), std::string::npos); }},
    {"PushPlatformNineReads",
     [](json& d) {
         // The nested braces build an array holding one object: a list made up solely of name and
         // value pairs becomes a json object, and the outer braces wrap it in an array.
         user0(d)["pushDevices"] = {{{"kind", "x"}, {"platform", 9}, {"token", "t"}, {"registeredAt", 1}}};
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].pushDevices->at(0).platform, 9); }},
    {"EmptyPushDevicesStaySet", [](json& d) { user0(d)["pushDevices"] = json::array(); },
     [](const AdminConfig& c) { EXPECT_TRUE(c.users[0].pushDevices.has_value()); }},
    {"AbbreviationNotSanitisedByDecoding", [](json& d) { channel0(d)["abbreviation"] = " ab "; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].abbreviation, " ab "); }},
    {"GroupSlotCountKept",
     [](json& d) {
         // Nulls count as slots, so three of them give three empty slots and not an empty list.
         d["groups"][0]["slots"] = json::array({nullptr, nullptr, nullptr});
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.groups[0].slots.size(), 3u); }},
};

// The lambda supplies the suffix of each test name, giving for example
// Table/LenientReading.ReadsWithoutFailing/DuckInteger, so that a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Table, LenientReading, ::testing::ValuesIn(lenientCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Failing documents ------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::function<void(json&)> edit;
    const char* path;  // coding path the error names
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailingDocument : public ::testing::TestWithParam<FailureCase> {};

// Only DecodingError is caught; any other exception escapes and fails the test. FAIL() covers the
// case where the edited document decodes after all.
TEST_P(FailingDocument, FailsNamingTheMember)
{
    json document = minimalDocument();
    GetParam().edit(document);
    try {
        decodeJson(document);
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.codingPath(), GetParam().path) << error.what();
    }
}

// A wrong value is reported at the member itself, a missing one at the object that should contain
// it: mode 5 gives "channels[0].mode", a missing ifbDuck gives "channels[0]", and a missing
// top-level member gives an empty path. Numbers are refused, not wrapped or rounded: port 65536 is
// one past the 16-bit range, and 18446744073709551615 exceeds the signed 64-bit maximum. The bad
// channel id is one digit short in its last group.
const FailureCase failureCases[] = {
    {"MissingShowInDock", [](json& d) { d.erase("showInDock"); }, ""},
    {"NullShowInDock", [](json& d) { d["showInDock"] = nullptr; }, "showInDock"},
    {"NumberAsFlag", [](json& d) { d["startAtLogin"] = 1; }, "startAtLogin"},
    {"PortTooLarge", [](json& d) { d["port"] = 65536; }, "port"},
    {"PortNegative", [](json& d) { d["port"] = -1; }, "port"},
    {"DelayFraction", [](json& d) { d["startupDelaySeconds"] = 1.5; }, "startupDelaySeconds"},
    {"DelayBeyond64Bits", [](json& d) { d["startupDelaySeconds"] = 18446744073709551615ULL; }, "startupDelaySeconds"},
    {"DelayAsText", [](json& d) { d["startupDelaySeconds"] = "5"; }, "startupDelaySeconds"},
    {"ModeAsNumber", [](json& d) { channel0(d)["mode"] = 5; }, "channels[0].mode"},
    {"UnknownColour", [](json& d) { channel0(d)["color"] = "purple"; }, "channels[0].color"},
    {"ColourCapitalised", [](json& d) { channel0(d)["color"] = "Red"; }, "channels[0].color"},
    {"MissingDuck", [](json& d) { channel0(d).erase("ifbDuck"); }, "channels[0]"},
    {"BadChannelUuid", [](json& d) { channel0(d)["id"] = "11111111-1111-4111-8111-11111111111"; }, "channels[0].id"},
    {"BadSlotUuid", [](json& d) { d["groups"][0]["slots"] = {"nope"}; }, "groups[0].slots[0]"},
    {"SlotAsNumber", [](json& d) { d["groups"][0]["slots"] = {1}; }, "groups[0].slots[0]"},
    {"TalkOddLength",
     [](json& d) {
         // Three entries leave channelB without a grant. The fault belongs to no single entry, so
         // the path names the list without an index.
         user0(d)["talk"] = {channelA, "allowed", channelB};
     },
     "users[0].talk"},
    {"TalkAsObject",
     [](json& d) {
         // A pair in double braces builds the object {"k": "allowed"}, which is refused because
         // grants must come as a flat array.
         user0(d)["talk"] = {{"k", "allowed"}};
     },
     "users[0].talk"},
    {"TalkBadKey",
     [](json& d) {
         // The index in the path counts positions in the flat array: the bad id is entry 0 here,
         // and the wrong grant of the next case is entry 1.
         user0(d)["listen"] = {"x", "allowed"};
     },
     "users[0].listen[0]"},
    {"TalkGrantNotText",
     [](json& d) {
         // An unknown word is tolerated as a grant, but a value that is not text is an error.
         user0(d)["talk"] = {channelA, true};
     },
     "users[0].talk[1]"},
    {"AllowedFeedsFraction", [](json& d) { user0(d)["allowedFeeds"] = {1.5}; }, "users[0].allowedFeeds[0]"},
    {"PushPlatform300",
     [](json& d) {
         // Platform 9 is accepted in the lenient table although it is unusual; 300 is refused
         // instead of being cut down to fit.
         user0(d)["pushDevices"] = {{{"kind", "x"}, {"platform", 300}, {"token", "t"}, {"registeredAt", 1}}};
     },
     "users[0].pushDevices[0].platform"},
    {"PushDateAsText",
     [](json& d) {
         user0(d)["pushDevices"] = {{{"kind", "x"}, {"platform", 1}, {"token", "t"}, {"registeredAt", "now"}}};
     },
     "users[0].pushDevices[0].registeredAt"},
    {"ProbeWithoutKey",
     [](json& d) {
         // The members match those of the next case except that publicKeyBase64 is left out, so
         // the path stops at the enclosing object.
         d["probeAuthorization"] = {{"v", 1},          {"roomID", "r"}, {"instanceID", "i"},
                                    {"generation", 1}, {"revision", 1}, {"deliveryID", "d"}};
     },
     "probeAuthorization"},
    {"ProbeGenerationAsText",
     [](json& d) {
         // Here every member is present and generation is the text "1", which is not converted to
         // a number.
         d["probeAuthorization"] = {{"v", 1},        {"roomID", "r"},     {"instanceID", "i"},     {"generation", "1"},
                                    {"revision", 1}, {"deliveryID", "d"}, {"publicKeyBase64", "k"}};
     },
     "probeAuthorization.generation"},
    {"FleetRevisionMissing",
     [](json& d) {
         d["fleetDelivery"] = {{"id", "x"}};
     },
     "fleetDelivery"},
    {"KeyListNotStrings", [](json& d) { d["cloudTicketPublicKeys"] = {1}; }, "cloudTicketPublicKeys[0]"},
    {"FeedsNotArray", [](json& d) { d["feeds"] = json::object(); }, "feeds"},
    {"UserMissingPassword", [](json& d) { user0(d).erase("password"); }, "users[0]"},
};

INSTANTIATE_TEST_SUITE_P(Table, FailingDocument, ::testing::ValuesIn(failureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCoding, NonJsonFailsWithoutQuotingTheInput)
{
    try {
        // The string is never closed, so parsing stops right after the password. The JSON
        // library's own message quotes the last text it read; passing that message on would put
        // the password into the error and from there possibly into logs.
        AdminConfig::decode(R"({"password": "hunter2)");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos);
    }
}

// ---- Round trips and equality -------------------------------------------------------

TEST(ConfigCoding, RoundTripKeepsRecordsWhateverTheMapOrder)
{
    json document = minimalDocument();
    // Channel B comes before channel A and the feeds are unsorted, so the input order differs from
    // a sorted one. The comparison is made on decoded values, not on the text.
    user0(document)["talk"] = {channelB, "denied", channelA, "allowed"};
    user0(document)["allowedFeeds"] = {9, 2, 5};
    const AdminConfig config = decodeJson(document);
    const AdminConfig back = AdminConfig::decode(config.encode());
    EXPECT_EQ(back, config);
    EXPECT_EQ(back.users[0].talk.size(), 2u);
}

TEST(ConfigEquality, ListOrderMattersMapOrderDoesNot)
{
    AdminConfig a = AdminConfig::factoryDefault();
    a.users.push_back(config_json::readUserAccount(testing::minimalUser(testing::userA, "one"), "u"));
    a.users.push_back(
        config_json::readUserAccount(testing::minimalUser("DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD", "two"), "u"));
    AdminConfig b = a;
    // The same two accounts in swapped positions must make the configs differ, since users is a
    // list.
    std::swap(b.users[0], b.users[1]);
    EXPECT_NE(a, b);

    AdminConfig c = a;
    AdminConfig d = a;
    // c and d receive the same two grants in opposite order of insertion, and must still be equal.
    c.users[0].talk[uuid(channelA)] = ChannelGrant::denied;
    c.users[0].talk[uuid(channelB)] = ChannelGrant::allowed;
    d.users[0].talk[uuid(channelB)] = ChannelGrant::allowed;
    d.users[0].talk[uuid(channelA)] = ChannelGrant::denied;
    EXPECT_EQ(c, d);
}

// The two spellings differ in bytes, C3 A9 against 65 CC 81, but are canonically equivalent in
// Unicode, so a plain byte comparison would wrongly report a change. Dropping the accent
// altogether must still count as a difference.
TEST(ConfigEquality, TextsCompareByCanonicalEquivalence)
{
    AdminConfig a = AdminConfig::factoryDefault();
    AdminConfig b = a;
    a.serverName = "Caf\xC3\xA9";   // precomposed e with acute
    b.serverName = "Cafe\xCC\x81";  // e + combining acute
    EXPECT_EQ(a, b);
    b.serverName = "Cafe";
    EXPECT_NE(a, b);
}

TEST(ConfigEquality, SettingAFieldToItsValueKeepsEquality)
{
    const AdminConfig live = AdminConfig::factoryDefault();
    AdminConfig edited = live;
    edited.showInDock = live.showInDock;
    edited.channels[0].label = live.channels[0].label;
    EXPECT_EQ(edited, live);
    // The factory default leaves this member unset, so assigning false changes it from absent to
    // present.
    edited.lowLatencyAudioDevices = false;
    EXPECT_NE(edited, live);  // absent and false differ
}

}  // namespace
}  // namespace rudodivo
