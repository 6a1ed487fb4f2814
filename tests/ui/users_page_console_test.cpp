// The Users page beside a running engine and a real console: the status
// dot follows the console's session and audio (the engine's media
// watchdog on a clock the test moves), and Disconnect signs it out.

#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "control_messages/engine_identity.h"
#include "platform/clock.h"
#include "platform/manual_executor.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/free_engine_port.h"
#include "support/test_user_account.h"
#include "ui/real_page_model_rig.h"
#include "ui/user_row.h"
#include "ui/user_row_cells.h"
#include "ui/users_page.h"

namespace rudodivo::ui {
namespace {

using namespace std::chrono_literals;

// Shared by the account in the configuration and the console's login arguments, which must match
// for the sign-in to succeed.
const std::string consolePassword = "two-pass-2";

// Builds a configuration that can run beside other engines: a free port, no discovery, a newly
// generated identity and no startup delay. The order of the users matters, because the test reads
// "desk" as row 0 and "op2" as row 1.
AdminConfig engineConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.port = rudodivo::testing::freeEnginePort();
    config.disableDiscovery = true;
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    config.startupDelaySeconds = 0;
    config.users = {rudodivo::testing::enabledAccount("desk", "one-pass-1"),
                    rudodivo::testing::enabledAccount("op2", consolePassword)};
    return config;
}

TEST(UsersPageWithAConsole, TheDotFollowsTheConsolesAudioAndDisconnectSignsItOut)
{
#ifndef RUDODIVO_CONSOLE
    // The macro supplies the console's executable for the spawn below, so a build without it has
    // nothing to run and the test skips.
    GTEST_SKIP() << "built without the developer tools";
#else
    // The media watchdog's clock moves only when the test says, and its
    // sweeps run only when the test runs them.
    const auto engineClock = std::make_shared<ManualClock>(5'000'000'000);
    // Handed over as the audio opener and never driven by the test.
    const auto neverOpened = std::make_shared<ManualExecutor>();
    rudodivo::testing::RealPageModelRig rig(engineConfig(), [&](ServerModelServices& services) {
        services.deployment.tickRealtime = RealtimeChoice::switchedOff;
        services.audio.opener = neverOpened;
        // A fixed list with just the loopback address keeps the result independent of the
        // machine's network interfaces.
        services.scanInterfaces = [] {
            return std::vector<NetworkInterfaceInfo>{{"lo", "127.0.0.1", std::nullopt, "Ethernet", "Ethernet", true}};
        };
        // Captures the clock by value, so the callback shares ownership of it. With a period of
        // one hour, the passes that matter are the ones the test calls itself.
        services.adjustEngineOptions = [engineClock](UDPMediaServerOptions& options) {
            options.clock = engineClock;
            options.housekeepingPeriod = std::chrono::hours(1);
        };
    });
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pageModel->isRunning(); }));
    // Holding a shared pointer keeps the engine alive for the direct calls to runHousekeepingPass
    // below.
    const std::shared_ptr<UDPMediaServer> engine = rig.model->state().engine.get();
    ASSERT_NE(engine, nullptr);

    // Constructed from the rig's page model and declared after the rig, so the page is destroyed
    // first.
    UsersPage page(*rig.pageModel);
    page.resize(1440, 600);
    page.show();
    UserRow* row = page.row(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->statusDot()->toolTip(), "Offline");

    // The console's output goes to a file that the test reads again while the process runs, both
    // to wait for events and to explain a failed wait.
    const std::string printed = (rig.scratch.path() / "console.out").string();
    rudodivo::testing::ChildProcess console;
    ASSERT_TRUE(console.spawn({RUDODIVO_CONSOLE, "--server", "127.0.0.1:" + std::to_string(rig.pageModel->boundPort()),
                               "login", "op2", consolePassword, "tone", "0.5", "440", "listen", "30"},
                              {}, printed));
    // A process start and a network sign-in come first, hence the explicit 30 s limit. The row is
    // fetched anew on each poll, so the check reads the widget the page holds at that moment.
    ASSERT_TRUE(rig.pumpUntil([&] { return page.row(1)->statusDot()->toolTip() == "Online now"; }, 30s))
        << rudodivo::testing::readBytes(printed);
    EXPECT_EQ(page.row(1)->statusDot()->color(), QColor::fromRgbF(0.31f, 0.722f, 0.478f));
    // The other account's dot must not move: the status belongs to one account, not to the server.
    EXPECT_EQ(page.row(0)->statusDot()->toolTip(), "Offline");
    // The tone has gone out, and the watchdog has seen it.
    ASSERT_TRUE(rig.pumpUntil([&] {
        return rudodivo::testing::readBytes(printed).find("\"tone\"") != std::string::npos;
    })) << rudodivo::testing::readBytes(printed);
    // Increased before each call, so successive passes get 5, 10, 15 and so on.
    std::uint64_t pass = 0;
    engine->runHousekeepingPass(pass += 5);
    // The condition is never true, so this just pumps events for 50 ms. That gives a wrong change
    // time to reach the page before the next line checks that the dot is still "Online now".
    rig.pumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(page.row(1)->statusDot()->toolTip(), "Online now");

    // 3 s of silence: red, with the watchdog's text.
    engineClock->advance(3100ms);
    // The clock has moved 3100 ms, just over the 3 s limit, and stands still during this wait.
    // Each poll runs another pass and then reads the colour, leaving the page time to pick up the
    // change.
    ASSERT_TRUE(rig.pumpUntil([&] {
        engine->runHousekeepingPass(pass += 5);
        return page.row(1)->statusDot()->color() == QColor::fromRgbF(0.867f, 0.361f, 0.361f);
    }));
    EXPECT_EQ(page.row(1)->statusDot()->toolTip(),
              "Connected, but no audio packets are arriving from this user (3 s watchdog) \u2014 they may not hear or "
              "be heard.");

    // Disconnect from the row's context menu.
    row = page.row(1);
    // The event carries the position twice, in the row's coordinates and in global ones. sendEvent
    // delivers it before returning and does not take ownership, so it can live on the stack and
    // the menu can be read on the next line.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(60, 10), row->mapToGlobal(QPoint(60, 10)));
    QCoreApplication::sendEvent(row, &click);
    ASSERT_NE(row->contextMenu(), nullptr);
    ASSERT_EQ(row->contextMenu()->actions().size(), 1);
    EXPECT_EQ(row->contextMenu()->actions()[0]->text(), "Disconnect \u201Cop2\u201D");
    row->contextMenu()->actions()[0]->trigger();
    // Checked at both ends: the console prints the administrator's message, and then the page
    // shows the account as offline.
    EXPECT_TRUE(rig.pumpUntil([&] {
        return rudodivo::testing::readBytes(printed).find("\"message\":\"Signed out by the administrator.\"") !=
               std::string::npos;
    })) << rudodivo::testing::readBytes(printed);
    EXPECT_TRUE(rig.pumpUntil([&] { return page.row(1)->statusDot()->toolTip() == "Offline"; }));
#endif
}

}  // namespace
}  // namespace rudodivo::ui
