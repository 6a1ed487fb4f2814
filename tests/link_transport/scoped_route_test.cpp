// Egress scoped to one interface, in a network namespace of the test's own
// with a veth pair: kv0 holds 10.77.0.1/24, kv1 no address.
#include <gtest/gtest.h>
#include <net/if.h>

#include <mutex>
#include <string>
#include <vector>

#include "link_transport/local_interfaces.h"
#include "link_transport/native_direct_transport.h"
#include "platform/manual_executor.h"
#include "support/eventually.h"
#include "support/mdns_sandbox.h"

namespace rudodivo::link {
namespace {

// Each test gets its own sandbox, held as a member so that the interfaces last until the test body
// is done.
class ScopedRouteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto settings = rudodivo::testing::MdnsSandbox::Settings::vethPair("kv0", "kv1", {"10.77.0.1/24"});
        // A non-empty string is the reason the sandbox could not start. Skipping inside SetUp also
        // keeps the test body from running.
        if (const std::string reason = sandbox_.start(settings); !reason.empty()) {
            GTEST_SKIP() << "no veth pair in a network namespace here: " << reason;
        }
    }

    rudodivo::testing::MdnsSandbox sandbox_;
};

TEST_F(ScopedRouteTest, AProbeThroughAnInterfaceWithoutARouteFindsNone)
{
    const auto peer = PosixUDPEndpoint::resolve("10.77.0.5", 4000, true);
    ASSERT_TRUE(peer);
    EXPECT_EQ(LocalInterfaces::probeScopedRoute(*peer, if_nametoindex("kv0")), RouteReadiness::ready);
    EXPECT_EQ(LocalInterfaces::probeScopedRoute(*peer, if_nametoindex("kv1")), RouteReadiness::noRoute);
    EXPECT_EQ(LocalInterfaces::egressSourceAddress("10.77.0.5", 4000), "10.77.0.1");
}

TEST_F(ScopedRouteTest, SendsThroughAScopedInterfaceWithoutARouteAreDroppedWithOneLine)
{
    ManualClock clock;
    ManualExecutor timers(clock);
    NativeDirectTransport transport(clock, &timers);  // its queue thread in this namespace
    // The status callback can run on the transport's queue thread while this thread holds the
    // vector.
    std::mutex mutex;
    std::vector<std::string> statuses;
    transport.onStatus = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        statuses.push_back(line);
    };
    NativeDirectTransport::StartOptions options;
    options.boundInterfaceName = "kv1";
    transport.start(options);
    transport.connect("10.77.0.5", 4000);
    NativeNACKMessage nack;
    nack.streamID = 9;
    // Two sends meet the same missing route, and the count at the end allows one line for both.
    transport.sendNACK(nack);
    transport.sendNACK(nack);
    // Lets the queued sends finish before stop, so that their status line is already in the list.
    transport.waitForQueue();
    transport.stop();

    const std::string noRoute = "No route to 10.77.0.5:4000 via 'kv1': 'kv1' has no route to the peer — check that "
                                "interface's cable and subnet. Korvel will connect automatically once the route is up "
                                "and will not send out a different interface.";
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_GE(statuses.size(), 2u);
    const std::string scoped =
        "Scoped socket egress to interface 'kv1' (index " + std::to_string(if_nametoindex("kv1")) + ")";
    // errno 1 is EPERM. Scoping a socket may need a privilege the test lacks, so either line is
    // accepted first; the missing route must be reported in both cases.
    const std::string refused = "Could not scope egress to 'kv1': errno 1";
    EXPECT_TRUE(statuses[0] == scoped || statuses[0] == refused) << statuses[0];
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), noRoute), 1);
}

// Needs no sandbox, since the interface name is one that is not expected to exist. The line must
// be there when start returns, as the list is read without waiting.
TEST(ScopedInterfaceTest, AnInterfaceWithoutAnIndexLeavesEgressToTheSystem)
{
    ManualClock clock;
    ManualExecutor timers(clock);
    NativeDirectTransport transport(clock, &timers);
    std::vector<std::string> statuses;
    transport.onStatus = [&](const std::string& line) { statuses.push_back(line); };
    NativeDirectTransport::StartOptions options;
    options.bindHost = "127.0.0.1";
    options.boundInterfaceName = "kvnone0";
    transport.start(options);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses[0], "Interface 'kvnone0' has no live index — egress left to OS route");
}

}  // namespace
}  // namespace rudodivo::link
