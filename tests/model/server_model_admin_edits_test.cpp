// Configuration edits that arrive from consoles: an admin's user settings
// and password changes, push-device registrations, and the forgetting of a
// device the push service calls gone.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "server_model_events_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventsAdminPassword;
using testing::eventsConfig;
using testing::EventsModel;
using testing::eventsOperatorPassword;
using Command = MediaDispatcher::AdminUserCommand;
using Parts = MediaDispatcher::UserStateParts;

// The reference points into `config`, so it is good only as long as that object and its users
// vector stay as they are. A missing name throws, which ends the test with the name in the message
// instead of reading a wrong account.
const UserAccount& accountNamed(const AdminConfig& config, const std::string& name)
{
    for (const UserAccount& user : config.users) {
        if (user.username == name) {
            return user;
        }
    }
    throw std::runtime_error("no account " + name);
}

// The meaning of `param` depends on the command: decibels for the mic trim, and 1 or 0 for the
// locks and the disabled switch.
Parts userCommand(Command command, const std::string& target, int param)
{
    return Parts{.adminUserCommand = command, .adminUserTarget = target, .adminUserParam = param};
}

// The journal lines after the first `count` entries, without the media watchdog's.
std::vector<std::string> adminEditsEntriesSince(const testing::EventsModel& events, std::size_t count)
{
    std::vector<std::string> lines = events.fixture.sink.lines();
    // The first `count` entries go before the watchdog lines are filtered out, because callers
    // take `count` from the unfiltered sink. The other order would drop too many lines. `count`
    // must not exceed the number of lines.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
    std::erase_if(lines, EventsModel::isMediaWatchdogLine);
    return lines;
}

// Each command is sent from op1's console and checked twice: by its journal line, and at the end
// by the account fields it leaves in the stored configuration.
TEST(ServerModelAdminEditsTest, UserSettingsAreClampedStoredAndJournaledWithTheAdminsName)
{
    EventsModel events;
    events.start(eventsConfig(0));
    auto op1 = events.signedIn("op1", eventsAdminPassword);

    struct Case {
        Parts parts;
        std::string entry;
    };
    // The cases run in this order on the same account, so later ones overwrite earlier ones. The
    // trims lie outside the range on both sides: 40 becomes 12 and -35 becomes -20.
    const Case cases[] = {
        {userCommand(Command::setMicTrim, "op2", 40), "ADMIN|INFO|op1 set op2 mic trim to 12 dB"},
        {userCommand(Command::setMicTrim, "op2", -35), "ADMIN|INFO|op1 set op2 mic trim to -20 dB"},
        {userCommand(Command::setSettingsLock, "op2", 1), "ADMIN|INFO|op1 locked op2's settings"},
        {userCommand(Command::setChannelsLock, "op2", 1), "ADMIN|INFO|op1 locked op2's channels"},
        {userCommand(Command::setChannelsLock, "op2", 0), "ADMIN|INFO|op1 unlocked op2's channels"},
        {userCommand(Command::setDisabled, "op2", 1), "ADMIN|INFO|op1 disabled op2"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(events.sendUntilJournaled(*op1, c.parts, c.entry)) << c.entry;
    }
    const UserAccount& op2 = accountNamed(events.state().config.get(), "op2");
    // What remains is the last value of each field: the second trim, and channels that were locked
    // and then unlocked.
    EXPECT_EQ(op2.micTrimDB, -20);
    EXPECT_TRUE(op2.settingsLocked);
    EXPECT_FALSE(op2.channelsLocked);
    EXPECT_FALSE(op2.enabled);

    // Unknown targets and the commands the engine carries out change and journal nothing.
    const std::size_t entries = events.fixture.sink.entries.size();
    // Nothing can be awaited for commands that leave no trace, so both are sent ahead of a marker
    // command whose line is awaited. Once the marker is journaled, a line from either of them
    // would stand in the journal before it.
    op1->sendUserState(userCommand(Command::setMicTrim, "nobody", 3));
    op1->sendUserState(userCommand(Command::unlatchUser, "op2", 0));
    const std::string marker = "UNLATCH ALL|INFO|op1 cleared every latched talk from their console";
    ASSERT_TRUE(
        events.sendUntilJournaled(*op1, Parts{.adminCommand = MediaDispatcher::AdminCommand::unlatchAll}, marker));
    // The whole remainder is compared, so one extra line from the two silent commands would fail
    // the test.
    EXPECT_EQ(adminEditsEntriesSince(events, entries), std::vector<std::string>{marker});
}

// One accepted change is followed by four refused ones, each with its own reason. The stored
// password is read again at the end to show that no refusal touched it.
TEST(ServerModelAdminEditsTest, PasswordChangesAreStoredAsGivenAndRefusalsAreAmber)
{
    EventsModel events;
    events.start(eventsConfig(0));
    auto op1 = events.signedIn("op1", eventsAdminPassword);
    // Whether the change was sent until `entry` was journaled.
    auto setPassword = [&](const std::string& target, const std::string& password, const std::string& entry) {
        return events.sendUntilJournaled(*op1, Parts{.adminSetPassword = Parts::PasswordChange{target, password}},
                                         entry);
    };

    EXPECT_TRUE(setPassword("op2", "  new pass 3  ", "ADMIN EDIT|INFO|op1 changed op2's password"));
    // The spaces at both ends and inside are part of the password; trimming them would make the
    // stored value differ from what was typed.
    EXPECT_EQ(accountNamed(events.state().config.get(), "op2").password, "  new pass 3  ");

    EXPECT_TRUE(setPassword("nobody", "whatever-1",
                            "ADMIN EDIT|WARN|op1 tried to change a password for nobody, who is not on this server"));

    // 513 characters is one more than the longest accepted password.
    EXPECT_TRUE(setPassword("op2", std::string(513, 'p'),
                            "ADMIN EDIT|WARN|op1 tried to change op2's password — longer than 512 characters, so it "
                            "would stop working at the next launch; not changed"));
    // The length is given because the constructor taking a plain C string would stop at the NUL
    // and pass just "nul". The ten characters are three letters, the NUL and six letters.
    EXPECT_TRUE(setPassword(
        "op2", std::string("nul\0inside", 10),
        "ADMIN EDIT|WARN|op1 tried to change op2's password — a password cannot hold a NUL character; not changed"));

    // The lock is set after the other refusals, since it would refuse those too and hide their own
    // reasons.
    events.model().interfaceLock().lockAtStart("2468");
    EXPECT_TRUE(setPassword("op2", "locked-out-4",
                            "ADMIN EDIT|WARN|op1 tried to change op2's password — the interface is locked; not "
                            "changed"));
    // One beep in total means that the refusals before the lock made no sound.
    EXPECT_EQ(events.beeps, 1);

    EXPECT_EQ(accountNamed(events.state().config.get(), "op2").password, "  new pass 3  ");
    for (const std::string& line : events.fixture.sink.lines()) {
        // Neither the accepted password nor a refused one may appear in a journal line; the two
        // fragments are enough to recognise them.
        EXPECT_EQ(line.find("new pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("locked-out"), std::string::npos) << line;
    }
}

// The account begins with two devices. A registration that was merely appended would leave three,
// so waiting for a size of one tells replacing from adding.
TEST(ServerModelAdminEditsTest, ARegistrationReplacesTheStoredDevicesByTheNewOne)
{
    EventsModel events;
    AdminConfig config = eventsConfig(0);
    config.users[1].pushDevices = std::vector<UserAccount::PushDevice>{testing::pushDeviceAt("mac", 3, "tok-m", 9),
                                                                       testing::pushDeviceAt("ios", 1, "tok-i", 8)};
    events.start(config);
    auto op2 = events.signedIn("op2", eventsOperatorPassword);
    ASSERT_TRUE(events.sendUntil(
        *op2, Parts{.pushToken = Parts::PushTokenPart{MediaDispatcher::PushPlatform::fcm, "tok-android"}}, [&] {
            const auto& devices = accountNamed(events.state().config.get(), "op2").pushDevices;
            return devices && devices->size() == 1;
        }));
    // Taken as a copy, so the checks below do not depend on the configuration staying unchanged.
    const UserAccount::PushDevice registered = accountNamed(events.state().config.get(), "op2").pushDevices->at(0);
    // A token registered for the fcm platform is stored with the kind "android" and the platform
    // number 2.
    EXPECT_EQ(registered.kind, "android");
    EXPECT_EQ(registered.platform, 2);
    EXPECT_EQ(registered.token, "tok-android");
    // The model's wall clock: 2025-03-14 09:26:53 UTC.
    EXPECT_EQ(registered.registeredAt.unixSeconds(), 1741944413.0);
    EXPECT_TRUE(events.journalWithChip("ALERT").empty());
}

// Covers both shapes of a 410 reply, with and without a reason in the body, and both outcomes for
// the account: its last device gone, or one of two kept.
TEST(ServerModelAdminEditsTest, ADeviceTheServiceCallsGoneIsForgottenWithItsReasonOrUnknown)
{
    EventsModel events;
    AdminConfig config = eventsConfig(0);
    UserAccount op3 = testing::enabledAccount("op3", "three-pass-3");
    op3.pushDevices = std::vector<UserAccount::PushDevice>{testing::pushDeviceAt("ios", 1, "tok-3", 9)};
    UserAccount op4 = testing::enabledAccount("op4", "four-pass-4");
    op4.pushDevices = std::vector<UserAccount::PushDevice>{testing::pushDeviceAt("mac", 3, "tok-4a", 9),
                                                           testing::pushDeviceAt("android", 2, "tok-4b", 7)};
    config.users.push_back(op3);
    config.users.push_back(op4);
    events.start(config);
    auto op1 = events.signedIn("op1", eventsAdminPassword);

    // The reply is set before the alert is sent, since the alert is what makes the model call the
    // push service. The reason in the body ends up in the brackets of the journal line.
    events.pushService.reply(410, R"({"reason":"Unregistered"})");
    ASSERT_TRUE(events.sendOfflineAlert(*op1, "op3"));
    EXPECT_TRUE(events.waitForJournal("ALERT|WARN|op3's ios can no longer be woken (Unregistered) — forgotten; it "
                                      "registers again the next time they sign in from it"));
    // When the last device is forgotten the list itself becomes absent, not empty.
    EXPECT_FALSE(accountNamed(events.state().config.get(), "op3").pushDevices.has_value());

    // An empty body holds no reason, so the line says "unknown"; the status alone is enough to
    // forget the device.
    events.pushService.reply(410, "");
    ASSERT_TRUE(events.sendOfflineAlert(*op1, "op4"));
    EXPECT_TRUE(events.waitForJournal("ALERT|WARN|op4's mac can no longer be woken (unknown) — forgotten; it "
                                      "registers again the next time they sign in from it"));
    const auto& kept = accountNamed(events.state().config.get(), "op4").pushDevices;
    ASSERT_TRUE(kept.has_value());
    // Just the mac's token was called gone. The android device must survive with all its fields
    // unchanged.
    EXPECT_EQ(*kept, std::vector<UserAccount::PushDevice>{testing::pushDeviceAt("android", 2, "tok-4b", 7)});
}

}  // namespace
}  // namespace rudodivo
