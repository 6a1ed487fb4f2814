// A console's probe-guarded sign-in against a dispatcher in the same
// process, whose answers come as late as each case says, on a clock of the
// test's own: each step must be taken by the dispatcher exactly once, and
// nothing that arrives before the login's answer may be lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "console_kit/console_link.h"
#include "console_kit/probe_guarded_sign_in.h"
#include "dispatch_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = ConsoleLink::Clock;

const std::string signInConsoleAddress = "::ffff:127.0.0.1.40100";

// When the dispatcher answers, in the test's time.
struct SignInTiming {
    const char* name;
    // From a console's send to the dispatcher taking the datagram (a busy
    // intake); its direct answers go back at once, in order.
    std::chrono::milliseconds intake;
    // From the dispatcher taking a login to its password check's answer.
    std::chrono::milliseconds check;
    // The intake sheds the first key exchange it receives.
    bool shedFirstKeyExchange = false;
    // The administrator kicks the session as soon as it starts: the notice
    // goes out ahead of the login's answer, which lags behind it.
    bool kickBeforeAnswer = false;
};

void PrintTo(const SignInTiming& timing, std::ostream* out)
{
    *out << timing.name;
}

// The console's socket, wired to a dispatcher: time moves only while the
// console waits.
class ScriptedEngineLink final : public ConsoleLink {
public:
    explicit ScriptedEngineLink(const SignInTiming& timing) : timing_(timing)
    {
        engine_.setPasswordCheckRunner([this](LoginCheckQueue::Lane) {
            ++checksStarted;
            checks_.push_back({now_ + timing_.check, *engine_.takeLoginCheck(LoginCheckQueue::Serving::knownFirst)});
        });
    }

    bool send(std::span<const uint8_t> datagram) override
    {
        if (isKeyExchange(datagram))
            keyExchangeSends.push_back(now_);
        toEngine_.push_back({now_ + timing_.intake, Bytes(datagram.begin(), datagram.end())});
        return true;
    }

    std::optional<Bytes> receive(std::chrono::milliseconds patience) override
    {
        const Clock::time_point until = now_ + patience;
        while (true) {
            std::optional<Clock::time_point> next = nextEvent();
            if (!next || *next > until) {
                now_ = until;
                return std::nullopt;
            }
            now_ = std::max(now_, *next);
            if (auto datagram = runEventsDue())
                return datagram;
        }
    }

    void setAside(Bytes datagram) override { keptAside.push_back(std::move(datagram)); }
    Clock::time_point now() const override { return now_; }

    MediaDispatchEngine& engine() { return engine_; }

    std::deque<Bytes> keptAside;
    std::vector<Clock::time_point> keyExchangeSends;
    int keyExchangesTaken = 0;
    int checksStarted = 0;

private:
    struct Timed {
        Clock::time_point at;
        Bytes datagram;
    };
    struct Check {
        Clock::time_point at;
        PendingLogin login;
    };

    static bool isKeyExchange(std::span<const uint8_t> datagram)
    {
        try {
            return PacketHeader::parse(datagram).packetType() == PacketType::keyExchange;
        } catch (const std::exception&) {
            return false;  // a probe
        }
    }

    std::optional<Clock::time_point> nextEvent() const
    {
        std::optional<Clock::time_point> next;
        const auto consider = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
        if (!toEngine_.empty())
            consider(toEngine_.front().at);
        if (!toConsole_.empty())
            consider(toConsole_.front().at);
        if (!checks_.empty())
            consider(checks_.front().at);
        return next;
    }

    // Runs what is due by now; the first datagram due to the console, if any.
    std::optional<Bytes> runEventsDue()
    {
        if (!toConsole_.empty() && toConsole_.front().at <= now_) {
            Bytes datagram = std::move(toConsole_.front().datagram);
            toConsole_.pop_front();
            return datagram;
        }
        if (!toEngine_.empty() && toEngine_.front().at <= now_) {
            const Bytes datagram = std::move(toEngine_.front().datagram);
            toEngine_.pop_front();
            take(datagram);
        } else if (!checks_.empty() && checks_.front().at <= now_) {
            const PendingLogin login = std::move(checks_.front().login);
            checks_.pop_front();
            answer(login);
        }
        return std::nullopt;
    }

    void take(const Bytes& datagram)
    {
        const bool keyExchange = isKeyExchange(datagram);
        if (keyExchange && timing_.shedFirstKeyExchange && !shedOne_) {
            shedOne_ = true;
            return;
        }
        keyExchangesTaken += keyExchange ? 1 : 0;
        deliver(engine_.handle(datagram, signInConsoleAddress, seconds()), now_);
    }

    void answer(const PendingLogin& login)
    {
        const auto verifier = engine_.registry().passwordVerifier();
        const auto actions = engine_.finishLogin(login, verifier(login.check.secret, login.check.stored), seconds());
        // The session exists before its console hears of it.
        const auto answerAt = timing_.kickBeforeAnswer ? now_ + 100ms : now_;
        if (timing_.kickBeforeAnswer)
            deliver(engine_.kick(login.username), now_);
        deliver(actions, answerAt);
    }

    void deliver(const MediaDispatchEngine::Actions& actions, Clock::time_point at)
    {
        for (const auto& action : actions) {
            const auto* send = std::get_if<DispatchAction::Send>(&action);
            if (send == nullptr || send->to != signInConsoleAddress)
                continue;
            const auto later = std::upper_bound(toConsole_.begin(), toConsole_.end(), at,
                                                [](Clock::time_point t, const Timed& timed) { return t < timed.at; });
            toConsole_.insert(later, Timed{at, send->datagram});
        }
    }

    double seconds() const { return std::chrono::duration<double>(now_.time_since_epoch()).count(); }

    SignInTiming timing_;
    MediaDispatchEngine engine_ = testing::makeDispatcher();
    Clock::time_point now_{std::chrono::hours(1)};
    std::deque<Timed> toEngine_;
    std::deque<Timed> toConsole_;
    std::deque<Check> checks_;
    bool shedOne_ = false;
};

// Anna's sign-in through `link`, with a minute of the link's time for it.
std::optional<ConsolePeer::LoginResultReply> annaSignsIn(ScriptedEngineLink& link, ConsolePeer& peer)
{
    ProbeGuardedSignIn signIn(peer, link, "console");
    const auto deadline = link.now() + 60s;
    if (!signIn.exchangeKeys(deadline))
        return std::nullopt;
    return signIn.login("anna", testing::annaPassword, deadline);
}

class ProbeGuardedSignInTimingTest : public ::testing::TestWithParam<SignInTiming> {};

TEST_P(ProbeGuardedSignInTimingTest, EachStepIsTakenOnceAndTheLoginIsGranted)
{
    ScriptedEngineLink link(GetParam());
    ConsolePeer peer;
    const auto result = annaSignsIn(link, peer);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::ok);
    EXPECT_EQ(result->role, "OPERATOR");
    EXPECT_EQ(peer.sessionID(), 1u);
    ASSERT_EQ(link.keyExchangeSends.size(), GetParam().shedFirstKeyExchange ? 2u : 1u);
    // A copy sent again waits past the echo that showed the first shed.
    if (GetParam().shedFirstKeyExchange) {
        EXPECT_GE(link.keyExchangeSends[1] - link.keyExchangeSends[0],
                  GetParam().intake + ProbeGuardedSignIn::keyExchangeResendPause);
    }
    EXPECT_EQ(link.keyExchangesTaken, 1);
    EXPECT_EQ(link.checksStarted, 1);
    const MediaDispatchStats stats = link.engine().stats();
    EXPECT_EQ(stats.staleLoginDrops, 0u);
    EXPECT_EQ(link.engine().transportSessions().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(AnswerTimings, ProbeGuardedSignInTimingTest,
                         ::testing::Values(SignInTiming{"prompt", 5ms, 5ms},
                                           // Later than the one second after which a console used to send again.
                                           SignInTiming{"busyIntake", 2500ms, 5ms},
                                           SignInTiming{"slowPasswordCheck", 5ms, 3000ms},
                                           // Past the wait after the echo: the copy sent again meets the check
                                           // still running and is dropped.
                                           SignInTiming{"passwordCheckPastTheAnswerWait", 5ms, 7000ms},
                                           // The copy sent again reaches the dispatcher after the grant took
                                           // the keys it was sealed with, and is dropped unopened.
                                           SignInTiming{"busyIntakeAndSlowCheck", 1500ms, 6000ms},
                                           SignInTiming{"firstKeyExchangeShed", 300ms, 5ms, true}),
                         [](const ::testing::TestParamInfo<SignInTiming>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProbeGuardedSignInTest, ANoticeAheadOfTheLoginAnswerIsSetAsideUnopened)
{
    ScriptedEngineLink link(SignInTiming{"kicked", 5ms, 5ms, false, true});
    ConsolePeer peer;
    const auto result = annaSignsIn(link, peer);

    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, MediaDispatcher::LoginStatus::ok);
    std::vector<std::string> notices;
    for (const Bytes& datagram : link.keptAside) {
        const auto reply = peer.open(datagram);
        ASSERT_TRUE(reply) << "a datagram set aside no longer opens";
        if (reply->type() == PacketType::error)
            notices.push_back(ConsolePeer::readError(reply->payload).value_or(ConsolePeer::ErrorReply{}).message);
    }
    EXPECT_EQ(notices, std::vector<std::string>{"Signed out by the administrator."});
}

TEST(ProbeGuardedSignInTest, NothingAnswersWithinTheDeadlineGivesNoKeysAndSendsAtMostOneKeyExchange)
{
    // The engine takes nothing before the deadline: no echo, so no copy.
    ScriptedEngineLink link(SignInTiming{"silent", 120s, 5ms});
    ConsolePeer peer;
    ProbeGuardedSignIn signIn(peer, link, "console");
    const auto start = link.now();

    EXPECT_FALSE(signIn.exchangeKeys(start + 10s));
    EXPECT_GE(link.now() - start, 10s);
    EXPECT_FALSE(peer.hasKeys());
    EXPECT_EQ(link.keyExchangeSends.size(), 1u);
}

TEST(ProbeGuardedSignInTest, OnlyItsOwnProbesEchoesAreItsOwn)
{
    ScriptedEngineLink link(SignInTiming{"prompt", 5ms, 5ms});
    ConsolePeer peer;
    ProbeGuardedSignIn signIn(peer, link, "console");
    const auto bytes = [](std::string_view text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        const char* datagram;
        bool own;
    };
    for (const Case& c : {Case{"KORVEL-ECHO-console-1-0", true}, Case{"KORVEL-ECHO-console-12-3", true},
                          Case{"KORVEL-ECHO-consoles-1-0", false}, Case{"KORVEL-ECHO-loopback-1-0", false},
                          Case{"KORVEL-ECHO-token", false}, Case{"KORVEL-PROBE-console-1-0", false}, Case{"", false}})
        EXPECT_EQ(signIn.isOwnEcho(bytes(c.datagram)), c.own) << c.datagram;
}

}  // namespace
}  // namespace rudodivo
