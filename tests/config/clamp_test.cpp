/*
 * Checks, case by case, what clampToLimits cuts, drops, pads or repairs in a configuration. A case
 * starts from a freshly decoded minimal document, breaks some limits in setUp, is clamped once and
 * is then inspected by check, so cases share no configuration. The tables go from single settings
 * through lists, channels, groups, users and feeds to references between them. Several cases fix
 * an order of steps, such as repeats before the count limit and cuts before the repair of
 * references. The last test covers the factory configuration, which clamping must leave unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "config/admin_config.h"
#include "config/config_json.h"
#include "config_test_support.h"

namespace rudodivo {
namespace {

using testing::channelA;
using testing::channelB;
using testing::groupA;
using testing::groupB;
using testing::uuid;

const std::string keyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // 32 bytes
// Together with keyA and keyC this gives a case three different keys, one more than the two that a
// clamped list keeps.
const std::string keyB = "HyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4=";
const std::string keyC = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

// The minimal document: one channel (channelA), one group (groupA), one user, one feed.
AdminConfig minimal()
{
    // Decoded anew on every call, so a case may change its copy freely without affecting another.
    return AdminConfig::decode(testing::minimalDocument().dump());
}

ChannelConfig channelWithID(const Uuid& id)
{
    ChannelConfig channel = minimal().channels[0];
    // Apart from the id this is a copy of the minimal channel, so added channels differ by id
    // alone unless the case changes more.
    channel.id = id;
    return channel;
}

UserAccount userNamed(const std::string& name)
{
    UserAccount user = minimal().users[0];
    // A fresh id keeps the account from being dropped as a repeated id; two such users can then
    // collide by name only.
    user.id = Uuid::random();
    user.username = name;
    return user;
}

std::string repeated(const std::string& unit, std::size_t count)
{
    // The count is of units, not bytes: a unit of 15 bytes repeated 24 times gives 360 bytes.
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

// One row of a table. The name becomes part of the test's name, so it must be unique within its
// table and made of letters and digits.
struct ClampCase {
    const char* name;
    std::function<void(AdminConfig&)> setUp;
    std::function<void(const AdminConfig&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClampCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const ClampCase& c, std::ostream* os)
{
    *os << c.name;
}

class Clamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamp, KeepsTheConfigurationInsideItsLimits)
{
    AdminConfig config = minimal();
    GetParam().setUp(config);
    // Works in place, so check sees the very object that setUp changed.
    config.clampToLimits();
    GetParam().check(config);
}

// Server settings: the start-up delay, the server's name and identifiers,
// the cloud ticket keys, the network interface and the audio devices.
const ClampCase settingsCases[] = {
    {"DelayAbove60", [](AdminConfig& c) { c.startupDelaySeconds = 90; },
     [](const AdminConfig& c) { EXPECT_EQ(c.startupDelaySeconds, 60); }},
    {"DelayNegative", [](AdminConfig& c) { c.startupDelaySeconds = -5; },
     [](const AdminConfig& c) { EXPECT_EQ(c.startupDelaySeconds, 0); }},
    {"ServerNameCutTo128", [](AdminConfig& c) { c.serverName = repeated("x", 130); },
     [](const AdminConfig& c) { EXPECT_EQ(c.serverName, repeated("x", 128)); }},
    {"IdentifiersCutTo128",
     [](AdminConfig& c) {
         // Two values above the limit, 200 and 129, both come out at 128, while the short one
         // passes unchanged.
         c.productionID = repeated("p", 200);
         c.engineIdentitySeed = repeated("s", 129);
         c.cloudCommandBoxID = "box";
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.productionID->size(), 128u);
         EXPECT_EQ(c.engineIdentitySeed->size(), 128u);
         EXPECT_EQ(c.cloudCommandBoxID, "box");
     }},
    {"TicketKeysRepeatInvalidAndThirdDropped",
     [](AdminConfig& c) {
         // Repeats and invalid entries take up none of the two places: keyA is kept, its repeat
         // and the invalid text are skipped, keyB is kept as the second, and keyC comes too late.
         c.cloudTicketPublicKeys = std::vector<std::string>{keyA, keyA, "!!notbase64", keyB, keyC};
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.cloudTicketPublicKeys, (std::vector<std::string>{keyA, keyB}));
     }},
    {"TicketKeysWrongLengthOrUnpadded",
     [](AdminConfig& c) {
         c.cloudTicketPublicKeys = std::vector<std::string>{
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",    // no padding
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g",   // wrong size
             " AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",  // a blank is not ignored
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",   // 31 bytes
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=",   // unused bits set: the ticket check refuses it
         };
     },
     [](const AdminConfig& c) {
         ASSERT_TRUE(c.cloudTicketPublicKeys.has_value());  // a set list stays set
         EXPECT_TRUE(c.cloudTicketPublicKeys->empty());
     }},
    {"TicketKeyCanonicallyEqualToAnEarlierEntryIsARepeat",
     [](AdminConfig& c) {
         // "\u212A" (Kelvin sign) is canonically equivalent to "K".
         const std::string keyK = "KAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
         // Repeats are looked for among invalid entries too. The first entry is no key, because it
         // begins with a non-ASCII character, yet it makes keyK a repeat, so keyA alone remains.
         // Checking validity first would let keyK through.
         c.cloudTicketPublicKeys = std::vector<std::string>{"\u212A" + keyK.substr(1), keyK, keyA};
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.cloudTicketPublicKeys, (std::vector<std::string>{keyA})); }},
    {"TicketKeyListReadUpToSixtyFourEntries",
     [](AdminConfig& c) {
         // With 62 unusable entries in front, keyA is entry 63 and keyB entry 64, so both still
         // lie within the part that is read. Invalid and repeated entries therefore count towards
         // the 64, though not towards the two kept keys.
         std::vector<std::string> keys(62, "!!");
         keys.push_back(keyA);
         keys.push_back(keyB);
         keys.push_back(keyC);  // the 65th entry is never looked at
         c.cloudTicketPublicKeys = keys;
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.cloudTicketPublicKeys, (std::vector<std::string>{keyA, keyB}));
     }},
    {"TicketKeyListPastSixtyFourEntriesIsDropped",
     [](AdminConfig& c) {
         std::vector<std::string> keys;
         for (int i = 0; i < 10'000; ++i)
             keys.push_back("\u00E9" + std::to_string(i));  // distinct, accented, none a key
         // This key is entry 10,001, far past the 64 that are read, so a valid key does not rescue
         // the list. The result is a list that is set but empty, not an absent one.
         keys.push_back(keyA);
         c.cloudTicketPublicKeys = keys;
     },
     [](const AdminConfig& c) {
         ASSERT_TRUE(c.cloudTicketPublicKeys.has_value());
         EXPECT_TRUE(c.cloudTicketPublicKeys->empty());
     }},
    {"TicketKeysAbsentStayAbsent", [](AdminConfig&) {},
     [](const AdminConfig& c) { EXPECT_FALSE(c.cloudTicketPublicKeys.has_value()); }},
    {"InterfaceAndDevices",
     [](AdminConfig& c) {
         // The limits differ by field: the interface name is cut from 70 to 64 and the device
         // identifier from 1030 to 1024.
         c.networkInterface = repeated("n", 70);
         c.inputDeviceUID = repeated("i", 1030);
         c.outputDeviceUID = "out";
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.networkInterface->size(), 64u);
         EXPECT_EQ(c.inputDeviceUID->size(), 1024u);
         EXPECT_EQ(c.outputDeviceUID, "out");
     }},
    {"PortAndFlagsUntouched",
     [](AdminConfig& c) {
         c.port = 0;
         c.lowLatencyAudioDevices = true;
         c.fleetDelivery = FleetConfigDelivery{-4, ""};
     },
     [](const AdminConfig& c) {
         // Zero counts as a port that is set: effectivePort returns it and does not fall back to
         // 32103, the value it gives when the port is absent.
         EXPECT_EQ(c.effectivePort(), 0);
         EXPECT_EQ(c.lowLatencyAudioDevices, true);
         // Clamping does not judge the revision, so even a negative one passes through.
         EXPECT_EQ(c.fleetDelivery->revision, -4);
     }},
};
// The generator replaces the running index by the case name, giving for example
// Settings/Clamp.KeepsTheConfigurationInsideItsLimits/DelayAbove60.
INSTANTIATE_TEST_SUITE_P(Settings, Clamp, ::testing::ValuesIn(settingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The channel, group and user lists: repeated ids first, then the count
// limit.
const ClampCase listCases[] = {
    {"RepeatDroppedBeforeCut",
     [](AdminConfig& c) {
         c.channels.clear();
         for (int i = 0; i < 130; ++i) {
             c.channels.push_back(channelWithID(Uuid::random()));
         }
         // Of 130 channels one is a repeat, which leaves 129, and the limit then cuts to 128. In
         // the other order the cut would leave 128 with the repeat among them, and dropping it
         // would end at 127.
         c.channels[1].id = c.channels[0].id;
         c.channels[1].label = "repeat";
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.channels.size(), 128u);
         EXPECT_NE(c.channels[1].label, "repeat");
     }},
    {"GroupsFirstOccurrenceWins",
     [](AdminConfig& c) {
         // Has the id of the group already in the minimal document, so it is dropped whole and the
         // name "G" stays; nothing is merged from the later one. The group after it moves up to
         // index 1.
         c.groups.push_back(GroupConfig(uuid(groupA), "second", {}));
         c.groups.push_back(GroupConfig(uuid(groupB), "b", {}));
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.groups.size(), 2u);
         EXPECT_EQ(c.groups[0].name, "G");
         EXPECT_EQ(c.groups[1].name, "b");
     }},
    {"UsersCutTo4096",
     [](AdminConfig& c) {
         c.users.clear();
         for (int i = 0; i < 4100; ++i) {
             // Distinct names and random ids make sure that the count limit alone removes users:
             // u0 to u4095 stay and the last four go.
             c.users.push_back(userNamed("u" + std::to_string(i)));
         }
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.users.size(), 4096u);
         EXPECT_EQ(c.users.back().username, "u4095");
     }},
};
INSTANTIATE_TEST_SUITE_P(Lists, Clamp, ::testing::ValuesIn(listCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each channel inside its limits.
const ClampCase channelCases[] = {
    {"LabelKeepsWholeEmoji",
     [](AdminConfig& c) {
         // Each unit is several code points that form one visible character. The limit of 24
         // counts such characters, so 30 become 24 whole ones; a limit in bytes or code points
         // could split the last.
         c.channels[0].label = repeated("\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x9A\x80", 30);
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.channels[0].label, repeated("\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x9A\x80", 24));
     }},
    {"AbbreviationTrimUpperCut", [](AdminConfig& c) { c.channels[0].abbreviation = "abcd e"; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].abbreviation, "ABCD "); }},
    {"AbbreviationSharpS",
     [](AdminConfig& c) {
         // Upper-casing comes before the cut to five: the sharp s becomes "SS", the text grows to
         // "STRASSE", and "STRAS" is left. The literal is in two parts because the "e" would
         // otherwise be read as another hex digit of the escape.
         c.channels[0].abbreviation = "stra\xC3\x9F"
                                      "e";
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].abbreviation, "STRAS"); }},
    {"Levels",
     [](AdminConfig& c) {
         // Levels move to the nearest bound of -20 to 12: 40 becomes 12, -40 becomes -20, and 12
         // itself stays.
         c.channels[0].inputLevelDB = 40;
         c.channels[0].outputLevelDB = -40;
         c.channels[0].ifbLevelDB = 12;
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.channels[0].inputLevelDB, 12);
         EXPECT_EQ(c.channels[0].outputLevelDB, -20);
         EXPECT_EQ(c.channels[0].ifbLevelDB, 12);
     }},
    {"GateLow", [](AdminConfig& c) { c.channels[0].inputGateDB = -80; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].inputGateDB, -60); }},
    {"GateHigh", [](AdminConfig& c) { c.channels[0].inputGateDB = 0; },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].inputGateDB, -6); }},
    {"GateAbsentStays", [](AdminConfig& c) { c.channels[0].inputGateDB.reset(); },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].inputGateDB, std::nullopt); }},
    {"DuckAboveZero", [](AdminConfig& c) { c.channels[0].ifbDuck = IFBDuck::db(5); },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::db(0)); }},
    {"DuckBelowFloor", [](AdminConfig& c) { c.channels[0].ifbDuck = IFBDuck::db(-30); },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::db(-24)); }},
    {"DuckCutStays", [](AdminConfig& c) { c.channels[0].ifbDuck = IFBDuck::cut(); },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbDuck, IFBDuck::cut()); }},
    {"DeviceNumbers",
     [](AdminConfig& c) {
         // Device numbers run from 1 to 4096. Unlike levels, a number outside becomes absent and
         // is not moved to the nearest bound, which would silently pick a different input or
         // output.
         c.channels[0].inputNumber = 0;
         c.channels[0].outputNumber = 4096;
         c.channels[0].ifbInput = 4097;
         c.channels.push_back(channelWithID(uuid(channelB)));
         c.channels[1].inputNumber = -1;
         c.channels[1].outputNumber = 1;
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.channels[0].inputNumber, std::nullopt);
         EXPECT_EQ(c.channels[0].outputNumber, 4096);
         EXPECT_EQ(c.channels[0].ifbInput, std::nullopt);
         EXPECT_EQ(c.channels[1].inputNumber, std::nullopt);
         EXPECT_EQ(c.channels[1].outputNumber, 1);
     }},
    {"IfbSourceUserCut", [](AdminConfig& c) { c.channels[0].ifbSourceUser = repeated("u", 129); },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbSourceUser->size(), 128u); }},
};
INSTANTIATE_TEST_SUITE_P(Channels, Clamp, ::testing::ValuesIn(channelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each group inside its limits.
const ClampCase groupCases[] = {
    {"TwelveSlotsKeepFirstTen",
     [](AdminConfig& c) {
         c.groups[0].slots.assign(12, std::nullopt);
         // Indexes 9 and 10 sit on either side of the cut: the first is the last slot kept, the
         // second is lost.
         c.groups[0].slots[9] = uuid(channelA);
         c.groups[0].slots[10] = uuid(channelA);
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.groups[0].slots.size(), 10u);
         EXPECT_EQ(c.groups[0].slots[9], uuid(channelA));
     }},
    {"ThreeSlotsPadded",
     [](AdminConfig& c) {
         // Padding goes at the end, so filled slots keep their positions. The same channel may
         // stand in two slots; repeats are not removed here.
         c.groups[0].slots = {uuid(channelA), std::nullopt, uuid(channelA)};
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.groups[0].slots.size(), 10u);
         EXPECT_EQ(c.groups[0].slots[2], uuid(channelA));
         EXPECT_EQ(c.groups[0].slots[3], std::nullopt);
     }},
    {"NameCut", [](AdminConfig& c) { c.groups[0].name = repeated("g", 30); },
     [](const AdminConfig& c) { EXPECT_EQ(c.groups[0].name, repeated("g", 24)); }},
};
INSTANTIATE_TEST_SUITE_P(Groups, Clamp, ::testing::ValuesIn(groupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The kind is the last parameter so that it can be left out. It need not fit the platform number,
// because clamping sets it from that number: 2 gives "android" and 6 gives "windows".
UserAccount::PushDevice device(std::uint8_t platform, std::string token, double at, std::string kind = "ios")
{
    return UserAccount::PushDevice{std::move(kind), platform, std::move(token), ReferenceDate{at}};
}

// Each user inside its limits, then one account per user name.
const ClampCase userCases[] = {
    {"TextCuts",
     [](AdminConfig& c) {
         // Three different limits apply: 128 for the user name, 512 for the password and 12 for
         // the display name, where the cut may fall inside a word.
         c.users[0].username = repeated("n", 130);
         c.users[0].password = repeated("p", 600);
         c.users[0].displayName = "Producer Number One";
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].username.size(), 128u);
         EXPECT_EQ(c.users[0].password.size(), 512u);
         EXPECT_EQ(c.users[0].displayName, "Producer Num");
     }},
    {"MicTrim", [](AdminConfig& c) { c.users[0].micTrimDB = -21; },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].micTrimDB, -20); }},
    {"FeedsAndDefaultFeed",
     [](AdminConfig& c) {
         // Feeds are indexes from 0 to 127. Those outside are taken out of the set, while a
         // default feed outside becomes absent.
         c.users[0].allowedFeeds = {-1, 0, 127, 128};
         c.users[0].defaultFeed = 128;
         c.users.push_back(userNamed("b"));
         c.users[1].defaultFeed = -1;
         c.users.push_back(userNamed("c"));
         c.users[2].defaultFeed = 127;
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].allowedFeeds, (std::set<std::int64_t>{0, 127}));
         EXPECT_EQ(c.users[0].defaultFeed, std::nullopt);
         EXPECT_EQ(c.users[1].defaultFeed, std::nullopt);
         EXPECT_EQ(c.users[2].defaultFeed, 127);
     }},
    {"PushEmptyBecomesAbsent", [](AdminConfig& c) { c.users[0].pushDevices = std::vector<UserAccount::PushDevice>{}; },
     [](const AdminConfig& c) { EXPECT_FALSE(c.users[0].pushDevices.has_value()); }},
    {"PushEqualTimesFirstWins",
     [](AdminConfig& c) {
         // One device is kept, the one with the latest time. Two share time 5, so the earlier in
         // the list wins and the comparison must be strict.
         c.users[0].pushDevices = std::vector{device(1, "first", 5), device(3, "second", 5), device(2, "old", 4)};
     },
     [](const AdminConfig& c) {
         ASSERT_TRUE(c.users[0].pushDevices.has_value());
         EXPECT_EQ(*c.users[0].pushDevices, std::vector{device(1, "first", 5)});
     }},
    {"PushLatestChosenKindFromPlatform",
     [](AdminConfig& c) {
         // Time 9 beats time 1, so the second device is chosen, and its unknown kind is replaced
         // by the one that belongs to platform 2.
         c.users[0].pushDevices = std::vector{device(1, "a", 1), device(2, "b", 9, "toaster")};
     },
     [](const AdminConfig& c) { EXPECT_EQ(*c.users[0].pushDevices, std::vector{device(2, "b", 9, "android")}); }},
    {"PushUnknownPlatformDropsList",
     [](AdminConfig& c) {
         // The latest device is chosen before it is checked. Platform 7 at time 9 wins and is then
         // refused, and there is no fallback to the older device, so the whole list becomes
         // absent.
         c.users[0].pushDevices = std::vector{device(1, "a", 1), device(7, "b", 9)};
     },
     [](const AdminConfig& c) { EXPECT_FALSE(c.users[0].pushDevices.has_value()); }},
    {"PushEmptyTokenDropsList", [](AdminConfig& c) { c.users[0].pushDevices = std::vector{device(6, "", 1)}; },
     [](const AdminConfig& c) { EXPECT_FALSE(c.users[0].pushDevices.has_value()); }},
    {"PushTokenCut", [](AdminConfig& c) { c.users[0].pushDevices = std::vector{device(6, repeated("t", 3000), 1)}; },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].pushDevices->at(0).token.size(), 2048u);
         // The helper passed "ios" here, so this also shows the kind being derived from platform
         // 6.
         EXPECT_EQ(c.users[0].pushDevices->at(0).kind, "windows");
     }},
    {"SameNameLaterDropped",
     [](AdminConfig& c) {
         c.users[0].username = "jane";
         c.users.push_back(userNamed("jane"));
         // The flag marks the later account, so the check can tell which one was dropped and that
         // its administrator right did not pass to the survivor.
         c.users.back().isAdmin = true;
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.users.size(), 1u);
         EXPECT_FALSE(c.users[0].isAdmin);
     }},
    {"EmptyNamesAllKept",
     [](AdminConfig& c) {
         // Empty names are exempt from the rule of one account per name, so both accounts stay.
         c.users[0].username = "";
         c.users.push_back(userNamed(""));
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users.size(), 2u); }},
    {"NamesCollideAfterCut",
     [](AdminConfig& c) {
         // The names are 129 long and differ in the last character only. They become equal once
         // cut to 128, so names have to be compared after the cut.
         c.users[0].username = repeated("n", 128) + "a";
         c.users.push_back(userNamed(repeated("n", 128) + "b"));
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users.size(), 1u); }},
    {"CanonicallyEqualNamesCollide",
     [](AdminConfig& c) {
         // The same visible name in two encodings, a composed letter here and a letter with a
         // combining accent below. A byte comparison would keep both accounts.
         c.users[0].username = "Jos\xC3\xA9";
         c.users.push_back(userNamed("Jose\xCC\x81"));
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.users.size(), 1u); }},
};
INSTANTIATE_TEST_SUITE_P(Users, Clamp, ::testing::ValuesIn(userCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program feeds: exactly 128, each inside its limits.
const ClampCase feedCases[] = {
    {"EmptyListPadded", [](AdminConfig& c) { c.feeds.clear(); },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.feeds.size(), 128u);
         // The padding consists of default feeds, so every index from 0 to 127 can be used after
         // clamping.
         EXPECT_EQ(c.feeds[127], FeedConfig());
     }},
    {"TwoHundredCut",
     [](AdminConfig& c) {
         c.feeds.assign(200, FeedConfig());
         // Marks both sides of the cut: index 127 is the last that fits into 128 feeds.
         c.feeds[127].name = "last kept";
         c.feeds[128].name = "first dropped";
     },
     [](const AdminConfig& c) {
         ASSERT_EQ(c.feeds.size(), 128u);
         EXPECT_EQ(c.feeds[127].name, "last kept");
     }},
    {"FeedValues",
     [](AdminConfig& c) { c.feeds[0] = FeedConfig(4097, 30, repeated("f", 25), repeated("u", 129), uuid(channelB)); },
     [](const AdminConfig& c) {
         // The source follows the rule for device numbers: 4097 is above 4096 and becomes absent,
         // whereas the level of 30 moves to the bound of 12.
         EXPECT_EQ(c.feeds[0].source, std::nullopt);
         EXPECT_EQ(c.feeds[0].levelDB, 12);
         EXPECT_EQ(c.feeds[0].name.size(), 24u);
         EXPECT_EQ(c.feeds[0].sourceUser->size(), 128u);
         EXPECT_EQ(c.feeds[0].sourceChannel, uuid(channelB));  // not checked against channels
     }},
};
INSTANTIATE_TEST_SUITE_P(Feeds, Clamp, ::testing::ValuesIn(feedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// References repaired against the ids the cuts before left, and the
// server's default feed.
const ClampCase referenceCases[] = {
    {"ServerDefaultGroupMissingBecomesFirst", [](AdminConfig& c) { c.serverDefaultGroupID = uuid(groupB); },
     [](const AdminConfig& c) { EXPECT_EQ(c.serverDefaultGroupID, uuid(groupA)); }},
    {"ServerDefaultGroupWithoutGroupsAbsent",
     [](AdminConfig& c) {
         // With a group left, an unknown default becomes the first group; with none there is
         // nothing to fall back to, so it becomes absent even though its id was valid before.
         c.groups.clear();
         c.serverDefaultGroupID = uuid(groupA);
     },
     [](const AdminConfig& c) { EXPECT_EQ(c.serverDefaultGroupID, std::nullopt); }},
    {"SlotOfUnknownChannelEmptied",
     [](AdminConfig& c) {
         // An unknown channel empties its slot in place. Removing the slot would shift channelA
         // from index 1 to 0 and so change the layout.
         c.groups[0].slots = {uuid(channelB), uuid(channelA)};
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.groups[0].slots[0], std::nullopt);
         EXPECT_EQ(c.groups[0].slots[1], uuid(channelA));
     }},
    {"ChannelCutByLimitIsUnknown",
     [](AdminConfig& c) {
         // The minimal channel plus 128 makes 129, so the last one falls to the limit. Its id is
         // then unknown, and both the slot and the grant that name it must go; repairing
         // references before the cut would leave them dangling.
         for (int i = 0; i < 128; ++i) {
             c.channels.push_back(channelWithID(Uuid::random()));
         }
         c.groups[0].slots = {c.channels.back().id};
         c.users[0].talk[c.channels.back().id] = ChannelGrant::denied;
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.groups[0].slots[0], std::nullopt);
         EXPECT_TRUE(c.users[0].talk.empty());
     }},
    {"UserReferences",
     [](AdminConfig& c) {
         // An unknown default group of a user becomes absent, unlike the server's default, which
         // moves to the first group.
         c.users[0].defaultGroupID = uuid(groupB);
         // Both mentions of groupB are removed and groupA stays. A list that names unknown groups
         // alone stays a list and ends up empty, as a later case shows.
         c.users[0].allowedGroups = AllowedGroups::list({uuid(groupB), uuid(groupA), uuid(groupB)});
         c.users[0].talk = {{uuid(channelA), ChannelGrant::denied}, {uuid(channelB), ChannelGrant::denied}};
         // A grant for an unknown channel is removed whatever it says, here an allowed one and in
         // the talk map a denied one.
         c.users[0].listen = {{uuid(channelB), ChannelGrant::allowed}};
     },
     [](const AdminConfig& c) {
         EXPECT_EQ(c.users[0].defaultGroupID, std::nullopt);
         EXPECT_EQ(c.users[0].allowedGroups, AllowedGroups::list({uuid(groupA)}));
         EXPECT_EQ(c.users[0].talk, (UserAccount::GrantMap{{uuid(channelA), ChannelGrant::denied}}));
         EXPECT_TRUE(c.users[0].listen.empty());
     }},
    {"AllowedListMayBecomeEmpty",
     [](AdminConfig& c) { c.users[0].allowedGroups = AllowedGroups::list({uuid(groupB)}); },
     [](const AdminConfig& c) { EXPECT_EQ(c.users[0].allowedGroups, AllowedGroups::list({})); }},
    {"IfbSourceChannelNotChecked", [](AdminConfig& c) { c.channels[0].ifbSourceChannel = uuid(channelB); },
     [](const AdminConfig& c) { EXPECT_EQ(c.channels[0].ifbSourceChannel, uuid(channelB)); }},
    {"ServerDefaultFeedRange", [](AdminConfig& c) { c.serverDefaultFeed = 128; },
     [](const AdminConfig& c) { EXPECT_EQ(c.serverDefaultFeed, std::nullopt); }},
    {"ServerDefaultFeedNegative", [](AdminConfig& c) { c.serverDefaultFeed = -1; },
     [](const AdminConfig& c) { EXPECT_EQ(c.serverDefaultFeed, std::nullopt); }},
    {"ServerDefaultFeedKept", [](AdminConfig& c) { c.serverDefaultFeed = 127; },
     [](const AdminConfig& c) { EXPECT_EQ(c.serverDefaultFeed, 127); }},
};
INSTANTIATE_TEST_SUITE_P(References, Clamp, ::testing::ValuesIn(referenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FactoryDefault, MatchesTheFreshInstallation)
{
    // Built once and kept const, because another call would give different ids and the comparisons
    // below rely on these.
    const AdminConfig config = AdminConfig::factoryDefault();
    EXPECT_FALSE(config.startAtLogin);
    EXPECT_TRUE(config.showInDock);
    EXPECT_EQ(config.effectivePort(), 32103);
    // The port is left unset, so 32103 comes from effectivePort and is not a stored value.
    EXPECT_FALSE(config.port.has_value());
    // An assertion that stops the test, since channels[3] is read further down.
    ASSERT_EQ(config.channels.size(), 4u);
    for (const ChannelConfig& channel : config.channels) {
        EXPECT_EQ(channel.inputGateDB, -30);
        EXPECT_EQ(channel.ifbDuck, IFBDuck::db(-12));
        EXPECT_EQ(channel.color, ChannelColor::none);
        EXPECT_TRUE(channel.label.empty());
    }
    ASSERT_EQ(config.groups.size(), 4u);
    EXPECT_EQ(config.groups[0].name, "Default");
    EXPECT_EQ(config.groups[0].slots.size(), 10u);
    // The four channels fill slots 0 to 3 in order and the other slots are empty; indexes 3 and 4
    // are the border between the two.
    EXPECT_EQ(config.groups[0].slots[3], config.channels[3].id);
    EXPECT_EQ(config.groups[0].slots[4], std::nullopt);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_TRUE(AdminConfig::isConsolePlaceholder(config.groups[i]));
        EXPECT_EQ(config.groups[i].slots.size(), 10u);
    }
    EXPECT_EQ(config.serverDefaultGroupID, config.groups[0].id);
    EXPECT_TRUE(config.users.empty());
    // Already has the 128 default feeds that clamping would otherwise pad in.
    EXPECT_EQ(config.feeds, std::vector<FeedConfig>(128));

    const AdminConfig other = AdminConfig::factoryDefault();
    // Ids are made anew on each call, so two installations do not share channel or group ids.
    EXPECT_NE(other.channels[0].id, config.channels[0].id);
    EXPECT_NE(other.groups[0].id, config.groups[0].id);

    AdminConfig clamped = config;
    clamped.clampToLimits();
    EXPECT_EQ(clamped, config);  // the factory value is inside the limits
}

}  // namespace
}  // namespace rudodivo
