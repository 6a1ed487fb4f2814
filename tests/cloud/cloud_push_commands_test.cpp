/*
 * Runs the complete push driver on virtual time, from consume through the transport to the log.
 * Events passed to consume are handled when the executor runs, so each test alternates between
 * feeding events, changing authority or revision, and moving time on. Attempts land in the shared
 * script, where a test answers them by hand or has them answered at once. The results are read
 * from the recorded attempts and the log lines.
 */
#include "cloud/cloud_push_commands.h"

#include <gtest/gtest.h>

#include "cloud_driver_test_support.h"

namespace rudodivo {
namespace {

const SessionCommandOrigin pushDriverAnna{"anna", 42};

// This platform is written as the number 4 in the body, which the merge test looks for.
MediaServerEvent driverRegistration(const std::string& token)
{
    return ServerEvent::PushTokenRegistered{pushDriverAnna, MediaDispatcher::PushPlatform::apnsIOSSandbox, token};
}

MediaServerEvent driverAlert(const std::string& target)
{
    return ServerEvent::AlertOfflineUser{target, pushDriverAnna};
}

class CloudPushCommandsTest
    : public testing::CloudDriverFixture<CloudPushCommands, CloudPushTransport, CloudPushReply> {
protected:
    // The session must be allowed before the base creates the driver and runs the executor,
    // because the authority denies any origin it was not told about.
    void SetUp() override
    {
        authority->allowSession(pushDriverAnna);
        CloudDriverFixture::SetUp();
    }
};

// Each row breaks one field of a configuration that otherwise yields a driver, as the fixture's
// own set-up asserts, so the null result comes from that field.
TEST_F(CloudPushCommandsTest, NoDriverWithoutBoxOrDeliveryOrUsableSeed)
{
    for (const auto& spoil : std::vector<std::function<void(AdminConfig&)>>{
             [](AdminConfig& c) { c.cloudCommandBoxID = ""; },
             [](AdminConfig& c) { c.fleetDelivery.reset(); },
             [](AdminConfig& c) { c.engineIdentitySeed = "not base64"; },
         }) {
        AdminConfig config = testing::cloudDriverConfig();
        spoil(config);
        EXPECT_EQ(CloudPushCommands::create(config, environment()), nullptr);
    }
}

TEST_F(CloudPushCommandsTest, AnAlertWhoseTargetLogsInEndsWithAuthorityChanged)
{
    // Still pending: no fleet revision applied yet.
    application->didApply(testing::appliedRevisionConfig(std::nullopt));
    driver->consume(driverAlert("bert"));
    // Long enough for the driver to look at the alert several times; without an applied revision
    // it stays pending and nothing is logged.
    time.advance(std::chrono::milliseconds(300));
    authority->logIn("bert");
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud push: unsent push command expired or authority changed"});

    // Already the active attempt.
    application->didApply(testing::appliedRevisionConfig(7));
    driver->consume(driverAlert("cleo"));
    time.executor->runUntilIdle();
    // A single attempt in total also shows that the alert to bert was never handed to the
    // transport.
    ASSERT_EQ(script->attempts.size(), 1u);
    EXPECT_NE(script->attempts[0].request.body.find("\"target\":\"cleo\""), std::string::npos);
    // The attempt is still unanswered, yet the driver notices the login within 100 ms and ends the
    // command without waiting for the relay.
    authority->logIn("cleo");
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(lines().back(), "Cloud push: push command authority changed");
    // The frame is not written once the target is online.
    script->attempts[0].answer(CloudPushReply::finished);
    time.executor->runUntilIdle();
    EXPECT_FALSE(script->attempts[0].written);
    // Answering runs the authorisation again. It fails, so the completion receives a refusal in
    // place of the finished reply given above, and that refusal is logged although the command had
    // already ended.
    EXPECT_EQ(lines().back(), "Cloud push command refused");
}

// With no revision applied both registrations stay pending, and the second replaces the first. One
// attempt with token-2 results.
TEST_F(CloudPushCommandsTest, RegistrationsMergeWithTheNewestPendingOneOfTheSession)
{
    application->didApply(testing::appliedRevisionConfig(std::nullopt));
    driver->consume(driverRegistration("token-1"));
    driver->consume(driverRegistration("token-2"));
    time.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(script->attempts.empty());
    application->didApply(testing::appliedRevisionConfig(9));
    time.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(script->attempts.size(), 1u);
    EXPECT_NE(script->attempts[0].request.body.find("\"platform\":4,\"token\":\"token-2\""), std::string::npos);
    // The revision is the one applied when the command goes out, not one fixed when it was
    // consumed.
    EXPECT_NE(script->attempts[0].request.body.find("\"expectedRevision\":9"), std::string::npos);
    script->attempts[0].answer(CloudPushReply::finished);
    time.advance(std::chrono::milliseconds(1000));
    // A finished answer ends the command silently: there is no further attempt and no log line.
    EXPECT_EQ(script->attempts.size(), 1u);
    EXPECT_TRUE(lines().empty());
}

// The two steps bracket the alert's lifetime of 10000 ms: nothing has happened at 9900 ms, and by
// 10100 ms it has expired.
TEST_F(CloudPushCommandsTest, WithoutAnAppliedRevisionCommandsExpireAfterTheirLifetime)
{
    application->didApply(testing::appliedRevisionConfig(std::nullopt));
    driver->consume(driverAlert("bert"));
    time.advance(std::chrono::milliseconds(9900));
    EXPECT_TRUE(lines().empty());
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud push: unsent push command expired or authority changed"});
}

// The relay answers retry immediately, so attempts start about one second apart. Thirty of them
// span at least 29000 ms, and a thirty-first would fall at 30000 ms or later, when the
// registration has expired.
TEST_F(CloudPushCommandsTest, WithTheRelayDownARegistrationIsTriedAboutOnceASecondThenExpires)
{
    script->answerAtOnce = CloudPushReply::retry;
    driver->consume(driverRegistration("token"));
    time.advance(std::chrono::milliseconds(30100));
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud push: push command expired"});
    EXPECT_EQ(script->attempts.size(), 30u);
    for (std::size_t i = 1; i < script->attempts.size(); ++i)
        EXPECT_GE(script->attempts[i].atMs - script->attempts[i - 1].atMs, 1000);
}

TEST_F(CloudPushCommandsTest, ARefusalIsLoggedAndTheNextCommandGoesOutInTheSameStep)
{
    driver->consume(driverAlert("bert"));
    driver->consume(driverAlert("cleo"));
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    script->attempts[0].answer(CloudPushReply::refused);
    time.executor->runUntilIdle();
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud push command refused"});
    ASSERT_EQ(script->attempts.size(), 2u);
    // Equal times show that the refusal frees the queue without a wait for the next periodic step.
    EXPECT_EQ(script->attempts[1].atMs, script->attempts[0].atMs);
}

// The executor does not run while the events are fed, so they pile up in front of the queue. The
// 1000 session events must not use up any of the 512 places there.
TEST_F(CloudPushCommandsTest, OtherEventsAreIgnoredAndBeyondFiveHundredTwelveWaitingOnesDropSilently)
{
    for (int i = 0; i < 1000; ++i)
        driver->consume(ServerEvent::SessionEnded{"user", static_cast<uint64_t>(i), "timeout"});
    for (int i = 0; i < 513; ++i)
        driver->consume(driverAlert("user" + std::to_string(i)));
    time.executor->runUntilIdle();
    EXPECT_TRUE(lines().empty());  // 512 taken (1 sent, 511 held); the 513th dropped
    // The waiting events have moved on by now, so this alert gets as far as the queue itself,
    // which is full. Unlike the drop before it, this refusal is logged.
    driver->consume(driverAlert("late"));
    time.executor->runUntilIdle();
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud push command refused or queue full"});  // 512 held
}

// The script outlives the driver and still holds its callbacks, so answering after the release
// must neither reach the dead driver nor log. The empty executor shows that no periodic step was
// left scheduled.
TEST_F(CloudPushCommandsTest, AReleasedDriverDropsTheLateAnswer)
{
    driver->consume(driverRegistration("token"));
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    driver.reset();
    script->attempts[0].answer(CloudPushReply::refused);
    time.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(time.executor->pendingCount(), 0u);
}

}  // namespace
}  // namespace rudodivo
