/*
 * Checks the client that asks an outside service whether a port can be reached over TCP and UDP.
 * The pure parts, the messages, the reply decoding and the request URL, are called directly. The
 * rest runs whole requests against a local stub that can reply, stall, disappear or speak TLS. An
 * outcome is either a Result with two flags or a PortCheckError, and most tests compare just the
 * error's kind. The stub must exist before the settings are made, because they carry its address.
 */
#include "port_check/port_reachability_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/port_check_stub.h"
#include "support/run_command.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace {

using testing::PortCheckStub;
using Kind = PortCheckError::Kind;
using Result = PortReachabilityCheck::Result;

// The smallest reply that counts as full success; the cases below reuse it so that only the status
// or the length differs.
const std::string bothPassed = R"({"ok":true,"tcp":{"ok":true},"udp":{"ok":true}})";

// Plain HTTP has to be allowed because the stub normally speaks it; otherwise a run would end in
// badURL without reaching the stub.
PortCheckSettings stubSettings(const PortCheckStub& stub)
{
    PortCheckSettings settings;
    settings.serviceBaseURL = stub.baseURL();
    settings.allowPlainHTTP = true;
    // Short enough that a stalling stub fails the test quickly.
    settings.requestTimeout = std::chrono::milliseconds(300);
    settings.totalTimeout = std::chrono::milliseconds(3000);
    return settings;
}

// Gives no kind for a successful outcome, so comparing with an expected kind then fails the test
// instead of throwing.
std::optional<Kind> errorKind(const PortReachabilityCheck::Outcome& outcome)
{
    if (const auto* error = std::get_if<PortCheckError>(&outcome))
        return error->kind;
    return std::nullopt;
}

TEST(PortReachabilityCheckTest, EachOutcomeHasItsSentence)
{
    EXPECT_EQ((Result{true, true}).message(32103), "Port 32103: TCP and UDP port forwarding checks passed.");
    EXPECT_EQ((Result{true, false}).message(32103),
              "Port 32103: TCP port forwarding check passed. UDP check failed. Check UDP forwarding and firewall "
              "settings.");
    EXPECT_EQ((Result{false, true}).message(32103),
              "Port 32103: UDP port forwarding check passed. TCP check failed. Check TCP forwarding and firewall "
              "settings.");
    EXPECT_EQ((Result{false, false}).message(7),
              "Port 7: TCP and UDP port forwarding checks failed. Check your router and firewall settings.");
    EXPECT_EQ((PortCheckError{Kind::incompleteResponse, ""}).description(),
              "The port check service did not return valid results for both TCP and UDP.");
}

TEST(PortReachabilityCheckTest, TheReplyIsCheckedInOrderAndReadStrictly)
{
    struct Case {
        const char* what;
        long status;
        std::string body;
        PortReachabilityCheck::Outcome expected;
    };
    // Trailing spaces are legal JSON whitespace, so the body still parses at exactly 65,536 bytes.
    // One more space then fails on length alone.
    const std::string exactlyAtTheLimit = bothPassed + std::string(65'536 - bothPassed.size(), ' ');
    // The order of checks is status, length, JSON syntax, then content, which is why an oversized
    // 500 reports its status and not its length. A missing udp object is an incomplete response,
    // while a udp object without its flag is invalid JSON. The top-level flag must equal tcp and
    // udp taken together, so true beside two failures is refused.
    const Case cases[] = {
        {"both passed", 200, bothPassed, Result{true, true}},
        {"204 is a success status", 204, bothPassed, Result{true, true}},
        {"UDP passed only", 200, R"({"ok":false,"tcp":{"ok":false},"udp":{"ok":true}})", Result{false, true}},
        {"extra keys", 200, R"({"ok":false,"tcp":{"ok":true,"ms":3},"udp":{"ok":false},"id":"x"})",
         Result{true, false}},
        {"65,536 bytes", 200, exactlyAtTheLimit, Result{true, true}},
        {"503 whatever its body says", 503, bothPassed, PortCheckError{Kind::badServerResponse, "HTTP status 503"}},
        {"65,537 bytes", 200, exactlyAtTheLimit + " ", PortCheckError{Kind::dataLengthExceedsMaximum, ""}},
        {"65,537 bytes of a 500", 500, exactlyAtTheLimit + " ",
         PortCheckError{Kind::badServerResponse, "HTTP status 500"}},
        {"no udp", 200, R"({"ok":false,"tcp":{"ok":true}})", PortCheckError{Kind::incompleteResponse, ""}},
        {"ok disagrees", 200, R"({"ok":true,"tcp":{"ok":false},"udp":{"ok":false}})",
         PortCheckError{Kind::incompleteResponse, ""}},
        {"no top-level ok", 200, R"({"tcp":{"ok":true},"udp":{"ok":true}})",
         PortCheckError{Kind::invalidJSON, "no \"ok\""}},
        {"ok a string", 200, R"({"ok":"true","tcp":{"ok":true},"udp":{"ok":true}})",
         PortCheckError{Kind::invalidJSON, "\"ok\" is not a boolean"}},
        {"udp without ok", 200, R"({"ok":true,"tcp":{"ok":true},"udp":{}})",
         PortCheckError{Kind::invalidJSON, "\"udp\" has no boolean \"ok\""}},
        {"not JSON", 200, "ok", PortCheckError{Kind::invalidJSON, "not JSON"}},
        {"an array", 200, "[true]", PortCheckError{Kind::invalidJSON, "not a JSON object"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortReachabilityCheck::decode(c.status, c.body), c.expected) << c.what;
}

TEST(PortReachabilityCheckTest, TheServiceURLNeedsHTTPSUnlessPlainHTTPIsAllowed)
{
    PortCheckSettings settings;
    settings.serviceBaseURL = "https://check.example:8443/ignored?x=1#f";
    // Scheme, host and port of the base are kept; its path, query and fragment give way to the
    // fixed test path.
    EXPECT_EQ(std::get<std::string>(PortReachabilityCheck::requestURL(32103, settings)),
              "https://check.example:8443/test?port=32103&protocol=tcp,udp");
    // Four ways to be unusable: plain HTTP without permission, a foreign scheme, a space in the
    // text, and nothing at all. All of them come out of run as the same error kind.
    for (const char* base : {"http://check.example", "ftp://check.example", "check example", ""}) {
        settings.serviceBaseURL = base;
        EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::badURL) << base;
    }
    settings.serviceBaseURL = "http://127.0.0.1:9";
    settings.allowPlainHTTP = true;
    // Port 0 goes into the URL unchanged; this step does not check the port's range.
    EXPECT_EQ(std::get<std::string>(PortReachabilityCheck::requestURL(0, settings)),
              "http://127.0.0.1:9/test?port=0&protocol=tcp,udp");
}

TEST(PortReachabilityCheckTest, TheRequestIsABodilessPostOfTheTestPath)
{
    PortCheckStub stub;
    stub.reply(200, bothPassed);
    EXPECT_EQ(PortReachabilityCheck::run(32103, stubSettings(stub)),
              PortReachabilityCheck::Outcome(Result{true, true}));
    const auto requests = stub.requests();
    // Exactly one request means that a successful run neither repeats nor probes first.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/test?port=32103&protocol=tcp,udp");
    EXPECT_EQ(requests[0].body, "");
    // The leading line break ties the match to the start of a header line, so the same words
    // inside another header's value do not count.
    EXPECT_NE(requests[0].head.find("\r\nContent-Length: 0"), std::string::npos) << requests[0].head;
    EXPECT_EQ(requests[0].head.find("Content-Type"), std::string::npos) << requests[0].head;
}

TEST(PortReachabilityCheckTest, RefusedAndOversizedAndIncompleteRepliesFailAsSuch)
{
    PortCheckStub stub;
    const PortCheckSettings settings = stubSettings(stub);
    stub.reply(503, bothPassed);
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::badServerResponse);
    // Spaces alone are not valid JSON either, so this kind shows that the length is judged before
    // parsing.
    stub.reply(200, std::string(65'537, ' '));
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::dataLengthExceedsMaximum);
    stub.reply(200, R"({"ok":true,"tcp":{"ok":true}})");
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::incompleteResponse);
}

TEST(PortReachabilityCheckTest, AServiceThatNeverAnswersTimesOut)
{
    PortCheckStub stub;
    stub.stall();
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, stubSettings(stub))), Kind::timedOut);
    // The request did arrive, so the time ran out while waiting for the answer and not while
    // connecting.
    EXPECT_TRUE(stub.hasRequest());
}

TEST(PortReachabilityCheckTest, ARunLongerThanTheTotalTimeOutTimesOut)
{
    PortCheckStub stub;
    stub.stall();
    PortCheckSettings settings = stubSettings(stub);
    // The request limit is set far above the total, which leaves the 300 ms total as the first to
    // expire.
    settings.requestTimeout = std::chrono::milliseconds(10'000);
    settings.totalTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::timedOut);
}

TEST(PortReachabilityCheckTest, NoServiceListeningIsATransportFailure)
{
    PortCheckSettings settings;
    {
        // The stub lives only in this block. Its address outlasts it in settings, so the run meets
        // a port where nobody listens any more.
        PortCheckStub gone;
        settings = stubSettings(gone);
    }
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::transport);
}

TEST(PortReachabilityCheckTest, CancellingMidRequestReturnsAtOnce)
{
    PortCheckStub stub;
    stub.stall();
    PortCheckSettings settings = stubSettings(stub);
    // A minute for both limits keeps a time-out from being mistaken for the cancellation.
    settings.requestTimeout = std::chrono::milliseconds(60'000);
    settings.totalTimeout = std::chrono::milliseconds(60'000);
    PortCheckCancellation cancellation;
    // The lambda borrows settings and cancellation by reference. The future is declared after them
    // and so destroyed first, and its destructor waits for the task, so an early exit from a
    // failed assertion does not leave the task with dangling references.
    auto running =
        std::async(std::launch::async, [&] { return PortReachabilityCheck::run(32103, settings, &cancellation); });
    // Cancelling before the request has arrived would test a different path, so wait until the
    // stub has seen it.
    ASSERT_TRUE(testing::eventually([&] { return stub.hasRequest(); }));
    cancellation.cancel();
    // Far below the time-outs: the wait is woken, not run out.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(errorKind(running.get()), Kind::cancelled);

    // A cancellation made before the run starts is remembered: the run ends as cancelled although
    // the stub is still stalling.
    PortCheckCancellation early;
    early.cancel();
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings, &early)), Kind::cancelled);
}

TEST(PortReachabilityCheckTest, AnHTTPSServiceIsTrustedOnlyThroughAConfiguredAuthority)
{
    testing::ScratchDirectory scratch;
    const std::string certificate = (scratch.path() / "stub.pem").string();
    const std::string key = (scratch.path() / "stub.key").string();
    // The certificate is self-signed, so it can serve as the stub's own certificate and as the
    // authority file. The address must be in subjectAltName, because a client connecting to an IP
    // address checks it there. The key has no passphrase, so nothing prompts for one. The openssl
    // tool must be installed, or the status check below fails.
    const auto made = testing::runCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + certificate + " 2>/dev/null");
    ASSERT_EQ(made.status, 0);
    PortCheckStub stub(PortCheckStub::Tls{certificate, key});
    stub.reply(200, bothPassed);
    PortCheckSettings settings = stubSettings(stub);
    settings.allowPlainHTTP = false;
    // Generous: a TLS handshake is slow under the sanitizers.
    settings.requestTimeout = std::chrono::milliseconds(20'000);
    settings.totalTimeout = std::chrono::milliseconds(30'000);

    // No configured authority vouches for the certificate yet, so the handshake fails and counts
    // as a transport error.
    EXPECT_EQ(errorKind(PortReachabilityCheck::run(32103, settings)), Kind::transport);
    settings.certificateAuthorityFile = certificate;
    EXPECT_EQ(PortReachabilityCheck::run(32103, settings), PortReachabilityCheck::Outcome(Result{true, true}));
    // Two runs but one request: the rejected handshake ended before any HTTP was sent.
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0].target, "/test?port=32103&protocol=tcp,udp");
}

}  // namespace
}  // namespace rudodivo
