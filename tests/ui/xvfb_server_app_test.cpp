// rudodivo-server with a display (a private Xvfb of 1280 × 720): it opens
// its window fitted to the screen, a second launch hands its document to
// the running one and ends, and SIGTERM saves, stops the engine and exits
// 0 even with a dialog open. Windows are inspected with xwininfo.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "config/admin_config_store.h"
#include "control_messages/engine_identity.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/file_bytes.h"
#include "support/free_engine_port.h"
#include "support/run_command.h"
#include "support/scratch_directory.h"
#include "ui/windowed_server.h"
#include "ui/x_display_tools.h"
#include "ui/xvfb_server.h"

namespace rudodivo::ui {
namespace {

TEST(XvfbServerApp, OpensFittedTakesASecondLaunchAndStopsOnSigterm)
{
    ASSERT_EQ(rudodivo::testing::missingXTools(), "") << "not installed (scripts/install-deps.sh installs them)";
    // Each wait ends at its event; a sanitized build's starts take longer.
    // A poll reads the journal or runs xwininfo: not back to back, beside
    // servers that start on the same cores.
    const std::chrono::seconds patience = rudodivo::testing::WindowedServer::launchPatience;
    const std::chrono::milliseconds poll{50};
    rudodivo::testing::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start("1280x720x24")) << "Xvfb did not start";
    rudodivo::testing::ScratchDirectory scratch;
    const std::filesystem::path runtime = scratch.path() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);

    const std::uint16_t port = rudodivo::testing::freeEnginePort();
    AdminConfig config = AdminConfig::factoryDefault();
    config.port = port;
    config.disableDiscovery = true;
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    const std::filesystem::path data = scratch.path() / "Korvel Rudodivo Server";
    AdminConfigStore(data).save(config);

    std::vector<std::string> environment = {
        "DISPLAY=" + xvfb.display(),
        "QT_QPA_PLATFORM=xcb",
        "XDG_DATA_HOME=" + scratch.path().string(),
        "XDG_CONFIG_HOME=" + (scratch.path() / "config").string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        // No session bus: without an address libdbus forks a launcher on
        // first use, and a child forked from a process under
        // AddressSanitizer can hang in its allocator.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "no-session-bus").string(),
        "KORVEL_TICK_RT=off",
    };

    const std::filesystem::path log = scratch.path() / "server.out";
    rudodivo::testing::ChildProcess server;
    ASSERT_TRUE(server.spawn({RUDODIVO_SERVER}, environment, log.string()));
    const std::filesystem::path journal = data / "Logs" / "server.log";
    ASSERT_TRUE(rudodivo::testing::eventually(
        [&] { return rudodivo::testing::readBytes(journal).find("[ENGINE STARTED]") != std::string::npos; }, patience,
        poll))
        << rudodivo::testing::readBytes(log);

    // The window: shown, inside the screen.
    std::vector<rudodivo::testing::XWindow> shown;
    ASSERT_TRUE(rudodivo::testing::eventually(
        [&] {
            shown = rudodivo::testing::viewableWindows(xvfb.display());
            return shown.size() == 1;
        },
        patience, poll))
        << shown.size();
    EXPECT_GE(shown[0].x, 0);
    EXPECT_GE(shown[0].y, 0);
    EXPECT_LE(shown[0].x + shown[0].width, 1280);
    EXPECT_LE(shown[0].y + shown[0].height, 720);
    EXPECT_GE(shown[0].width, 1200);

    // A second launch with a document: it ends at once, and the running
    // one opens a dialog about the document.
    rudodivo::testing::ChildProcess second;
    ASSERT_TRUE(second.spawn({RUDODIVO_SERVER, (scratch.path() / "x.KVRUDODIVO").string()}, environment,
                             (scratch.path() / "second.out").string()));
    const std::optional<int> secondStatus = second.wait(patience);
    ASSERT_TRUE(secondStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0);
    EXPECT_TRUE(rudodivo::testing::eventually(
        [&] { return rudodivo::testing::viewableWindows(xvfb.display()).size() == 2; }, patience, poll));

    // SIGTERM: no questions, even with the dialog open.
    ::kill(server.pid(), SIGTERM);
    const std::optional<int> status = server.wait(patience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string lines = rudodivo::testing::readBytes(journal);
    EXPECT_NE(lines.find("[INFO] [Engine] [ENGINE STOPPED] Engine stopped\n"), std::string::npos) << lines;
    // The instance socket goes with it.
    EXPECT_FALSE(std::filesystem::exists(runtime / "app.korvel.rudodivo.server.instance"));
}

}  // namespace
}  // namespace rudodivo::ui
