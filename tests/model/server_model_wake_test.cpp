// Waking an offline operator's device through a loopback stand-in for the
// push service: the device chosen, the request, and each answer's entry.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "server_model_events_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventsAdminPassword;
using testing::eventsConfig;
using testing::EventsModel;
using testing::pushDeviceAt;

// op1 and op2 as usual; op3 offline with three devices (the two latest at
// the same time), op4 offline with none.
AdminConfig wakeConfig()
{
    AdminConfig config = eventsConfig(0);
    UserAccount op3 = testing::enabledAccount("op3", "three-pass-3");
    // The times are 10, 11 and 11. Android and mac tie for the latest, and the one listed first,
    // android, is expected to be woken.
    op3.pushDevices = std::vector<UserAccount::PushDevice>{pushDeviceAt("ios", 1, "tok-ios-10", 10),
                                                           pushDeviceAt("android", 2, "tok-android-11", 11),
                                                           pushDeviceAt("mac", 3, "tok-mac-11", 11)};
    config.users.push_back(op3);
    config.users.push_back(testing::enabledAccount("op4", "four-pass-4"));
    return config;
}

// The journal names the caller by user name, op1, while the request to the service carries the
// display name, Anna.
const std::string wakingOp3 = "ALERT|INFO|op1 called op3, who is offline — waking their last device (android)";

TEST(ServerModelWakeTest, TheFirstOfTheLatestDevicesIsWokenWithTheCallersDisplayName)
{
    EventsModel events;
    // The answer is set before the model starts, so it is ready when the wake request arrives.
    events.pushService.reply(200, "{}");
    events.start(wakeConfig());
    auto op1 = events.signedIn("op1", eventsAdminPassword);

    ASSERT_TRUE(events.sendOfflineAlert(*op1, "op3"));
    ASSERT_TRUE(events.journalHas(wakingOp3));
    // The journal entry is there before the request has arrived, so the request needs its own
    // wait.
    ASSERT_TRUE(events.pumpUntil([&] { return events.pushService.hasRequest(); }));
    const nlohmann::json body = nlohmann::json::parse(events.pushService.requests()[0].body);
    // Both sides are parsed, so key order and spacing do not matter. The platform 2 and the token
    // are those of the android device in wakeConfig().
    EXPECT_EQ(body, nlohmann::json::parse(R"({"platform":2,"token":"tok-android-11","callerName":"Anna"})"));

    ASSERT_TRUE(events.sendOfflineAlert(*op1, "op4"));
    EXPECT_TRUE(events.journalHas("ALERT|WARN|op1 called op4, who is offline and has never signed in from a "
                                  "device that can be woken"));
    // Leaves time for a late entry to appear. The two expected are the waking of op3 and the
    // warning about op4.
    events.pumpFor(300ms);
    EXPECT_EQ(events.journalWithChip("ALERT").size(), 2u);  // the accepted wake adds nothing
    // All device tokens in wakeConfig() start with "tok-", so this shows that none of them reaches
    // the journal, whatever the chip.
    for (const std::string& line : events.fixture.sink.lines()) {
        EXPECT_EQ(line.find("tok-"), std::string::npos) << line;
    }
}

// Each case gets a model and a push service of its own, so entries from one cannot satisfy the
// other.
TEST(ServerModelWakeTest, AFailingOrHangingServiceIsOneAmberEntryEach)
{
    struct Case {
        const char* what;
        int status;  // 0: the service hangs
        std::string entry;
    };
    const Case cases[] = {
        {"server error", 500,
         "ALERT|WARN|could not wake op3's android: the offline wake service answered with status 500"},
        {"hanging", 0, "ALERT|WARN|could not wake op3's android: the offline wake service did not answer in time"},
    };
    for (const Case& c : cases) {
        EventsModel events;
        if (c.status == 0) {
            events.pushService.stall();
        } else {
            // The entry expected for this case gives the status alone; the reason in the answer's
            // body is not part of it.
            events.pushService.reply(c.status, R"({"reason":"BadDeviceToken"})");
        }
        events.start(wakeConfig());
        auto op1 = events.signedIn("op1", eventsAdminPassword);
        ASSERT_TRUE(events.sendOfflineAlert(*op1, "op3")) << c.what;
        // The failure arrives some time after the alert and is waited for, while the waking entry
        // must be there by then.
        EXPECT_TRUE(events.waitForJournal(c.entry)) << c.what;
        EXPECT_TRUE(events.journalHas(wakingOp3)) << c.what;
    }
}

TEST(ServerModelWakeTest, WithoutAServiceTheWakeFailsWithTheUnconfiguredEntry)
{
    // Default settings replace the loopback service, so the wake has nowhere to go and must end in
    // a journal entry instead of silence.
    EventsModel events([](ServerModelServices& services) { services.pushWaker = PushWakerSettings{}; });
    events.start(wakeConfig());
    auto op1 = events.signedIn("op1", eventsAdminPassword);
    ASSERT_TRUE(events.sendOfflineAlert(*op1, "op3"));
    EXPECT_TRUE(
        events.waitForJournal("ALERT|WARN|could not wake op3's android: no offline wake service is configured"));
}

}  // namespace
}  // namespace rudodivo
