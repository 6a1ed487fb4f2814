// The control plane's room for connections under a crowd of idle ones from
// one network: the hosts consoles have signed in from keep a reserve, the
// crowd's newcomers are refused, and a newcomer of another network makes the
// crowd's oldest idle connection give way instead of being refused.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_kit/control_plane_peer.h"
#include "control/control_plane_server.h"
#include "support/eventually.h"
#include "support/tcp_test_client.h"
#include "support/test_user_account.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::TcpTestClient;

class ControlPlaneConnectionRoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AdminConfig config = AdminConfig::factoryDefault();
        config.users = {testing::enabledAccount("ben", "ben-pw")};
        ControlPlaneServer::Options options;
        // Six places for strangers, two more for known hosts.
        options.connectionCaps = ControlConnectionCaps{.perHost = 64, .total = 8, .knownReserve = 2};
        server = ControlPlaneServer::create(config, "Studio A", 32103, 0, std::move(options));
    }

    // The status of the answer to `request` from `source`; 0 when the
    // connection was closed unanswered.
    int statusOf(const std::string& request, const std::string& source)
    {
        TcpTestClient client;
        EXPECT_EQ(client.connect("127.0.0.1", server->port(), source), 0);
        EXPECT_TRUE(client.write(request));
        const auto answer = ControlAnswer::parse(client.readToEnd(10s).bytes);
        return answer ? answer->status : 0;
    }

    // A console signs in from `source`: from then on its host is known.
    void signIn(const std::string& source)
    {
        std::optional<ControlAnswer> ping;
        {
            TcpTestClient pinging;
            ASSERT_EQ(pinging.connect("127.0.0.1", server->port(), source), 0);
            ASSERT_TRUE(pinging.write(ControlPlanePeer::pingRequest()));
            ping = ControlAnswer::parse(pinging.readToEnd(10s).bytes);
        }
        ASSERT_TRUE(ping);
        const auto accepted = ControlPlanePeer::acceptPing(ping->body, server->engineIdentity().publicKeyBase64());
        ASSERT_TRUE(accepted);
        const auto request = SealedControlRequest::bootstrap(*ControlPlanePeer::controlKeyBytes(*accepted),
                                                             BootstrapRequestBody{"ben", "ben-pw", 3});
        ASSERT_EQ(statusOf(request.httpRequest(), source), 200);
        ASSERT_TRUE(testing::eventually([&] { return server->connectionStats().open == 0; }));
    }

    std::shared_ptr<ControlPlaneServer> server;
};

TEST_F(ControlPlaneConnectionRoomTest, IdleStrangersOfOneNetworkLeaveRoomForAKnownConsoleAndAnotherNetworksConsole)
{
    signIn("127.0.0.1");
    // Ten connections from hosts of 127.0.2.0/24 that never finish their
    // request (some send half a head): the first six take the strangers'
    // places, the crowd's next four are refused at once.
    std::vector<TcpTestClient> crowd(10);
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        ASSERT_EQ(crowd[i].connect("127.0.0.1", server->port(), "127.0.2." + std::to_string(i + 1)), 0);
        if (i % 2 == 1 && i < 6) {
            ASSERT_TRUE(crowd[i].write("GET /v1/ping HTTP/1.1\r\n"));
        }
    }
    // Every one of them admitted or refused (and the sign-in's two).
    ASSERT_TRUE(testing::eventually([&] {
        const ControlConnectionStats stats = server->connectionStats();
        return stats.accepted + stats.totalCapDrops == 12;
    }));
    EXPECT_EQ(server->connectionStats().open, 6u);

    // The known console is answered from its reserve, a console of another
    // network in the place of the crowd's oldest.
    EXPECT_EQ(statusOf(ControlPlanePeer::pingRequest(), "127.0.0.1"), 200);
    EXPECT_EQ(statusOf(ControlPlanePeer::pingRequest(), "127.0.3.1"), 200);
    EXPECT_TRUE(crowd[0].readToEnd(5s).closed);
    for (std::size_t i = 6; i < crowd.size(); ++i) {
        EXPECT_TRUE(crowd[i].readToEnd(5s).closed) << i;
    }
    const ControlConnectionStats stats = server->connectionStats();
    EXPECT_EQ(stats.idleDisplaced, 1u);
    EXPECT_EQ(stats.totalCapDrops, 4u);
}

}  // namespace
}  // namespace rudodivo
