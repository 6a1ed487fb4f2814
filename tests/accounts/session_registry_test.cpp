/*
 * Drives SessionRegistry through logins with plain passwords, derived password forms and signed
 * tickets, and checks which grants, rejections and displacements come out. The fixture supplies
 * the user table, a movable clock, a signing key whose public half the registry accepts, and a
 * password verifier that counts its checks of derived forms. The registry calls back into the
 * fixture for clock and verifier, so a test can move the time or reset the counters after building
 * it. The last tests take a login in its two steps: startLogin names the password check that is
 * needed, and finishLogin takes the answer and decides by the users and sessions present at that
 * moment.
 */
#include "accounts/session_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/password_hash.h"
#include "base/base64.h"
#include "support/quick_password_hash.h"
#include "support/ticket_test_support.h"

namespace rudodivo {
namespace {

using test::atMillis;
using test::base64Url;
using test::bytesOf;
using test::claimsJson;

// Default expiry of the tickets made here, in milliseconds. The fixture's clock starts one hour
// (3'600'000 ms) before it, so a ticket is in date unless a test moves the clock or passes another
// expiry.
constexpr int64_t registryExpiryMillis = 1'900'000'000'000;
const std::string org = "default";

using testing::quickStoredForm;

// Plain secrets that have, and almost have, the shape of a ticket.
const std::string ticketShapedSecret =
    base64Url(bytesOf("not really claims")) + "." + base64Url(std::vector<uint8_t>(64, 1));
// The second part holds 63 bytes instead of 64. That one byte decides whether the text is handled
// as a ticket or compared as a password, as the rows for emil and fred show.
const std::string almostTicketSecret =
    base64Url(bytesOf("not really claims")) + "." + base64Url(std::vector<uint8_t>(63, 1));

// The clock and verifier lambdas capture this, so a registry must not outlive the fixture.
// Registries are locals of the test bodies, which end before the fixture is destroyed.
class SessionRegistryTest : public ::testing::Test {
protected:
    // Returns a fresh copy, so a test can edit the table and hand it to updateUsers. Order
    // matters: the first "anna" is the one that counts, and AuthorisationReadsTheCurrentUserTable
    // changes and erases records by position, with bert at index 1.
    std::vector<UserRecord> users() const
    {
        return {
            UserRecord("anna", "alpha-1", UserRole::operator_, "Anna", true),
            UserRecord("bert", quickStoredForm("bravo-2"), UserRole::admin, "Bert", true),
            UserRecord("anna", "other", UserRole::admin, "Second Anna", true),
            UserRecord("cleo", "charlie-3", UserRole::operator_, "Cleo", false),
            UserRecord("dora", "", UserRole::operator_, "Dora", true),
            UserRecord("emil", ticketShapedSecret, UserRole::operator_, "Emil", true),
            UserRecord("fred", almostTicketSecret, UserRole::operator_, "Fred", true),
        };
    }

    SessionRegistry makeRegistry()
    {
        // Only signer_'s public key is given, so tickets signed by stranger_ are refused. The
        // clock lambda reads now_ at the time of the call, not at construction.
        return SessionRegistry(
            users(), org, std::vector<std::string>{signer_.publicKeyBase64()}, [this] { return now_; }, verifier());
    }

    // The real check, except that the refusal stand-in (210,000 iterations) is
    // only counted; every check against a derived form is counted.
    SessionRegistry::PasswordVerifier verifier()
    {
        return [this](std::string_view password, std::string_view stored) {
            if (PasswordHash::isHashed(stored))
                ++derivedChecks_;
            if (stored == PasswordHash::refusalStandIn) {
                ++standInChecks_;
                return false;
            }
            return PasswordHash::verify(password, stored);
        };
    }

    // The default production has the same text as org, which the registry is built with. Passing
    // another one, such as "studio-b", gives a correctly signed ticket that is still refused.
    std::string ticketFor(std::string_view user, std::string_view production = "default",
                          int64_t expiry = registryExpiryMillis) const
    {
        return signer_.ticket(claimsJson(user, production, expiry));
    }

    // Uses EXPECT because a fatal ASSERT needs a function returning void. After a rejection it
    // returns 0, which cannot be mistaken for a real session here, since identifiers count from 1.
    static uint64_t grantedID(const LoginResult& result)
    {
        EXPECT_TRUE(result.isGranted());
        return result.grant() ? result.grant()->session.sessionID : 0;
    }

    // Both counters belong to the fixture and add up over every registry a test builds, so a test
    // resets them before the login it wants to measure.
    int derivedChecks_ = 0;
    int standInChecks_ = 0;
    test::TestSigningKey signer_;
    // Signs well-formed tickets with a key that no registry here is told about.
    test::TestSigningKey stranger_;
    std::chrono::system_clock::time_point now_ = atMillis(registryExpiryMillis - 3'600'000);
};

TEST_F(SessionRegistryTest, CredentialTable)
{
    // Each refusal is expected to give the same badCredentials, whether the name, the password,
    // the account or the ticket is at fault, so the caller cannot tell which of them was wrong.
    const struct {
        const char* what;
        std::string username;
        std::string secret;
        bool granted;
    } cases[] = {
        {"plain password", "anna", "alpha-1", true},
        {"later record of the same name", "anna", "other", false},
        {"user name in another case", "Anna", "alpha-1", false},
        {"password with a trailing space", "anna", "alpha-1 ", false},
        {"derived stored form", "bert", "bravo-2", true},
        {"wrong password for derived form", "bert", "bravo", false},
        {"unknown user", "zoe", "alpha-1", false},
        {"disabled account", "cleo", "charlie-3", false},
        {"empty stored and presented secret", "dora", "", false},
        {"empty stored secret", "dora", "anything", false},
        {"empty presented secret", "anna", "", false},
        {"ticket for the user", "anna", ticketFor("anna"), true},
        {"ticket for another user", "anna", ticketFor("bert"), false},
        {"ticket for another production", "anna", ticketFor("anna", "studio-b"), false},
        {"expired ticket", "anna", ticketFor("anna", "default", 1000), false},
        {"ticket of an unknown signer", "anna", stranger_.ticket(claimsJson("anna", "default", registryExpiryMillis)),
         false},
        {"ticket for an account without a secret", "dora", ticketFor("dora"), false},
        {"ticket for a disabled account", "cleo", ticketFor("cleo"), false},
        {"ticket-shaped secret is never a password", "emil", ticketShapedSecret, false},
        {"secret short of a ticket is a password", "fred", almostTicketSecret, true},
    };
    for (const auto& c : cases) {
        // A new registry for each row keeps the rows independent. With a shared one, the second
        // granted login of anna would displace the first and fail the check that nothing was
        // displaced.
        auto registry = makeRegistry();
        const auto result = registry.login(c.username, c.secret, false);
        if (c.granted) {
            ASSERT_TRUE(result.isGranted()) << c.what;
            EXPECT_EQ(result.grant()->session.username, c.username) << c.what;
            EXPECT_FALSE(result.grant()->displaced.has_value()) << c.what;
        } else {
            EXPECT_EQ(result, LoginResult::rejected(LoginRejection::badCredentials)) << c.what;
            // A refusal must also leave no session behind, not just return the right value.
            EXPECT_TRUE(registry.sessions().empty()) << c.what;
        }
    }
}

TEST_F(SessionRegistryTest, TicketFollowsTheInjectedClock)
{
    auto registry = makeRegistry();
    const std::string ticket = ticketFor("anna");
    // The expiry is the first instant at which the ticket no longer counts: at 1'899'999'999'999
    // it is accepted, at 1'900'000'000'000 it is refused. The same ticket text is used both times,
    // so only the clock can make the difference.
    now_ = atMillis(registryExpiryMillis - 1);
    EXPECT_TRUE(registry.login("anna", ticket, false).isGranted());
    now_ = atMillis(registryExpiryMillis);
    EXPECT_EQ(registry.login("anna", ticket, false), LoginResult::rejected(LoginRejection::badCredentials));
}

TEST_F(SessionRegistryTest, KeySettingsReachTheTicketCheck)
{
    auto registry = SessionRegistry(
        users(), org, CloudTicketKeySettings::fromValue(signer_.publicKeyBase64().c_str()), [this] { return now_; },
        verifier());
    EXPECT_TRUE(registry.login("anna", ticketFor("anna"), false).isGranted());
    // Settings left at their defaults trust just the embedded key. The same kind of ticket that
    // was granted above is therefore refused, which shows that the configured key, and not some
    // fallback, admitted it.
    auto defaults = SessionRegistry(
        users(), org, CloudTicketKeySettings{}, [this] { return now_; }, verifier());
    EXPECT_EQ(defaults.ticketPublicKeysBase64(),
              std::vector<std::string>{std::string(CloudTicket::embeddedPublicKeyBase64)});
    EXPECT_FALSE(defaults.login("anna", ticketFor("anna"), false).isGranted());
}

TEST_F(SessionRegistryTest, EmptyUserTableRefusesEveryone)
{
    // An empty table is accepted at construction. The credentials are the ones that work with the
    // usual table, so the refusal comes from the missing record alone.
    SessionRegistry registry(
        {}, org, std::vector<std::string>{signer_.publicKeyBase64()}, [this] { return now_; }, verifier());
    EXPECT_EQ(registry.login("anna", "alpha-1", false), LoginResult::rejected(LoginRejection::badCredentials));
}

// Wrong credentials of every kind must cost the same: each refusal verifies
// exactly one derived form, the account's own or the stand-in.
TEST_F(SessionRegistryTest, EveryRefusalSpendsOneDerivedCheck)
{
    const struct {
        const char* what;
        std::string username;
        std::string secret;
        int standInChecks;
    } cases[] = {
        {"unknown user", "zoe", "alpha-1", 1},
        {"disabled account", "cleo", "charlie-3", 1},
        {"account without a secret", "dora", "anything", 1},
        {"wrong password for derived form", "bert", "bravo", 0},
        {"wrong plain password", "anna", "alpha-2", 1},
        {"ticket for a derived-form account", "bert", ticketFor("anna"), 1},
        {"ticket for an unknown user", "zoe", ticketFor("zoe"), 1},
        {"password holding NUL", "bert", std::string("bravo-2\0", 8), 0},
    };
    for (const auto& c : cases) {
        auto registry = makeRegistry();
        derivedChecks_ = 0;
        standInChecks_ = 0;
        EXPECT_EQ(registry.login(c.username, c.secret, false), LoginResult::rejected(LoginRejection::badCredentials))
            << c.what;
        EXPECT_EQ(derivedChecks_, 1) << c.what;
        EXPECT_EQ(standInChecks_, c.standInChecks) << c.what;
    }
    // A granted login spends nothing beyond its own check.
    auto registry = makeRegistry();
    derivedChecks_ = 0;
    EXPECT_TRUE(registry.login("anna", "alpha-1", false).isGranted());
    EXPECT_TRUE(registry.login("bert", "bravo-2", false).isGranted());
    // The plain comparison for anna derives nothing and bert's login derives once, so the two
    // together make 1.
    EXPECT_EQ(derivedChecks_, 1);
    EXPECT_EQ(standInChecks_, 0);
}

TEST_F(SessionRegistryTest, DefaultRefusalCheckIsTheStandInAtTheStoredIterationCount)
{
    // The stand-in must cost what a hash made today costs to verify.
    EXPECT_TRUE(std::string_view(PasswordHash::refusalStandIn).starts_with("pbkdf2$sha256$210000$"));
    // Calls PasswordHash directly instead of the fixture's verifier, so this one runs the real
    // derivation that the other tests skip.
    EXPECT_FALSE(PasswordHash::verify("never a password ", PasswordHash::refusalStandIn));
}

TEST_F(SessionRegistryTest, NewerOrdinaryLoginDisplacesAndIdentifiersCountFromOne)
{
    auto registry = makeRegistry();
    const auto first = registry.login("anna", "alpha-1", false);
    ASSERT_EQ(first, LoginResult::granted(Session{1, "anna", UserRole::operator_, org}));
    const auto second = registry.login("anna", "alpha-1", false);
    // The second argument is the session that was displaced. The user keeps one session, and the
    // new one gets a new identifier instead of taking over the old.
    ASSERT_EQ(second, LoginResult::granted(Session{2, "anna", UserRole::operator_, org},
                                           Session{1, "anna", UserRole::operator_, org}));
    EXPECT_FALSE(registry.sessions().contains(1));
    // Identifiers come from one sequence for all users: anna used 1 and 2, so bert gets 3. Two
    // sessions remain, 2 and 3, and the next identifier is 4.
    EXPECT_EQ(grantedID(registry.login("bert", "bravo-2", false)), 3u);
    EXPECT_EQ(registry.sessions().size(), 2u);
    EXPECT_EQ(registry.nextSessionID(), 4u);
    // A refused login spends no identifier.
    EXPECT_FALSE(registry.login("bert", "wrong", false).isGranted());
    // The identifier is still 4, as nextSessionID said before the refused login.
    EXPECT_EQ(grantedID(registry.login("fred", almostTicketSecret, false)), 4u);
}

TEST_F(SessionRegistryTest, AlertStandbyNeverDisplacesAnOrdinarySession)
{
    auto registry = makeRegistry();
    const uint64_t ordinary = grantedID(registry.login("anna", "alpha-1", false));
    // The third argument asks for an alert standby session. With an ordinary session open, the
    // correct password is answered with foregroundActive, and the open session stays as it was.
    EXPECT_EQ(registry.login("anna", "alpha-1", true), LoginResult::rejected(LoginRejection::foregroundActive));
    EXPECT_EQ(registry.sessions().size(), 1u);
    EXPECT_TRUE(registry.sessions().contains(ordinary));
    EXPECT_TRUE(registry.alertStandbySessionIDs().empty());
    // Wrong credentials stay bad credentials even while a session is open.
    EXPECT_EQ(registry.login("anna", "nope", true), LoginResult::rejected(LoginRejection::badCredentials));
}

TEST_F(SessionRegistryTest, StandbySessionsAreDisplacedByAnyNewerLogin)
{
    auto registry = makeRegistry();
    // With no ordinary session open, a standby login is granted and its identifier is also listed
    // in alertStandbySessionIDs.
    const uint64_t standby = grantedID(registry.login("anna", "alpha-1", true));
    EXPECT_TRUE(registry.alertStandbySessionIDs().contains(standby));

    const auto secondStandby = registry.login("anna", "alpha-1", true);
    ASSERT_TRUE(secondStandby.isGranted());
    EXPECT_EQ(secondStandby.grant()->displaced->sessionID, standby);
    const uint64_t standby2 = secondStandby.grant()->session.sessionID;
    // The displaced identifier must leave the standby set as well as the sessions, or the set
    // would keep naming a session that has ended.
    EXPECT_EQ(registry.alertStandbySessionIDs(), std::set<uint64_t>{standby2});

    const auto ordinary = registry.login("anna", "alpha-1", false);
    ASSERT_TRUE(ordinary.isGranted());
    EXPECT_EQ(ordinary.grant()->displaced->sessionID, standby2);
    EXPECT_TRUE(registry.alertStandbySessionIDs().empty());
    EXPECT_EQ(registry.activeSessions(), std::vector<Session>{ordinary.grant()->session});
}

TEST_F(SessionRegistryTest, EnterStandbyAndLogout)
{
    auto registry = makeRegistry();
    const uint64_t anna = grantedID(registry.login("anna", "alpha-1", false));
    const uint64_t bert = grantedID(registry.login("bert", "bravo-2", false));

    // 99 was not issued, since the two logins took 1 and 2. Both calls must ignore an unknown
    // identifier and leave sessions and standby set unchanged.
    registry.enterAlertStandby(99);
    registry.logout(99);
    EXPECT_EQ(registry.sessions().size(), 2u);
    EXPECT_TRUE(registry.alertStandbySessionIDs().empty());

    registry.enterAlertStandby(anna);
    EXPECT_TRUE(registry.alertStandbySessionIDs().contains(anna));
    // Now a standby session: a standby login displaces it.
    EXPECT_TRUE(registry.login("anna", "alpha-1", true).isGranted());

    registry.logout(bert);
    EXPECT_FALSE(registry.sessions().contains(bert));
    // A request for standby can arrive after the logout. It must not put the ended session's
    // identifier back into the standby set.
    registry.enterAlertStandby(bert);
    EXPECT_FALSE(registry.alertStandbySessionIDs().contains(bert));
}

TEST_F(SessionRegistryTest, LoginDisplacesOnlyTheUsersLiveSession)
{
    auto registry = makeRegistry();
    // The literal identifiers below rely on a new registry counting from 1: the second login
    // displaces session 1 and leaves 2 as the live one.
    ASSERT_EQ(grantedID(registry.login("anna", "alpha-1", false)), 1u);
    ASSERT_EQ(grantedID(registry.login("anna", "alpha-1", false)), 2u);
    // Signing out the displaced session leaves the newer one displaceable.
    registry.logout(1);
    // If logging out session 1 had cleared what is remembered for anna by name, this login would
    // displace nobody and session 2 would stay open beside the new one.
    const auto third = registry.login("anna", "alpha-1", false);
    ASSERT_TRUE(third.isGranted());
    ASSERT_TRUE(third.grant()->displaced.has_value());
    EXPECT_EQ(third.grant()->displaced->sessionID, 2u);
    // Signed out, the user's next login displaces nobody.
    registry.logout(3);
    const auto fourth = registry.login("anna", "alpha-1", false);
    ASSERT_TRUE(fourth.isGranted());
    EXPECT_FALSE(fourth.grant()->displaced.has_value());
    EXPECT_EQ(registry.sessions().size(), 1u);
}

TEST_F(SessionRegistryTest, AuthorisationReadsTheCurrentUserTable)
{
    auto registry = makeRegistry();
    const uint64_t anna = grantedID(registry.login("anna", "alpha-1", false));
    const uint64_t bert = grantedID(registry.login("bert", "bravo-2", false));

    // An admin command needs a known session, a user name equal to that session's, and the admin
    // role in the current table. The lines below break one of these at a time.
    EXPECT_TRUE(registry.authorizesAdminCommand({"bert", bert}));
    EXPECT_FALSE(registry.authorizesAdminCommand({"anna", anna}));  // operator
    EXPECT_FALSE(registry.authorizesAdminCommand({"anna", bert}));  // name differs from the session's
    EXPECT_FALSE(registry.authorizesAdminCommand({"bert", 77}));    // unknown session
    EXPECT_TRUE(registry.authorizesSessionCommand({"anna", anna}));
    EXPECT_FALSE(registry.authorizesSessionCommand({"bert", anna}));
    EXPECT_TRUE(registry.hasEnabledUser("anna"));
    EXPECT_FALSE(registry.hasEnabledUser("cleo"));
    EXPECT_FALSE(registry.hasEnabledUser("zoe"));

    // Demote and disable: rights go at once, sessions stay.
    auto changed = users();
    // Replaces bert's record in place. The stored form is kept, so only the role differs from the
    // table he logged in with.
    changed[1] = UserRecord("bert", quickStoredForm("bravo-2"), UserRole::operator_, "Bert", true);
    registry.updateUsers(changed);
    EXPECT_FALSE(registry.authorizesAdminCommand({"bert", bert}));
    EXPECT_TRUE(registry.authorizesSessionCommand({"bert", bert}));
    EXPECT_EQ(registry.sessions().at(bert).role, UserRole::admin);  // the role at login is kept

    changed[1] = UserRecord("bert", quickStoredForm("bravo-2"), UserRole::admin, "Bert", false);
    registry.updateUsers(changed);
    EXPECT_FALSE(registry.authorizesAdminCommand({"bert", bert}));
    EXPECT_FALSE(registry.authorizesSessionCommand({"bert", bert}));

    // A user removed from the table is refused every command.
    changed.erase(changed.begin());
    // After the first erase the list starts bert, anna, cleo, so begin() + 1 is the second "anna".
    // It has to go too: left in, that enabled admin record would be found for the name and the
    // refusal below would not hold.
    changed.erase(changed.begin() + 1);  // the second "anna" as well
    registry.updateUsers(changed);
    EXPECT_FALSE(registry.authorizesSessionCommand({"anna", anna}));
    // Removing or disabling users ends no session and uses no identifier: 1 and 2 are still open
    // and 3 is next.
    EXPECT_EQ(registry.sessions().size(), 2u);
    EXPECT_EQ(registry.nextSessionID(), 3u);
}

// What the first step of a login asks for: nothing more, or one password
// check (the account's own derived form, which decides, or the stand-in).
TEST_F(SessionRegistryTest, FirstStepNamesTheOneCheckALoginNeeds)
{
    // users() makes its own copy of this form for the registry, and the rows compare against this
    // one, so quickStoredForm has to give the same text for the same password on every call.
    const std::string bertForm = quickStoredForm("bravo-2");
    const std::string standIn(PasswordHash::refusalStandIn);
    const struct {
        const char* what;
        std::string username;
        std::string secret;
        LoginCredentialStep step;
    } cases[] = {
        {"plain password presented exactly", "anna", "alpha-1", CredentialsAccepted{}},
        {"wrong plain password", "anna", "alpha-2", PasswordCheck{"alpha-2", standIn, false}},
        {"derived stored form, right password", "bert", "bravo-2", PasswordCheck{"bravo-2", bertForm, true}},
        {"derived stored form, wrong password", "bert", "bravo", PasswordCheck{"bravo", bertForm, true}},
        {"unknown user", "zoe", "alpha-1", PasswordCheck{"alpha-1", standIn, false}},
        {"disabled account", "cleo", "charlie-3", PasswordCheck{"charlie-3", standIn, false}},
        {"account without a secret", "dora", "anything", PasswordCheck{"anything", standIn, false}},
        {"ticket for the user", "bert", ticketFor("bert"), CredentialsAccepted{}},
        {"ticket for another user", "bert", ticketFor("anna"), PasswordCheck{ticketFor("anna"), standIn, false}},
    };
    for (const auto& c : cases) {
        auto registry = makeRegistry();
        derivedChecks_ = 0;
        EXPECT_EQ(registry.startLogin(c.username, c.secret), c.step) << c.what;
        // The first step derives nothing.
        EXPECT_EQ(derivedChecks_, 0) << c.what;
        // Even CredentialsAccepted opens no session yet; that is left to the second step.
        EXPECT_TRUE(registry.sessions().empty()) << c.what;
    }
}

// The second step decides against the user table as it is then.
TEST_F(SessionRegistryTest, SecondStepAdmitsOnlyTheVerifiedStoredFormOfAnEnabledAccount)
{
    const std::string bertForm = quickStoredForm("bravo-2");
    // Built by hand instead of taken from startLogin, so each row can pair any check with any
    // answer and any later user table.
    const PasswordCheck bertCheck{"bravo-2", bertForm, true};
    const auto bertWith = [](std::string secret, bool enabled) {
        return UserRecord("bert", std::move(secret), UserRole::admin, "Bert", enabled);
    };
    const struct {
        const char* what;
        PasswordCheck check;
        bool verified;
        std::vector<UserRecord> usersMeanwhile;  // none: unchanged
        bool granted;
    } cases[] = {
        {"verified", bertCheck, true, {}, true},
        {"not verified", bertCheck, false, {}, false},
        {"stand-in, whatever it answers", PasswordCheck{"bravo-2", bertForm, false}, true, {}, false},
        {"secret changed meanwhile", bertCheck, true, {bertWith(quickStoredForm("bravo-3"), true)}, false},
        {"disabled meanwhile", bertCheck, true, {bertWith(bertForm, false)}, false},
        {"removed meanwhile",
         bertCheck,
         true,
         {UserRecord("anna", "alpha-1", UserRole::operator_, "Anna", true)},
         false},
        {"re-enabled with the same form", bertCheck, true, {bertWith(bertForm, true)}, true},
    };
    for (const auto& c : cases) {
        auto registry = makeRegistry();
        // An empty list means the table stays as it was, so a row cannot use it to stand for an
        // empty user table.
        if (!c.usersMeanwhile.empty())
            registry.updateUsers(c.usersMeanwhile);
        derivedChecks_ = 0;
        const auto result = registry.finishLogin("bert", c.check, c.verified, false);
        EXPECT_EQ(result.isGranted(), c.granted) << c.what;
        if (!c.granted) {
            EXPECT_EQ(result, LoginResult::rejected(LoginRejection::badCredentials)) << c.what;
        }
        // The answer is given: the second step derives nothing more.
        EXPECT_EQ(derivedChecks_, 0) << c.what;
    }
}

// Displacement and alert standby are decided at the second step, against the
// sessions that exist then.
TEST_F(SessionRegistryTest, SecondStepAppliesTheSessionRulesOfThatMoment)
{
    auto registry = makeRegistry();
    const PasswordCheck check{"bravo-2", quickStoredForm("bravo-2"), true};
    // Wrapping the check in LoginCredentialStep gives both sides the same type for the comparison.
    ASSERT_EQ(registry.startLogin("bert", "bravo-2"), LoginCredentialStep(check));
    // An ordinary session of bert's starts while the standby login is checked.
    const uint64_t ordinary = grantedID(registry.login("bert", "bravo-2", false));
    // No ordinary session was open when startLogin ran, so a decision taken then would have let
    // this standby login in. The same check is used again below, because the refusal changes
    // nothing.
    EXPECT_EQ(registry.finishLogin("bert", check, true, true), LoginResult::rejected(LoginRejection::foregroundActive));
    // An ordinary login checked meanwhile displaces it.
    const auto displacing = registry.finishLogin("bert", check, true, false);
    ASSERT_TRUE(displacing.isGranted());
    ASSERT_TRUE(displacing.grant()->displaced);
    EXPECT_EQ(displacing.grant()->displaced->sessionID, ordinary);
}

}  // namespace
}  // namespace rudodivo
