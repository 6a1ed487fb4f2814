/*
 * Checks the client that asks a push service to wake an offline device. One call to wake sends a
 * JSON POST and turns what happens into an accepted, device-gone or error outcome. The tests run
 * it against a local stub and compare the request it received, the outcome, or the error's
 * wording. The stub must be created before the settings, which take their endpoint from it.
 */
#include "port_check/push_waker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/port_check_stub.h"
#include "support/scratch_directory.h"

namespace rudodivo {
namespace {

using testing::PortCheckStub;
using WakeKind = PushWakeError::Kind;

// Plain HTTP must be switched on for the stub; the last test turns it off again to see the
// refusal.
PushWakerSettings pushStubSettings(const PortCheckStub& stub)
{
    PushWakerSettings settings;
    settings.endpointURL = stub.baseURL() + "/v1/wake";
    settings.allowPlainHTTP = true;
    // Short enough that a hanging stub fails the test quickly.
    settings.requestTimeout = std::chrono::milliseconds(300);
    settings.totalTimeout = std::chrono::milliseconds(3000);
    return settings;
}

TEST(PushWakerTest, TheRequestIsOneJsonPostWithTheBearerCredentialFromItsFile)
{
    testing::ScratchDirectory scratch;
    const std::filesystem::path credential = scratch.path() / "push.credential";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // wake reads it. The spaces and the line break check that the credential is trimmed, since a
    // stray line break would split the header.
    std::ofstream(credential) << "  cred-7f3a\n";
    PortCheckStub stub;
    stub.reply(200, "{}");
    PushWakerSettings settings = pushStubSettings(stub);
    settings.credentialFile = credential;

    EXPECT_EQ(PushWaker::wake(settings, 2, "tok-\"b\"", "ANNA"), PushWakeOutcome(PushWakeAccepted{}));

    ASSERT_EQ(stub.requests().size(), 1u);
    const PortCheckStub::Request request = stub.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/wake");
    EXPECT_NE(request.head.find("\r\nAuthorization: Bearer cred-7f3a\r\n"), std::string::npos) << request.head;
    EXPECT_NE(request.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request.head;
    // The text is compared exactly: the JSON library sorts keys by name, and the quotes inside the
    // token must arrive escaped.
    EXPECT_EQ(request.body, R"({"callerName":"ANNA","platform":2,"token":"tok-\"b\""})");
}

TEST(PushWakerTest, EachAnswerOfTheServiceHasItsOutcome)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        PushWakeOutcome expected;
    };
    // The status decides the outcome and the body can only add a reason to a 410. A missing, empty
    // or unreadable reason still means the device is gone, while the same reason on a 500 is just
    // a refusal.
    const Case cases[] = {
        {"accepted", 200, "{}", PushWakeAccepted{}},
        {"202 accepted", 202, "", PushWakeAccepted{}},
        {"gone with a reason", 410, R"({"reason":"Unregistered"})", PushDeviceGone{"Unregistered"}},
        {"gone without a reason", 410, "{}", PushDeviceGone{}},
        {"gone with an empty reason", 410, R"({"reason":""})", PushDeviceGone{}},
        {"gone with a body that is no JSON", 410, "gone", PushDeviceGone{}},
        {"server error", 500, R"({"reason":"Unregistered"})", PushWakeError{WakeKind::refused, 500, ""}},
        {"unauthorised", 401, "", PushWakeError{WakeKind::refused, 401, ""}},
    };
    PortCheckStub stub;
    for (const Case& c : cases) {
        stub.reply(c.status, c.body);
        EXPECT_EQ(PushWaker::wake(pushStubSettings(stub), 1, "tok", "ANNA"), c.expected) << c.what;
    }
}

TEST(PushWakerTest, HangingUnconfiguredUnreachableAndUnreadableCredentialFailWithTheirWords)
{
    PortCheckStub stub;
    stub.stall();
    const PushWakeOutcome hung = PushWaker::wake(pushStubSettings(stub), 1, "tok", "ANNA");
    // The status is 0 because no HTTP answer came.
    EXPECT_EQ(hung, PushWakeOutcome(PushWakeError{WakeKind::timedOut, 0, ""}));
    EXPECT_EQ(std::get<PushWakeError>(hung).description(), "the offline wake service did not answer in time");

    const PushWakeOutcome unconfigured = PushWaker::wake(PushWakerSettings{}, 1, "tok", "ANNA");
    EXPECT_EQ(std::get<PushWakeError>(unconfigured).description(), "no offline wake service is configured");

    // The stub is still stalling, so getting the credential error instead of a time-out shows that
    // the run stops before waiting for an answer.
    PushWakerSettings missingCredential = pushStubSettings(stub);
    missingCredential.credentialFile = "/nonexistent/push.credential";
    EXPECT_EQ(std::get<PushWakeError>(PushWaker::wake(missingCredential, 1, "tok", "ANNA")).description(),
              "the offline wake service's credential could not be read");

    PushWakerSettings plain = pushStubSettings(stub);
    plain.allowPlainHTTP = false;  // an http endpoint is refused without the test switch
    const PushWakeOutcome refused = PushWaker::wake(plain, 1, "tok-secret", "ANNA");
    // Asserted first because std::get would throw on another alternative.
    ASSERT_TRUE(std::holds_alternative<PushWakeError>(refused));
    EXPECT_EQ(std::get<PushWakeError>(refused).kind, WakeKind::transport);
    // The description must not contain the device token, so the text can be logged without
    // exposing it.
    EXPECT_EQ(std::get<PushWakeError>(refused).description().find("tok-secret"), std::string::npos);

    EXPECT_EQ((PushWakeError{WakeKind::refused, 500, ""}).description(),
              "the offline wake service answered with status 500");
}

}  // namespace
}  // namespace rudodivo
