// The General page beside a running engine: a name and a port typed while
// it runs restart it once and reach a console, a partial port left standing
// restarts it on that port, the port check answers through its dialog, the
// interface picker follows the links of a network namespace of its own,
// and the device pickers list a private JACK server's device.

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "audio/jack_test_server.h"
#include "platform/manual_executor.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/free_engine_port.h"
#include "support/network_namespace_support.h"
#include "support/port_check_stub.h"
#include "support/run_command.h"
#include "ui/field_box.h"
#include "ui/form_control_button.h"
#include "ui/general_page.h"
#include "ui/general_page_rig.h"
#include "ui/width_locked_picker.h"

namespace rudodivo::ui {
namespace {

using namespace std::chrono_literals;
using rudodivo::testing::GeneralRig;
using rudodivo::testing::idleGeneralConfig;
using rudodivo::testing::pickerTitles;
using rudodivo::testing::pickOption;
using rudodivo::testing::readBytes;
using rudodivo::testing::runCommand;
using rudodivo::testing::showGeneralPage;

// A configuration whose engine starts at once on `port`.
AdminConfig startingConfig(std::uint16_t port)
{
    AdminConfig config = idleGeneralConfig(port);
    config.startupDelaySeconds = 0;
    return config;
}

// The engine without a real-time tick and with no audio device ever opened.
std::function<void(ServerModelServices&)> quietEngine(std::function<void(ServerModelServices&)> more = {})
{
    return [more = std::move(more)](ServerModelServices& services) {
        services.deployment.tickRealtime = RealtimeChoice::switchedOff;
        services.audio.opener = std::make_shared<ManualExecutor>();
        if (more)
            more(services);
    };
}

// The journal's "Engine started" lines, by the port each names.
std::vector<std::string> engineStarts(const GeneralRig& rig)
{
    std::vector<std::string> ports;
    for (const LogEntry& entry : rig.model->state().log.get()) {
        if (entry.chip == "ENGINE STARTED")
            ports.push_back(entry.message.substr(entry.message.rfind(' ') + 1));
    }
    return ports;
}

// What `ss` lists as listening on `port`: "udp" and "tcp" lines with the
// local address. The media socket is dual-stack, so `ss` shows an IPv4
// address it is bound to as mapped ("[::ffff:10.0.0.3]"); written plain.
std::string socketsOnPort(std::uint16_t port)
{
    return runCommand("ss -Hln -A inet 'sport = :" + std::to_string(port) +
                      "' | awk '{print $1, $5}' | sed 's/\\[::ffff:\\([0-9.]*\\)\\]/\\1/'")
        .out;
}

// Sets up the loopback of the namespace the restart test runs in, where
// every port is free for it.
constexpr const char* loopbackSetUp = "ip link set lo up";

TEST(GeneralPageOnLoopback, ATypedPortRestartsTheEngineOnceAndAPartialPortLeftStandingRestartsItThere)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools";
#else
    if (!rudodivo::testing::inNetworkNamespace("general-loopback")) {
        rudodivo::testing::runInNetworkNamespace("general-loopback", loopbackSetUp);
        return;
    }
    AdminConfig stored = startingConfig(4000);
    stored.networkInterface = "lo";
    GeneralRig rig(stored, quietEngine([](ServerModelServices& services) {
                       services.scanInterfaces = [] {
                           return std::vector<NetworkInterfaceInfo>{
                               {"lo", "127.0.0.1", std::nullopt, std::nullopt, "Loopback", false}};
                       };
                   }));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pageModel->boundPort() == 4000; }));
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);

    // A name and then "8a080" typed in one burst (far less than 0.7 s
    // between keys): 8, 80, 80, 808 and 8080 are stored, and the engine
    // restarts once, on 8080.
    DesignTextField* name = page.nameField()->field();
    name->setFocus();
    QTest::keyClicks(name, "Studio B");
    DesignTextField* field = page.portField()->field();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "8a080");
    EXPECT_EQ(rig.live().port, std::optional<std::uint16_t>(8080));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pageModel->boundPort() == 8080; }));
    EXPECT_EQ(engineStarts(rig), (std::vector<std::string>{"4000", "8080"})) << "one restart for the whole burst";
    EXPECT_EQ(socketsOnPort(8080), "udp 127.0.0.1:8080\ntcp 127.0.0.1:8080\n");
    EXPECT_EQ(socketsOnPort(4000), "");
    EXPECT_EQ(rig.savedJSON()["port"], 8080);

    const auto ping = [&](std::uint16_t at) {
        const std::string printed = (rig.scratch.path() / ("ping-" + std::to_string(at))).string();
        rudodivo::testing::ChildProcess console;
        EXPECT_TRUE(
            console.spawn({RUDODIVO_CONSOLE, "--server", "127.0.0.1:" + std::to_string(at), "ping"}, {}, printed));
        EXPECT_EQ(console.wait(30s), std::optional(0));
        return readBytes(printed);
    };
    EXPECT_NE(ping(8080).find("\"serverName\":\"Studio B\""), std::string::npos);

    // 2000 typed, then a pause: the engine moves to the partial port, and
    // to the whole one once its last digit follows.
    field->selectAll();
    QTest::keyClicks(field, "2000");
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pageModel->boundPort() == 2000; }));
    QTest::keyClick(field, '1');
    EXPECT_EQ(rig.live().port, std::optional<std::uint16_t>(20001));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.pageModel->boundPort() == 20001; }));
    EXPECT_EQ(engineStarts(rig), (std::vector<std::string>{"4000", "8080", "2000", "20001"}));
    EXPECT_EQ(socketsOnPort(2000), "");
    EXPECT_NE(ping(20001).find("\"serverName\":\"Studio B\""), std::string::npos);
    const nlohmann::json saved = rig.savedJSON();
    EXPECT_EQ(saved["port"], 20001);
    EXPECT_EQ(saved["serverName"], "Studio B");
#endif
}

TEST(GeneralPageOnARunningEngine, CheckPortStatusShowsTheServicesAnswerAndIsDisabledMeanwhile)
{
    rudodivo::testing::PortCheckStub service;
    service.stall();
    const std::uint16_t port = rudodivo::testing::freeEnginePort();
    GeneralRig rig(startingConfig(port), quietEngine([&](ServerModelServices& services) {
                       services.portCheck.serviceBaseURL = service.baseURL();
                       services.portCheck.allowPlainHTTP = true;
                   }));
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);
    ASSERT_TRUE(rig.pumpUntil([&] { return page.checkPortButton()->isEnabled(); }));

    QTest::mouseClick(page.checkPortButton(), Qt::LeftButton);
    ASSERT_TRUE(rig.pumpUntil([&] { return service.hasRequest(); }));
    EXPECT_FALSE(page.checkPortButton()->isEnabled()) << "the check is under way";
    QTest::mouseClick(page.checkPortButton(), Qt::LeftButton);
    // Abandoned (as a stop does): enabled again; the next is answered.
    rig.model->cancelPortCheck();
    ASSERT_TRUE(rig.pumpUntil([&] { return page.checkPortButton()->isEnabled(); }));
    service.reply(200, R"({"ok":true,"tcp":{"ok":true},"udp":{"ok":true}})");
    QTest::mouseClick(page.checkPortButton(), Qt::LeftButton);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.dialogs.warnings().size() == 1; }));
    EXPECT_EQ(service.requests().size(), 2u) << "a click while one ran asked nothing";
    EXPECT_EQ(rig.dialogs.warnings()[0],
              "Port Status: Port " + std::to_string(port) + ": TCP and UDP port forwarding checks passed.");
    EXPECT_TRUE(rig.pumpUntil([&] { return page.checkPortButton()->isEnabled(); }));
}

TEST(GeneralPageInANetworkNamespace, TheInterfacePickerFollowsALinkThatGainsAnAddressAndGoes)
{
    if (!rudodivo::testing::inNetworkNamespace("general-veth")) {
        rudodivo::testing::runInNetworkNamespace("general-veth",
                                                 "ip link set lo up && ip link add rdv0 type veth peer name rdv1 && "
                                                 "ip link set rdv0 up && ip link set rdv1 up");
        return;
    }
    const std::uint16_t port = rudodivo::testing::freeEnginePort();
    AdminConfig stored = startingConfig(port);
    stored.networkInterface = "rdv0";
    GeneralRig rig(stored, quietEngine([](ServerModelServices& services) {
                       services.followsNetworkChanges = true;
                       services.scanInterfaces = [] { return NetworkInterfaceScanner::scanIPv4Interfaces(); };
                   }));
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);
    const auto shown = [&] { return page.interfacePicker()->currentTitle().toStdString(); };
    EXPECT_EQ(shown(), "rdv0 (no address yet)");

    ASSERT_EQ(runCommand("ip addr add 10.0.0.3/24 dev rdv0").status, 0);
    ASSERT_TRUE(rig.pumpUntil([&] { return shown() == "Ethernet (rdv0) \u00B7 10.0.0.3"; })) << shown();
    // Away and back: the engine binds the link's address.
    pickOption(page.interfacePicker(), "Any (all interfaces)");
    EXPECT_EQ(rig.live().networkInterface, std::nullopt);
    pickOption(page.interfacePicker(), "Ethernet (rdv0) \u00B7 10.0.0.3");
    EXPECT_EQ(rig.live().networkInterface, std::optional<std::string>("rdv0"));
    const std::string bound = "10.0.0.3:" + std::to_string(port);
    ASSERT_TRUE(rig.pumpUntil(
        [&] { return rig.pageModel->isRunning() && socketsOnPort(port) == "udp " + bound + "\ntcp " + bound + "\n"; },
        20s))
        << socketsOnPort(port);

    ASSERT_EQ(runCommand("ip link del rdv0").status, 0);
    ASSERT_TRUE(rig.pumpUntil([&] { return shown() == "Any (all interfaces)"; })) << shown();
    EXPECT_EQ(rig.live().networkInterface, std::optional<std::string>("rdv0"));
    EXPECT_EQ(rig.savedJSON()["networkInterface"], "rdv0");
}

TEST(GeneralPageOnJack, TheDevicePickersListTheServersDeviceAndAGoneOneIsNotConnected)
{
    rudodivo::testing::JackTestServer jack(48000);
    if (!jack.ready())
        GTEST_SKIP() << "no JACK server (jackd) to list";
    AdminConfig stored = idleGeneralConfig();
    stored.inputDeviceUID = "JACK Audio Connection Kit:unplugged";
    stored.outputDeviceUID = rudodivo::testing::jackSystemDevice;
    GeneralRig rig(stored, {}, true);
    GeneralPage page(*rig.pageModel);
    showGeneralPage(page);

    EXPECT_EQ(page.inputPicker()->currentTitle(), "Not connected");
    EXPECT_EQ(page.outputPicker()->currentTitle(), "system");
    const std::vector<QString> titles = pickerTitles(page.inputPicker());
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles.front(), "System Default");
    EXPECT_EQ(titles.back(), "Not connected");
    EXPECT_NE(std::find(titles.begin(), titles.end(), "system"), titles.end());

    pickOption(page.inputPicker(), "system");
    EXPECT_EQ(rig.savedJSON()["inputDeviceUID"], rudodivo::testing::jackSystemDevice);
}

}  // namespace
}  // namespace rudodivo::ui
