// Logins whose password check runs away from the dispatcher: the intake hands
// the check to the runner and answers nothing, the test plays the worker, and
// finishLogin() decides the login against the accounts and sessions as they
// are when the answer comes.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/password_hash.h"
#include "dispatch_test_support.h"

namespace rudodivo {
namespace {

using Bytes = std::vector<uint8_t>;
using MediaDispatcher::LoginStatus;
using testing::annaPassword;
using testing::caseNames;
using testing::exchangedConsole;
using testing::quickStoredForm;
using testing::sentDatagram;

const std::string consoleAddress = "::ffff:10.0.0.7.40000";
const std::string otherAddress = "2001:db8::9.40000";

// Every check the verifier was asked, as "<stored form> <- <secret>".
using CheckLog = std::vector<std::string>;

// The real check, except that the refusal stand-in (210,000 iterations) is
// only logged and answers false.
SessionRegistry::PasswordVerifier loggingVerifier(std::shared_ptr<CheckLog> log)
{
    return [log](std::string_view password, std::string_view stored) {
        log->push_back(std::string(stored) + " <- " + std::string(password));
        if (stored == PasswordHash::refusalStandIn)
            return false;
        return PasswordHash::verify(password, stored);
    };
}

std::string checkText(const std::string& stored, const std::string& secret)
{
    return stored + " <- " + secret;
}

// A dispatcher whose password checks wait in `handedOver` until the test
// answers them: taken from the dispatcher's queue as soon as they are queued
// (a runner with a check always at hand), or, with `takeAtOnce` false, left
// in the queue until takeNext().
struct DeferredDispatcher {
    explicit DeferredDispatcher(bool takeAtOnce = true)
        : engine(SessionRegistry(testing::dispatchUsers(), "default", std::vector<std::string>{}, systemWallClockNow,
                                 loggingVerifier(log)))
    {
        engine.setPasswordCheckRunner([this, takeAtOnce](LoginCheckQueue::Lane) {
            if (takeAtOnce)
                takeNext();
        });
    }

    // Takes the check the dispatcher's queue serves next into handedOver.
    bool takeNext()
    {
        std::optional<PendingLogin> login = engine.takeLoginCheck(LoginCheckQueue::Serving::knownFirst);
        if (login)
            handedOver.push_back(std::move(*login));
        return login.has_value();
    }

    // Answers the oldest check with the registry's verifier and finishes it,
    // at `now` (by default when its login came).
    MediaDispatchEngine::Actions answerOldest(std::optional<double> now = std::nullopt) { return answer(0, now); }
    MediaDispatchEngine::Actions answerNewest() { return answer(handedOver.size() - 1, std::nullopt); }

    MediaDispatchEngine::Actions answer(size_t index, std::optional<double> now)
    {
        if (index >= handedOver.size()) {
            ADD_FAILURE() << "no check handed over";
            return {};
        }
        const PendingLogin login = handedOver[index];
        handedOver.erase(handedOver.begin() + static_cast<std::ptrdiff_t>(index));
        const bool verified = engine.registry().passwordVerifier()(login.check.secret, login.check.stored);
        return engine.finishLogin(login, verified, now.value_or(login.arrivalSeconds));
    }

    // A console signed in from `address`, both steps taken.
    ConsolePeer signIn(const std::string& address, const std::string& user, const std::string& password,
                       bool alertStandby, double now)
    {
        ConsolePeer console = exchangedConsole(engine, address, now);
        EXPECT_TRUE(engine.handle(console.loginDatagram(user, password, alertStandby), address, now).empty());
        const auto actions = answerNewest();
        for (const auto& action : actions) {
            const auto* send = std::get_if<DispatchAction::Send>(&action);
            if (send != nullptr && send->to == address) {
                EXPECT_EQ(console.acceptLoginResult(send->datagram)->status, LoginStatus::ok) << user;
            }
        }
        return console;
    }

    std::shared_ptr<CheckLog> log = std::make_shared<CheckLog>();
    std::vector<PendingLogin> handedOver;
    MediaDispatchEngine engine;
};

std::vector<UserRecord> usersWith(const UserRecord& anna)
{
    std::vector<UserRecord> users = testing::dispatchUsers();
    users[0] = anna;
    return users;
}

struct TwoStepCase {
    const char* name;
    std::string username;
    std::string secret;
    bool alertStandby;
    // What the check handed over asks: stored form and secret.
    std::string expectedCheck;
    // Done between the intake and the answer.
    std::function<void(DeferredDispatcher&)> meanwhile;
    std::vector<std::string> finishActions;  // case names
    std::optional<LoginStatus> reply;        // status of the reply to the console, if it gets one
    size_t loginFailureHosts;                // hosts the login limit counts failures of

    friend void PrintTo(const TwoStepCase& c, std::ostream* out) { *out << c.name; }
};

const std::string annaForm = quickStoredForm(annaPassword);
const std::string standIn(PasswordHash::refusalStandIn);

const TwoStepCase twoStepCases[] = {
    {"RightPassword",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     nullptr,
     {"sessionStarted", "send"},
     LoginStatus::ok,
     0},
    {"WrongPassword",
     "anna",
     "alpha-2",
     false,
     checkText(annaForm, "alpha-2"),
     nullptr,
     {"send", "loginRejected"},
     LoginStatus::badCredentials,
     1},
    {"UnknownUserSpendsTheStandIn",
     "zed",
     annaPassword,
     false,
     checkText(standIn, annaPassword),
     nullptr,
     {"send", "loginRejected"},
     LoginStatus::badCredentials,
     1},
    {"DisabledUserSpendsTheStandIn",
     "cleo",
     "charlie-3",
     false,
     checkText(standIn, "charlie-3"),
     nullptr,
     {"send", "loginRejected"},
     LoginStatus::badCredentials,
     1},
    {"SecretChangedMeanwhile",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) {
         d.engine.updateUsers(
             usersWith(UserRecord("anna", quickStoredForm("alpha-9"), UserRole::operator_, "Anna", true)));
     },
     {"send", "loginRejected"},
     LoginStatus::badCredentials,
     1},
    {"AccountDisabledMeanwhile",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) {
         d.engine.updateUsers(usersWith(UserRecord("anna", annaForm, UserRole::operator_, "Anna", false)));
     },
     {"send", "loginRejected"},
     LoginStatus::badCredentials,
     1},
    {"AnotherKeyExchangeMeanwhile",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) { exchangedConsole(d.engine, consoleAddress, 2.0); },
     {"sessionStarted", "send"},
     LoginStatus::ok,
     0},
    // Key exchanges from the console's address (its own, or forged with its
    // address) while the check waits leave it the keys it sealed with.
    {"HandshakeReplacedTwiceMeanwhile",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) {
         exchangedConsole(d.engine, consoleAddress, 2.0);
         exchangedConsole(d.engine, consoleAddress, 2.5);
         exchangedConsole(d.engine, consoleAddress, 3.0);
     },
     {"sessionStarted", "send"},
     LoginStatus::ok,
     0},
    // A check slower than the key exchange's life still finds its keys.
    {"HandshakeExpiredMeanwhile",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) { d.engine.pruneHandshakes(1.0 + PendingHandshakes::ttlSeconds); },
     {"sessionStarted", "send"},
     LoginStatus::ok,
     0},
    {"OrdinarySessionStartedMeanwhileIsDisplaced",
     "anna",
     annaPassword,
     false,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) { d.signIn(otherAddress, "anna", annaPassword, false, 2.0); },
     {"send", "sessionEnded", "sessionStarted", "send"},
     LoginStatus::ok,
     0},
    {"StandbyAgainstAnOrdinarySessionStartedMeanwhile",
     "anna",
     annaPassword,
     true,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) { d.signIn(otherAddress, "anna", annaPassword, false, 2.0); },
     {"send"},
     LoginStatus::foregroundActive,
     0},
    {"StandbyAgainstAStandbySessionStartedMeanwhile",
     "anna",
     annaPassword,
     true,
     checkText(annaForm, annaPassword),
     [](DeferredDispatcher& d) { d.signIn(otherAddress, "anna", annaPassword, true, 2.0); },
     {"send", "alertStandbyEnded", "send"},
     LoginStatus::ok,
     0},
};

class TwoStepLogin : public ::testing::TestWithParam<TwoStepCase> {};

TEST_P(TwoStepLogin, IsDecidedWhenTheCheckIsAnswered)
{
    const TwoStepCase& c = GetParam();
    DeferredDispatcher d;
    ConsolePeer console = exchangedConsole(d.engine, consoleAddress, 1.0);

    // The intake answers nothing and derives nothing: it hands one check over.
    EXPECT_TRUE(
        d.engine.handle(console.loginDatagram(c.username, c.secret, c.alertStandby), consoleAddress, 1.0).empty());
    EXPECT_TRUE(d.log->empty());
    ASSERT_EQ(d.handedOver.size(), 1u);
    EXPECT_EQ(checkText(d.handedOver[0].check.stored, d.handedOver[0].check.secret), c.expectedCheck);
    EXPECT_EQ(d.engine.pendingLoginCount(), 1u);

    if (c.meanwhile)
        c.meanwhile(d);
    d.log->clear();
    const auto actions = d.answerOldest();
    // Exactly one derivation per login, refusals included.
    EXPECT_EQ(*d.log, CheckLog{c.expectedCheck});
    EXPECT_EQ(caseNames(actions), c.finishActions);
    EXPECT_EQ(d.engine.pendingLoginCount(), 0u);

    std::optional<LoginStatus> status;
    for (size_t i = 0; i < actions.size(); ++i) {
        const auto* send = std::get_if<DispatchAction::Send>(&actions[i]);
        if (send != nullptr && send->to == consoleAddress)
            status = console.acceptLoginResult(sentDatagram(actions, i, consoleAddress))->status;
    }
    EXPECT_EQ(status, c.reply);
    EXPECT_EQ(d.engine.stats().staleLoginDrops, c.reply ? 0 : 1);
    EXPECT_EQ(d.engine.limits().loginHostCount(), c.loginFailureHosts);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoStepLogin, ::testing::ValuesIn(twoStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TwoStepLoginOrder, ALoginSentAgainWhileTheFirstIsCheckedIsDroppedAndTheFirstIsAnswered)
{
    DeferredDispatcher d;
    ConsolePeer console = exchangedConsole(d.engine, consoleAddress, 1.0);
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", annaPassword), consoleAddress, 1.0).empty());
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", annaPassword), consoleAddress, 1.5).empty());
    EXPECT_EQ(d.handedOver.size(), 1u);
    EXPECT_EQ(d.engine.stats().loginRepeatDrops, 1);

    const auto actions = d.answerOldest();
    ASSERT_EQ(caseNames(actions), (std::vector<std::string>{"sessionStarted", "send"}));
    EXPECT_EQ(console.acceptLoginResult(sentDatagram(actions, 1, consoleAddress))->status, LoginStatus::ok);
    EXPECT_EQ(console.sessionID(), 1u);
}

TEST(TwoStepLoginOrder, ACheckThatOutlivesItsKeyExchangeIsAnsweredAndTheConsoleMayTryAgainWithIt)
{
    DeferredDispatcher d;
    ConsolePeer console = exchangedConsole(d.engine, consoleAddress, 1.0);
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", "wrong"), consoleAddress, 1.0).empty());
    // The check takes 19 s; a key exchange of another host prunes the table
    // meanwhile.
    exchangedConsole(d.engine, otherAddress, 20.0);
    EXPECT_TRUE(d.engine.hasPendingHandshake(consoleAddress));
    const auto refused = d.answerOldest(20.0);
    ASSERT_EQ(caseNames(refused), (std::vector<std::string>{"send", "loginRejected"}));
    EXPECT_EQ(console.acceptLoginResult(sentDatagram(refused, 0, consoleAddress))->status, LoginStatus::badCredentials);

    // Six seconds after the answer, past the next prune, the console tries
    // again with the same keys: the 19 s its login waited did not count
    // against them.
    exchangedConsole(d.engine, "::ffff:10.0.9.9.40000", 26.0);
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", annaPassword), consoleAddress, 26.0).empty());
    const auto granted = d.answerOldest(26.0);
    ASSERT_EQ(caseNames(granted), (std::vector<std::string>{"sessionStarted", "send"}));
    EXPECT_EQ(console.acceptLoginResult(sentDatagram(granted, 1, consoleAddress))->status, LoginStatus::ok);
    EXPECT_EQ(d.engine.stats().cryptoDrops, 0);
    EXPECT_EQ(d.engine.stats().staleLoginDrops, 0);
    // A login answered at once gives nothing back: its key exchange's keys
    // go at the first prune 15 s after it.
    ConsolePeer late = exchangedConsole(d.engine, consoleAddress, 30.0);
    EXPECT_TRUE(d.engine.handle(late.loginDatagram("anna", "wrong"), consoleAddress, 30.0).empty());
    d.answerOldest(30.0);
    exchangedConsole(d.engine, "::ffff:10.0.9.10.40000", 45.5);
    EXPECT_FALSE(d.engine.hasPendingHandshake(consoleAddress));
}

TEST(TwoStepLoginOrder, ARefusedConsoleMayTryAgainOnceAnswered)
{
    DeferredDispatcher d;
    ConsolePeer console = exchangedConsole(d.engine, consoleAddress, 1.0);
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", "wrong"), consoleAddress, 1.0).empty());
    EXPECT_EQ(caseNames(d.answerOldest()), (std::vector<std::string>{"send", "loginRejected"}));
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", annaPassword), consoleAddress, 2.0).empty());
    EXPECT_EQ(caseNames(d.answerOldest()), (std::vector<std::string>{"sessionStarted", "send"}));
    EXPECT_EQ(d.engine.stats().loginRepeatDrops, 0);
}

TEST(TwoStepLoginOrder, ChecksBeyondTheBoundAreDroppedUntilOneIsTaken)
{
    DeferredDispatcher d(/*takeAtOnce=*/false);
    std::vector<ConsolePeer> consoles;
    // Hosts of one network, each sending one login; their key exchanges a
    // tenth of a second apart, well within the network's share.
    const auto addressOf = [](size_t i) { return "::ffff:10.0.1." + std::to_string(i) + ".40000"; };
    for (size_t i = 0; i <= 32; ++i) {
        const double now = 1.0 + 0.1 * static_cast<double>(i);
        consoles.push_back(exchangedConsole(d.engine, addressOf(i), now));
        EXPECT_TRUE(d.engine.handle(consoles[i].loginDatagram("zed", "nobody"), addressOf(i), now).empty());
    }
    EXPECT_EQ(d.engine.loginChecks().waiting(), 32u);
    EXPECT_EQ(d.engine.pendingLoginCount(), 32u);
    EXPECT_EQ(d.engine.stats().loginBacklogDrops, 1);

    // Once one is taken there is room again.
    ASSERT_TRUE(d.takeNext());
    EXPECT_TRUE(d.engine.handle(consoles[32].loginDatagram("anna", annaPassword), addressOf(32), 5.0).empty());
    EXPECT_EQ(d.engine.loginChecks().waiting(), 32u);
    EXPECT_EQ(d.engine.pendingLoginCount(), 33u);
    EXPECT_EQ(d.engine.stats().loginBacklogDrops, 1);
}

TEST(TwoStepLoginOrder, AStrangerFloodNeitherDropsNorDelaysAKnownConsolesLogin)
{
    DeferredDispatcher d(/*takeAtOnce=*/false);
    // anna signed in from her console's host before.
    ConsolePeer first = exchangedConsole(d.engine, consoleAddress, 1.0);
    EXPECT_TRUE(d.engine.handle(first.loginDatagram("anna", annaPassword), consoleAddress, 1.0).empty());
    ASSERT_TRUE(d.takeNext());
    ASSERT_EQ(caseNames(d.answerOldest()), (std::vector<std::string>{"sessionStarted", "send"}));
    // Forty strangers of one network fill the strangers' queue.
    const auto stranger = [](size_t i) { return "::ffff:10.0.1." + std::to_string(i) + ".40000"; };
    for (size_t i = 0; i < 40; ++i) {
        const double now = 2.0 + 0.1 * static_cast<double>(i);
        ConsolePeer console = exchangedConsole(d.engine, stranger(i), now);
        d.engine.handle(console.loginDatagram("anna", "guess"), stranger(i), now);
    }
    EXPECT_EQ(d.engine.stats().loginBacklogDrops, 8);
    // Her second console, on the same host, is queued and checked next.
    const std::string second = "::ffff:10.0.0.7.40001";
    ConsolePeer console = exchangedConsole(d.engine, second, 7.0);
    EXPECT_TRUE(d.engine.handle(console.loginDatagram("anna", annaPassword), second, 7.0).empty());
    EXPECT_EQ(d.engine.stats().loginBacklogDrops, 8);
    ASSERT_TRUE(d.takeNext());
    EXPECT_EQ(d.handedOver.back().from, second);
}

TEST(TwoStepLoginOrder, ChecksNotAnsweredYetCountTowardTheHostsLoginLimit)
{
    DeferredDispatcher d(/*takeAtOnce=*/false);
    const auto port = [](int n) { return "::ffff:10.0.0.7." + std::to_string(n); };
    std::vector<ConsolePeer> consoles;
    // Three refusals, then two logins waiting for their checks: the sixth
    // login is dropped unopened, as after five refusals.
    for (int i = 0; i < 5; ++i) {
        consoles.push_back(exchangedConsole(d.engine, port(40000 + i), 1.0 + i));
        EXPECT_TRUE(d.engine.handle(consoles.back().loginDatagram("anna", "wrong"), port(40000 + i), 1.0 + i).empty());
        if (i < 3) {
            ASSERT_TRUE(d.takeNext());
            EXPECT_EQ(caseNames(d.answerOldest()), (std::vector<std::string>{"send", "loginRejected"}));
        }
    }
    ConsolePeer sixth = exchangedConsole(d.engine, port(40005), 6.0);
    EXPECT_TRUE(d.engine.handle(sixth.loginDatagram("anna", annaPassword), port(40005), 6.0).empty());
    EXPECT_EQ(d.engine.stats().rateDropsLogin, 1);
    EXPECT_EQ(d.engine.loginChecks().waiting(), 2u);
    // At 11.5 s the refusal of 1 s has left the window: two refusals and
    // two checks count, and the login passes the limit, to meet the host's
    // cap of two checks instead.
    EXPECT_TRUE(d.engine.handle(sixth.loginDatagram("anna", annaPassword), port(40005), 11.5).empty());
    EXPECT_EQ(d.engine.stats().rateDropsLogin, 1);
    EXPECT_EQ(d.engine.stats().loginHostBusyDrops, 1);
    EXPECT_EQ(d.engine.loginChecks().waiting(), 2u);
}

TEST(TwoStepLoginOrder, RefusalsCountAgainstTheLoginLimitAtTheirArrival)
{
    DeferredDispatcher d;
    const auto port = [](int n) { return "::ffff:10.0.0.7." + std::to_string(n); };
    // Five wrong passwords from five ports of one host, at 1 s to 5 s, two
    // at a time waiting for their checks (as many as a host may), answered
    // after the next arrived.
    std::vector<ConsolePeer> consoles;
    for (int i = 0; i < 5; ++i) {
        consoles.push_back(exchangedConsole(d.engine, port(40000 + i), 1.0 + i));
        EXPECT_TRUE(d.engine.handle(consoles.back().loginDatagram("anna", "wrong"), port(40000 + i), 1.0 + i).empty());
        if (i % 2 == 1 || i == 4) {
            while (!d.handedOver.empty())
                EXPECT_EQ(caseNames(d.answerOldest()), (std::vector<std::string>{"send", "loginRejected"}));
        }
    }

    // At 10.9 s all five are younger than the 10 s window: dropped unopened.
    ConsolePeer sixth = exchangedConsole(d.engine, port(40005), 10.0);
    EXPECT_TRUE(d.engine.handle(sixth.loginDatagram("anna", annaPassword), port(40005), 10.9).empty());
    EXPECT_TRUE(d.handedOver.empty());
    EXPECT_EQ(d.engine.stats().rateDropsLogin, 1);
    // At 11.5 s the failure of 1 s has left the window: taken.
    EXPECT_TRUE(d.engine.handle(sixth.loginDatagram("anna", annaPassword), port(40005), 11.5).empty());
    EXPECT_EQ(d.handedOver.size(), 1u);
    EXPECT_EQ(d.engine.stats().rateDropsLogin, 1);
}

TEST(InlineLogin, WithoutARunnerTheCheckRunsInTheIntakeOncePerLogin)
{
    auto log = std::make_shared<CheckLog>();
    MediaDispatchEngine engine(SessionRegistry(testing::dispatchUsers(), "default", std::vector<std::string>{},
                                               systemWallClockNow, loggingVerifier(log)));
    ConsolePeer console = exchangedConsole(engine, consoleAddress, 1.0);
    EXPECT_EQ(caseNames(engine.handle(console.loginDatagram("zed", "nobody"), consoleAddress, 1.0)),
              (std::vector<std::string>{"send", "loginRejected"}));
    EXPECT_EQ(caseNames(engine.handle(console.loginDatagram("anna", annaPassword), consoleAddress, 2.0)),
              (std::vector<std::string>{"sessionStarted", "send"}));
    EXPECT_EQ(*log, (CheckLog{checkText(standIn, "nobody"), checkText(annaForm, annaPassword)}));
    EXPECT_EQ(engine.pendingLoginCount(), 0u);
}

}  // namespace
}  // namespace rudodivo
