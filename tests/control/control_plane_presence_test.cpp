// The presence event stream of a real control plane on a loopback port:
// consoles open streams with sealed credentials and read sealed events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "console_kit/control_plane_peer.h"
#include "console_kit/presence_event_reader.h"
#include "control/control_plane_server.h"
#include "control/tcp_reactor.h"
#include "support/eventually.h"
#include "support/network_namespace_support.h"
#include "support/process_threads.h"
#include "support/tcp_test_client.h"
#include "support/test_user_account.h"

namespace rudodivo {
namespace control_plane_presence_test_cases {

using namespace std::chrono_literals;
using testing::enabledAccount;
using testing::TcpTestClient;
using TimePoint = std::chrono::system_clock::time_point;
using Bytes = std::vector<uint8_t>;

// 2026-12-14 12:00:00 UTC.
constexpr std::chrono::seconds noon{1'797'249'600};
// How long a refused stream waits for its status: the refusal comes after
// one derivation of 210,000 PBKDF2 iterations, which under AddressSanitizer
// on a loaded two-core machine has taken more than 10 s. The closed stream
// ends the wait as soon as it comes.
constexpr std::chrono::seconds presenceRefusalPatience{60};

const Uuid stageChannel = *Uuid::fromString("A0000000-0000-4000-8000-000000000001");
const Uuid truckChannel = *Uuid::fromString("A0000000-0000-4000-8000-000000000002");
const Uuid stageGroup = *Uuid::fromString("B0000000-0000-4000-8000-000000000001");
const Uuid truckGroup = *Uuid::fromString("B0000000-0000-4000-8000-000000000002");

// op1 and op2 operators, adm an administrator with a trim; a stage and a
// truck group with one channel each.
AdminConfig crewConfig()
{
    AdminConfig config = AdminConfig::factoryDefault();
    ChannelConfig stage;
    stage.id = stageChannel;
    ChannelConfig truck;
    truck.id = truckChannel;
    config.channels = {stage, truck};
    GroupConfig stageSlots;
    stageSlots.id = stageGroup;
    stageSlots.slots = std::vector<std::optional<Uuid>>(GroupConfig::slotCount);
    stageSlots.slots[0] = stageChannel;
    GroupConfig truckSlots = stageSlots;
    truckSlots.id = truckGroup;
    truckSlots.slots[0] = truckChannel;
    config.groups = {stageSlots, truckSlots};
    UserAccount adm = enabledAccount("adm", "adm-pw", true);
    adm.micTrimDB = 3;
    config.users = {enabledAccount("op1", "op1-pw"), enabledAccount("op2", "op2-pw"), adm};
    return config;
}

// One console's open presence stream.
class PresenceClient {
public:
    explicit PresenceClient(SealedControlRequest request) : reader_(std::move(request)) {}

    TcpTestClient& socket() { return socket_; }
    PresenceEventReader& reader() { return reader_; }

    // The next `count` messages, or fewer when they do not come in time.
    std::vector<PresenceMessage> next(std::size_t count = 1, std::chrono::milliseconds patience = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (pending_.size() < count && std::chrono::steady_clock::now() < deadline && !reader_.failed()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const std::string bytes = socket_.readSome(65536, std::max(left, 1ms));
            if (bytes.empty() && socket_.readable(0ms))
                break;  // closed
            for (auto& message : reader_.feed(bytes))
                pending_.push_back(std::move(message));
        }
        const std::size_t taken = std::min(count, pending_.size());
        std::vector<PresenceMessage> out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
        return out;
    }

    // Whether nothing arrives within `patience`.
    bool quietFor(std::chrono::milliseconds patience) { return pending_.empty() && next(1, patience).empty(); }

private:
    TcpTestClient socket_;
    PresenceEventReader reader_;
    std::vector<PresenceMessage> pending_;
};

class ControlPlanePresenceTest : public ::testing::Test {
protected:
    // A stream's end lets a job on the server's queue hold the server, so
    // the last hold may go on that queue; the queue's thread then ends after
    // the job. A case run in a process of its own (a network namespace's)
    // exits right after it, and a thread still ending then leaves its
    // crypto library state behind, reported as leaked: the case waits for
    // the control plane's threads to end.
    void TearDown() override
    {
        std::weak_ptr<ControlPlaneServer> weak = server;
        server.reset();
        EXPECT_TRUE(testing::eventually(
            [&] {
                if (!weak.expired())
                    return false;
                // Thread names are cut to 15 bytes.
                const std::string queue = std::string(ControlPlaneServer::queueLabel).substr(0, 15);
                const std::string reactor = std::string(TcpReactor::defaultThreadLabel).substr(0, 15);
                for (const auto& thread : testing::processThreads()) {
                    if (thread.name == queue || thread.name == reactor)
                        return false;
                }
                return true;
            },
            std::chrono::seconds(10)))
            << "the control plane's threads did not end";
    }

    void start(std::optional<std::chrono::milliseconds> heartbeat = std::nullopt)
    {
        ControlPlaneServer::Options options;
        options.clock = [this] { return TimePoint(std::chrono::milliseconds(nowMillis.load())); };
        options.heartbeat = heartbeat;
        server = ControlPlaneServer::create(crewConfig(), "Studio A", 32103, 0, std::move(options));
        TcpTestClient pinger;
        EXPECT_EQ(pinger.connect("127.0.0.1", server->port()), 0);
        EXPECT_TRUE(pinger.write(ControlPlanePeer::pingRequest()));
        const auto ping = ControlPlanePeer::acceptPing(ControlAnswer::parse(pinger.readToEnd().bytes)->body,
                                                       server->engineIdentity().publicKeyBase64());
        EXPECT_TRUE(ping);
        key = ControlPlanePeer::controlKeyBytes(*ping).value_or(Bytes(32));
    }

    // A stream of `user` from `source`, asked for with the user's password.
    std::unique_ptr<PresenceClient> open(const std::string& user, const std::string& source = "127.0.0.1")
    {
        auto request = SealedControlRequest::presence(key, PresenceCredentials{user, user + "-pw"});
        const std::string bytes = request.httpRequest();
        auto client = std::make_unique<PresenceClient>(std::move(request));
        const bool ipv6 = source.find(':') != std::string::npos;
        EXPECT_EQ(client->socket().connect(ipv6 ? "::1" : "127.0.0.1", server->port(), source), 0);
        EXPECT_TRUE(client->socket().write(bytes));
        return client;
    }

    // An opened stream's first message, which must be its snapshot.
    std::unique_ptr<PresenceClient> opened(const std::string& user, const std::string& source = "127.0.0.1")
    {
        auto client = open(user, source);
        const auto first = client->next();
        EXPECT_FALSE(client->reader().failed()) << client->reader().failure();
        EXPECT_EQ(first.size(), 1u) << user << " from " << source;
        EXPECT_TRUE(first.empty() || first[0].isSnapshot());
        return client;
    }

    void advance(std::chrono::milliseconds by) { nowMillis += by.count(); }

    std::atomic<int64_t> nowMillis{std::chrono::milliseconds(noon).count()};
    std::shared_ptr<ControlPlaneServer> server;
    Bytes key;
};

// The user names of a snapshot with their talking flags.
std::map<std::string, bool> talking(const PresenceMessage& message)
{
    std::map<std::string, bool> out;
    for (const auto& entry : message.snapshot.value_or(std::vector<PresenceEntry>{}))
        out[entry.username] = entry.talking;
    return out;
}

TEST_F(ControlPlanePresenceTest, AStreamOpensWithItsHeadAndASnapshotThatOnlyItReceives)
{
    start();
    auto request = SealedControlRequest::presence(key, PresenceCredentials{"op1", "op1-pw"});
    TcpTestClient raw;
    ASSERT_EQ(raw.connect("127.0.0.1", server->port()), 0);
    ASSERT_TRUE(raw.write(request.httpRequest()));
    std::string bytes;
    ASSERT_TRUE(testing::eventually([&] {
        bytes += raw.readSome(65536, 100ms);
        return bytes.find("\n\n", bytes.find("\r\n\r\n")) != std::string::npos;
    }));
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                             "Connection: keep-alive\r\n\r\n";
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    const std::string event = bytes.substr(head.size());
    ASSERT_TRUE(event.starts_with("data: "));
    ASSERT_TRUE(event.ends_with("\n\n"));
    const auto snapshot = request.openReply(std::string_view(event).substr(6, event.size() - 8));
    ASSERT_TRUE(snapshot);
    // The construction's roster was message 1; this stream's snapshot is 2.
    EXPECT_EQ(std::string(snapshot->begin(), snapshot->end()),
              R"({"activeChannels":[],"configEpoch":0,"presenceSeq":2,"snapshot":[)"
              R"({"displayName":"OP1","mediaConnected":true,"online":false,"talking":false,"username":"op1"},)"
              R"({"displayName":"OP2","mediaConnected":true,"online":false,"talking":false,"username":"op2"},)"
              R"({"displayName":"ADM","mediaConnected":true,"online":false,"talking":false,"username":"adm"}]})");

    // A second stream's snapshot (3) goes to it alone: the first sees the
    // next delta (4) after a gap.
    auto second = opened("op2");
    server->presenceSessionStarted("op2");
    std::string rest;
    ASSERT_TRUE(testing::eventually([&] {
        rest += raw.readSome(65536, 100ms);
        return rest.find("\n\n") != std::string::npos;
    }));
    const auto delta = request.openReply(std::string_view(rest).substr(6, rest.find("\n\n") - 6));
    ASSERT_TRUE(delta);
    const auto message =
        decodePresenceMessage(std::string_view(reinterpret_cast<const char*>(delta->data()), delta->size()));
    EXPECT_EQ(message.presenceSeq, 4u);
    ASSERT_TRUE(message.delta);
    EXPECT_EQ(message.delta->username, "op2");
    EXPECT_TRUE(message.delta->online);
}

TEST_F(ControlPlanePresenceTest, DeltasReachEveryStreamAndOnlyAnAdministratorsCarryTrimAndLocks)
{
    start();
    auto op1 = opened("op1");
    auto adm = opened("adm");
    server->presenceSessionStarted("op2");
    server->presenceSessionStarted("op2");  // no change: nothing sent
    server->presenceTalkChanged("op2", true);
    const auto forOp1 = op1->next(2);
    const auto forAdm = adm->next(2);
    ASSERT_EQ(forOp1.size(), 2u);
    ASSERT_EQ(forAdm.size(), 2u);
    EXPECT_EQ(forOp1[0].presenceSeq + 1, forOp1[1].presenceSeq);
    EXPECT_EQ(forOp1[1].presenceSeq, forAdm[1].presenceSeq);
    EXPECT_TRUE(forOp1[1].delta->talking);
    EXPECT_FALSE(forOp1[1].delta->micTrimDB || forOp1[1].delta->settingsLocked || forOp1[1].delta->channelsLocked);
    EXPECT_EQ(forAdm[1].delta->micTrimDB, std::optional<int64_t>(0));
    EXPECT_EQ(forAdm[1].delta->channelsLocked, std::optional<bool>(false));
}

TEST_F(ControlPlanePresenceTest, ATalkerOutsideTheViewersGroupShowsSilentToThatViewerOnly)
{
    start();
    auto op1 = opened("op1");
    auto adm = opened("adm");
    server->presenceSessionStarted("op2");
    server->presenceTalkChanged("op2", true);
    ASSERT_EQ(op1->next(2).size(), 2u);
    ASSERT_EQ(adm->next(2).size(), 2u);
    server->presenceGroupsChanged({{"op1", stageGroup}, {"op2", truckGroup}, {"adm", truckGroup}});
    server->presenceGroupsChanged({{"op1", stageGroup}, {"op2", truckGroup}, {"adm", truckGroup}});  // unchanged
    server->presenceActivityChanged({{truckChannel, {"op2"}}});
    const auto forOp1 = op1->next(2);
    const auto forAdm = adm->next(2);
    ASSERT_EQ(forOp1.size(), 2u);
    ASSERT_EQ(forAdm.size(), 2u);
    EXPECT_EQ(forOp1[1].presenceSeq, forOp1[0].presenceSeq + 1);  // the unchanged map sent nothing
    EXPECT_FALSE(talking(forOp1[1]).at("op2"));
    EXPECT_TRUE(talking(forAdm[1]).at("op2"));
    EXPECT_EQ(forOp1[1].activeChannels, (std::vector<int64_t>{1}));
    // updateActiveChannels stores without sending.
    server->updateActiveChannels({});
    EXPECT_TRUE(op1->quietFor(200ms));
}

TEST_F(ControlPlanePresenceTest, HeartbeatsGoOutOnlyWhileAStreamIsOpen)
{
    start(30ms);
    // Ten periods with no stream: the sequence does not move.
    std::this_thread::sleep_for(300ms);
    auto op1 = open("op1");
    const auto messages = op1->next(2);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].presenceSeq, 2u);
    EXPECT_TRUE(messages[1].isHeartbeat());
    EXPECT_EQ(messages[1].presenceSeq, 3u);
    EXPECT_EQ(messages[1].configEpoch, std::optional<uint64_t>(0));
    EXPECT_EQ(messages[1].activeChannels, std::vector<int64_t>{});
}

TEST_F(ControlPlanePresenceTest, WithNoStreamOpenTheTalkersAndGroupsAreKeptButNoSnapshotIsNumbered)
{
    start();
    server->presenceSessionStarted("op2");     // a delta: message 2
    server->presenceTalkChanged("op2", true);  // message 3
    server->presenceActivityChanged({{truckChannel, {"op2"}}});
    server->presenceGroupsChanged({{"op1", stageGroup}, {"op2", truckGroup}, {"adm", truckGroup}});
    server->presenceActivityChanged({{truckChannel, {"op2"}}});
    auto adm = open("adm");
    const auto messages = adm->next(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].presenceSeq, 4u);
    EXPECT_TRUE(talking(messages[0]).at("op2"));
    EXPECT_EQ(messages[0].activeChannels, (std::vector<int64_t>{1}));
}

TEST_F(ControlPlanePresenceTest, DisablingAUserSendsTheNewSnapshotThenClosesTheirStream)
{
    start();
    auto op1 = opened("op1");
    auto op2 = opened("op2");
    AdminConfig config = crewConfig();
    config.users[0].enabled = false;
    EXPECT_EQ(server->update(config, "Studio A", 32103), 1u);
    const auto last = op1->next();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].configEpoch, std::optional<uint64_t>(1));
    EXPECT_EQ(talking(last[0]).count("op1"), 0u);
    EXPECT_TRUE(op1->socket().readToEnd(10s).closed);
    EXPECT_EQ(op2->next().size(), 1u);
    EXPECT_TRUE(testing::eventually([&] { return server->presenceStreamCount() == 1; }));
    // Its credentials no longer hold for a new stream.
    auto again = open("op1");
    EXPECT_TRUE(again->next(1, presenceRefusalPatience).empty());
    EXPECT_EQ(again->reader().status(), std::optional<int>(401));
}

// An IPv6 host is its /64, as for every other limit of the control plane:
// addresses of one prefix share its eight streams.
TEST_F(ControlPlanePresenceTest, TheEightStreamsOfAnIPv6HostAreSharedByItsWholePrefix)
{
    const std::string name = "presence-prefix";
    if (!testing::inNetworkNamespace(name)) {
        testing::runInNetworkNamespace(name, "ip link set lo up && for i in 1 2 3 4 5 6 7 8 9; do "
                                             "ip -6 addr add 2001:db8:1:2::$i/128 dev lo nodad || exit 1; done && "
                                             "ip -6 addr add 2001:db8:1:3::1/128 dev lo nodad");
        return;
    }
    start();
    std::vector<std::unique_ptr<PresenceClient>> streams;
    for (int i = 1; i <= 8; ++i)
        streams.push_back(opened("op1", "2001:db8:1:2::" + std::to_string(i)));
    ASSERT_EQ(server->presenceStreamCount(), 8u);
    auto refused = open("op1", "2001:db8:1:2::9");
    EXPECT_TRUE(refused->next(1, 5s).empty());
    EXPECT_EQ(refused->reader().status(), std::optional<int>(503));
    // Another prefix has streams of its own.
    streams.push_back(opened("op1", "2001:db8:1:3::1"));
    EXPECT_EQ(server->presenceStreamCount(), 9u);
}

TEST_F(ControlPlanePresenceTest, EightStreamsPerHostAndTwoHundredFiftySixInAll)
{
    start();
    std::vector<std::unique_ptr<PresenceClient>> streams;
    for (int host = 1; host <= 32; ++host) {
        for (int i = 0; i < 8; ++i)
            streams.push_back(opened("op1", "127.0.0." + std::to_string(host)));
    }
    ASSERT_EQ(server->presenceStreamCount(), 256u);
    for (const char* source : {"127.0.0.1", "127.0.0.40"}) {
        auto refused = open("op1", source);
        EXPECT_TRUE(refused->next(1, 5s).empty());
        EXPECT_EQ(refused->reader().status(), std::optional<int>(503)) << source;
    }
    // One stream of host 1 closes; once the count step has run, host 1 has
    // room again while the whole is back at 255.
    streams.front()->socket().close();
    ASSERT_TRUE(testing::eventually([&] { return server->presenceStreamCount() == 255; }));
    advance(10s);  // a fresh attempt window for host 1
    std::unique_ptr<PresenceClient> again;
    ASSERT_TRUE(testing::eventually(
        [&] {
            again = open("op1", "127.0.0.1");
            return !again->next(1, 2s).empty();
        },
        10s, 10ms));
    EXPECT_EQ(server->presenceStreamCount(), 256u);
}

TEST_F(ControlPlanePresenceTest, AConsoleThatStopsReadingHasItsSnapshotsCoalescedAndIsClosedPastTheBound)
{
    start();
    auto stalled = opened("op1");  // reads its opening snapshot, then nothing
    server->presenceSessionStarted("op2");
    // Snapshots replace one another while they wait: however many come, the
    // stream stays open.
    for (int i = 0; i < 20'000; ++i)
        server->presenceActivityChanged({});
    EXPECT_EQ(server->presenceStreamCount(), 1u);
    EXPECT_EQ(server->stats().presenceStallDrops, 0u);
    // Deltas each count: once the socket's buffers and the bound behind
    // them are full, the stream is closed and counted.
    const int cap = 200'000;
    int sent = 0;
    for (; sent < cap && server->stats().presenceStallDrops == 0; ++sent)
        server->presenceTalkChanged("op2", sent % 2 == 0);
    EXPECT_LT(sent, cap);
    EXPECT_EQ(server->stats().presenceStallDrops, 1u);
    EXPECT_TRUE(testing::eventually([&] { return server->presenceStreamCount() == 0; }));
    // What did reach the console opens event after event, with no gap in
    // the sealing sequence, up to the close.
    const auto received = stalled->next(1'000'000, 20s);
    EXPECT_FALSE(stalled->reader().failed()) << stalled->reader().failure();
    EXPECT_FALSE(received.empty());
    EXPECT_TRUE(stalled->socket().readable(0ms));
}

}  // namespace control_plane_presence_test_cases
}  // namespace rudodivo
