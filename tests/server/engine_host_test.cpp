// The engine host and the console tool as processes: the host on a loopback
// port from a config.json, consoles run as scripts against it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_host_process.h"
#include "support/eventually.h"
#include "support/free_engine_port.h"
#include "support/network_namespace_support.h"
#include "support/tcp_test_client.h"
#include "support/udp_test_peer.h"

namespace rudodivo::testing {
namespace {

// ThreadSanitizer runs one background thread of its own in every process.
#if defined(__SANITIZE_THREAD__)
constexpr int sanitizerThreads = 1;
#else
constexpr int sanitizerThreads = 0;
#endif

TEST_F(EngineHost, ConsolesSignInAreRefusedAndKickedAndTheHostStopsOnSigterm)
{
    startHost();
    ASSERT_NE(port, 0);

    const auto probe = console("probe abc");
    EXPECT_NE(probe.out.find(R"("echo":"KORVEL-ECHO-abc")"), std::string::npos) << probe.out;

    const auto refused = console("login anna wrong-password");
    EXPECT_NE(refused.out.find(R"("message":"invalid username or password")"), std::string::npos) << refused.out;
    const auto rejected = host->nextEvent("loginRejected");
    ASSERT_TRUE(rejected);
    EXPECT_EQ((*rejected)["reason"], "invalid username or password");

    // anna stays signed in (listening) while bert kicks her.
    consoleInBackground("anna", "login anna alpha-1 listen 8");
    const auto annaStarted = host->nextEvent("sessionStarted");
    ASSERT_TRUE(annaStarted);
    EXPECT_EQ((*annaStarted)["user"], "anna");
    const auto kick = console("login bert bravo-2 kick anna listen 0.5");
    const auto ended = host->nextEvent("sessionEnded");
    ASSERT_TRUE(ended);
    EXPECT_EQ((*ended)["user"], "anna");
    EXPECT_EQ((*ended)["reason"], "disconnected by administrator");
    EXPECT_TRUE(eventually([&] {
        const std::string text = outputOf("anna");
        return text.find("Signed out by the administrator.") != std::string::npos &&
               text.find(R"("signatureVerified":true)") != std::string::npos;
    })) << outputOf("anna");

    const auto stopping = std::chrono::steady_clock::now();
    host->signal(SIGTERM);
    const auto stopped = host->nextEvent("engineStopped");
    ASSERT_TRUE(stopped);
    // Only the main thread is left once the engine and control plane stopped.
    EXPECT_EQ((*stopped)["threads"], 1 + sanitizerThreads) << stopped->dump();
    // A host that waited out a session or a drain would take far longer; a
    // sanitizer's exit-time leak scan on a loaded machine takes a moment.
    const auto status = host->waitForExit(std::chrono::seconds(5));
    ASSERT_TRUE(status) << "the host did not exit within 5 s";
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(EngineHost, AKnownHostsFileKeepsTheHostsConsolesSignedInFromAcrossARestart)
{
    const std::string file = (scratch.path() / "known-hosts.json").string();
    startHost({"--known-hosts", file});
    ASSERT_NE(port, 0);
    const auto signedIn = console("login anna alpha-1");
    ASSERT_TRUE(host->nextEvent("sessionStarted")) << signedIn.out;
    host->signal(SIGTERM);
    ASSERT_TRUE(host->nextEvent("engineStopped"));
    ASSERT_TRUE(host->waitForExit(std::chrono::seconds(5)));
    std::ifstream saved(file);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(R"("host":"127.0.0.1")"), std::string::npos) << text;

    startHost({"--known-hosts", file});
    host->signal(SIGUSR1);
    const auto status = host->nextEvent("status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["knownHosts"]["restored"], 1) << status->dump();
    EXPECT_EQ((*status)["knownHosts"]["rejectedFiles"], 0) << status->dump();
}

TEST_F(EngineHost, ASecondHostOnTheSamePortFailsWithTheBindError)
{
    startHost();
    ASSERT_NE(port, 0);
    const auto second = runCommand(hostBinary + " --config " + config + " --port " + std::to_string(port) +
                                   " --no-advertise --bind 127.0.0.1 2>&1");
    EXPECT_NE(second.out.find("UDP port " + std::to_string(port) + " could not be opened (Address already in use)"),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 1) << second.status;
}

// The system chooses the media port from a range of two here, one of them
// held on TCP: the host's control plane cannot follow a media port there,
// and the host asks for another instead of exiting. Each start meets the
// held port half the time; three starts meet it with 7 in 8.
TEST_F(EngineHost, ASystemChosenPortHeldOnTcpIsLeftForAnother)
{
    const std::string name = "chosen-port-held";
    if (!inNetworkNamespace(name)) {
        runInNetworkNamespace(name, "ip link set lo up && echo 40000 40001 > /proc/sys/net/ipv4/ip_local_port_range");
        return;
    }
    // Bound on every address, so no listener may take 127.0.0.1:40000 either.
    const int held = free_engine_port_detail::boundWildcardSocket(SOCK_STREAM, 40000);
    ASSERT_GE(held, 0);
    const std::string errors = (scratch.path() / "host.err").string();
    for (int start = 0; start < 3; ++start) {
        HostProcess started(hostArguments(), errors);
        const auto line = started.nextEvent("engineStarted");
        ASSERT_TRUE(line) << "the host did not start: " << runCommand("cat " + errors).out;
        EXPECT_EQ((*line)["port"], 40001);
    }
    ::close(held);
}

TEST_F(EngineHost, SigusrOnePrintsTheCountersOfWhatTheHostDropped)
{
    startHost();
    ASSERT_NE(port, 0);
    host->signal(SIGUSR1);
    const auto before = host->nextEvent("status");
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["media"]["parseDrops"], 0) << before->dump();
    // Two datagrams too short for a header.
    UdpPeer peer;
    peer.sendTo(port, std::vector<uint8_t>{1, 2, 3});
    peer.sendTo(port, std::vector<uint8_t>{4, 5, 6});
    EXPECT_TRUE(eventually([&] {
        host->signal(SIGUSR1);
        const auto after = host->nextEvent("status");
        return after && (*after)["media"]["parseDrops"] == 2;
    }));
}

TEST_F(EngineHost, TheStatusLineCountsControlConnectionsClosedAtTheHostCap)
{
    startHost();
    ASSERT_NE(port, 0);
    host->signal(SIGUSR1);
    const auto before = host->nextEvent("status");
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["control"]["connectionHostCapDrops"], 0) << before->dump();
    // 70 idle connections from one host: 64 are kept, 6 closed at once.
    std::vector<TcpTestClient> idle(70);
    for (auto& client : idle)
        ASSERT_EQ(client.connect("127.0.0.1", port), 0);
    EXPECT_TRUE(eventually([&] {
        host->signal(SIGUSR1);
        const auto after = host->nextEvent("status");
        return after && (*after)["control"]["connectionHostCapDrops"] == 6 &&
               (*after)["control"]["connectionsAccepted"] == 64;
    }));
}

TEST_F(EngineHost, UnderALowHardLimitTheLogShowsItAndTheFullHouseLine)
{
    if (runCommand("command -v prlimit").out.empty())
        GTEST_SKIP() << "prlimit is not installed";
    const std::string errors = (scratch.path() / "host.err").string();
    std::vector<std::string> arguments = {"/usr/bin/env", "KORVEL_LOG_STDERR=1", "prlimit", "--nofile=1024:2048"};
    for (const auto& argument : hostArguments())
        arguments.push_back(argument);
    HostProcess limited(arguments, errors);
    ASSERT_TRUE(limited.nextEvent("engineStarted"));
    limited.signal(SIGTERM);
    ASSERT_TRUE(limited.waitForExit(std::chrono::seconds(5)));
    std::ifstream in(errors);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("NET descriptors 1024 → 2048"), std::string::npos) << text;
    EXPECT_NE(text.find("NET descriptor limit is 2048 — too few for a full house"), std::string::npos) << text;
}

}  // namespace
}  // namespace rudodivo::testing
