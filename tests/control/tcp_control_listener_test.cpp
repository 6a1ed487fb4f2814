#include "control/tcp_control_listener.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/bind_error.h"
#include "platform/serial_queue.h"
#include "support/eventually.h"
#include "support/mdns_sandbox.h"
#include "support/run_command.h"
#include "support/tcp_test_client.h"

namespace rudodivo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::TcpTestClient;

// Collects what a listener hands over, on the control queue.
class ListenerInbox {
public:
    TcpControlListener::ConnectionHandler connectionHandler()
    {
        return [this](std::shared_ptr<ControlConnection> connection) {
            std::lock_guard guard(mutex_);
            connections_.push_back(std::move(connection));
        };
    }

    TcpControlListener::LossHandler lossHandler()
    {
        return [this](const std::string& reason) {
            std::lock_guard guard(mutex_);
            losses_.push_back(reason);
        };
    }

    std::vector<std::shared_ptr<ControlConnection>> connections()
    {
        std::lock_guard guard(mutex_);
        return connections_;
    }

    std::vector<std::string> losses()
    {
        std::lock_guard guard(mutex_);
        return losses_;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ControlConnection>> connections_;
    std::vector<std::string> losses_;
};

// The most the system lets a listening socket queue.
std::size_t systemQueueCap()
{
    std::ifstream file("/proc/sys/net/core/somaxconn");
    std::size_t cap = 0;
    return file >> cap ? cap : 4096;
}

// What the listener's queue of pending connections holds here.
std::size_t pendingQueueSize()
{
    return std::min<std::size_t>(TcpControlListener::backlog, systemQueueCap());
}

class TcpControlListenerTest : public ::testing::Test {
protected:
    // A listener gone at the end of a test may have left hand-overs on the
    // control queue; they run before the inbox they write to is destroyed.
    void TearDown() override
    {
        queue->sync([] {});
    }

    std::unique_ptr<TcpControlListener> listen(uint16_t port, std::optional<std::string> localAddress = std::nullopt,
                                               std::shared_ptr<ControlConnectionLimits> limits = nullptr)
    {
        return TcpControlListener::create(port, localAddress, queue, inbox.connectionHandler(), inbox.lossHandler(),
                                          nullptr, std::move(limits));
    }

    bool handedOver(std::size_t count)
    {
        return eventually([&] { return inbox.connections().size() >= count; });
    }

    // Connects `client` to `listener` over IPv4 loopback and starts the
    // connection the listener hands over; none when that fails.
    std::shared_ptr<ControlConnection> startedConnection(TcpTestClient& client, const TcpControlListener& listener)
    {
        const std::size_t before = inbox.connections().size();
        if (client.connect("127.0.0.1", listener.boundPort()) != 0 || !handedOver(before + 1)) {
            return nullptr;
        }
        auto connection = inbox.connections().back();
        connection->start(queue);
        return connection;
    }

    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("rudodivo.server.control");
    ListenerInbox inbox;
};

// The process's soft descriptor limit, set for one test.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t soft)
    {
        (void)::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit changed = saved_;
        changed.rlim_cur = soft;
        applied_ = ::setrlimit(RLIMIT_NOFILE, &changed) == 0;
    }
    ~ScopedDescriptorLimit() { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

    bool applied() const { return applied_; }

private:
    rlimit saved_{};
    bool applied_ = false;
};

// A non-blocking IPv4 TCP socket with a connection to 127.0.0.1 `port` under
// way (or -1).
int startConnecting(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the connection of `fd` has been established within `patience`.
bool connectedWithin(int fd, std::chrono::milliseconds patience)
{
    pollfd watched{fd, POLLOUT, 0};
    if (::poll(&watched, 1, static_cast<int>(patience.count())) != 1) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The errno of the bind failure `f` throws, or 0.
template <class F>
BindError bindFailure(F f)
{
    try {
        f();
    } catch (const BindError& error) {
        return error;
    }
    ADD_FAILURE() << "no BindError";
    return BindError::udpBindFailed(0, 0);
}

TEST_F(TcpControlListenerTest, PortZeroBindsAFreePortAndAcceptsOnIt)
{
    const auto listener = listen(0);
    ASSERT_NE(listener->boundPort(), 0);
    TcpTestClient client;
    ASSERT_EQ(client.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_TRUE(handedOver(1));
    EXPECT_FALSE(inbox.connections().front()->isTerminated());
}

TEST_F(TcpControlListenerTest, TwoConnectionsFromOneHostNameTheSameDottedHost)
{
    const auto listener = listen(0);
    TcpTestClient first;
    TcpTestClient second;
    ASSERT_EQ(first.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_EQ(second.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_TRUE(handedOver(2));
    const auto connections = inbox.connections();
    EXPECT_EQ(connections[0]->remoteHost(), "127.0.0.1");
    EXPECT_EQ(connections[1]->remoteHost(), "127.0.0.1");
    EXPECT_NE(connections[0], connections[1]);

    TcpTestClient overIPv6;
    if (overIPv6.connect("::1", listener->boundPort()) != 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_TRUE(handedOver(3));
    EXPECT_EQ(inbox.connections()[2]->remoteHost(), "::1");
}

TEST_F(TcpControlListenerTest, ALocalAddressTakesOnlyConnectionsToThatAddress)
{
    const auto listener = listen(0, "127.0.0.2");
    TcpTestClient elsewhere;
    EXPECT_EQ(elsewhere.connect("127.0.0.1", listener->boundPort()), ECONNREFUSED);
    TcpTestClient there;
    ASSERT_EQ(there.connect("127.0.0.2", listener->boundPort()), 0);
    EXPECT_TRUE(handedOver(1));
    EXPECT_EQ(inbox.connections().size(), 1u);
}

TEST_F(TcpControlListenerTest, APortThatIsTakenIsTcpBindFailedNamingThePort)
{
    const auto listener = listen(0);
    const uint16_t port = listener->boundPort();
    const BindError failure = bindFailure([&] { listen(port); });
    EXPECT_EQ(failure.kind(), BindError::Kind::tcpBindFailed);
    EXPECT_EQ(failure.port(), port);
    EXPECT_EQ(failure.posixCode(), EADDRINUSE);
    EXPECT_EQ(failure.localizedDescription(),
              "TCP port " + std::to_string(port) + " could not be opened (Address already in use)");
}

TEST_F(TcpControlListenerTest, AnAddressOfNoInterfaceOrNoAddressAtAllIsTcpBindFailed)
{
    // 192.0.2.1 is reserved for documentation and on no interface here.
    const BindError absent = bindFailure([&] { listen(32103, "192.0.2.1"); });
    EXPECT_EQ(absent.kind(), BindError::Kind::tcpBindFailed);
    EXPECT_EQ(absent.port(), 32103);
    EXPECT_EQ(absent.posixCode(), EADDRNOTAVAIL);
    const BindError notAnAddress = bindFailure([&] { listen(32103, "studio.local"); });
    EXPECT_EQ(notAnAddress.kind(), BindError::Kind::tcpBindFailed);
    EXPECT_EQ(notAnAddress.posixCode(), EINVAL);
}

TEST_F(TcpControlListenerTest, CancelFreesThePortAtOnceAndAcceptedConnectionsLiveOn)
{
    auto listener = listen(0);
    const uint16_t port = listener->boundPort();
    TcpTestClient client;
    const auto connection = startedConnection(client, *listener);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(listener->cancel(0s));
    const auto again = listen(port);
    EXPECT_EQ(again->boundPort(), port);

    // The connection accepted before the cancel still carries bytes.
    std::atomic<bool> sent{false};
    connection->send({'h', 'i'}, [&](std::optional<int> error) { sent = !error; });
    EXPECT_EQ(client.readSome(2), "hi");
    EXPECT_TRUE(eventually([&] { return sent.load(); }));
}

TEST_F(TcpControlListenerTest, ReadsDeliverBytesThenTheEndOfTheStream)
{
    const auto listener = listen(0);
    TcpTestClient client;
    const auto connection = startedConnection(client, *listener);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(client.write("ping"));
    ::shutdown(client.descriptor(), SHUT_WR);

    std::mutex mutex;
    std::string received;
    bool ended = false;
    std::function<void()> readNext = [&] {
        connection->receive(
            8192, [&](std::optional<ControlConnection::Bytes> content, bool isComplete, std::optional<int> error) {
                std::lock_guard guard(mutex);
                EXPECT_FALSE(error);
                if (content) {
                    received.append(content->begin(), content->end());
                }
                if (isComplete) {
                    ended = true;
                } else {
                    readNext();
                }
            });
    };
    queue->async(readNext);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return ended;
    }));
    std::lock_guard guard(mutex);
    EXPECT_EQ(received, "ping");
}

TEST_F(TcpControlListenerTest, CancelEndsAPendingReadRunsTheTerminationHandlerAndClosesTheSocket)
{
    const auto listener = listen(0);
    TcpTestClient client;
    const auto connection = startedConnection(client, *listener);
    ASSERT_TRUE(connection);
    std::atomic<int> readError{0};
    std::atomic<int> terminations{0};
    connection->setTerminationHandler([&] { ++terminations; });
    connection->receive(8192, [&](std::optional<ControlConnection::Bytes>, bool, std::optional<int> error) {
        readError = error.value_or(0);
    });
    connection->cancel();
    connection->cancel();
    EXPECT_TRUE(connection->isTerminated());
    queue->sync([] {});
    EXPECT_EQ(readError.load(), ECANCELED);
    EXPECT_EQ(terminations.load(), 1);
    const auto answer = client.readToEnd();
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "");
}

TEST_F(TcpControlListenerTest, AFinishedConnectionDrainsItsPeerUntilCancelClosesItAtOnce)
{
    const auto limits = ControlConnectionLimits::create({.perHost = 4, .total = 4});
    const auto listener = listen(0, std::nullopt, limits);
    TcpTestClient client;
    const auto connection = startedConnection(client, *listener);
    ASSERT_TRUE(connection);
    std::atomic<int> terminations{0};
    connection->setTerminationHandler([&] { ++terminations; });
    connection->send({'o', 'k'}, [&](std::optional<int>) { connection->finish(); });

    // The answer and the end of the stream: the write side is shut, and the
    // socket stays open to drop what the client, which keeps its own side
    // open, may still send.
    const auto answer = client.readToEnd();
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "ok");
    queue->sync([] {});
    EXPECT_TRUE(connection->isTerminated());
    EXPECT_EQ(limits->stats().open, 1u);
    EXPECT_EQ(terminations.load(), 0);

    connection->cancel();
    EXPECT_EQ(limits->stats().open, 0u);
    connection->cancel();
    queue->sync([] {});
    EXPECT_EQ(terminations.load(), 1);
}

TEST_F(TcpControlListenerTest, APeerThatResetsEndsAStreamNobodyReads)
{
    const auto listener = listen(0);
    TcpTestClient client;
    const auto connection = startedConnection(client, *listener);
    ASSERT_TRUE(connection);
    std::atomic<int> terminations{0};
    connection->setTerminationHandler([&] { ++terminations; });
    client.abort();
    EXPECT_TRUE(eventually([&] { return terminations.load() == 1; }));
    EXPECT_TRUE(connection->isTerminated());
}

TEST_F(TcpControlListenerTest, AHostAtItsCapIsClosedAtOnceAndCountedWhileAnotherHostGetsIn)
{
    const auto limits = ControlConnectionLimits::create({.perHost = 2, .total = 100});
    const auto listener = listen(0, std::nullopt, limits);
    TcpTestClient first;
    TcpTestClient second;
    ASSERT_EQ(first.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_EQ(second.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_TRUE(handedOver(2));

    TcpTestClient third;
    ASSERT_EQ(third.connect("127.0.0.1", listener->boundPort()), 0);
    const auto refused = third.readToEnd();
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, "");
    TcpTestClient elsewhere;
    ASSERT_EQ(elsewhere.connect("127.0.0.1", listener->boundPort(), "127.0.0.2"), 0);
    ASSERT_TRUE(handedOver(3));
    queue->sync([] {});
    ASSERT_EQ(inbox.connections().size(), 3u);
    EXPECT_EQ(inbox.connections()[2]->remoteHost(), "127.0.0.2");
    EXPECT_EQ(limits->stats().hostCapDrops, 1u);

    // A connection that ends frees its host's place.
    inbox.connections()[0]->cancel();
    TcpTestClient again;
    ASSERT_EQ(again.connect("127.0.0.1", listener->boundPort()), 0);
    ASSERT_TRUE(handedOver(4));
    const ControlConnectionStats stats = limits->stats();
    EXPECT_EQ(stats.accepted, 4u);
    EXPECT_EQ(stats.open, 3u);
    EXPECT_EQ(stats.hostCapDrops, 1u);
    EXPECT_EQ(stats.totalCapDrops, 0u);
}

TEST_F(TcpControlListenerTest, AfterAFloodAtTheDescriptorLimitHasLeftANewConnectionGetsIn)
{
    // Caps far above the flood: only the descriptors run out.
    const auto limits = ControlConnectionLimits::create({.perHost = 100000, .total = 100000});
    const auto listener = listen(0, "127.0.0.1", limits);
    // Far more than the listener's queue of pending connections holds.
    const std::size_t queueSize = pendingQueueSize();
    const std::size_t floodSize = queueSize + 272;
    // Room for the flood's sockets while they are made.
    rlimit allowed{};
    (void)::getrlimit(RLIMIT_NOFILE, &allowed);
    const rlim_t needed = static_cast<rlim_t>(floodSize) + 1024;
    ScopedDescriptorLimit room(std::max(allowed.rlim_cur, std::min(needed, allowed.rlim_max)));
    if (allowed.rlim_max != RLIM_INFINITY && allowed.rlim_max < needed) {
        GTEST_SKIP() << "the descriptor limit is too low for a flood past the queue";
    }
    std::vector<int> flood;
    for (std::size_t i = 0; i < floodSize; ++i) {
        flood.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ASSERT_GE(flood.back(), 0);
    }
    const auto closeFlood = [&] {
        for (const int fd : flood) {
            ::close(fd);
        }
        flood.clear();
    };
    {
        // From here on the process has no descriptor to spare: the
        // listener cannot accept what the flood brings.
        ScopedDescriptorLimit limit(static_cast<rlim_t>(*std::max_element(flood.begin(), flood.end())) + 1);
        if (!limit.applied()) {
            closeFlood();
            GTEST_SKIP() << "the descriptor limit cannot be lowered here";
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(listener->boundPort());
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const int fd : flood) {
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
        }
        // At least the connections a full queue holds, and one more, are
        // made.
        EXPECT_TRUE(eventually([&] {
            return static_cast<std::size_t>(std::count_if(
                       flood.begin(), flood.end(), [](int fd) { return connectedWithin(fd, 0ms); })) >= queueSize + 1;
        }));
        // The flood leaves; its connections still wait to be accepted.
        closeFlood();

        const int newcomer = startConnecting(listener->boundPort());
        ASSERT_GE(newcomer, 0);
        const bool connected = connectedWithin(newcomer, 5s);
        ::close(newcomer);
        EXPECT_TRUE(connected);
    }
    EXPECT_TRUE(handedOver(1));
    // Every connection the queue held was taken: closed unserved for want
    // of a descriptor, or, once there were descriptors again, served.
    EXPECT_TRUE(eventually([&] {
        const ControlConnectionStats stats = limits->stats();
        return stats.descriptorDrops + stats.accepted >= queueSize + 2;
    }));
}

TEST_F(TcpControlListenerTest, TheQueueOfPendingConnectionsHoldsABurstOfThousands)
{
    // Pending connections wait there while the reactor is busy or not
    // scheduled: a connection flood arriving meanwhile must not fill it and
    // leave a console's connection to be retried a second later.
    const auto listener = listen(0);
    const auto listed = testing::runCommand("ss -ltnH 'sport = :" + std::to_string(listener->boundPort()) + "'");
    ASSERT_EQ(listed.status, 0);
    std::istringstream row(listed.out);
    std::string state;
    std::size_t waiting = 0;
    std::size_t queueSize = 0;
    ASSERT_TRUE(row >> state >> waiting >> queueSize) << listed.out;
    EXPECT_EQ(state, "LISTEN");
    EXPECT_EQ(queueSize, std::min<std::size_t>(4096, systemQueueCap()));
}

TEST_F(TcpControlListenerTest, DeletingTheBoundAddressReportsTheLossOnce)
{
    // A network namespace of the test's own with a veth address to lose.
    testing::MdnsSandbox sandbox;
    // Two primary addresses on two subnets: deleting one leaves the other.
    const auto settings = testing::MdnsSandbox::Settings::vethPair("kc0", "kc1", {"10.78.0.1/24", "10.79.0.9/24"});
    if (const std::string reason = sandbox.start(settings); !reason.empty()) {
        GTEST_SKIP() << "no veth pair in a network namespace here: " << reason;
    }
    const auto listener = listen(0, "10.78.0.1");
    ListenerInbox marker;
    const auto markerListener =
        TcpControlListener::create(0, "10.79.0.9", queue, marker.connectionHandler(), marker.lossHandler());
    const std::string ip = testing::findProgram("ip");
    const std::string log = sandbox.folder() + "/ip.log";

    ASSERT_TRUE(testing::runQuietly({ip, "addr", "del", "10.78.0.1/24", "dev", "kc0"}, log));
    ASSERT_TRUE(eventually([&] { return !inbox.losses().empty(); }));
    // Another address leaving is not this listener's loss.
    ASSERT_TRUE(testing::runQuietly({ip, "addr", "del", "10.79.0.9/24", "dev", "kc0"}, log));
    ASSERT_TRUE(eventually([&] { return !marker.losses().empty(); }));
    queue->sync([] {});
    EXPECT_EQ(inbox.losses(), std::vector<std::string>{"TCP listener lost its interface: EADDRNOTAVAIL: "
                                                       "Cannot assign requested address"});
    // While the address is away a new listener cannot bind it.
    const BindError away = bindFailure([&] { listen(listener->boundPort(), "10.78.0.1"); });
    EXPECT_EQ(away.posixCode(), EADDRNOTAVAIL);
}

}  // namespace
}  // namespace rudodivo
