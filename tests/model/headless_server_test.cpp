#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/file_bytes.h"
#include "../support/run_command.h"
#include "../support/scratch_directory.h"
#include "../support/udp_test_peer.h"
#include "config/admin_config_store.h"
#include "server_model_test_support.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;

// rudodivo-server --headless in a scratch home: it starts the engine from
// the configuration there, answers the control plane, and on SIGTERM stops
// the engine, writes the journal and exits 0.
TEST(HeadlessServerTest, StartsFromTheDataFolderAndStopsCleanlyOnSigterm)
{
    testing::ScratchDirectory scratch;
    testing::UdpPeer probe;
    const std::uint16_t port = probe.port();
    probe.close();
    const std::filesystem::path data = scratch.path() / "Korvel Rudodivo Server";
    AdminConfigStore(data).save(testing::startableConfig(port));

    const std::filesystem::path log = scratch.path() / "server.out";
    testing::ChildProcess server;
    ASSERT_TRUE(server.spawn({RUDODIVO_SERVER, "--headless"},
                             {"XDG_DATA_HOME=" + scratch.path().string(), "XDG_RUNTIME_DIR=" + scratch.path().string(),
                              "KORVEL_TICK_RT=off"},
                             log.string()));
    const std::filesystem::path journal = data / "Logs" / "server.log";
    ASSERT_TRUE(testing::eventually([&] {
        return testing::readBytes(journal).find("[ENGINE STARTED]") != std::string::npos;
    })) << testing::readBytes(log);
    // Standard output gets the entry after the journal's queue may have
    // written it.
    EXPECT_TRUE(testing::eventually([&] {
        return testing::readBytes(log).find("[INFO] [Engine] [ENGINE STARTED] Engine started · 48 kHz · ") !=
               std::string::npos;
    })) << testing::readBytes(log);

    const testing::CommandOutput ping = testing::runCommand(
        "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/v1/ping");
    EXPECT_EQ(ping.out, "200");

    ::kill(server.pid(), SIGTERM);
    const std::optional<int> status = server.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string lines = testing::readBytes(journal);
    EXPECT_NE(lines.find("[INFO] [Engine] [ENGINE STOPPED] Engine stopped\n"), std::string::npos) << lines;
}

}  // namespace
}  // namespace rudodivo
