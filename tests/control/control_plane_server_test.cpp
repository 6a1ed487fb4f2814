/*
 * Runs a real control plane server on a loopback port and checks what a console gets back:
 * statuses, headers and opened payloads, then rate limits, config epochs, shutdown and port
 * handling. The usual path is to ping for a control key, seal a request to it, send that on a
 * connection of its own and open the reply with the same request object, which therefore has to be
 * kept until the answer is in. The fixture's server reads its time from a counter that moves only
 * when a test advances it, so limits measured in seconds do not depend on how fast the machine is.
 */
#include "control/control_plane_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/base64.h"
#include "console_kit/control_plane_peer.h"
#include "control/probe_ticket.h"
#include "control/tcp_control_listener.h"
#include "net/bind_error.h"
#include "platform/serial_queue.h"
#include "support/eventually.h"
#include "support/process_threads.h"
#include "support/python_json.h"
#include "support/run_command.h"
#include "support/tcp_test_client.h"
#include "support/test_user_account.h"
#include "support/ticket_test_support.h"

namespace rudodivo {
namespace {

using testing::enabledAccount;
using namespace std::chrono_literals;
using testing::TcpTestClient;
using TimePoint = std::chrono::system_clock::time_point;
using Bytes = std::vector<uint8_t>;

// 2026-12-14 12:00:00 UTC.
constexpr std::chrono::seconds serverNoon{1'797'249'600};
// How long an exchange waits for its answer. A refused sign-in is answered
// after one derivation of 210,000 PBKDF2 iterations (also for an unknown
// user), which under AddressSanitizer on a loaded two-core machine has taken
// more than 10 s; the answer ends the wait as soon as it comes.
constexpr std::chrono::seconds serverAnswerPatience{60};

// The accounts every test here signs in with: ana is an administrator, ben an operator. Roles and
// number matter, since one test expects ADMIN for ana, OPERATOR for ben and exactly two crew
// credentials.
AdminConfig studioConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.users = {enabledAccount("ana", "ana-pw", true), enabledAccount("ben", "ben-pw")};
    return config;
}

class ControlPlaneServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ControlPlaneServer::Options options;
        // The server calls this clock while the test thread changes the counter, which is why the
        // counter is atomic. The lambda holds the fixture's address, so the server must not
        // outlive the fixture.
        options.clock = [this] { return TimePoint(std::chrono::milliseconds(nowMillis.load())); };
        // Port 0 lets the system choose a free port; tests ask server->port() for the real one.
        // 32103 is only the media port announced in bootstrap replies.
        server = ControlPlaneServer::create(studioConfig(), "Studio A", 32103, 0, std::move(options));
    }

    // Moves the server's clock without sleeping. Socket waits in the test client still run on real
    // time.
    void advance(std::chrono::milliseconds by) { nowMillis += by.count(); }

    // Sends `request` from `source` and reads the answer to the end.
    ControlAnswer exchange(const std::string& request, const std::string& source = "127.0.0.1")
    {
        TcpTestClient client;
        // The checks in this helper are EXPECT and not ASSERT because ASSERT needs a function that
        // returns void. After a failure it goes on and returns an empty ControlAnswer, so callers
        // never dereference a missing one.
        EXPECT_EQ(client.connect("127.0.0.1", server->port(), source), 0);
        EXPECT_TRUE(client.write(request));
        const auto answer = ControlAnswer::parse(client.readToEnd(serverAnswerPatience).bytes);
        EXPECT_TRUE(answer);
        return answer.value_or(ControlAnswer{});
    }

    ControlPing ping()
    {
        const ControlAnswer answer = exchange(ControlPlanePeer::pingRequest());
        EXPECT_EQ(answer.status, 200);
        const auto accepted = ControlPlanePeer::acceptPing(answer.body, server->engineIdentity().publicKeyBase64());
        EXPECT_TRUE(accepted);
        return accepted.value_or(ControlPing{});
    }

    // Each call sends a ping from the default source host and yields a newly minted key. The ping
    // counts against that host's ping rate, even when the request sealed with the key is later
    // sent from another host.
    Bytes controlKey() { return ControlPlanePeer::controlKeyBytes(ping()).value_or(Bytes(32)); }

    // Only builds the request, after one ping for its key; nothing is attempted until the caller
    // sends httpRequest(). Passing nullopt as the version tests a console that states none.
    SealedControlRequest bootstrap(const std::string& username, const std::string& secret,
                                   std::optional<int64_t> version = 3)
    {
        return SealedControlRequest::bootstrap(controlKey(), BootstrapRequestBody{username, secret, version});
    }

    // Declared before the server because members are destroyed in reverse order: the server, whose
    // clock reads this counter, goes first.
    std::atomic<int64_t> nowMillis{std::chrono::milliseconds(serverNoon).count()};
    std::shared_ptr<ControlPlaneServer> server;
};

TEST_F(ControlPlaneServerTest, PingAnswersFiveMembersAndEachPingMintsAnotherSignedKey)
{
    const ControlAnswer first = exchange(ControlPlanePeer::pingRequest());
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.headers.at("content-type"), "application/json");
    const auto json = nlohmann::json::parse(first.body);
    EXPECT_EQ(json.size(), 5u);
    EXPECT_EQ(json.at("protocolVersion"), 3);
    EXPECT_EQ(json.at("serverName"), "Studio A");
    EXPECT_EQ(json.at("engineKey"), server->engineIdentity().publicKeyBase64());
    // Padded Base64 turns each three bytes into four characters: 32 bytes give 11 groups, so 44
    // characters, and 64 bytes give 22 groups, so 88.
    EXPECT_EQ(json.at("controlKey").get<std::string>().size(), 44u);
    EXPECT_EQ(json.at("controlSignature").get<std::string>().size(), 88u);

    // The first reply is accepted only now, but its key was minted before the ping on the next
    // line. Sealing to it later shows that a newer ping does not invalidate an older key.
    const auto older = ControlPlanePeer::acceptPing(first.body, server->engineIdentity().publicKeyBase64());
    const ControlPing newer = ping();
    ASSERT_TRUE(older);
    EXPECT_NE(older->controlKey, newer.controlKey);
    // A console that trusts another engine key refuses the reply.
    EXPECT_FALSE(ControlPlanePeer::acceptPing(first.body, EngineIdentity().publicKeyBase64()));

    // A bootstrap sealed to the older of the two keys opens.
    auto request = SealedControlRequest::bootstrap(*ControlPlanePeer::controlKeyBytes(*older),
                                                   BootstrapRequestBody{"ben", "ben-pw", std::nullopt});
    const ControlAnswer answer = exchange(request.httpRequest());
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers.at("content-type"), "application/octet-stream");
    const auto payload = request.openBootstrapReply(answer.body);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->serverName, "Studio A");
    EXPECT_EQ(payload->mediaPort, 32103);
    EXPECT_EQ(payload->role, "OPERATOR");
    EXPECT_EQ(payload->configEpoch, std::optional<uint64_t>(0));
}

// Uses an HTTP client and a JSON parser that share no code with this project, so an error made
// alike by the server and its own test peer would still show. The signature is then checked on the
// very bytes curl printed.
TEST_F(ControlPlaneServerTest, CurlReadsThePingAndPythonFindsTheFiveMembers)
{
    const auto curl =
        testing::runCommand("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(server->port()) + "/v1/ping");
    ASSERT_EQ(curl.status, 0);
    EXPECT_TRUE(testing::pythonJsonHolds(
        curl.out, "sorted(d) == ['controlKey', 'controlSignature', 'engineKey', 'protocolVersion', 'serverName'] "
                  "and d['protocolVersion'] == 3 and d['serverName'] == 'Studio A'"));
    EXPECT_TRUE(ControlPlanePeer::acceptPing(curl.out, server->engineIdentity().publicKeyBase64()));
}

TEST_F(ControlPlaneServerTest, EachOutcomeOfTheRoutesHasItsStatus)
{
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Bytes key = controlKey();
    // Builds a throwaway request just to take its client key. The hand-written requests then carry
    // a well-formed x-client-pk header, and what is wrong with them is only the part the case
    // names.
    const auto freshClientKey = [&] { return SealedControlRequest(key, "/v1/none", Bytes{}).clientKeyBase64(); };
    const std::string notOpening = "POST /v1/bootstrap HTTP/1.1\r\nHost: x\r\nx-client-pk: " + freshClientKey() +
                                   "\r\nContent-Length: 20\r\n\r\n" + std::string(20, 'z');
    // This body is sealed properly and opens, unlike the 20 bytes of 'z' above; its 400 comes from
    // the missing secret member. Both stages of reading a bootstrap body are covered this way.
    const std::string body = R"({"username":"ben","protocolVersion":3})";
    const std::string withoutSecret =
        SealedControlRequest(key, "/v1/bootstrap", Bytes(body.begin(), body.end())).httpRequest();
    // Stops before the blank line that ends an HTTP head, so each case can add its own x-auth line
    // or end the head at once.
    const std::string presenceHead =
        "GET /v1/presence HTTP/1.1\r\nHost: x\r\nx-client-pk: " + freshClientKey() + "\r\n";
    // The whole table is built before anything is sent, which costs six pings at one clock
    // reading, well under the burst of 40. The two 426 rows fix a precedence: an unsupported
    // version decides the status whether the credentials are wrong (version 2) or right (version
    // 4). The 404 rows show that method and target are matched exactly, including letter case and
    // query string.
    const Case cases[] = {
        {"a body that does not open", notOpening, 400},
        {"a body without secret", withoutSecret, 400},
        {"wrong credentials", bootstrap("ben", "wrong").httpRequest(), 401},
        {"an unknown user", bootstrap("nobody", "ben-pw").httpRequest(), 401},
        {"version 2 with wrong credentials", bootstrap("ben", "wrong", 2).httpRequest(), 426},
        {"version 4 with right credentials", bootstrap("ben", "ben-pw", 4).httpRequest(), 426},
        {"no version means 3", bootstrap("ben", "ben-pw", std::nullopt).httpRequest(), 200},
        {"POST ping", "POST /v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404},
        {"GET bootstrap", "GET /v1/bootstrap HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET probe", "GET /v1/probe HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"POST presence", "POST /v1/presence HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404},
        {"lower-case method", "get /v1/ping HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"ping with a query string", "GET /v1/ping?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"presence without x-auth", presenceHead + "\r\n", 401},
        {"presence with x-auth not Base64", presenceHead + "x-auth: %%%\r\n\r\n", 401},
        {"presence with x-auth that does not open", presenceHead + "x-auth: AAAAAAAAAAAAAAAAAAAAAA==\r\n\r\n", 401},
        {"presence with wrong credentials",
         SealedControlRequest::presence(key, PresenceCredentials{"ben", "wrong"}).httpRequest(), 401},
    };
    for (const Case& c : cases) {
        const ControlAnswer answer = exchange(c.request);
        EXPECT_EQ(answer.status, c.status) << c.what;
        // Every refusal has an empty body yet still names a content type. The count check keeps
        // at() from throwing if the header is absent, so the row fails with its description
        // instead.
        if (c.status != 200) {
            EXPECT_EQ(answer.body, "") << c.what;
            EXPECT_EQ(answer.headers.count("content-type") ? answer.headers.at("content-type") : "", "application/json")
                << c.what;
        }
        advance(1s);  // keep well inside the attempt window
    }
}

TEST_F(ControlPlaneServerTest, APingFloodFromOneHostIsRefusedPastItsRateAndLeavesOtherHostsKeysUsable)
{
    // Fetched from the default host before the other host's flood begins; the test ends by using
    // it.
    const Bytes quietKey = controlKey();
    // Holds keys in the Base64 form the ping reply uses, so a repeated key would leave the set
    // smaller than the number of pings answered.
    std::set<std::string> keys{base64Encode(quietKey)};
    // 100 pings at twenty a second are all answered, each with a key of its
    // own.
    for (int i = 0; i < 100; ++i) {
        const ControlAnswer answer = exchange(ControlPlanePeer::pingRequest(), "127.0.0.2");
        ASSERT_EQ(answer.status, 200) << i;
        keys.insert(nlohmann::json::parse(answer.body).at("controlKey").get<std::string>());
        advance(50ms);
    }
    // Without time passing, the burst of 40 goes and the rest is refused.
    int refused = 0;
    // The first loop spent one ping per 50 ms and regained one in the same time, so the full burst
    // of 40 is available here. Of 45 pings 40 are answered and 5 refused; with the quiet host's
    // key and the first 100 that makes 1 + 100 + 40 = 141 distinct keys.
    for (int i = 0; i < 45; ++i) {
        const ControlAnswer answer = exchange(ControlPlanePeer::pingRequest(), "127.0.0.2");
        if (answer.status == 429) {
            ++refused;
            EXPECT_EQ(answer.body, "");
        } else {
            ASSERT_EQ(answer.status, 200);
            keys.insert(nlohmann::json::parse(answer.body).at("controlKey").get<std::string>());
        }
    }
    EXPECT_EQ(refused, 5);
    EXPECT_EQ(server->stats().pingRateDrops, 5u);
    EXPECT_EQ(keys.size(), 141u);  // no key was handed out twice
    // The flood's 140 keys pushed out only its own: the quiet host's
    // bootstrap, sealed to the key it got before the flood, opens.
    auto request = SealedControlRequest::bootstrap(quietKey, BootstrapRequestBody{"ben", "ben-pw", 3});
    const ControlAnswer answer = exchange(request.httpRequest());
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(request.openBootstrapReply(answer.body));
    // Another host still pings.
    EXPECT_EQ(exchange(ControlPlanePeer::pingRequest(), "127.0.0.3").status, 200);
}

TEST_F(ControlPlaneServerTest, TheEleventhAttemptFromOneHostWithinTenSecondsIsRefusedWithoutSpendingItsKey)
{
    const std::string host = "127.0.0.2";
    for (int i = 0; i < 10; ++i) {
        // The ping inside bootstrap() comes from the default host; only the sign-in attempt itself
        // comes from this one and enters its window.
        EXPECT_EQ(exchange(bootstrap("ben", "wrong").httpRequest(), host).status, 401) << i;
        advance(100ms);
    }
    // Kept in a variable because this same sealed request is sent three times: refused for the
    // window, accepted, then refused as spent.
    auto eleventh = bootstrap("ben", "ben-pw");
    EXPECT_EQ(exchange(eleventh.httpRequest(), host).status, 429);
    // Probes share the window; presence has its own; other hosts have theirs.
    EXPECT_EQ(exchange(SealedControlRequest::probe(controlKey(), ProbeRequestBody{"x.y"}).httpRequest(), host).status,
              429);
    // A 401 here, not 429, means the credentials were looked at and the full bootstrap window did
    // not apply.
    EXPECT_EQ(
        exchange(SealedControlRequest::presence(controlKey(), PresenceCredentials{"ben", "wrong"}).httpRequest(), host)
            .status,
        401);
    // The same user signs in from another host at once, so failed attempts count against the host
    // and not against the account.
    EXPECT_EQ(exchange(bootstrap("ben", "ben-pw").httpRequest(), "127.0.0.3").status, 200);
    EXPECT_EQ(server->stats().attemptWindowDrops, 2u);  // the bootstrap and the probe

    // Once the first attempt is 10 s old, the refused request's own key opens.
    advance(10s - 900ms);
    // The ten attempts were made at 0 to 900 ms and the clock now reads 1,000 + 9,100 = 10,100 ms.
    // Those at 0 and 100 ms have left the window, the second being exactly 10 s old, so eight
    // remain and there is room for this request and for its repeat below. That works only because
    // the requests refused with 429 were not entered in the window themselves.
    const ControlAnswer answer = exchange(eleventh.httpRequest(), host);
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(eleventh.openBootstrapReply(answer.body));
    // Sent once more, the same key is spent.
    EXPECT_EQ(exchange(eleventh.httpRequest(), host).status, 400);
}

TEST_F(ControlPlaneServerTest, UpdateRaisesTheEpochByOneEveryCallAndBootstrapsCarryIt)
{
    EXPECT_EQ(server->configEpoch(), 0u);
    AdminConfig config = studioConfig();
    EXPECT_EQ(server->update(config, "Studio B", 40000), 1u);
    // The same configuration again still raises the epoch: update() numbers calls, not
    // differences.
    EXPECT_EQ(server->update(config, "Studio B", 40000), 2u);
    auto request = bootstrap("ana", "ana-pw");
    const ControlAnswer answer = exchange(request.httpRequest());
    ASSERT_EQ(answer.status, 200);
    const auto payload = request.openBootstrapReply(answer.body);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->configEpoch, std::optional<uint64_t>(2));
    EXPECT_EQ(payload->serverName, "Studio B");
    EXPECT_EQ(payload->mediaPort, 40000);
    EXPECT_EQ(payload->role, "ADMIN");
    // An administrator's reply lists credentials for the whole crew, here ana and ben.
    ASSERT_TRUE(payload->crewCredentials);
    EXPECT_EQ(payload->crewCredentials->size(), 2u);
}

TEST_F(ControlPlaneServerTest, AfterStopThePortBindsAgainAtOnce)
{
    const uint16_t port = server->port();
    ASSERT_NE(port, 0);
    // A served connection can leave the port in TCP's TIME_WAIT state after it closes, which
    // blocks a plain bind. Without this exchange the rebinding below would prove less.
    EXPECT_EQ(exchange(ControlPlanePeer::pingRequest()).status, 200);
    server->stop();
    auto queue = std::make_shared<SerialQueue>("test.control");
    // The server object still exists at this point, so stop() itself must have released the port,
    // not the destructor. The handlers are empty because nothing connects to this listener.
    EXPECT_NO_THROW(TcpControlListener::create(
        port, std::nullopt, queue, [](auto) {}, [](const std::string&) {}));
}

TEST_F(ControlPlaneServerTest, StopClosesAnAnsweredConnectionThatIsStillDrainingItsClient)
{
    // A client that reads its answer to the end and keeps its own side
    // open: the server has shut its write side and drops what the client
    // might still send, with the socket open.
    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", server->port()), 0);
    ASSERT_TRUE(client.write(ControlPlanePeer::pingRequest()));
    const auto answer = client.readToEnd(serverAnswerPatience);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.error, 0);
    EXPECT_EQ(ControlAnswer::parse(answer.bytes).value_or(ControlAnswer{}).status, 200);
    // The client has seen the end of the stream, yet the server still counts the connection as
    // open. This confirms that the draining state was reached before stop() is tried on it.
    EXPECT_EQ(server->connectionStats().open, 1u);

    server->stop();
    // Read once, without waiting: stop() must have closed the connection by the time it returns.
    EXPECT_EQ(server->connectionStats().open, 0u);
}

TEST_F(ControlPlaneServerTest, RebindKeepsThePortAndServesAgain)
{
    // The port was chosen by the system, so a rebind that asked for port 0 again could land
    // elsewhere and consoles would lose the server.
    const uint16_t port = server->port();
    server->rebindListener();
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(exchange(ControlPlanePeer::pingRequest()).status, 200);
}

// The threads named after the control queue (the kernel keeps 15 bytes of
// a name).
size_t controlQueueThreads()
{
    // The count covers the whole process, so it includes the queue thread of any other server
    // alive at the time. A label shorter than 15 bytes is compared whole.
    const std::string name = std::string(ControlPlaneServer::queueLabel).substr(0, 15);
    const auto threads = testing::processThreads();
    return static_cast<size_t>(std::count_if(
        threads.begin(), threads.end(), [&](const testing::ProcessThread& thread) { return thread.name == name; }));
}

TEST_F(ControlPlaneServerTest, DestroyingTheServerEndsItsQueueThreadAndClosesARequestStillBeingSent)
{
    // Only this test's server runs here.
    server.reset();
    // Starts from a count of zero, so that the single thread found after the next create belongs
    // to the new server.
    ASSERT_TRUE(testing::eventually([] { return controlQueueThreads() == 0; }));
    // Created without options, so this server does not use the fixture's counter and advance() has
    // no effect on it.
    server = ControlPlaneServer::create(studioConfig(), "Studio A", 32103, 0);
    ASSERT_TRUE(testing::eventually([] { return controlQueueThreads() == 1; }));

    // A console that has sent half of its request. Connections are served
    // in the order they came, so once the ping that follows is answered the
    // half request is being read.
    TcpTestClient halfway;
    ASSERT_EQ(halfway.connect("127.0.0.1", server->port()), 0);
    // The request line alone, without the blank line that ends the head, leaves the server waiting
    // for more.
    ASSERT_TRUE(halfway.write("GET /v1/ping HTTP/1.1\r\n"));
    EXPECT_EQ(exchange(ControlPlanePeer::pingRequest()).status, 200);

    // The half request holds the queue, and its deadline is seconds away:
    // the thread must end with the server all the same (a thread that
    // outlives its server outlives, at exit, the crypto library's state for
    // the keys it minted), and the connection closes unanswered.
    server.reset();
    // Checked directly and not with eventually: the thread must already be gone when reset()
    // returns, although a request was still being read.
    EXPECT_EQ(controlQueueThreads(), 0u);
    const auto answer = halfway.readToEnd();
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
}

// A probe-ready configuration whose authorization names `key`.
AdminConfig probeConfig(const std::string& key)
{
    AdminConfig config = studioConfig();
    config.productionID = "room-1";
    config.cloudCommandBoxID = "box-1";
    config.fleetDelivery = FleetConfigDelivery{7, "delivery-1"};
    // The authorization repeats the room, box and delivery values set above, and probeTicket()
    // repeats them once more in its claims. Change them together, since the accepted probe below
    // relies on all three agreeing.
    config.probeAuthorization = ProbeAuthorization{1, "room-1", "box-1", 3, 7, "delivery-1", key, std::nullopt};
    return config;
}

std::string probeTicket(const test::TestSigningKey& signer, int64_t nowMillis)
{
    // The two times start at the caller's now and lie 20 s apart, so the caller must pass the time
    // of the clock its server uses: the fixture's counter or the system clock.
    ProbeTicketClaims claims{
        1,         "korvel-staging-readiness", "echo-probe",        "room-1", "box-1", 3, 7, "delivery-1",
        nowMillis, nowMillis + 20'000,         std::string(24, 'n')};
    return signer.ticket(encodeProbeTicketClaims(claims));
}

TEST_F(ControlPlaneServerTest, AVerifiedProbeTicketIsAnsweredWithItsClaimsSealed)
{
    const test::TestSigningKey prober;
    const std::string ticket = probeTicket(prober, nowMillis.load());
    auto before = SealedControlRequest::probe(controlKey(), ProbeRequestBody{ticket});
    // The ticket is already valid here and is sent again after the update, so the configuration
    // alone makes the difference between 401 and 200.
    EXPECT_EQ(exchange(before.httpRequest()).status, 401);  // probing is off

    server->update(probeConfig(prober.publicKeyBase64()), "Studio A", 32103);
    auto request = SealedControlRequest::probe(controlKey(), ProbeRequestBody{ticket});
    const ControlAnswer answer = exchange(request.httpRequest());
    ASSERT_EQ(answer.status, 200);
    const auto claims = request.openProbeReply(answer.body);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->roomID, "room-1");
    EXPECT_EQ(claims->nonce, std::string(24, 'n'));

    // The same claims signed by a different key, so the signature is the only thing that can fail.
    const std::string forged = probeTicket(test::TestSigningKey(), nowMillis.load());
    EXPECT_EQ(exchange(SealedControlRequest::probe(controlKey(), ProbeRequestBody{forged}).httpRequest()).status, 401);
    // The sealed body is an empty JSON object: it opens but names no ticket, which is a malformed
    // request (400) and not a refused one (401).
    EXPECT_EQ(exchange(SealedControlRequest(controlKey(), "/v1/probe", Bytes{'{', '}'}).httpRequest()).status, 400);
}

TEST(ControlPlaneServerProbe, AnAuthorizationHoldingTheEnginesOwnKeyRefusesEveryProbe)
{
    const std::vector<uint8_t> seed(32, 9);
    const test::TestSigningKey engineKey(seed);
    ControlPlaneServer::Options options;
    options.engineIdentity = EngineIdentity::fromSeedBase64(base64Encode(seed));
    // Both objects are built from one seed by separate code. If their public keys differed, the
    // final 401 would come from an ordinary wrong signature and prove nothing about the engine's
    // own key.
    ASSERT_EQ(options.engineIdentity->publicKeyBase64(), engineKey.publicKeyBase64());
    const auto nowMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const AdminConfig config = probeConfig(engineKey.publicKeyBase64());
    const std::string ticket = probeTicket(engineKey, nowMillis);
    // Taken as an authorization, and the ticket verifies under it.
    const auto authorization = ProbeTicket::authorization(config);
    ASSERT_TRUE(authorization);
    // Rules out the other causes of a 401 beforehand: the configuration yields an authorization
    // and the ticket passes under it. What remains is the server's refusal of its own key.
    ASSERT_TRUE(ProbeTicket::verify(ticket, *authorization, std::chrono::system_clock::now()));
    const auto server = ControlPlaneServer::create(config, "A", 1, 0, std::move(options));

    TcpTestClient pinger;
    ASSERT_EQ(pinger.connect("127.0.0.1", server->port()), 0);
    ASSERT_TRUE(pinger.write(ControlPlanePeer::pingRequest()));
    const auto ping =
        ControlPlanePeer::acceptPing(ControlAnswer::parse(pinger.readToEnd().bytes)->body, engineKey.publicKeyBase64());
    ASSERT_TRUE(ping);
    // A ticket the engine's key signed, valid in every other respect.
    auto request = SealedControlRequest::probe(*ControlPlanePeer::controlKeyBytes(*ping), ProbeRequestBody{ticket});
    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", server->port()), 0);
    ASSERT_TRUE(client.write(request.httpRequest()));
    EXPECT_EQ(ControlAnswer::parse(client.readToEnd().bytes)->status, 401);
}

TEST(ControlPlaneServerBinding, APortAnotherListenerHoldsIsReportedAsTcpBindFailed)
{
    const auto holder = ControlPlaneServer::create(studioConfig(), "A", 1, 0);
    // The holder stays alive through this block and so keeps its port. The second create must
    // throw before it returns a server; an exception of another type would escape the handler and
    // fail the test.
    try {
        (void)ControlPlaneServer::create(studioConfig(), "B", 1, holder->port());
        FAIL() << "bound a port in use";
    } catch (const BindError& error) {
        EXPECT_EQ(error.kind(), BindError::Kind::tcpBindFailed);
        EXPECT_EQ(error.port(), holder->port());
    }
}

}  // namespace
}  // namespace rudodivo
