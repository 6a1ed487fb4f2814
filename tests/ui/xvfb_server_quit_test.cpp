// rudodivo-server with its window and its crash watchdog installed, on a
// private X server of 1280 × 720, driven as an administrator drives it:
// an edit, Ctrl+Q and "Quit" save it, take the watchdog and its autostart
// entry away and exit 0; a save that fails asks, Cancel keeps the engine
// running and "Quit Anyway" exits 0; under a window manager, minimising
// hides the window, a second launch shows it again and the taskbar entry
// follows the setting live, and a saved frame as large as the screen comes
// back inside it, title bar and all. Windows are found with xwininfo, properties
// read with xprop, keys and clicks sent with xdotool.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QByteArray>
#include <QDataStream>
#include <QRect>
#include <QSettings>
#include <QString>

#include "config/admin_config_store.h"
#include "control_messages/engine_identity.h"
#include "support/free_engine_port.h"
#include "support/run_command.h"
#include "support/test_user_account.h"
#include "support/udp_test_peer.h"
#include "ui/main_window.h"
#include "ui/windowed_server.h"

namespace rudodivo::ui {
namespace {

constexpr const char* quitAlertTitle = "Quit Korvel Rudodivo Server?";
constexpr const char* notSavedAlertTitle = "Configuration Not Saved";

AdminConfig windowedServerConfig(std::uint16_t port)
{
    AdminConfig config = AdminConfig::factoryDefault();
    config.port = port;
    config.disableDiscovery = true;
    config.engineIdentitySeed = EngineIdentity::generateSeedBase64();
    config.users = {rudodivo::testing::enabledAccount("op1", "admin-pass-1", true),
                    rudodivo::testing::enabledAccount("op2", "op2-pass")};
    return config;
}

bool exitedWithZero(const std::optional<int>& status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Whether the engine on `port` echoes a port-check probe.
bool engineAnswers(std::uint16_t port)
{
    rudodivo::testing::UdpPeer peer;
    const std::string probe = "KORVEL-PROBE-quit";
    if (!peer.sendTo(port, Bytes(probe.begin(), probe.end())))
        return false;
    const std::optional<Bytes> echo = peer.receive(std::chrono::seconds(5));
    return echo && std::string(echo->begin(), echo->end()) == "KORVEL-ECHO-quit";
}

// Ctrl+Q in the main window, then "Quit" in its confirmation.
void quitThroughTheWindow(rudodivo::testing::WindowedServer& server)
{
    ASSERT_TRUE(server.pressKeys("ctrl+q"));
    const rudodivo::testing::XWindow confirmation = server.waitForWindow(quitAlertTitle);
    ASSERT_FALSE(confirmation.id.empty()) << "no quit confirmation";
    ASSERT_TRUE(server.clickConfirmButton(confirmation));
}

// The watchdog's autostart entry is gone and no watchdog runs.
void expectDisarmed(rudodivo::testing::WindowedServer& server)
{
    EXPECT_FALSE(std::filesystem::exists(server.autostartEntry()));
    EXPECT_TRUE(rudodivo::testing::eventually([&] { return server.watchdogPids().empty(); }, std::chrono::seconds(2)))
        << server.watchdogPids().size();
}

TEST(XvfbServerQuit, AnEditThenCtrlQAndQuitSavesDisarmsAndExits)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools (rudodivo-console makes the edit)";
#else
    rudodivo::testing::WindowedServer server;
    const std::uint16_t port = rudodivo::testing::freeEnginePort();
    ASSERT_EQ(server.prepare(windowedServerConfig(port)), "");
    ASSERT_EQ(server.launch(), "");
    EXPECT_TRUE(std::filesystem::exists(server.autostartEntry()));

    // The edit: an admin console sets op2's mic trim.
    const rudodivo::testing::CommandOutput console =
        rudodivo::testing::runCommand(std::string(RUDODIVO_CONSOLE) + " --server 127.0.0.1:" + std::to_string(port) +
                                      " login op1 admin-pass-1 mic-trim op2 7 2>&1");
    ASSERT_EQ(console.status, 0) << console.out;
    ASSERT_TRUE(rudodivo::testing::eventually(
        [&] {
            return rudodivo::testing::readBytes(server.journal()).find("op1 set op2 mic trim to 7 dB") !=
                   std::string::npos;
        },
        server.launchPatience))
        << rudodivo::testing::readBytes(server.journal());

    quitThroughTheWindow(server);
    EXPECT_TRUE(exitedWithZero(server.process().wait(server.launchPatience)));
    expectDisarmed(server);
    const AdminConfig saved = AdminConfig::decode(rudodivo::testing::readBytes(server.configFile()));
    ASSERT_EQ(saved.users.size(), 2u);
    EXPECT_EQ(saved.users[1].micTrimDB, 7);
    EXPECT_NE(rudodivo::testing::readBytes(server.journal()).find("[ENGINE STOPPED]"), std::string::npos);
#endif
}

TEST(XvfbServerQuit, AFailedSaveAsksCancelKeepsTheEngineAndQuitAnywayExits)
{
    rudodivo::testing::WindowedServer server;
    const std::uint16_t port = rudodivo::testing::freeEnginePort();
    ASSERT_EQ(server.prepare(windowedServerConfig(port)), "");
    ASSERT_EQ(server.launch(), "");

    // The data folder becomes a file: no save can succeed.
    std::filesystem::rename(server.data(), server.scratch() / "data-moved");
    std::ofstream(server.data()) << "not a folder";

    quitThroughTheWindow(server);
    const rudodivo::testing::XWindow notSaved = server.waitForWindow(notSavedAlertTitle);
    ASSERT_FALSE(notSaved.id.empty()) << "no alert about the failed save";
    // Cancel, the default button: the quit is called off.
    ASSERT_TRUE(server.pressKeysIn(notSaved, "Return"));
    EXPECT_TRUE(rudodivo::testing::eventually(
        [&] { return !rudodivo::testing::windowNamed(server.display(), notSavedAlertTitle).viewable; },
        server.launchPatience));
    EXPECT_TRUE(server.process().running());
    EXPECT_TRUE(engineAnswers(port));
    EXPECT_TRUE(std::filesystem::exists(server.autostartEntry()));

    quitThroughTheWindow(server);
    const rudodivo::testing::XWindow again = server.waitForWindow(notSavedAlertTitle);
    ASSERT_FALSE(again.id.empty()) << "no alert about the failed save";
    ASSERT_TRUE(server.clickConfirmButton(again));  // "Quit Anyway"
    EXPECT_TRUE(exitedWithZero(server.process().wait(server.launchPatience)));
    expectDisarmed(server);
}

// Whether the main window with the window manager's frame around it
// (_NET_FRAME_EXTENTS: left, right, top, bottom) lies inside the 1280 × 720
// screen.
bool frameFitsTheScreen(const rudodivo::testing::WindowedServer& server)
{
    const rudodivo::testing::XWindow window =
        rudodivo::testing::windowNamed(server.display(), rudodivo::testing::WindowedServer::windowName);
    const std::string extents = rudodivo::testing::windowProperty(server.display(), window.id, "_NET_FRAME_EXTENTS");
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::size_t equals = extents.find('=');
    if (equals == std::string::npos ||
        std::sscanf(extents.c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
        return false;
    return window.viewable && window.x - left >= 0 && window.y - top >= 0 && window.x + window.width + right <= 1280 &&
           window.y + window.height + bottom <= 720;
}

bool skipsTaskbar(const rudodivo::testing::WindowedServer& server)
{
    const std::string states =
        rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "_NET_WM_STATE");
    return states.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
           states.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
}

TEST(XvfbServerWindow, MinimisingHidesASecondLaunchShowsAndTheTaskbarEntryFollowsTheSetting)
{
    rudodivo::testing::WindowedServer server;
    AdminConfig config = windowedServerConfig(rudodivo::testing::freeEnginePort());
    config.showInDock = false;
    ASSERT_EQ(server.prepare(config, true), "");
    ASSERT_EQ(server.launch(), "");
    const auto patience = server.launchPatience;
    // Fitted with the frame the window manager gave it.
    EXPECT_TRUE(rudodivo::testing::eventually([&] { return frameFitsTheScreen(server); }, patience))
        << rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "_NET_FRAME_EXTENTS");
    EXPECT_TRUE(rudodivo::testing::eventually([&] { return skipsTaskbar(server); }, patience))
        << rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "_NET_WM_STATE");

    const auto mainWindowShown = [&] {
        return rudodivo::testing::windowNamed(server.display(), rudodivo::testing::WindowedServer::windowName).viewable;
    };
    // Minimising hides the window: withdrawn by the application, not left
    // iconic by the window manager.
    ASSERT_TRUE(rudodivo::testing::xdotool(server.display(), "windowminimize " + server.mainWindow()));
    EXPECT_TRUE(rudodivo::testing::eventually(
        [&] {
            return !mainWindowShown() &&
                   rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "WM_STATE")
                           .find("Iconic") == std::string::npos;
        },
        patience))
        << rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "WM_STATE");

    EXPECT_TRUE(exitedWithZero(server.launchAgain({})));
    EXPECT_TRUE(rudodivo::testing::eventually(mainWindowShown, patience));
    EXPECT_TRUE(rudodivo::testing::eventually([&] { return skipsTaskbar(server); }, patience));

    // A restored configuration that shows the entry: live, on the shown window.
    config.showInDock = true;
    const std::filesystem::path document = server.scratch() / "shown.kvrudodivo";
    std::ofstream(document) << AdminConfigStore::encoded(config);
    EXPECT_TRUE(exitedWithZero(server.launchAgain({document.string()})));
    const rudodivo::testing::XWindow restore = server.waitForWindow("Restore \u201cshown.kvrudodivo\u201d?");
    ASSERT_FALSE(restore.id.empty()) << "no restore confirmation";
    ASSERT_TRUE(server.clickConfirmButton(restore));
    EXPECT_TRUE(rudodivo::testing::eventually([&] { return !skipsTaskbar(server); }, patience))
        << rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "_NET_WM_STATE");
    EXPECT_TRUE(mainWindowShown());
}

// A window's saved frame as the toolkit writes it (format 3.0): the frame
// with the window manager's decoration, the content inside it, on screen 0
// of `screenWidth`, neither maximised nor full screen.
QByteArray savedFrame(const QRect& frame, const QRect& content, int screenWidth)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << content << qint32(0) << quint8(0) << quint8(0)
           << qint32(screenWidth) << content;
    return bytes;
}

TEST(XvfbServerWindow, ASavedFrameAsLargeAsTheScreenComesBackInsideIt)
{
    rudodivo::testing::WindowedServer server;
    ASSERT_EQ(server.prepare(windowedServerConfig(rudodivo::testing::freeEnginePort()), true), "");
    std::filesystem::create_directories(server.settingsFile().parent_path());
    {
        QSettings settings(QString::fromStdString(server.settingsFile().string()), QSettings::IniFormat);
        // Openbox's 25 px title bar above content of 1280 x 695.
        settings.setValue(QString::fromLatin1(frameSettingKey),
                          savedFrame(QRect(0, 0, 1280, 720), QRect(0, 25, 1280, 695), 1280));
    }
    ASSERT_EQ(server.launch(), "");
    EXPECT_TRUE(rudodivo::testing::eventually([&] { return frameFitsTheScreen(server); }, server.launchPatience))
        << rudodivo::testing::windowProperty(server.display(), server.mainWindow(), "_NET_FRAME_EXTENTS") << " "
        << rudodivo::testing::windowNamed(server.display(), rudodivo::testing::WindowedServer::windowName).y;
}

}  // namespace
}  // namespace rudodivo::ui
