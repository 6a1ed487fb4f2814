/*
 * Follows stored text on its way to a usable configuration. decodeMigrating refuses input that is
 * too large or too deeply nested, reads the rest as a current document or as a legacy list of
 * accounts, and returns the result clamped. Refusals arrive as a DecodingError whose coding path
 * leads to the faulty place and is empty when the whole text is at fault. The last tests cover the
 * user records themselves, both as made from accounts and as decoded from JSON.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "accounts/user_record_json.h"
#include "base/decoding_error.h"
#include "config/admin_config.h"
#include "config_test_support.h"

namespace rudodivo {
namespace {

using nlohmann::json;

// A valid current document padded with trailing blanks to `size` bytes.
std::string paddedDocument(std::size_t size)
{
    // JSON allows trailing blanks, so padding changes the length and not the meaning. size must be
    // at least the length of the document, since resize would otherwise cut it off.
    std::string text = testing::minimalDocument().dump();
    text.resize(size, ' ');
    return text;
}

TEST(DecodeMigrating, ByteLimitIsCheckedBeforeParsing)
{
    const AdminConfig atLimit = AdminConfig::decodeMigrating(paddedDocument(AdminConfig::maxSerializedBytes));
    EXPECT_EQ(atLimit.serverName, "S");

    // One byte more fails although the text would decode.
    try {
        // FAIL returns from the test and throws nothing, so the handler below sees only what
        // decodeMigrating throws.
        AdminConfig::decodeMigrating(paddedDocument(AdminConfig::maxSerializedBytes + 1));
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.codingPath(), "");
        EXPECT_EQ(error.description(), "Configuration exceeds the 16777216-byte limit");
    }
}

TEST(DecodeMigrating, DeepNestingIsRefusedBeforeATreeIsBuilt)
{
    // Takes off the closing brace, adds a member holding depth nested arrays and closes the object
    // again. With 511 arrays the nesting is 512 levels deep and passes; one more is refused.
    const auto nested = [](std::size_t depth) {
        std::string document = testing::minimalDocument().dump();
        document.pop_back();
        document += R"(,"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        return document;
    };
    // The document's own object is one level: 511 more fit, 512 more do not.
    EXPECT_EQ(AdminConfig::decodeMigrating(nested(511)).serverName, "S");
    EXPECT_THROW(AdminConfig::decodeMigrating(nested(512)), DecodingError);
    // Brackets inside texts do not count.
    json document = testing::minimalDocument();
    // A count of raw bracket characters would refuse this text; it decodes, and the clamp then
    // cuts the name from 2000 to 128 characters.
    document["serverName"] = std::string(2000, '[');
    EXPECT_EQ(AdminConfig::decodeMigrating(document.dump()).serverName.size(), 128u);
}

TEST(DecodeMigrating, CurrentDocumentComesBackClamped)
{
    json document = testing::minimalDocument();
    document["startupDelaySeconds"] = 90;
    const std::string text = document.dump();
    const AdminConfig config =
        AdminConfig::decodeMigrating(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The clamp lowers 90 seconds to the limit of 60. It also fills up: the document's one feed
    // becomes 128 and the group's one slot becomes 10.
    EXPECT_EQ(config.startupDelaySeconds, 60);
    EXPECT_EQ(config.feeds.size(), 128u);
    EXPECT_EQ(config.groups[0].slots.size(), 10u);
}

TEST(DecodeMigrating, GoldenDocumentSurvivesTheClampUnchangedButForPadding)
{
    const std::string golden = testing::readFixture("golden_config.json");
    // The expected value comes from decode, which does not pad, and gets just the two paddings by
    // hand. If the clamp altered another member of the golden document, the comparison would fail.
    AdminConfig expected = AdminConfig::decode(golden);
    expected.feeds.resize(128);
    expected.groups[1].slots.resize(10);
    EXPECT_EQ(AdminConfig::decodeMigrating(golden), expected);
}

TEST(DecodeMigrating, LegacyDocumentMigrates)
{
    const AdminConfig config = AdminConfig::decodeMigrating(testing::readFixture("legacy_config.json"));
    // Factory layout...
    EXPECT_EQ(config.channels.size(), 4u);
    ASSERT_EQ(config.groups.size(), 4u);
    EXPECT_EQ(config.groups[0].name, "Default");
    EXPECT_EQ(config.serverDefaultGroupID, config.groups[0].id);
    EXPECT_EQ(config.feeds.size(), 128u);
    // ...with the accounts, the repeated user name dropped by the clamp.
    ASSERT_EQ(config.users.size(), 2u);
    const UserAccount& jane = config.users[0];
    EXPECT_EQ(jane.username, "jane doe");
    // The password tells the two "jane doe" records apart: the earlier one is kept.
    EXPECT_EQ(jane.password, "first");
    EXPECT_TRUE(jane.isAdmin);
    EXPECT_TRUE(jane.enabled);
    // A legacy record says nothing about groups, grants or feeds, so the migrated account may use
    // all groups and starts with empty grants and feeds.
    EXPECT_TRUE(jane.allowedGroups.isAll());
    EXPECT_TRUE(jane.talk.empty());
    EXPECT_TRUE(jane.listen.empty());
    EXPECT_TRUE(jane.allowedFeeds.empty());
    EXPECT_FALSE(jane.defaultGroupID.has_value());
    EXPECT_FALSE(jane.pushDevices.has_value());
    const UserAccount& guest = config.users[1];
    EXPECT_FALSE(guest.isAdmin);
    EXPECT_FALSE(guest.enabled);
    // The name is cut to 12 characters and not trimmed afterwards, so the blank at the end stays.
    EXPECT_EQ(guest.displayName, "A very long ");
    EXPECT_NE(jane.id, guest.id);
}

TEST(DecodeMigrating, LegacyWithoutUsersGivesFactoryLayout)
{
    // An object with just a list of users is read as the legacy format, even when the list is
    // empty.
    const AdminConfig config = AdminConfig::decodeMigrating(R"({"users": []})");
    EXPECT_EQ(config.channels.size(), 4u);
    EXPECT_EQ(config.groups.size(), 4u);
    EXPECT_TRUE(config.users.empty());
}

// path is the coding path the error must carry; it is empty where the fault belongs to the text as
// a whole.
struct RefusedCase {
    const char* name;
    std::string input;
    const char* path;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedInput : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInput, ThrowsDecodingError)
{
    try {
        AdminConfig::decodeMigrating(GetParam().input);
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.codingPath(), GetParam().path) << error.what();
    }
}

// Without users, the list alone would also pass as a legacy one; the unknown colour is what must
// be reported.
std::string damagedCurrentWithoutUsers()
{
    json document = testing::minimalDocument();
    document["users"] = json::array();
    document["channels"][0]["color"] = "purple";
    return document.dump();
}

// The two legacy cases show how paths are built: a wrong value is reported at its key,
// "users[0].role", but a missing key at the record that lacks it, "users[0]".
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedInput,
    ::testing::Values(
        RefusedCase{"NotJson", "{", ""}, RefusedCase{"Empty", "", ""}, RefusedCase{"Array", "[]", ""},
        RefusedCase{"NoUsers", R"({"version": 1})", ""},
        RefusedCase{"LowerCaseRole",
                    R"({"users":[{"username":"a","secret":"b","role":"admin","displayName":"","enabled":true}]})",
                    "users[0].role"},
        RefusedCase{"LegacyRecordMissingSecret",
                    R"({"users":[{"username":"a","role":"ADMIN","displayName":"","enabled":true}]})", "users[0]"},
        // A damaged current document is reported as such, never read as an
        // empty legacy one (which would replace it by the factory value).
        RefusedCase{"DamagedCurrentWithoutUsers", damagedCurrentWithoutUsers(), "channels[0].color"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineUserRecords, OneRecordPerAccount)
{
    AdminConfig config = AdminConfig::factoryDefault();
    EXPECT_TRUE(config.engineUserRecords().empty());

    // The display name is left unset here, so the record falls back to the first word of the user
    // name, "JANE". The second account's single blank counts as a display name and is passed on as
    // it is.
    UserAccount admin;
    admin.username = "jane doe";
    admin.password = "pw1";
    admin.isAdmin = true;
    admin.enabled = true;
    UserAccount blank = admin;
    blank.username = "cam";
    blank.password = "pw2";
    blank.displayName = " ";
    blank.isAdmin = false;
    blank.enabled = false;
    config.users = {admin, blank};

    const std::vector<UserRecord> records = config.engineUserRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], UserRecord("jane doe", "pw1", UserRole::admin, "JANE", true));
    // A disabled account still gets its record, marked as not enabled, and an account that is no
    // admin becomes an operator.
    EXPECT_EQ(records[1], UserRecord("cam", "pw2", UserRole::operator_, " ", false));
}

TEST(UserRecordDecoding, RequiresEveryKeyAndExactRole)
{
    const json good = {{"username", "u"}, {"secret", "s"}, {"role", "GUEST"}, {"displayName", "d"}, {"enabled", true}};
    EXPECT_EQ(decodeUserRecord(good), UserRecord("u", "s", UserRole::guest, "d", true));
    // Removes one key at a time from a good record, so each failure is due to that key alone.
    for (const char* key : {"username", "secret", "role", "displayName", "enabled"}) {
        json missing = good;
        missing.erase(key);
        EXPECT_THROW(decodeUserRecord(missing), DecodingError) << key;
    }
    json wrongRole = good;
    // The role must match in case too, and below, the number 1 is not taken for true.
    wrongRole["role"] = "Guest";
    EXPECT_THROW(decodeUserRecord(wrongRole), DecodingError);
    json wrongType = good;
    wrongType["enabled"] = 1;
    EXPECT_THROW(decodeUserRecord(wrongType), DecodingError);
    // One bad record makes the whole list fail; the good one before it is not returned.
    EXPECT_THROW(decodeUserRecordList(json::array({good, wrongRole})), DecodingError);
    EXPECT_EQ(rawValue(UserRole::operator_), "OPERATOR");
}

}  // namespace
}  // namespace rudodivo
