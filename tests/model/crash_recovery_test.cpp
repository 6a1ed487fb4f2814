/*
 * Drives CrashRecovery against a scripted autostart service, a real watchdog file and a defaults
 * file in a scratch folder. An arm registers the item and stores a fingerprint of the watchdog; a
 * later arm compares the two and, on a difference, unregisters first and registers again after
 * that has finished. A disarm unregisters and removes the fingerprint. The scripted service holds
 * each unregistration open until finishUnregistration is called, which lets a test put a second
 * arm, a disarm, a cancellation or a time-out in between. The executor then has to run before the
 * results are read.
 */
#include "model/crash_recovery.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "platform/manual_executor.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// An autostart service the test scripts: its status, whether registration
// fails, and unregistrations that finish when the test says so.
class ScriptedLoginItem final : public LoginItemService {
public:
    AutostartStatus status() const override { return status_; }
    bool isRunning() const override { return running; }
    void registerItem() override
    {
        ++registrations;
        // The attempt is counted before the throw, but status_ and running keep their values, so a
        // refused item still looks unregistered.
        if (registerFails) {
            throw std::runtime_error("registration refused");
        }
        status_ = AutostartStatus::enabled;
        running = true;
    }
    void keepRunning() override
    {
        // Leaves status_ alone: this restarts the process and does not touch the entry.
        ++keepRunningCalls;
        running = true;
    }
    void unregister(std::function<void(std::exception_ptr)> done) override
    {
        ++unregistrations;
        // Only queues the callback. Until finishUnregistration runs, status() and isRunning()
        // answer as before.
        pending.push_back(std::move(done));
    }

    // Finishes the oldest unregistration, as the service's thread would.
    void finishUnregistration(std::exception_ptr error = nullptr)
    {
        // Needs at least one pending unregistration, since front() of an empty vector is
        // undefined. The callback is taken out of the list before it is called, so it may start
        // another unregistration without disturbing this one.
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        // A failed unregistration leaves the item registered and running, so a later one has
        // something to do.
        if (!error) {
            status_ = AutostartStatus::notRegistered;
            running = false;
        }
        done(error);
    }

    AutostartStatus status_ = AutostartStatus::notRegistered;
    bool running = false;
    bool registerFails = false;
    int registrations = 0;
    int unregistrations = 0;
    int keepRunningCalls = 0;
    std::vector<std::function<void(std::exception_ptr)>> pending;
};

// What an arm or a disarm ended with.
struct CrashRecoveryOutcome {
    // Tells an arm that is still waiting from one that ended without registering; `registered` is
    // false in both.
    bool finished = false;
    bool registered = false;
    std::string error;
};

std::string describedError(const std::exception_ptr& error)
{
    if (!error) {
        // No error becomes an empty string, so a test can compare success and failure in the same
        // way.
        return "";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

class CrashRecoveryTest : public ::testing::Test {
protected:
    CrashRecoveryTest() { std::ofstream(watchdog, std::ios::binary) << "watchdog build 1"; }

    // Built at first use, so a test can set up the item, the defaults or the file beforehand.
    // Later calls return the same object, which keeps its state between an arm and a disarm.
    CrashRecovery& recovery()
    {
        if (!recovery_) {
            CrashRecoveryServices services;
            services.main = &main;
            services.loginItem = &loginItem;
            services.defaults = &defaults;
            services.watchdogExecutable = watchdog;
            services.buildVersion = "0.1.0";
            recovery_ = std::make_unique<CrashRecovery>(std::move(services));
        }
        return *recovery_;
    }

    CrashRecoveryOutcome& arm(CancellableTask caller = CancellableTask())
    {
        // The callback keeps a reference to this slot and may fill it long after arm() has
        // returned. A deque leaves references to its elements valid when more are added at the
        // end; a vector could move them.
        outcomes.emplace_back();
        CrashRecoveryOutcome& outcome = outcomes.back();
        recovery().armIfNeeded(
            [&outcome](bool registered, std::exception_ptr error) {
                outcome = {true, registered, describedError(error)};
            },
            caller);
        // Runs what is ready now. An arm that waits for an unregistration is still unfinished when
        // its outcome is returned.
        main.runUntilIdle();
        return outcome;
    }

    CrashRecoveryOutcome& disarm()
    {
        outcomes.emplace_back();
        CrashRecoveryOutcome& outcome = outcomes.back();
        recovery().disarmForIntentionalTermination([&outcome](std::exception_ptr error) {
            // A disarm never registers, so `registered` is fixed at false.
            outcome = {true, false, describedError(error)};
        });
        main.runUntilIdle();
        return outcome;
    }

    std::optional<std::string> storedFingerprint() const { return defaults.string(CrashRecovery::fingerprintKey); }

    // The order of these members matters. The scratch folder comes first because the two paths
    // after it are built from it, and recovery_ comes last so that it is destroyed first, while
    // the executor, login item and defaults it points to are alive.
    testing::ScratchDirectory scratch;
    std::filesystem::path watchdog = scratch.path() / "rudodivo-watchdog";
    UserDefaults defaults{scratch.path() / "defaults.json"};
    ManualExecutor main;
    ScriptedLoginItem loginItem;
    std::deque<CrashRecoveryOutcome> outcomes;
    std::unique_ptr<CrashRecovery> recovery_;
};

TEST_F(CrashRecoveryTest, TheFirstArmRegistersAndTheSecondLeavesItAlone)
{
    EXPECT_TRUE(arm().registered);
    EXPECT_EQ(loginItem.registrations, 1);
    const CrashRecoveryOutcome& again = arm();
    // Finished, not registered and without an error is how an arm says that nothing needed doing.
    EXPECT_TRUE(again.finished);
    EXPECT_FALSE(again.registered);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(loginItem.registrations, 1);
    EXPECT_EQ(loginItem.unregistrations, 0);
}

TEST_F(CrashRecoveryTest, TheStoredFingerprintIsTheDigestSha256sumPrints)
{
    ASSERT_TRUE(arm().registered);
    const testing::CommandOutput digest = testing::runCommand("sha256sum '" + watchdog.string() + "' | cut -c1-64");
    // 64 hexadecimal digits and the line feed that `cut` prints.
    ASSERT_EQ(digest.out.size(), 65u) << digest.out;
    EXPECT_EQ(storedFingerprint(), "2:" + digest.out.substr(0, 64));
    // The digest of "watchdog build 1", worked out once by sha256sum.
    EXPECT_EQ(recovery().helperFingerprint(),
              "2:" + testing::runCommand("printf 'watchdog build 1' | sha256sum | cut -c1-64").out.substr(0, 64));
}

TEST_F(CrashRecoveryTest, AChangedWatchdogIsUnregisteredAndRegisteredAnew)
{
    ASSERT_TRUE(arm().registered);
    const std::string first = *storedFingerprint();
    // The new text has the same 16 bytes in length as the old, so the size alone would not show
    // the change. The temporary stream closes at the end of the statement, before the arm reads
    // the file.
    std::ofstream(watchdog, std::ios::binary) << "watchdog build 2";

    CrashRecoveryOutcome& outcome = arm();
    EXPECT_FALSE(outcome.finished) << "waits for the unregistration";
    EXPECT_EQ(loginItem.unregistrations, 1);
    // One registration so far; the second may follow only once the old entry is gone.
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.registered);
    EXPECT_EQ(loginItem.registrations, 2);
    EXPECT_NE(storedFingerprint(), first);
    EXPECT_EQ(storedFingerprint(), recovery().helperFingerprint());
}

TEST_F(CrashRecoveryTest, ADeletedFingerprintOfAnEnabledItemRegistersAgain)
{
    ASSERT_TRUE(arm().registered);
    // With nothing to compare, the enabled item is treated like one whose watchdog has changed:
    // the arm asks for an unregistration first, which is why one is pending below.
    defaults.remove(CrashRecovery::fingerprintKey);
    CrashRecoveryOutcome& outcome = arm();
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(outcome.registered);
}

TEST_F(CrashRecoveryTest, AnEnabledItemWithTheSameFingerprintHasItsWatchdogKeptRunning)
{
    ASSERT_TRUE(arm().registered);
    loginItem.running = false;  // ended from outside
    // The entry is still enabled and the fingerprint matches, so the arm registers nothing and
    // calls keepRunning instead.
    EXPECT_FALSE(arm().registered);
    EXPECT_EQ(loginItem.keepRunningCalls, 1);
    EXPECT_TRUE(loginItem.running);
}

TEST_F(CrashRecoveryTest, AnItemTheUserSwitchedOffIsLeftAlone)
{
    loginItem.status_ = AutostartStatus::disabledByUser;
    // This value cannot match the watchdog file. An enabled item would be registered anew for
    // that, but the user's choice comes first and even the old fingerprint stays.
    defaults.set(CrashRecovery::fingerprintKey, std::string("2:old"));
    EXPECT_FALSE(arm().registered);
    EXPECT_EQ(loginItem.registrations, 0);
    EXPECT_EQ(storedFingerprint(), "2:old");
}

TEST_F(CrashRecoveryTest, AFailedRegistrationReportsItsErrorAndStoresNothing)
{
    loginItem.registerFails = true;
    // The exception thrown by registerItem arrives through the callback and does not escape from
    // the arm.
    const CrashRecoveryOutcome& outcome = arm();
    EXPECT_FALSE(outcome.registered);
    EXPECT_EQ(outcome.error, "registration refused");
    EXPECT_FALSE(storedFingerprint().has_value());
}

TEST_F(CrashRecoveryTest, AnUnreadableWatchdogIsFingerprintedByTheBuildAndStillRegistered)
{
    std::filesystem::remove(watchdog);
    // Without a file to digest, the build version takes its place: buildVersion "0.1.0" gives
    // "2:build:0.1.0".
    EXPECT_EQ(recovery().helperFingerprint(), "2:build:0.1.0");
    EXPECT_TRUE(arm().registered);
    EXPECT_EQ(storedFingerprint(), "2:build:0.1.0");
}

TEST_F(CrashRecoveryTest, DisarmUnregistersAndRemovesTheFingerprint)
{
    ASSERT_TRUE(arm().registered);
    CrashRecoveryOutcome& outcome = disarm();
    EXPECT_FALSE(outcome.finished);
    // The disarm counts as under way until the service answers, and an arm made in that time gives
    // up.
    EXPECT_TRUE(recovery().isDisarming());
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(storedFingerprint().has_value());
    EXPECT_FALSE(recovery().isDisarming());
}

TEST_F(CrashRecoveryTest, DisarmOfAnItemThatIsNotRegisteredFinishesAtOnce)
{
    // The item is neither registered nor running, so the service is not called, yet the leftover
    // fingerprint still has to go.
    defaults.set(CrashRecovery::fingerprintKey, std::string("2:stale"));
    const CrashRecoveryOutcome& outcome = disarm();
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(loginItem.unregistrations, 0);
    EXPECT_FALSE(storedFingerprint().has_value());
}

TEST_F(CrashRecoveryTest, DisarmStopsAWatchdogThatRunsWithoutAnEntry)
{
    // status_ stays notRegistered here; a running process is enough to make the disarm call the
    // service.
    loginItem.running = true;
    CrashRecoveryOutcome& outcome = disarm();
    EXPECT_EQ(loginItem.unregistrations, 1);
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(loginItem.running);
}

TEST_F(CrashRecoveryTest, ADisarmDuringTheArmsUnregistrationSharesItAndTheArmRegistersNothing)
{
    ASSERT_TRUE(arm().registered);
    std::ofstream(watchdog, std::ios::binary) << "watchdog build 2";
    CrashRecoveryOutcome& armed = arm();
    // The arm above already waits for an unregistration. The disarm joins that one, so a single
    // answer from the service has to finish both.
    CrashRecoveryOutcome& disarmed = disarm();
    EXPECT_EQ(loginItem.unregistrations, 1) << "one unregistration, shared";
    const CrashRecoveryOutcome& whileDisarming = arm();
    EXPECT_TRUE(whileDisarming.finished) << "an arm while disarming gives up at once";
    EXPECT_FALSE(whileDisarming.registered);

    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(armed.finished);
    EXPECT_FALSE(armed.registered);
    // Still the count from the first arm. Had the waiting arm gone on to register, the disarm
    // would have left a registered watchdog behind.
    EXPECT_EQ(loginItem.registrations, 1);
    EXPECT_TRUE(disarmed.finished);
    EXPECT_EQ(disarmed.error, "");
    EXPECT_FALSE(storedFingerprint().has_value());
}

TEST_F(CrashRecoveryTest, AFailedDisarmKeepsTheFingerprintAndALaterDisarmTriesAgain)
{
    ASSERT_TRUE(arm().registered);
    CrashRecoveryOutcome& first = disarm();
    // The error leaves the scripted item enabled, so the second disarm below has to ask the
    // service again.
    loginItem.finishUnregistration(std::make_exception_ptr(std::runtime_error("unregistration refused")));
    main.runUntilIdle();
    EXPECT_EQ(first.error, "unregistration refused");
    EXPECT_FALSE(recovery().isDisarming());
    EXPECT_TRUE(storedFingerprint().has_value());

    CrashRecoveryOutcome& second = disarm();
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_EQ(second.error, "");
    EXPECT_FALSE(storedFingerprint().has_value());
}

TEST_F(CrashRecoveryTest, AnUnregistrationThatNeverEndsFailsTheDisarmAfterTheTimeOut)
{
    ASSERT_TRUE(arm().registered);
    CrashRecoveryOutcome& outcome = disarm();
    // advance() moves the executor's clock, so no real time is spent: 9 s is still inside the
    // limit, and one more second reaches exactly 10.
    main.advance(9s);
    EXPECT_FALSE(outcome.finished);
    main.advance(1s);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, "The crash watchdog's autostart entry did not finish unregistering within 10 s");
    EXPECT_FALSE(recovery().isDisarming());
    EXPECT_TRUE(storedFingerprint().has_value());

    // The service's late answer changes nothing.
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(storedFingerprint().has_value());
}

TEST_F(CrashRecoveryTest, ACancelledCallerGivesUpBeforeAndAfterTheWait)
{
    // An unscheduled task serves purely as a handle to cancel; here it is cancelled before the arm
    // starts.
    CancellableTask cancelled = CancellableTask::unscheduled();
    cancelled.cancel();
    EXPECT_FALSE(arm(cancelled).registered);
    EXPECT_EQ(loginItem.registrations, 0);

    ASSERT_TRUE(arm().registered);
    std::ofstream(watchdog, std::ios::binary) << "watchdog build 2";
    CancellableTask launch = CancellableTask::unscheduled();
    CrashRecoveryOutcome& outcome = arm(launch);
    // arm() was given its own copy of `launch`, so this cancellation must reach the copy. The
    // unregistration still runs to its end, and the check after the wait then stops the new
    // registration.
    launch.cancel();
    loginItem.finishUnregistration();
    main.runUntilIdle();
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.registered);
    EXPECT_EQ(loginItem.registrations, 1);
}

}  // namespace
}  // namespace rudodivo
