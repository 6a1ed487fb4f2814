/*
 * Pins down the small rules the configuration records are built on: counting and cutting text by
 * user-perceived characters, trimming, upper-casing, and the values derived from them such as
 * abbreviations and fallback display names. The remaining tests cover enum raw values, group
 * permissions, push devices, feed sources, ids and probe authorizations. The tables feed
 * parameterized tests, and quoted() makes their texts printable. Most tests work on values alone,
 * without a whole configuration.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "config/admin_config.h"
#include "config/text_rules.h"
#include "config_test_support.h"

namespace rudodivo {
namespace {

using MediaDispatcher::PushPlatform;
using testing::uuid;

// A family emoji: man, ZWJ, woman, ZWJ, girl (one character, 18 bytes).
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

// Lengths are in characters, not bytes: two family emojis take 36 bytes and count as 2. A cut
// never splits a character, so CR LF and a letter with its combining accent stay whole.
TEST(TextRules, CountsAndCutsUserPerceivedCharacters)
{
    EXPECT_EQ(text::characterCount(""), 0u);
    EXPECT_EQ(text::characterCount("abc"), 3u);
    EXPECT_EQ(text::characterCount("a\r\nb"), 3u);     // CR LF is one character
    EXPECT_EQ(text::characterCount("e\xCC\x81"), 1u);  // e + combining acute
    EXPECT_EQ(text::characterCount(family + family), 2u);
    EXPECT_EQ(text::prefix(family + family + "x", 2), family + family);
    EXPECT_EQ(text::prefix("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(text::prefix("e\xCC\x81z", 1), "e\xCC\x81");
    EXPECT_EQ(text::prefix("abc", 10), "abc");
}

TEST(TextRules, IllFormedTextNeverCrashes)
{
    // The byte C3 lacks its continuation byte and the final E2 82 stops short of a third. Only
    // bounds are checked, so the exact handling of broken bytes is left open.
    const std::string broken = "ab\xC3\xFF\xE2\x82";
    EXPECT_GE(text::characterCount(broken), 3u);
    EXPECT_LE(text::prefix(broken, 3).size(), broken.size());
    (void)text::upperCased(broken);
    (void)text::trimmingWhitespace(broken);
}

TEST(TextRules, TrimsSpacesAndTabsButNotLineBreaks)
{
    EXPECT_EQ(text::trimmingWhitespace(" \t ab c\t "), "ab c");
    // The literal is split because a hex escape takes in every hex digit that follows, and "a" and
    // "b" are hex digits. The same goes for the sharp s before an "e" further down.
    EXPECT_EQ(text::trimmingWhitespace("\xC2\xA0"
                                       "ab"
                                       "\xE3\x80\x80"),
              "ab");  // no-break and ideographic space
    EXPECT_EQ(text::trimmingWhitespace("\nab\n"), "\nab\n");
    EXPECT_EQ(text::trimmingWhitespace("   "), "");
}

TEST(TextRules, UpperCasesWithFullMappingAndNoLocale)
{
    // Upper-casing can lengthen a text: the sharp s becomes "SS", so six characters turn into
    // seven. Limits therefore have to be applied after it.
    EXPECT_EQ(text::upperCased("stra\xC3\x9F"
                               "e"),
              "STRASSE");
    EXPECT_EQ(text::upperCased("i"), "I");  // never the dotted capital of a Turkic locale
    EXPECT_EQ(text::upperCased("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");
}

// A case's text for its test name: quoted, with tabs, line breaks and bytes
// outside printable ASCII escaped, so the name stays on one line.
std::string quoted(const char* text)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char* at = text; *at != '\0'; ++at) {
        // Plain char may be signed; without the cast, bytes above 0x7F could be negative, fail the
        // range checks as intended and index hexDigits below zero.
        const auto byte = static_cast<unsigned char>(*at);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte > 0x7E || byte == '"' || byte == '\\') {
            out += "\\x";
            // The upper four bits give the first digit and the lower four the second: 0xC3 becomes
            // 12 and 3, written "C3".
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out + "\"";
}

struct AbbreviationCase {
    const char* input;
    const char* expected;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter, with the escaped
// texts in place of raw ones.
void PrintTo(const AbbreviationCase& c, std::ostream* os)
{
    *os << quoted(c.input) << " to " << quoted(c.expected);
}

class Abbreviation : public ::testing::TestWithParam<AbbreviationCase> {};

TEST_P(Abbreviation, TrimsUpperCasesThenCuts)
{
    EXPECT_EQ(ChannelConfig::sanitizedAbbreviation(GetParam().input), GetParam().expected);
}

// The cases fix the order of the steps. "abcd e" keeps its blank as the fifth character, so
// trimming comes before the cut. The sharp s is expanded first and "STRASSE" is then cut to
// "STRAS"; cutting first would leave six letters.
INSTANTIATE_TEST_SUITE_P(Table, Abbreviation,
                         ::testing::Values(AbbreviationCase{" ab ", "AB"}, AbbreviationCase{"abcd e", "ABCD "},
                                           AbbreviationCase{"stra\xC3\x9F"
                                                            "e",
                                                            "STRAS"},
                                           AbbreviationCase{"\tx\t", "X"}, AbbreviationCase{"", ""},
                                           AbbreviationCase{"a\nb", "A\nB"}));

TEST(ChannelConfigRecord, InitializerSanitisesAbbreviationOnly)
{
    const ChannelConfig channel(uuid(testing::channelA), " Label ", " ab ", ChannelColor::red, ChannelMode::normal,
                                std::nullopt, 50, std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt,
                                std::nullopt, 0, IFBDuck::db(5), false);
    // The constructor tidies only the abbreviation. The label keeps its blanks and the level of 50
    // is taken as given, so a constructed record is not yet a clamped one.
    EXPECT_EQ(channel.abbreviation, "AB");
    EXPECT_EQ(channel.label, " Label ");
    EXPECT_EQ(channel.inputLevelDB, 50);
    EXPECT_EQ(channel.ifbDuck, IFBDuck::db(5));
}

TEST(ChannelEnums, RawValuesAndColours)
{
    EXPECT_EQ(allChannelColors.front(), ChannelColor::none);
    EXPECT_EQ(allChannelColors.back(), ChannelColor::white);
    EXPECT_EQ(hex(ChannelColor::none), std::nullopt);
    EXPECT_EQ(hex(ChannelColor::cyan), "#4AD7E6");
    // Each colour must survive the way to its raw value and back, so a colour added to the list
    // needs both directions.
    for (const ChannelColor color : allChannelColors) {
        EXPECT_EQ(channelColorFromRawValue(rawValue(color)), color);
    }
    EXPECT_EQ(channelColorFromRawValue("Red"), std::nullopt);
    EXPECT_EQ(channelModeFromRawValue("Priority"), std::nullopt);
    EXPECT_EQ(readChannelModeLeniently("normal"), ChannelMode::normal);
    EXPECT_EQ(channelGrantFromRawValue("DENIED"), std::nullopt);
    // The strict reader gives nothing for an unknown spelling, while the lenient one falls back to
    // allowed, even for "DENIED".
    EXPECT_EQ(readChannelGrantLeniently("DENIED"), ChannelGrant::allowed);
}

TEST(AllowedGroupsValue, EqualityAndContains)
{
    const Uuid a = uuid(testing::groupA);
    const Uuid b = uuid(testing::groupB);
    EXPECT_EQ(AllowedGroups::list({a, b}), AllowedGroups::list({a, b}));
    // The order of the ids is part of the value, so the same groups in another order compare as
    // different.
    EXPECT_NE(AllowedGroups::list({a, b}), AllowedGroups::list({b, a}));
    EXPECT_NE(AllowedGroups::list({a, b}), AllowedGroups::all());
    // "All" contains even an id that belongs to no group; it does not check existence.
    EXPECT_TRUE(AllowedGroups::all().contains(Uuid::random()));
    EXPECT_TRUE(AllowedGroups::list({a}).contains(a));
    EXPECT_FALSE(AllowedGroups::list({a}).contains(b));
    EXPECT_FALSE(AllowedGroups::list({}).contains(a));
}

struct FallbackCase {
    const char* username;
    const char* expected;
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << quoted(c.username) << " to " << quoted(c.expected);
}

class DisplayNameFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(DisplayNameFallback, FirstWordUpperCasedAndCut)
{
    EXPECT_EQ(UserAccount::displayNameFallback(GetParam().username), GetParam().expected);
}

// Leading blanks are skipped and the first word ends at a space; a tab does not end it, as
// "TWO\tWORDS" shows. Upper-casing comes before the cut to 12 characters: the long street name
// grows by one letter and then ends at "STRASSENBAHN". In "verylongname\tx" the cut falls just
// before the tab.
INSTANTIATE_TEST_SUITE_P(Table, DisplayNameFallback,
                         ::testing::Values(FallbackCase{"  jane doe", "JANE"},
                                           FallbackCase{"jean-luc picard", "JEAN-LUC"},
                                           FallbackCase{"abcdefghijklmnop", "ABCDEFGHIJKL"}, FallbackCase{"    ", ""},
                                           FallbackCase{"two\twords", "TWO\tWORDS"},
                                           FallbackCase{"verylongname\tx", "VERYLONGNAME"},
                                           FallbackCase{"stra\xC3\x9F"
                                                        "enbahnfahrer",
                                                        "STRASSENBAHN"}));

TEST(UserAccountRules, EffectiveDisplayNameAndBlockers)
{
    UserAccount user;
    user.username = "cam1";
    EXPECT_EQ(user.effectiveDisplayName(), "CAM1");
    // A blank is a display name of its own and is not replaced by the fallback.
    user.displayName = " ";
    EXPECT_EQ(user.effectiveDisplayName(), " ");

    user.username = "   ";
    user.password = "";
    // Blockers are listed with the user name first. A user name made of blanks counts as missing,
    // whereas a password of one blank is accepted below.
    EXPECT_EQ(user.enableBlockers(), (std::vector<EnableBlocker>{EnableBlocker::userName, EnableBlocker::password}));
    user.username = "bob";
    user.password = " ";
    EXPECT_TRUE(user.enableBlockers().empty());
    EXPECT_EQ(rawValue(EnableBlocker::userName), "user name");
}

TEST(UserAccountRules, RegistrationReplacesEveryDevice)
{
    const std::vector<UserAccount::PushDevice> before = {{"ios", 1, "a", ReferenceDate{1}},
                                                         {"mac", 3, "b", ReferenceDate{2}}};
    // Registering does not add to the list: both earlier devices, of other kinds, give way to the
    // new one.
    const auto after = UserAccount::devices(before, PushPlatform::fcm, "tok", ReferenceDate{10});
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], (UserAccount::PushDevice{"android", 2, "tok", ReferenceDate{10}}));
    EXPECT_EQ(UserAccount::devices(before, PushPlatform::fcm, "", ReferenceDate{10}), before);
    EXPECT_TRUE(UserAccount::devices({}, PushPlatform::wns, "", ReferenceDate{10}).empty());
    // The device kind follows the system, so a sandbox platform has the plain name of its system.
    EXPECT_EQ(UserAccount::deviceKind(PushPlatform::apnsMacSandbox), "mac");
    EXPECT_EQ(UserAccount::deviceKind(PushPlatform::wns), "windows");
    EXPECT_EQ(UserAccount::deviceKind(PushPlatform::apnsIOSSandbox), "ios");
}

TEST(FeedConfigRecord, HostedSourceAndHasSource)
{
    const Uuid channel = uuid(testing::channelA);
    EXPECT_TRUE(FeedConfig(3, 0, "", std::nullopt, std::nullopt).hasSource());
    EXPECT_TRUE(FeedConfig(0, 0, "", std::nullopt, std::nullopt).hasSource());  // any input value counts
    // A hosted source needs both the user name and the channel to be set; with a name but no
    // channel, as below, the feed has no source.
    const FeedConfig hosted(std::nullopt, 0, "", std::string(), channel);
    EXPECT_TRUE(hosted.hasSource());
    EXPECT_EQ(hosted.hostedSource(), HostedSource("", channel));
    EXPECT_FALSE(FeedConfig(std::nullopt, 0, "", std::string("op"), std::nullopt).hasSource());
    EXPECT_FALSE(FeedConfig().hasSource());
}

TEST(UuidValue, TextFormAndParsing)
{
    const Uuid random = Uuid::random();
    const std::string text = random.uuidString();
    EXPECT_EQ(text.size(), 36u);
    // In the 36-character form, index 14 holds the version digit and index 19 the variant digit,
    // which is 8, 9, A or B for random ids.
    EXPECT_EQ(text[14], '4');  // version 4
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(Uuid::fromString(text), random);
    EXPECT_NE(Uuid::random(), random);
    // Lower case is accepted on reading, but the text form is always upper case, so ids compare as
    // text only after a round trip.
    EXPECT_EQ(Uuid::fromString("1b4e28ba-2fa1-41d2-883f-0016d3cca427")->uuidString(),
              "1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
    // Refused in turn: no hyphens, surrounding braces, a digit that is not hexadecimal, and
    // another sign in a hyphen's place.
    EXPECT_FALSE(Uuid::fromString("1B4E28BA2FA141D2883F0016D3CCA427"));
    EXPECT_FALSE(Uuid::fromString("{1B4E28BA-2FA1-41D2-883F-0016D3CCA42}"));
    EXPECT_FALSE(Uuid::fromString("1B4E28BA-2FA1-41D2-883F-0016D3CCA42G"));
    EXPECT_FALSE(Uuid::fromString("1B4E28BA-2FA1-41D2-883F+0016D3CCA427"));
}

TEST(ProbeAuthorizationRecord, EffectiveAudienceAndEquality)
{
    ProbeAuthorization a;
    // An audience that is not set yields the default one.
    EXPECT_EQ(a.effectiveAudience(), "korvel-staging-readiness");
    a.audience = "";
    EXPECT_EQ(a.effectiveAudience(), "");
    ProbeAuthorization b = a;
    EXPECT_EQ(a, b);
    // The copy differs in its revision alone, which is enough to make the two unequal.
    b.revision = 2;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace rudodivo
