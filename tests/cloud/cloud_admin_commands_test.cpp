/*
 * Tests the driver that feeds admin events to the command queue, sends its requests through a
 * transport and logs how commands end. A script plays the relay, answering at once or when the
 * test says so, and the fixture's clock and executor move only when told to. consume only hands an
 * event over: nothing happens until the executor runs, and expiry, retries and revoked origins are
 * noticed on the timer's ticks. The last two tests leave the fixture and cover a media server that
 * no longer exists.
 */
#include "cloud/cloud_admin_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "cloud_driver_test_support.h"
#include "support/eventually.h"

namespace rudodivo {
namespace {

const AdminCommandOrigin driverAnna{"anna", 42};

MediaServerEvent driverMicTrim(const std::string& target, int param)
{
    return ServerEvent::AdminUserConfig{target, MediaDispatcher::AdminUserCommand::setMicTrim, param, driverAnna};
}

// The origin is allowed before the base class sets up, so every test starts with an admin whose
// commands may be sent, and takes the right away where it needs to.
class CloudAdminCommandsTest
    : public testing::CloudDriverFixture<CloudAdminCommands, CloudAdminTransport, CloudAdminReply> {
protected:
    void SetUp() override
    {
        authority->allowAdmin(driverAnna);
        CloudDriverFixture::SetUp();
    }
};

TEST_F(CloudAdminCommandsTest, NoDriverWithoutProductionBoxDeliveryOrUsableSeed)
{
    struct Case {
        const char* name;
        std::function<void(AdminConfig&)> spoil;
    };
    // Each case spoils one setting of a complete configuration, so the missing driver can only
    // come from that one. In the last, 40 base64 characters give 30 bytes and "AA==" one more,
    // which is one short of 32.
    const std::vector<Case> cases = {
        {"no production", [](AdminConfig& c) { c.productionID.reset(); }},
        {"empty production", [](AdminConfig& c) { c.productionID = ""; }},
        {"no box", [](AdminConfig& c) { c.cloudCommandBoxID.reset(); }},
        {"empty box", [](AdminConfig& c) { c.cloudCommandBoxID = ""; }},
        {"no fleet delivery", [](AdminConfig& c) { c.fleetDelivery.reset(); }},
        {"no seed", [](AdminConfig& c) { c.engineIdentitySeed.reset(); }},
        {"seed of 31 bytes", [](AdminConfig& c) { c.engineIdentitySeed = std::string(40, 'A') + "AA=="; }},
    };
    for (const Case& c : cases) {
        AdminConfig config = testing::cloudDriverConfig();
        c.spoil(config);
        EXPECT_EQ(CloudAdminCommands::create(config, environment()), nullptr) << c.name;
    }
}

TEST_F(CloudAdminCommandsTest, WithTheRelayDownACommandIsResentEverySecondUntilItExpires)
{
    // Every attempt gets this answer without the test acting, as if the relay could not be
    // reached.
    script->answerAtOnce = CloudAdminReply::retry();
    const int64_t issuedAt = time.nowMs();
    driver->consume(driverMicTrim("bert", -6));
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    EXPECT_EQ(script->attempts[0].atMs, issuedAt);  // sent at once

    // Stops 100 ms before the command expires; the next step of 200 ms passes the 30 seconds.
    time.advance(std::chrono::milliseconds(29900));
    EXPECT_TRUE(lines().empty());  // retries are not logged
    time.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud admin: command or application wait expired"});

    const auto& attempts = script->attempts;
    // At most 1100 ms apart, about 28 attempts fit into 30 seconds; the bound leaves some room.
    ASSERT_GE(attempts.size(), 25u);
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        // A retry is due after 1000 ms but goes out on the timer's next tick, so up to 100 ms are
        // added.
        EXPECT_GE(attempts[i].atMs - attempts[i - 1].atMs, 1000) << i;
        EXPECT_LE(attempts[i].atMs - attempts[i - 1].atMs, 1100) << i;  // on the next tick
        EXPECT_EQ(attempts[i].request.id, attempts[0].request.id);
        EXPECT_EQ(attempts[i].request.body, attempts[0].request.body);
        EXPECT_TRUE(attempts[i].written);
    }
    EXPECT_LT(attempts.back().atMs - issuedAt, 30000);
    // Once expired the command is gone: three more seconds bring no second line.
    time.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(lines().size(), 1u);
}

TEST_F(CloudAdminCommandsTest, ACommittedCommandEndsWhenItsRevisionIsApplied)
{
    driver->consume(driverMicTrim("bert", -6));
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    EXPECT_EQ(script->attempts[0].request.expectedRevision, 7);
    // The commit ends the sending but not the command. It stays active until the box has applied
    // revision 8, and the single attempt at the end shows that it was not sent again meanwhile.
    script->attempts[0].answer(CloudAdminReply::committed(8));
    time.advance(std::chrono::milliseconds(5000));
    EXPECT_TRUE(lines().empty());  // waiting for revision 8

    application->didApply(testing::appliedRevisionConfig(8));
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud admin: committed configuration applied"});
    EXPECT_EQ(script->attempts.size(), 1u);
}

TEST_F(CloudAdminCommandsTest, AnOriginThatGoesAwayEndsItsCommand)
{
    // Pending (no fleet revision applied yet, so nothing is released).
    application->didApply(testing::appliedRevisionConfig(std::nullopt));
    // Without an applied revision the command stays pending for the whole 500 ms, so the
    // revocation meets it before anything was sent.
    driver->consume(driverMicTrim("bert", 1));
    time.advance(std::chrono::milliseconds(500));
    authority->revokeAdmin(driverAnna);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud admin: unsent command expired or origin revoked"});

    // Active and in flight.
    authority->allowAdmin(driverAnna);
    application->didApply(testing::appliedRevisionConfig(7));
    driver->consume(driverMicTrim("bert", 2));
    // Lets the driver send the command, but the script leaves it unanswered, so the next
    // revocation meets it in flight.
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    authority->revokeAdmin(driverAnna);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(lines().back(), "Cloud admin: origin revoked; no further command retry");
    // The relay's late answer: the frame was never written, the reply is a refusal.
    script->attempts[0].answer(CloudAdminReply::committed(8));
    time.executor->runUntilIdle();
    // The origin is checked once more before the frame is written. With the right gone the commit
    // never counts, and the attempt comes back as a refusal, which adds the third line.
    EXPECT_FALSE(script->attempts[0].written);
    EXPECT_EQ(lines().back(), "Cloud admin command refused by control plane");
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(CloudAdminCommandsTest, ARefusalIsLoggedAndTheNextCommandGoesOut)
{
    driver->consume(driverMicTrim("bert", 1));
    driver->consume(driverMicTrim("cleo", 1));
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    script->attempts[0].answer(CloudAdminReply::refused());
    // No time passes here: the reply itself makes the driver look for the next command, without
    // waiting for a tick.
    time.executor->runUntilIdle();
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud admin command refused by control plane"});
    ASSERT_EQ(script->attempts.size(), 2u);
    EXPECT_NE(script->attempts[1].request.body.find("\"target\":\"cleo\""), std::string::npos);
}

// Neither the timer, the open attempt nor the waiting event may keep the driver alive. The weak
// pointer expires at reset, and what arrives later finds no driver and does nothing.
TEST_F(CloudAdminCommandsTest, ADriverReleasedMidAttemptDropsTheLateReply)
{
    driver->consume(driverMicTrim("bert", 1));
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    // Handed over but not yet run, since the executor is not called again before the reset.
    driver->consume(driverMicTrim("cleo", 1));  // still waiting for the queue
    std::weak_ptr<CloudAdminCommands> weak = driver;
    driver.reset();
    EXPECT_TRUE(weak.expired());
    script->attempts[0].answer(CloudAdminReply::refused());
    time.advance(std::chrono::milliseconds(2000));
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(script->attempts.size(), 1u);
    EXPECT_EQ(time.executor->pendingCount(), 0u);  // the timer is gone too
}

// At most 64 events may wait for the queue. The 2001 events of other kinds come before the
// executor runs, so if they counted, the mic trim after them would be dropped.
TEST_F(CloudAdminCommandsTest, EventsTheQueueDoesNotTakeNeitherCountNorLog)
{
    for (int i = 0; i < 1000; ++i) {
        driver->consume(ServerEvent::SessionStarted{"user" + std::to_string(i), static_cast<uint64_t>(i)});
        driver->consume(ServerEvent::TalkChanged{"anna", i % 2 == 0});
    }
    driver->consume(ServerEvent::AdminUserConfig{"bert", MediaDispatcher::AdminUserCommand::kickUser, 0, driverAnna});
    driver->consume(driverMicTrim("bert", 4));
    time.executor->runUntilIdle();
    EXPECT_TRUE(lines().empty());
    ASSERT_EQ(script->attempts.size(), 1u);
    EXPECT_NE(script->attempts[0].request.body.find("\"value\":4"), std::string::npos);
}

TEST_F(CloudAdminCommandsTest, BeyondSixtyFourWaitingEventsMoreAreDroppedWithoutALine)
{
    // All 65 are handed over before the executor runs, so they wait together and the last one
    // exceeds the limit.
    for (int i = 0; i < 65; ++i)
        driver->consume(driverMicTrim("user" + std::to_string(i), i));
    time.executor->runUntilIdle();
    // 64 taken: one sent, 63 pending fill the queue; the 65th never reached
    // it (a full queue would have logged a refusal).
    EXPECT_TRUE(lines().empty());
    ASSERT_EQ(script->attempts.size(), 1u);
    // The waiting events have been worked off, so this one does reach the queue. There it finds 64
    // commands, one active and 63 pending, and its refusal is logged.
    driver->consume(driverMicTrim("late", 1));
    time.executor->runUntilIdle();
    EXPECT_EQ(lines(), std::vector<std::string>{"Cloud admin command refused or queue full"});
}

TEST_F(CloudAdminCommandsTest, NoPasswordReachesTheLog)
{
    const std::string secret = "correct-horse-battery";
    driver->consume(ServerEvent::AdminUserPassword{"bert", secret, driverAnna});
    // 21 characters and 60 more make 81, above the limit of 64, so the queue refuses it.
    driver->consume(ServerEvent::AdminUserPassword{"bert", secret + std::string(60, 'x'), driverAnna});  // too long
    time.executor->runUntilIdle();
    ASSERT_EQ(script->attempts.size(), 1u);
    EXPECT_NE(script->attempts[0].request.body.find(secret), std::string::npos);  // only in the signed body
    script->attempts[0].answer(CloudAdminReply::refused());
    time.executor->runUntilIdle();
    // One line for the password that was too long and one for the relay's refusal; both paths
    // handle a password and neither may print it.
    EXPECT_EQ(lines().size(), 2u);
    for (const std::string& line : lines())
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// With the server gone there is nobody to ask, so the answer is no. The submit calls return false
// and drop the callback without running it.
TEST(CloudAdminCommandsGoneServerTest, AGoneMediaServerAuthorisesNothing)
{
    MediaServerCloudAuthority authority{std::weak_ptr<UDPMediaServer>()};
    bool ran = false;
    EXPECT_FALSE(authority.authorizesAdminCommand(driverAnna));
    EXPECT_FALSE(authority.submitCloudAdminCommand(driverAnna, [&] { ran = true; }));
    EXPECT_FALSE(authority.authorizesCloudPush({"anna", 42}, std::nullopt));
    EXPECT_FALSE(authority.submitCloudPushCommand({"anna", 42}, "bert", [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

// Uses the create overload that makes its own queue and timer, so the work runs on another thread
// in real time. The test polls for the line, and the mutex guards the list that both threads use.
TEST(CloudAdminCommandsProductionTest, OnItsOwnQueueWithTheServerGoneACommandEndsAsRevoked)
{
    // Shared with the log callback, so the list and its mutex live as long as the driver can still
    // log.
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto driver =
        CloudAdminCommands::create(testing::cloudDriverConfig(), std::weak_ptr<UDPMediaServer>(),
                                   std::make_shared<ConfigApplicationState>(testing::appliedRevisionConfig(7), 0),
                                   [lines, mutex](const std::string& line) {
                                       std::lock_guard guard(*mutex);
                                       lines->push_back(line);
                                   });
    ASSERT_TRUE(driver);
    driver->consume(driverMicTrim("bert", 1));
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard guard(*mutex);
        return *lines == std::vector<std::string>{"Cloud admin: unsent command expired or origin revoked"};
    }));
    driver.reset();  // stops its timer and queue
}

}  // namespace
}  // namespace rudodivo
