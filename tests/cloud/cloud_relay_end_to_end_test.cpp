// A driver, the real relay transport and a stand-in relay service on a
// message socket: the frame that reaches the relay is signed by the engine
// identity (checked with the openssl tool), and the relay's answer drives
// the command to its end.

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "cloud/cloud_admin_commands.h"
#include "cloud/cloud_push_commands.h"
#include "cloud_driver_test_support.h"
#include "support/eventually.h"
#include "support/fake_cloud_relay.h"
#include "support/openssl_ed25519_verifier.h"

namespace rudodivo {
namespace {

using RelayBytes = testing::FakeCloudRelay::Bytes;

constexpr std::size_t relayFrameHeader = 73;  // magic, length, signature

// The body of a request frame as JSON (null when the frame is short).
nlohmann::json relayedBody(const RelayBytes& frame)
{
    if (frame.size() <= relayFrameHeader)
        return nullptr;
    return nlohmann::json::parse(frame.begin() + relayFrameHeader, frame.end(), nullptr, false);
}

// A relay that commits every admin command as the next revision and takes
// every push command.
std::optional<RelayBytes> relayAccepting(std::size_t, const RelayBytes& frame)
{
    const nlohmann::json body = relayedBody(frame);
    if (!body.is_object())
        return std::nullopt;
    nlohmann::json receipt{{"ok", true}, {"id", body["id"]}};
    if (body["command"] == "register") {
        receipt["status"] = "registered";
    } else if (body["command"] == "alert") {
        receipt["status"] = "accepted";
    } else {
        receipt["status"] = "committed";
        receipt["revision"] = body["expectedRevision"].get<int64_t>() + 1;
    }
    return testing::FakeCloudRelay::replyFrame(200, receipt.dump());
}

// Whether the frame carries `magic`, the body's length and the engine's
// signature of `label`, a zero byte and the body.
void expectSignedFrame(const RelayBytes& frame, const std::string& magic, const std::string& label,
                       const AdminConfig& config)
{
    ASSERT_GT(frame.size(), relayFrameHeader);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 5), magic);
    const std::size_t length = (std::size_t{frame[5]} << 24) | (std::size_t{frame[6]} << 16) |
                               (std::size_t{frame[7]} << 8) | std::size_t{frame[8]};
    EXPECT_EQ(length, frame.size() - relayFrameHeader);
    RelayBytes message(label.begin(), label.end());
    message.push_back(0);
    message.insert(message.end(), frame.begin() + relayFrameHeader, frame.end());
    const testing::OpensslVerifier openssl(
        EngineIdentity::fromSeedBase64(*config.engineIdentitySeed)->publicKeyBase64());
    EXPECT_TRUE(openssl.verifies(message, std::span(frame).subspan(9, 64)));
}

// A driver of kind `Commands` on a manual executor, the real relay
// transport and a relay that takes `connections` frames, with fleet
// revision 7 applied and the origin anna#42 allowed.
template <class Commands, class RelayTransport>
struct RelayedDriver {
    explicit RelayedDriver(std::size_t connections, testing::FakeCloudRelay::Answer answer = relayAccepting)
        : relay(connections, std::move(answer))
    {
        authority->allowAdmin({"anna", 42});
        authority->allowSession({"anna", 42});
        typename Commands::Environment environment;
        environment.queue = time.executor;
        environment.wallClock = time.wallClock();
        environment.authority = authority;
        environment.application = application;
        environment.makeTransport = [path = relay.path()](const EngineIdentity& identity) {
            return std::make_unique<RelayTransport>(identity, path);
        };
        environment.log = log.sink();
        driver = Commands::create(config, std::move(environment));
    }

    // Runs the executor until `done` holds (replies come from the transport's thread).
    template <class Done>
    bool runUntil(Done done)
    {
        return testing::eventually([&] {
            time.executor->runUntilIdle();
            return done();
        });
    }

    testing::FakeCloudRelay relay;
    testing::DriverTime time;
    testing::DriverLog log;
    std::shared_ptr<testing::FakeCloudAuthority> authority = std::make_shared<testing::FakeCloudAuthority>();
    std::shared_ptr<ConfigApplicationState> application =
        std::make_shared<ConfigApplicationState>(testing::appliedRevisionConfig(7), 0);
    const AdminConfig config = testing::cloudDriverConfig();
    std::shared_ptr<Commands> driver;
};

TEST(CloudRelayEndToEndTest, APasswordChangeIsSignedCommittedAndEndsWhenItsRevisionIsApplied)
{
    // The relay holds its answer until revision 8 is applied: a commit that
    // arrived earlier would wait for the driver's next tick, which the
    // manual clock never brings.
    std::promise<void> applied;
    std::shared_future<void> appliedSeen = applied.get_future().share();
    RelayedDriver<CloudAdminCommands, CloudAdminRelayTransport> setup(
        1, [appliedSeen](std::size_t index, const RelayBytes& frame) {
            appliedSeen.wait();
            return relayAccepting(index, frame);
        });
    ASSERT_TRUE(setup.driver);
    const auto& lines = *setup.log.lines;

    const std::string secret = "n3w-secret";
    setup.driver->consume(ServerEvent::AdminUserPassword{"bert", secret, {"anna", 42}});
    setup.time.executor->runUntilIdle();  // released and handed to the transport
    setup.application->didApply(testing::appliedRevisionConfig(8));
    applied.set_value();
    ASSERT_TRUE(setup.runUntil([&] { return !lines.empty(); }));
    EXPECT_EQ(lines, std::vector<std::string>{"Cloud admin: committed configuration applied"});
    EXPECT_EQ(setup.authority->submissions(), 1);

    const auto frames = setup.relay.frames();
    ASSERT_EQ(frames.size(), 1u);
    expectSignedFrame(frames[0], "KVAR1", "KVRN-cloud-admin-command-v1", setup.config);
    const nlohmann::json body = relayedBody(frames[0]);
    EXPECT_EQ(body["command"], "setPassword");
    EXPECT_EQ(body["value"], secret);
    EXPECT_EQ(body["expectedRevision"], 7);
    EXPECT_EQ(lines.front().find(secret), std::string::npos);
}

TEST(CloudRelayEndToEndTest, APushRegistrationIsSignedAndEndsQuietlyWhenRegistered)
{
    RelayedDriver<CloudPushCommands, CloudPushRelayTransport> setup(2);
    ASSERT_TRUE(setup.driver);

    setup.driver->consume(ServerEvent::PushTokenRegistered{{"anna", 42}, MediaDispatcher::PushPlatform::fcm, "tok"});
    setup.driver->consume(ServerEvent::AlertOfflineUser{"bert", {"anna", 42}});
    // The alert goes out once the registration is answered; a submission is
    // counted as it is handed to the transport, before the relay has read it.
    ASSERT_TRUE(
        setup.runUntil([&] { return setup.authority->submissions() == 2 && setup.relay.frames().size() == 2; }));
    const auto frames = setup.relay.frames();
    ASSERT_EQ(frames.size(), 2u);
    expectSignedFrame(frames[0], "KVPR1", "KVRN-cloud-push-command-v1", setup.config);
    EXPECT_EQ(relayedBody(frames[0])["token"], "tok");
    EXPECT_EQ(relayedBody(frames[1])["target"], "bert");
    EXPECT_TRUE(setup.log.lines->empty());
}

}  // namespace
}  // namespace rudodivo
