// What clamping a decoded configuration names as left out of it: each
// record dropped whole, by kind, name and id, and never a password.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "config/admin_config.h"
#include "config/left_out.h"
#include "config_test_support.h"

namespace rudodivo {
namespace {

using testing::channelA;
using testing::groupA;
using testing::userA;
using testing::uuid;

// "DDDDDDDD-DDDD-4DDD-8DDD-<n in 12 digits>".
Uuid numberedID(int n)
{
    // The text is 24 characters of fixed prefix and 12 digits, 36 plus the terminator, so 40 bytes
    // suffice while n is not negative and has at most 12 digits.
    char text[40];
    std::snprintf(text, sizeof text, "DDDDDDDD-DDDD-4DDD-8DDD-%012d", n);
    return uuid(text);
}

// The minimal document: channel "Main" (channelA), group "G" (groupA), user
// "op" (userA, password "pw"), one feed.
AdminConfig minimalLoaded()
{
    return AdminConfig::decode(testing::minimalDocument().dump());
}

// Starts from the minimal document's user so that the new account is valid in its other members,
// and a drop can only come from the id or the user name given here.
UserAccount accountNamed(const Uuid& id, const std::string& name, const std::string& password)
{
    UserAccount user = minimalLoaded().users[0];
    user.id = id;
    user.username = name;
    user.password = password;
    return user;
}

// One change to the minimal configuration and the report expected from clamping it. The name
// becomes part of the test name, so it may hold only letters, digits and underscores. count is
// kept apart from named because it goes on counting after the list of lines is full.
struct LeftOutCase {
    const char* name;
    std::function<void(AdminConfig&)> setUp;
    std::vector<std::string> named;
    std::size_t count;
};

void PrintTo(const LeftOutCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeftOutByClamp : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOutByClamp, NamesEachRecordDroppedWhole)
{
    // Decoding already clamps nothing away from the minimal document, so what the report holds
    // stems from setUp. Passwords in the cases contain "secret", which is what the search below
    // relies on; a case that adds accounts should keep to that.
    AdminConfig config = minimalLoaded();
    GetParam().setUp(config);
    LeftOut leftOut;
    config.clampToLimits(&leftOut);
    EXPECT_EQ(leftOut.named(), GetParam().named);
    EXPECT_EQ(leftOut.count(), GetParam().count);
    EXPECT_EQ(leftOut.empty(), GetParam().count == 0);
    for (const std::string& line : leftOut.named())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

const LeftOutCase leftOutCases[] = {
    {"NothingLeftOut", [](AdminConfig&) {}, {}, 0},
    {"RepeatedUserName",
     [](AdminConfig& c) {
         // Only the second "op" is dropped. The two accounts without a user name do not count as
         // repeats of each other.
         c.users.push_back(accountNamed(numberedID(1), "op", "secret-2"));
         c.users.push_back(accountNamed(numberedID(2), "", "secret-3"));
         c.users.push_back(accountNamed(numberedID(3), "", "secret-4"));
     },
     {"account \"op\" (id DDDDDDDD-DDDD-4DDD-8DDD-000000000001): an earlier account has this user name"},
     1},
    {"RepeatedIDs",
     [](AdminConfig& c) {
         // The repeat carries another label, so the reported "Stage" proves that the later record
         // goes and the earlier "Main" stays. The account without a user name is reported by its
         // id alone, after the channels.
         ChannelConfig again = c.channels[0];
         again.label = "Stage";
         c.channels.push_back(again);
         c.users.push_back(accountNamed(uuid(userA), "", "secret-2"));
     },
     {"channel \"Stage\" (id 11111111-1111-4111-8111-111111111111): an earlier channel has this id",
      "account (id CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC): an earlier account has this id"},
     2},
    {"GroupsPastTheLimit",
     [](AdminConfig& c) {
         // With the group "G" already there this makes 130 groups. The first 128 are kept, "G" and
         // "G1" to "G127", which leaves out "G128" and "G129".
         for (int i = 1; i <= 129; ++i)
             c.groups.push_back(GroupConfig(numberedID(i), "G" + std::to_string(i), {}));
     },
     {"group \"G128\" (id DDDDDDDD-DDDD-4DDD-8DDD-000000000128): past the 128 groups kept",
      "group \"G129\" (id DDDDDDDD-DDDD-4DDD-8DDD-000000000129): past the 128 groups kept"},
     2},
    {"FeedsPastTheLimit",
     [](AdminConfig& c) { c.feeds.resize(200); },
     {"program feeds 129 to 200: past the 128 kept"},
     1},
    {"FilledSlotsPastTen",
     [](AdminConfig& c) {
         // Slots 10 and 12 are filled and slot 11 is empty, so the line speaks of 2 slots. The
         // second group also has slots past the tenth, but they are all empty and cutting them
         // loses nothing worth reporting. The report counts groups affected, not slots, hence a
         // count of 1.
         c.groups[0].slots.resize(13);
         c.groups[0].slots[10] = uuid(channelA);
         c.groups[0].slots[12] = uuid(channelA);
         c.groups.push_back(GroupConfig(numberedID(1), "", std::vector<std::optional<Uuid>>(12)));
     },
     {"group \"G\" (id AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA): 2 console slots naming a channel past the 10 a group "
      "has"},
     1},
    {"CloudTicketKeys",
     [](AdminConfig& c) {
         // The first key stays; the invalid text and the repeat are left out. Both are summed up
         // in one entry that quotes none of the keys.
         const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
         c.cloudTicketPublicKeys = std::vector<std::string>{key, "not a key", key};
     },
     {"cloud ticket keys: 2 of 3 (a repeat, not a 32-byte key, or past the 2 kept)"},
     1},
    {"OnlyTheFirst32AreNamed",
     [](AdminConfig& c) {
         // All 40 accounts repeat the existing "op", so all 40 are dropped and counted, but only
         // the first 32 get a line.
         for (int i = 1; i <= 40; ++i)
             c.users.push_back(accountNamed(numberedID(i), "op", "secret-x"));
     },
     [] {
         // Builds the 32 expected lines in place; the lambda is called at once and its result
         // initializes the member.
         std::vector<std::string> lines;
         for (int i = 1; i <= 32; ++i) {
             char id[40];
             std::snprintf(id, sizeof id, "DDDDDDDD-DDDD-4DDD-8DDD-%012d", i);
             lines.push_back("account \"op\" (id " + std::string(id) + "): an earlier account has this user name");
         }
         return lines;
     }(),
     40},
};

// GoogleTest puts the prefix in front, so these cases run as Records/LeftOutByClamp and stay apart
// from the plain test of that suite name below.
INSTANTIATE_TEST_SUITE_P(Records, LeftOutByClamp, ::testing::ValuesIn(leftOutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LeftOutByClamp, ANameIsQuotedToItsFirst128Characters)
{
    AdminConfig config = minimalLoaded();
    // Both accounts have the same name of 300 characters, so the second is a repeat; its line
    // quotes only the first 128.
    config.users[0].username = std::string(300, 'x');
    config.users.push_back(accountNamed(numberedID(7), std::string(300, 'x'), "secret-2"));
    LeftOut leftOut;
    config.clampToLimits(&leftOut);
    ASSERT_EQ(leftOut.named().size(), 1u);
    EXPECT_EQ(leftOut.named()[0], "account \"" + std::string(128, 'x') +
                                      "\" (id DDDDDDDD-DDDD-4DDD-8DDD-000000000007): an earlier account has this "
                                      "user name");
}

TEST(LeftOutByDecoding, TheCurrentAndTheLegacyFormatBothReport)
{
    nlohmann::json document = testing::minimalDocument();
    // The added account has its own id and shares only the user name, so the name must be the
    // reason given.
    document["users"].push_back(testing::minimalUser("DDDDDDDD-DDDD-4DDD-8DDD-000000000009", "op"));
    LeftOut current;
    EXPECT_EQ(AdminConfig::decodeMigrating(document.dump(), &current).users.size(), 1u);
    EXPECT_EQ(current.named(), std::vector<std::string>{"account \"op\" (id DDDDDDDD-DDDD-4DDD-8DDD-000000000009): an "
                                                        "earlier account has this user name"});

    // The legacy file repeats "jane doe"; its accounts get new ids.
    LeftOut migrated;
    const AdminConfig config = AdminConfig::decodeMigrating(testing::readFixture("legacy_config.json"), &migrated);
    ASSERT_EQ(config.users.size(), 2u);
    EXPECT_EQ(migrated.count(), 1u);
    ASSERT_EQ(migrated.named().size(), 1u);
    // The id in the middle differs from one decoding to the next, so only the text before and
    // after it can be compared.
    EXPECT_TRUE(migrated.named()[0].starts_with("account \"jane doe\" (id ")) << migrated.named()[0];
    EXPECT_TRUE(migrated.named()[0].ends_with("): an earlier account has this user name")) << migrated.named()[0];
    EXPECT_EQ(migrated.named()[0].find("third"), std::string::npos) << "never the secret";
}

}  // namespace
}  // namespace rudodivo
