/*
 * Runs ControlPlane::bootstrap and ControlPlane::credentialsHold against one in-memory AdminConfig
 * that the fixture builds afresh for each test. A test edits the shared config, the production ID
 * or the key lists first, then calls run, which packs the current values into a BootstrapRequest
 * and returns either a payload or an error. Where success is expected, payload unwraps that
 * result. The last two tests call credentialsHold directly, one of them with a check function that
 * records what it was asked to verify. Requests that carry a time carry a fixed noon, so no result
 * depends on the real clock.
 */
#include "control/control_plane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "accounts/password_hash.h"
#include "support/test_user_account.h"
#include "support/ticket_test_support.h"

namespace rudodivo {
namespace {

using test::TestSigningKey;
using testing::enabledAccount;

// 2026-12-14 12:00:00 UTC, in milliseconds.
constexpr int64_t noonMillis = 1'797'249'600'000;

// One studio: four channels (the third listen-only), the group "Default"
// with all four, three placeholder groups, an unnamed group whose second
// slot names a channel that does not exist, and feeds 0 ("Program") and 3
// (unnamed) with a source.
class BootstrapBuilderTest : public ::testing::Test {
protected:
    // The assignments below index into the factory configuration, so it has to bring at least four
    // channels and four feeds. It also brings the first four groups, which puts the group added
    // here at position 4.
    BootstrapBuilderTest() : config(AdminConfig::factoryDefault())
    {
        config.channels[0].label = "Director";
        config.channels[0].color = ChannelColor::red;
        config.channels[2].mode = ChannelMode::listenOnly;
        // The random second ID matches no channel. The payload must keep that slot as an empty one
        // instead of dropping it, so the slots come out as {3, nullopt}.
        config.groups.emplace_back(Uuid::random(), "",
                                   std::vector<std::optional<Uuid>>{config.channels[3].id, Uuid::random()});
        config.feeds[0] = FeedConfig(1, 0, "Program", std::nullopt, std::nullopt);
        config.feeds[3] = FeedConfig(2, 0, "", std::nullopt, std::nullopt);

        // The accounts are edited as locals and then copied into config.users, so a later change
        // has to go through config.users to have an effect.
        UserAccount ben = enabledAccount("ben", "ben-pw");
        ben.allowedFeeds = {200, 5, 3};
        ben.talk[config.channels[1].id] = ChannelGrant::denied;
        ben.listen[config.channels[0].id] = ChannelGrant::denied;
        UserAccount cara = enabledAccount("cara", "cara-pw");
        cara.enabled = false;
        // The order matters: one test reaches ben as config.users[1], and the administrator's
        // credential list is expected in this order. The third argument makes ana the
        // administrator.
        config.users = {enabledAccount("ana", "ana-pw", true), ben, cara, enabledAccount("dan", ""),
                        enabledAccount("Jos\u00e9", "jose-pw")};
    }

    // Returns the variant unopened so that refusals can be inspected too. The default version, 3,
    // is the one that the version cases treat as supported.
    BootstrapResult run(const std::string& username, const std::string& secret, int64_t version = 3)
    {
        BootstrapRequest request;
        request.serverName = "Studio A";
        request.mediaPort = 32103;
        request.username = username;
        request.secret = secret;
        request.protocolVersion = version;
        request.productionID = productionID;
        request.ticketPublicKeysBase64 = ticketKeys;
        request.deploymentTicketKeys = deploymentKeys;
        request.now = test::atMillis(noonMillis);
        return ControlPlane::bootstrap(config, request);
    }

    // A function that returns a value cannot use ASSERT macros, so a refusal is recorded with
    // EXPECT and an empty payload is returned. The test then goes on to fail on its own
    // comparisons instead of throwing from std::get.
    BootstrapPayload payload(const std::string& username, const std::string& secret)
    {
        auto result = run(username, secret);
        EXPECT_TRUE(std::holds_alternative<BootstrapPayload>(result)) << username;
        return std::holds_alternative<BootstrapPayload>(result) ? std::get<BootstrapPayload>(result)
                                                                : BootstrapPayload{};
    }

    AdminConfig config;
    std::string productionID;
    // An absent value means that the request names no keys, and the keys then come from the
    // configuration or, failing that, from deploymentKeys.
    std::optional<std::vector<std::string>> ticketKeys;
    std::vector<std::string> deploymentKeys;
};

constexpr BootstrapError bad = BootstrapError::badCredentials;
constexpr BootstrapError unsupported = BootstrapError::unsupportedVersion;

// The third row has both a wrong version and a wrong password and expects unsupportedVersion,
// which fixes the order: the version is judged before the credentials. All the other refusals
// share one error, so a caller cannot tell an unknown name from a wrong password or a disabled
// account.
TEST_F(BootstrapBuilderTest, CredentialsAndVersionsThatAreRefused)
{
    struct Case {
        const char* what;
        std::string username;
        std::string secret;
        int64_t version;
        BootstrapError error;
    };
    const Case cases[] = {
        {"version 2 with valid credentials", "ben", "ben-pw", 2, unsupported},
        {"version 4 with valid credentials", "ben", "ben-pw", 4, unsupported},
        {"version 2 with wrong credentials", "ben", "wrong", 2, unsupported},
        {"unknown user", "zoe", "ben-pw", 3, bad},
        {"user name in another case", "Ben", "ben-pw", 3, bad},
        {"user name with a trailing space", "ben ", "ben-pw", 3, bad},
        {"wrong password", "ben", "ben-PW", 3, bad},
        {"disabled account with its password", "cara", "cara-pw", 3, bad},
        {"empty stored password, empty secret", "dan", "", 3, bad},
        {"empty stored password, any secret", "dan", "x", 3, bad},
    };
    for (const Case& c : cases) {
        const BootstrapResult result = run(c.username, c.secret, c.version);
        // The ASSERT has to come first, because std::get throws when the variant holds the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<BootstrapError>(result)) << c.what;
        EXPECT_EQ(std::get<BootstrapError>(result), c.error) << c.what;
    }
}

// The strings are compared byte by byte, so the precomposed capital in the expected name shows
// that the display name is built from the stored account and not from the name as typed.
TEST_F(BootstrapBuilderTest, UserNamesCompareByCanonicalEquivalence)
{
    // "José" written with a combining accent names the precomposed account.
    EXPECT_EQ(payload("Jose\u0301", "jose-pw").displayName, "JOS\u00c9");
}

TEST_F(BootstrapBuilderTest, ATicketShapedPasswordIsATicketOnlyWhenAProductionIsSet)
{
    const TestSigningKey signer;
    const std::string ticket = signer.ticket(test::claimsJson("tess", "prod-1", noonMillis + 60'000));
    // The stored password equals the ticket text, so a plain comparison would succeed. A refusal
    // further down can therefore only come from the ticket check.
    config.users.push_back(enabledAccount("tess", ticket));

    // No production: the ticket text is simply the stored password.
    EXPECT_TRUE(std::holds_alternative<BootstrapPayload>(run("tess", ticket)));

    // With a production it is checked only as a ticket: refused under keys
    // that did not sign it, even though it equals the stored password.
    productionID = "prod-1";
    ticketKeys = std::vector<std::string>{TestSigningKey().publicKeyBase64()};
    EXPECT_EQ(std::get<BootstrapError>(run("tess", ticket)), bad);
    ticketKeys = std::vector<std::string>{signer.publicKeyBase64()};
    EXPECT_TRUE(std::holds_alternative<BootstrapPayload>(run("tess", ticket)));

    // Without key arguments: the configuration's keys, else the deployment's.
    ticketKeys.reset();
    deploymentKeys = {signer.publicKeyBase64()};
    EXPECT_TRUE(std::holds_alternative<BootstrapPayload>(run("tess", ticket)));
    // The deployment key still fits the ticket at this point, yet the request is refused: once the
    // configuration has keys, the deployment's are not tried as well.
    config.cloudTicketPublicKeys = std::vector<std::string>{TestSigningKey().publicKeyBase64()};
    EXPECT_EQ(std::get<BootstrapError>(run("tess", ticket)), bad);
}

TEST_F(BootstrapBuilderTest, ChannelsGroupsAndGrantsOfAnOperator)
{
    const BootstrapPayload ben = payload("ben", "ben-pw");
    EXPECT_EQ(ben.protocolVersion, 3);
    EXPECT_EQ(ben.serverName, "Studio A");
    EXPECT_EQ(ben.mediaPort, 32103);
    EXPECT_EQ(ben.role, "OPERATOR");
    EXPECT_EQ(ben.displayName, "BEN");
    ASSERT_EQ(ben.channels.size(), 4u);
    EXPECT_EQ(ben.channels[0].label, "Director");
    EXPECT_EQ(ben.channels[0].colorHex, std::optional<std::string>("#DD5C5C"));
    EXPECT_EQ(ben.channels[1].colorHex, std::nullopt);
    EXPECT_EQ(ben.channels[2].mode, "listenOnly");
    // 36 characters is the length of a UUID written with its hyphens, and the next check requires
    // its hexadecimal digits to be lower case.
    EXPECT_EQ(ben.channels[0].id.size(), 36u);
    EXPECT_EQ(ben.channels[0].id.find_first_of("ABCDEF"), std::string::npos);

    // "Default" and the unnamed group at configuration position 5; the three
    // placeholders are left out.
    ASSERT_EQ(ben.groups.size(), 2u);
    // The sent groups are packed together while these indexes keep their places in the
    // configuration: groups[1] in the payload is config.groups[4], and its fallback name counts
    // from one, hence "Group 5".
    EXPECT_EQ(ben.adminGroupIndexes, (std::vector<int64_t>{0, 4}));
    EXPECT_EQ(ben.groups[0].name, "Default");
    EXPECT_EQ(ben.groups[1].name, "Group 5");
    EXPECT_EQ(ben.groups[1].slots, (std::vector<std::optional<int64_t>>{3, std::nullopt}));
    EXPECT_EQ(ben.groups[0].slots.size(), 10u);
    EXPECT_EQ(ben.startupGroupIndex, std::optional<int64_t>(0));

    // Talk denied on 1 and never on the listen-only 2; listen denied on 0.
    EXPECT_EQ(ben.talkAllowed, (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(ben.listenAllowed, (std::vector<int64_t>{1, 2, 3}));

    // Feeds {200, 5, 3}: only 3 exists with a source.
    EXPECT_EQ(ben.allowedFeeds, (std::vector<int64_t>{3}));
    // An unnamed feed is named by its index plus one, so feed 3 becomes "Feed 4".
    EXPECT_EQ(ben.allowedFeedNames, (std::optional<std::vector<std::string>>{{"Feed 4"}}));
    EXPECT_EQ(ben.defaultFeed, std::optional<int64_t>(3));
    EXPECT_EQ(ben.configEpoch, std::optional<uint64_t>(0));
    EXPECT_FALSE(ben.crewCredentials);
    // The encoded text must tell an absent value from a zero: the credentials leave no key at all,
    // while an epoch of 0 is still written out.
    const std::string json = encodeBootstrapPayload(ben);
    EXPECT_EQ(json.find("crewCredentials"), std::string::npos);
    EXPECT_NE(json.find("\"configEpoch\":0"), std::string::npos);
}

TEST_F(BootstrapBuilderTest, AnAdministratorGetsEveryAccountsStoredPasswordAsConfigured)
{
    const BootstrapPayload ana = payload("ana", "ana-pw");
    EXPECT_EQ(ana.role, "ADMIN");
    ASSERT_TRUE(ana.crewCredentials);
    const std::vector<BootstrapPayload::CrewCredential> expected = {
        {"ana", "ana-pw"}, {"ben", "ben-pw"}, {"cara", "cara-pw"}, {"dan", ""}, {"Jos\u00e9", "jose-pw"}};
    EXPECT_EQ(*ana.crewCredentials, expected);
    // No feed allowed: the names are an empty list, not absent.
    EXPECT_EQ(ana.allowedFeedNames, (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
    EXPECT_NE(encodeBootstrapPayload(ana).find("\"allowedFeedNames\":[]"), std::string::npos);
}

TEST_F(BootstrapBuilderTest, DefaultFeedAndStartupGroupFollowTheirOrderOfChoice)
{
    // The reference stays valid only while config.users does not grow, so no account may be added
    // in this test.
    UserAccount& ben = config.users[1];
    ben.allowedFeeds = {0, 3};
    ben.defaultFeed = 5;  // not allowed: skipped
    // Feed 0 comes first in the allowed list, so a result of 3 shows that the server's default is
    // tried before the first allowed feed. The next steps show the account's own default beating
    // the server's, and then the first allowed feed once both are unset.
    config.serverDefaultFeed = 3;
    EXPECT_EQ(payload("ben", "ben-pw").defaultFeed, std::optional<int64_t>(3));
    ben.defaultFeed = 0;
    EXPECT_EQ(payload("ben", "ben-pw").defaultFeed, std::optional<int64_t>(0));
    config.serverDefaultFeed.reset();
    ben.defaultFeed.reset();
    EXPECT_EQ(payload("ben", "ben-pw").defaultFeed, std::optional<int64_t>(0));
    EXPECT_EQ(payload("ben", "ben-pw").allowedFeedNames,
              (std::optional<std::vector<std::string>>{{"Program", "Feed 4"}}));

    // A placeholder start-up group is not sent, so no index.
    ben.defaultGroupID = config.groups[1].id;
    config.serverDefaultGroupID.reset();
    ben.allowedGroups = AllowedGroups::list({config.groups[1].id, config.groups[4].id});
    const BootstrapPayload placeholder = payload("ben", "ben-pw");
    EXPECT_EQ(placeholder.adminGroupIndexes, (std::vector<int64_t>{4}));
    EXPECT_EQ(placeholder.startupGroupIndex, std::nullopt);
    // A default group the account may not use gives way to the first allowed one.
    ben.defaultGroupID = config.groups[0].id;
    // Position 0 is not allowed, so the choice falls to the first allowed group, position 1. That
    // one is a placeholder and is not sent, and the search does not move on to position 4.
    EXPECT_EQ(payload("ben", "ben-pw").startupGroupIndex, std::nullopt);
    ben.allowedGroups = AllowedGroups::list({config.groups[4].id});
    // The start-up index counts within the sent groups, not the configuration: position 4 is the
    // only group sent, so its index is 0.
    EXPECT_EQ(payload("ben", "ben-pw").startupGroupIndex, std::optional<int64_t>(0));
}

TEST_F(BootstrapBuilderTest, TheDisplayNameFallbackKeepsTwelveCharacters)
{
    // Twelve user-perceived characters, some of them two code points.
    config.users.push_back(
        enabledAccount("  e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301x\u00e9abcdef stage", "pw"));
    // The name is passed with its leading spaces because accounts are matched untrimmed; only the
    // display name loses them. Seven accented letters of two code points each, then x, é, a, b and
    // c, make twelve characters but 19 code points, so a cut by code points or bytes would end too
    // early.
    EXPECT_EQ(payload(config.users.back().username, "pw").displayName,
              "E\u0301E\u0301E\u0301E\u0301E\u0301E\u0301E\u0301X\u00c9ABC");
}

TEST_F(BootstrapBuilderTest, CredentialsHoldIsTheCheckAlone)
{
    // The protocol version is left at its default, which the first expectation needs to be an
    // accepted one. Changing it to 2 with the right password then shows that this check covers the
    // version as well.
    BootstrapRequest request;
    request.username = "ben";
    request.secret = "ben-pw";
    EXPECT_TRUE(ControlPlane::credentialsHold(config, request));
    request.secret = "wrong";
    EXPECT_FALSE(ControlPlane::credentialsHold(config, request));
    request.secret = "ben-pw";
    request.protocolVersion = 2;
    EXPECT_FALSE(ControlPlane::credentialsHold(config, request));
}

// The stored forms a check was asked to verify, in order.
std::vector<std::string> checkedForms;

// Hands the decision to the real verification, so recording does not change which logins are
// accepted. The stored form is copied into the list because a string_view does not own its text.
bool recordingCheck(std::string_view password, std::string_view stored)
{
    checkedForms.emplace_back(stored);
    return PasswordHash::verify(password, stored);
}

// Every refusal spends one derivation, so its timing does not tell which
// accounts exist: a wrong password against a plainly stored one (compared at
// once) and a rejected ticket also verify against the stand-in form, as an
// unknown name does. An accepted plain password spends none.
TEST_F(BootstrapBuilderTest, EveryRefusalSpendsOneDerivation)
{
    const TestSigningKey signer;
    const std::string foreignTicket = TestSigningKey().ticket(test::claimsJson("ben", "prod-1", noonMillis + 60'000));
    config.users.push_back(enabledAccount("hana", PasswordHash::hash("hana-pw")));
    struct Case {
        const char* what;
        std::string username;
        std::string secret;
        std::string production;
        bool accepted;
        std::vector<std::string> checked;
    };
    const std::string standIn(PasswordHash::refusalStandIn);
    // Read back from the account instead of hashing the password again, so that the expected text
    // is exactly what the check receives.
    const std::string hanaStored = config.users.back().password;
    const Case cases[] = {
        {"unknown name", "nobody", "x", "", false, {standIn}},
        {"disabled account", "cara", "cara-pw", "", false, {standIn}},
        {"account without a password", "dan", "x", "", false, {standIn}},
        {"wrong password, stored plainly", "ben", "wrong", "", false, {"ben-pw", standIn}},
        {"right password, stored plainly", "ben", "ben-pw", "", true, {"ben-pw"}},
        {"wrong password, stored derived", "hana", "wrong", "", false, {hanaStored}},
        {"right password, stored derived", "hana", "hana-pw", "", true, {hanaStored}},
        {"ticket signed by a foreign key", "ben", foreignTicket, "prod-1", false, {standIn}},
    };
    ticketKeys = std::vector<std::string>{signer.publicKeyBase64()};
    for (const Case& c : cases) {
        // The list outlives each case, so without clearing it the forms of earlier rows would be
        // compared too.
        checkedForms.clear();
        // Built by hand because run calls bootstrap and has no way to pass in the recording check.
        BootstrapRequest request;
        request.username = c.username;
        request.secret = c.secret;
        request.productionID = c.production;
        request.ticketPublicKeysBase64 = ticketKeys;
        request.now = test::atMillis(noonMillis);
        EXPECT_EQ(ControlPlane::credentialsHold(config, request, &recordingCheck), c.accepted) << c.what;
        EXPECT_EQ(checkedForms, c.checked) << c.what;
    }
}

}  // namespace
}  // namespace rudodivo
