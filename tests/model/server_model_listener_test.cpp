// Repair of a lost network listener, in a network namespace of its own
// with an interface the engine binds to: deleting the interface stops
// the engine and leaves it to the start retries until it is back; an
// address that comes back at once gets its sockets rebuilt in place.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../support/child_process.h"
#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "model/network_interface_scanner.h"
#include "server_model_events_test_support.h"
#include "support/network_namespace_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventsConfig;
using testing::EventsModel;

// The interface to bind, a dummy where the kernel has the module, else one
// end of a veth pair (deleting either end deletes both).
constexpr const char* listenerInterfaceUp =
    "{ ip link add bound0 type dummy 2>/dev/null || "
    "{ ip link add bound0 type veth peer name bound0peer && ip link set bound0peer up; }; } && "
    "ip addr add 10.77.0.1/24 dev bound0 && ip link set bound0 up";
const std::string listenerDummySetUp = std::string("ip link set lo up && ") + listenerInterfaceUp;

void useTheKernelsInterfaces(ServerModelServices& services)
{
    services.scanInterfaces = [] { return NetworkInterfaceScanner::scanIPv4Interfaces(); };
}

AdminConfig dummyBoundConfig()
{
    AdminConfig config = eventsConfig(0);
    config.networkInterface = "bound0";
    return config;
}

bool startsWithAndEndsWith(const std::string& line, const std::string& start, const std::string& end)
{
    return line.rfind(start, 0) == 0 && line.ends_with(end);
}

TEST(ServerModelListenerTest, DeletedInterfaceStopsTheEngineRetriesAt124810sAndStartsOnceItIsBack)
{
    if (!testing::inNetworkNamespace("listener-deleted")) {
        testing::runInNetworkNamespace("listener-deleted", listenerDummySetUp);
        return;
    }
    EventsModel events(useTheKernelsInterfaces);
    const std::uint16_t port = events.start(dummyBoundConfig());
    ASSERT_TRUE(events.state().isRunning.get());

    ASSERT_EQ(testing::runCommand("ip link del bound0 2>&1").status, 0);
    ASSERT_TRUE(events.waitForJournal("ENGINE STOPPED|INFO|Engine stopped"))
        << ::testing::PrintToString(events.fixture.sink.lines());
    const std::vector<std::string> network = events.journalWithChip("NETWORK");
    ASSERT_FALSE(network.empty());
    EXPECT_TRUE(startsWithAndEndsWith(network.front(), "NETWORK|ERROR|Network listener lost (",
                                      ") — engine stopped, retrying until the interface returns"))
        << network.front();
    EXPECT_EQ(events.journalWithChip("NETWORK").size(), 1u);  // the other listener's report came too late to count

    // Retries at 1, 2, 4, 8, 10, 10 s while the interface is gone.
    EXPECT_EQ(events.state().startRetryAttempt.get(), 1);
    const std::chrono::seconds delays[] = {1s, 2s, 4s, 8s, 10s};
    int attempt = 1;
    for (const std::chrono::seconds delay : delays) {
        events.fixture.main.advance(delay - 1ms);
        EXPECT_EQ(events.state().startRetryAttempt.get(), attempt) << "before " << delay.count() << " s";
        events.fixture.main.advance(1ms);
        EXPECT_EQ(events.state().startRetryAttempt.get(), ++attempt) << "at " << delay.count() << " s";
    }
    EXPECT_FALSE(events.state().isRunning.get());

    ASSERT_EQ(testing::runCommand(std::string(listenerInterfaceUp) + " 2>&1").status, 0);
    events.fixture.main.advance(10s);
    ASSERT_TRUE(events.state().isRunning.get()) << ::testing::PrintToString(events.fixture.sink.lines());
    EXPECT_TRUE(startsWithAndEndsWith(events.fixture.sink.lines().back(), "ENGINE STARTED|INFO|Engine started · ",
                                      " · tcp+udp " + std::to_string(port) + " · after 7 attempts"))
        << events.fixture.sink.lines().back();
}

TEST(ServerModelListenerTest, AnAddressBackAtOnceRebuildsInPlaceAndAMovedMediaPortReachesTheBootstrap)
{
#ifndef RUDODIVO_CONSOLE
    GTEST_SKIP() << "built without the developer tools";
#else
    if (!testing::inNetworkNamespace("listener-rebuilt")) {
        testing::runInNetworkNamespace("listener-rebuilt", listenerDummySetUp);
        return;
    }
    // The engine's wire comes back on the same port; this stands in for one
    // that comes back on another.
    constexpr std::uint16_t movedPort = 41234;
    EventsModel events([](ServerModelServices& services) {
        useTheKernelsInterfaces(services);
        // The listener wire watches its address; the socket wire learns of a
        // loss only from a failing receive.
        services.deployment.wireKind = WireKind::listener;
        services.rebindMediaListener = [](UDPMediaServer& engine) {
            engine.rebindListener();
            return movedPort;
        };
    });
    const std::uint16_t port = events.start(dummyBoundConfig());
    const std::shared_ptr<UDPMediaServer> engine = events.state().engine.get();

    // Both listeners report the loss (queued for the main thread, which the
    // test runs only afterwards); the address is back before either rebuilds.
    ASSERT_EQ(testing::runCommand("ip addr del 10.77.0.1/24 dev bound0 2>&1").status, 0);
    EXPECT_TRUE(testing::eventually([&] { return events.fixture.main.pendingCount() >= 2; }));
    ASSERT_EQ(testing::runCommand("ip addr add 10.77.0.1/24 dev bound0 2>&1").status, 0);
    ASSERT_TRUE(events.waitForJournal("NETWORK|WARN|Media port is now 41234 — bootstrap updated"))
        << ::testing::PrintToString(events.fixture.sink.lines());
    ASSERT_TRUE(events.pumpUntil([&] { return events.journalWithChip("NETWORK").size() >= 2; }));
    events.pumpFor(500ms);  // the control plane's rebuild, when it reported too
    for (const std::string& line : events.journalWithChip("NETWORK")) {
        if (line.find("Media port is now") == std::string::npos) {
            EXPECT_TRUE(startsWithAndEndsWith(line, "NETWORK|WARN|Network listener lost (",
                                              ") — socket rebuilt, sessions kept"))
                << line;
        }
    }
    EXPECT_EQ(events.state().engine.get(), engine);
    EXPECT_TRUE(events.state().isRunning.get());
    EXPECT_EQ(events.state().boundPort.get(), movedPort);
    EXPECT_TRUE(events.journalWithChip("ENGINE STOPPED").empty());

    testing::ScratchDirectory scratch;
    const std::string printed = (scratch.path() / "console.out").string();
    const testing::CommandOutput bootstrap =
        testing::runCommand(std::string(RUDODIVO_CONSOLE) + " --server 10.77.0.1:" + std::to_string(port) +
                            " bootstrap op2 " + testing::eventsOperatorPassword + " 2>&1");
    EXPECT_NE(bootstrap.out.find("\"mediaPort\":41234"), std::string::npos) << bootstrap.out;
#endif
}

}  // namespace
}  // namespace rudodivo
