// Credential checks run on the control plane's check lanes: a derivation that
// takes its time delays no ping, a host gets two checks at once, and all
// hosts together a bounded number, past which they are refused and counted.
// The password check is held by the test until it lets go.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "accounts/password_hash.h"
#include "console_kit/control_plane_peer.h"
#include "control/control_plane_server.h"
#include "support/eventually.h"
#include "support/tcp_test_client.h"
#include "support/test_user_account.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::TcpTestClient;
using Bytes = std::vector<uint8_t>;

// A password check that, once held, waits until the test lets go of it (or
// of one check at a time, or of the checks of one password), and notes the
// passwords in the order their checks began, with the nice value of the
// thread each ran on.
class HeldPasswordCheck {
public:
    bool check(std::string_view password, std::string_view stored)
    {
        std::unique_lock guard(mutex_);
        ++entered_;
        began_.emplace_back(password);
        niceOf_[std::string(password)] = getpriority(PRIO_PROCESS, 0);
        released_.wait(guard, [&] { return letGo_ || passes_ > 0 || freed_.count(std::string(password)) > 0; });
        if (!letGo_ && freed_.count(std::string(password)) == 0) {
            --passes_;
        }
        // The refusal stand-in never matches; deriving it at its full cost
        // would only make these tests slow (seconds each under the
        // sanitizers) and race their patience.
        return stored != PasswordHash::refusalStandIn && PasswordHash::verify(password, stored);
    }
    void hold()
    {
        std::lock_guard guard(mutex_);
        letGo_ = false;
        entered_ = 0;
        passes_ = 0;
        began_.clear();
        freed_.clear();
    }
    void letGo()
    {
        std::lock_guard guard(mutex_);
        letGo_ = true;
        released_.notify_all();
    }
    // One held check, whichever wakes first, may finish.
    void letOneGo()
    {
        std::lock_guard guard(mutex_);
        ++passes_;
        released_.notify_all();
    }
    // Every check of `password`, held or to come, may finish.
    void letGoOf(const std::string& password)
    {
        std::lock_guard guard(mutex_);
        freed_.insert(password);
        released_.notify_all();
    }
    int entered() const
    {
        std::lock_guard guard(mutex_);
        return entered_;
    }
    std::vector<std::string> began() const
    {
        std::lock_guard guard(mutex_);
        return began_;
    }

    // The nice value of the thread the last check of `password` ran on.
    int niceOf(const std::string& password) const
    {
        std::lock_guard guard(mutex_);
        const auto found = niceOf_.find(password);
        return found == niceOf_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool letGo_ = true;
    int entered_ = 0;
    int passes_ = 0;
    std::vector<std::string> began_;
    std::set<std::string> freed_;
    std::map<std::string, int> niceOf_;
};

class ControlPlaneCredentialCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AdminConfig config = AdminConfig::factoryDefault();
        config.users = {testing::enabledAccount("ben", "ben-pw")};
        ControlPlaneServer::Options options;
        options.passwordCheck = [held = held](std::string_view password, std::string_view stored) {
            return held->check(password, stored);
        };
        server = ControlPlaneServer::create(config, "Studio A", 32103, 0, std::move(options));
    }

    void TearDown() override { held->letGo(); }

    // The answer to `request` from `source`.
    ControlAnswer exchange(const std::string& request, const std::string& source = "127.0.0.1")
    {
        TcpTestClient client;
        EXPECT_EQ(client.connect("127.0.0.1", server->port(), source), 0);
        EXPECT_TRUE(client.write(request));
        return ControlAnswer::parse(client.readToEnd(30s).bytes).value_or(ControlAnswer{});
    }

    Bytes controlKey()
    {
        const ControlAnswer answer = exchange(ControlPlanePeer::pingRequest());
        const auto ping = ControlPlanePeer::acceptPing(answer.body, server->engineIdentity().publicKeyBase64());
        EXPECT_TRUE(ping);
        return ping ? ControlPlanePeer::controlKeyBytes(*ping).value_or(Bytes(32)) : Bytes(32);
    }

    // A bootstrap (of ben unless `body` says otherwise) sent from `source` whose
    // answer is not read yet.
    struct Pending {
        SealedControlRequest request;
        std::unique_ptr<TcpTestClient> client;
    };
    Pending send(const Bytes& key, const std::string& source,
                 const BootstrapRequestBody& body = BootstrapRequestBody{"ben", "ben-pw", 3})
    {
        Pending pending{SealedControlRequest::bootstrap(key, body), std::make_unique<TcpTestClient>()};
        EXPECT_EQ(pending.client->connect("127.0.0.1", server->port(), source), 0);
        EXPECT_TRUE(pending.client->write(pending.request.httpRequest()));
        return pending;
    }
    int statusOf(Pending& pending)
    {
        const auto answer = ControlAnswer::parse(pending.client->readToEnd(30s).bytes);
        return answer ? answer->status : 0;
    }

    // Four strangers' bootstraps with two checks each, admitted one after
    // another; held, they fill the strangers' eight.
    std::vector<Pending> fillStrangersBudget(const Bytes& key)
    {
        std::vector<Pending> pending;
        for (const char* source :
             {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4", "127.0.0.5", "127.0.0.5"}) {
            pending.push_back(send(key, source));
            const std::size_t expected = pending.size();
            EXPECT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == expected; })) << source;
        }
        return pending;
    }

    // A console signs in from `source` while the check is let go: its host
    // is known from then on. The check is held again afterwards.
    bool signInBeforeFrom(const Bytes& key, const std::string& source)
    {
        held->letGo();
        Pending earlier = send(key, source);
        const bool signedIn =
            statusOf(earlier) == 200 && testing::eventually([&] { return server->credentialChecksUnderWay() == 0; });
        held->hold();
        return signedIn;
    }

    std::shared_ptr<HeldPasswordCheck> held = [] {
        auto check = std::make_shared<HeldPasswordCheck>();
        check->hold();
        return check;
    }();
    std::shared_ptr<ControlPlaneServer> server;
};

TEST_F(ControlPlaneCredentialCheckTest, APingIsAnsweredWhileADerivationIsHeld)
{
    const Bytes key = controlKey();
    Pending bootstrap = send(key, "127.0.0.2");
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 1; }));
    // The check is still held: the ping is answered all the same.
    const ControlAnswer ping = exchange(ControlPlanePeer::pingRequest());
    EXPECT_EQ(ping.status, 200);
    EXPECT_TRUE(ControlPlanePeer::acceptPing(ping.body, server->engineIdentity().publicKeyBase64()));
    EXPECT_EQ(server->credentialChecksUnderWay(), 1u);
    held->letGo();
    EXPECT_EQ(statusOf(bootstrap), 200);
    EXPECT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 0; }));
}

// Strangers pinging once each from more addresses than the control keys
// kept for strangers do not push out the key a console that bootstrapped
// before was just given.
TEST_F(ControlPlaneCredentialCheckTest, StrangersPingsFromAHundredAddressesLeaveAKnownConsolesKeyOpen)
{
    ASSERT_TRUE(signInBeforeFrom(controlKey(), "127.0.0.1"));
    const Bytes key = controlKey();
    for (int host = 1; host <= 100; ++host) {
        ASSERT_EQ(exchange(ControlPlanePeer::pingRequest(), "127.0.2." + std::to_string(host)).status, 200) << host;
    }
    held->letGo();
    Pending bootstrap = send(key, "127.0.0.1");
    EXPECT_EQ(statusOf(bootstrap), 200);
}

TEST_F(ControlPlaneCredentialCheckTest, AHostGetsTwoChecksAtOnceStrangersEightAndAllTenThenTheyAreRefusedAndCounted)
{
    const Bytes key = controlKey();
    ASSERT_TRUE(signInBeforeFrom(key, "127.0.0.1"));

    std::vector<Pending> pending;
    const auto admitted = [&](const std::string& source) {
        pending.push_back(send(key, source));
        const std::size_t expected = pending.size();
        return testing::eventually([&] { return server->credentialChecksUnderWay() == expected; });
    };
    ASSERT_TRUE(admitted("127.0.0.2"));
    ASSERT_TRUE(admitted("127.0.0.2"));
    // Its third waits for neither: refused at once, counted.
    Pending third = send(key, "127.0.0.2");
    EXPECT_EQ(statusOf(third), 429);
    EXPECT_EQ(server->stats().credentialCheckHostDrops, 1u);
    // Three more strangers with two each fill the strangers' eight.
    for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        ASSERT_TRUE(admitted(source)) << source;
        ASSERT_TRUE(admitted(source)) << source;
    }
    Pending stranger = send(key, "127.0.0.6");
    EXPECT_EQ(statusOf(stranger), 429);
    EXPECT_EQ(server->stats().credentialCheckBudgetDrops, 1u);
    // The known host still gets its two, and then all ten are under way.
    ASSERT_TRUE(admitted("127.0.0.1"));
    ASSERT_TRUE(admitted("127.0.0.1"));
    Pending eleventh = send(key, "127.0.0.7");
    EXPECT_EQ(statusOf(eleventh), 429);
    EXPECT_EQ(server->stats().credentialCheckBudgetDrops, 2u);
    EXPECT_EQ(server->stats().credentialCheckHostDrops, 1u);
    // Two strangers' derivations and the known host's two ran, six waited;
    // once let go every one is answered.
    EXPECT_TRUE(testing::eventually([&] { return held->entered() == 4; }));
    held->letGo();
    for (auto& request : pending)
        EXPECT_EQ(statusOf(request), 200);
    EXPECT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 0; }));
    // With room again, a refused stranger gets in.
    Pending late = send(key, "127.0.0.7");
    EXPECT_EQ(statusOf(late), 200);
}

TEST_F(ControlPlaneCredentialCheckTest, ARequestRefusedForWantOfRoomIsNotOpenedAndMayComeAgain)
{
    const Bytes key = controlKey();
    // Four strangers with two checks each fill the strangers' eight.
    std::vector<Pending> pending = fillStrangersBudget(key);
    ASSERT_EQ(server->credentialChecksUnderWay(), 8u);
    // A ninth stranger's bootstrap and a third of one host's are refused
    // without being opened: their client keys are not spent.
    Pending stranger = send(key, "127.0.0.6");
    EXPECT_EQ(statusOf(stranger), 429);
    Pending third = send(key, "127.0.0.2");
    EXPECT_EQ(statusOf(third), 429);
    EXPECT_EQ(server->stats().credentialCheckBudgetDrops, 1u);
    EXPECT_EQ(server->stats().credentialCheckHostDrops, 1u);
    held->letGo();
    for (auto& request : pending)
        EXPECT_EQ(statusOf(request), 200);
    ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 0; }));
    // With room again, the very same requests come again and are answered.
    for (auto [refused, source] : {std::pair{&stranger, "127.0.0.6"}, std::pair{&third, "127.0.0.2"}}) {
        TcpTestClient again;
        ASSERT_EQ(again.connect("127.0.0.1", server->port(), source), 0);
        ASSERT_TRUE(again.write(refused->request.httpRequest()));
        const auto answer = ControlAnswer::parse(again.readToEnd(30s).bytes);
        ASSERT_TRUE(answer) << source;
        EXPECT_EQ(answer->status, 200) << source;
        EXPECT_TRUE(refused->request.openBootstrapReply(answer->body)) << source;
    }
}

TEST_F(ControlPlaneCredentialCheckTest, RequestsRefusedForWantOfRoomLeaveTheirHostsAttemptWindowUntouched)
{
    const Bytes key = controlKey();
    // Four strangers with two checks each fill the strangers' eight.
    std::vector<Pending> pending = fillStrangersBudget(key);
    ASSERT_EQ(server->credentialChecksUnderWay(), 8u);
    // A console retrying through the spread, on either route, is refused
    // for want of room ten times: as many as its window holds.
    const auto presence = [&] {
        return SealedControlRequest::presence(key, PresenceCredentials{"ben", "wrong"}).httpRequest();
    };
    const auto bootstrap = [&] { return SealedControlRequest::bootstrap(key, {"ben", "ben-pw", 3}).httpRequest(); };
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(exchange(bootstrap(), "127.0.0.6").status, 429) << i;
        EXPECT_EQ(exchange(presence(), "127.0.0.7").status, 429) << i;
    }
    EXPECT_EQ(server->stats().credentialCheckBudgetDrops, 20u);
    held->letGo();
    for (auto& request : pending)
        EXPECT_EQ(statusOf(request), 200);
    ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 0; }));
    // With room again, the next attempt of each is answered, not refused by
    // a window the refusals filled.
    EXPECT_EQ(exchange(bootstrap(), "127.0.0.6").status, 200);
    EXPECT_EQ(exchange(presence(), "127.0.0.7").status, 401);
    EXPECT_EQ(server->stats().attemptWindowDrops, 0u);
}

TEST_F(ControlPlaneCredentialCheckTest, ANewConsoleTryingAgainThroughASpreadFromOneNetworkGetsItsTurn)
{
    const Bytes key = controlKey();
    // A password spread from hosts of 127.0.0.0/24 holds the strangers'
    // eight places, and asks on; a new console of 127.0.1.0/24 asks too.
    std::vector<Pending> spread = fillStrangersBudget(key);
    const auto refused = [&](const std::string& source) {
        Pending pending = send(key, source);
        const auto answer = ControlAnswer::parse(pending.client->readToEnd(5s).bytes);
        return answer && answer->status == 429;
    };
    EXPECT_TRUE(refused("127.0.0.6"));
    EXPECT_TRUE(refused("127.0.1.9"));

    // A place comes free: the spread's network was refused first and takes
    // it.
    held->letOneGo();
    ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 7; }));
    spread.push_back(send(key, "127.0.0.6"));
    ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 8; }));

    // The next is the console's: the spread is refused however often it
    // asks, and the console's next try gets the place.
    held->letOneGo();
    ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 7; }));
    for (const char* source : {"127.0.0.7", "127.0.0.8", "127.0.0.9", "127.0.0.7"}) {
        EXPECT_TRUE(refused(source)) << source;
    }
    Pending console = send(key, "127.0.1.9");
    ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 8; }));
    held->letGo();
    EXPECT_EQ(statusOf(console), 200);
    for (auto& request : spread)
        (void)statusOf(request);
}

TEST_F(ControlPlaneCredentialCheckTest, AKnownHostsCheckRunsAndIsAnsweredWhileStrangersChecksHoldEveryOtherThread)
{
    const Bytes key = controlKey();
    ASSERT_TRUE(signInBeforeFrom(key, "127.0.0.1"));

    // Four strangers' guesses (at a name with no account: one check each):
    // two are under way and held, two wait; then the known host's check
    // comes.
    std::vector<Pending> strangers;
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        strangers.push_back(send(key, source, BootstrapRequestBody{"eve", "guess", 3}));
        const std::size_t expected = strangers.size();
        ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == expected; })) << source;
    }
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 2; }));
    Pending known = send(key, "127.0.0.1");

    // It begins at once, beside the strangers' held checks, and is answered
    // while they still hold.
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 3; }));
    EXPECT_EQ(held->began(), (std::vector<std::string>{"guess", "guess", "ben-pw"}));
    held->letGoOf("ben-pw");
    EXPECT_EQ(statusOf(known), 200);
    EXPECT_EQ(held->entered(), 3);
    EXPECT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == 4u; }));
    // The strangers' derivations run at the known host's class: ordinary
    // work elsewhere on the machine outranks neither.
    EXPECT_EQ(held->niceOf("guess"), held->niceOf("ben-pw"));
    held->letGo();
    for (auto& stranger : strangers)
        EXPECT_EQ(statusOf(stranger), 401);
}

TEST_F(ControlPlaneCredentialCheckTest, TwoKnownHostsChecksRunAtOnceWhileBothStrangersChecksAreHeld)
{
    const Bytes key = controlKey();
    ASSERT_TRUE(signInBeforeFrom(key, "127.0.0.1"));
    ASSERT_TRUE(signInBeforeFrom(key, "127.0.0.8"));

    // Two strangers' guesses hold both of the strangers' threads.
    std::vector<Pending> strangers;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        strangers.push_back(send(key, source, BootstrapRequestBody{"eve", "guess", 3}));
    }
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 2; }));
    // Two known consoles come back together: neither waits for the other.
    Pending first = send(key, "127.0.0.1");
    Pending second = send(key, "127.0.0.8");
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 4; }));
    EXPECT_EQ(held->began(), (std::vector<std::string>{"guess", "guess", "ben-pw", "ben-pw"}));
    held->letGoOf("ben-pw");
    EXPECT_EQ(statusOf(first), 200);
    EXPECT_EQ(statusOf(second), 200);
    held->letGo();
    for (auto& stranger : strangers)
        EXPECT_EQ(statusOf(stranger), 401);
}

TEST_F(ControlPlaneCredentialCheckTest, AStrangersCheckWaitsForTheStrangersThreadsEvenWhenTheKnownHostsThreadIsFree)
{
    const Bytes key = controlKey();
    ASSERT_TRUE(signInBeforeFrom(key, "127.0.0.1"));

    // Three strangers' guesses: two under way, the third waits, leaving the
    // known hosts' threads to the known host that comes next.
    std::vector<Pending> strangers;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        strangers.push_back(send(key, source, BootstrapRequestBody{"eve", "guess", 3}));
        const std::size_t expected = strangers.size();
        ASSERT_TRUE(testing::eventually([&] { return server->credentialChecksUnderWay() == expected; })) << source;
    }
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 2; }));
    Pending known = send(key, "127.0.0.1");
    ASSERT_TRUE(testing::eventually([&] { return held->entered() == 3; }));
    EXPECT_EQ(held->began(), (std::vector<std::string>{"guess", "guess", "ben-pw"}));
    held->letGo();
    EXPECT_EQ(statusOf(known), 200);
    for (auto& stranger : strangers)
        EXPECT_EQ(statusOf(stranger), 401);
}

}  // namespace
}  // namespace rudodivo
