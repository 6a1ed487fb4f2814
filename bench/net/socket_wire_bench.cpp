// Datagrams per second through the socket wire on loopback, receiving and
// sending, next to a bare recvmmsg / sendmmsg loop on the same machine in the
// same run. Datagrams are 160 bytes (a voice frame with its header).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_wire.h"
#include "platform/serial_queue.h"

namespace rudodivo {
namespace {

constexpr std::size_t datagramBytes = 160;
constexpr std::size_t batchSize = 32;
// Datagrams allowed in flight, so no socket buffer overflows and nothing is lost.
constexpr uint64_t windowSize = 4096;
constexpr std::chrono::seconds drainPatience{5};

int loopbackSocket(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    timeval timeout{0, 100'000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    return fd;
}

sockaddr_in loopbackAddress(uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// Sends batchSize datagrams to one destination with sendmmsg.
class BatchSender {
public:
    BatchSender(int fd, const sockaddr_in& to) : fd_(fd), to_(to), payload_(datagramBytes, 0x42)
    {
        for (std::size_t i = 0; i < batchSize; ++i) {
            vectors_[i] = iovec{payload_.data(), payload_.size()};
            messages_[i] = mmsghdr{};
            messages_[i].msg_hdr.msg_name = &to_;
            messages_[i].msg_hdr.msg_namelen = sizeof to_;
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    uint64_t send()
    {
        std::size_t sent = 0;
        while (sent < batchSize) {
            const int n = ::sendmmsg(fd_, messages_.data() + sent, static_cast<unsigned>(batchSize - sent), 0);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

private:
    int fd_;
    sockaddr_in to_;
    std::vector<uint8_t> payload_;
    std::array<iovec, batchSize> vectors_{};
    std::array<mmsghdr, batchSize> messages_{};
};

// A thread counting what arrives on a socket, with recvmmsg.
class CountingReceiver {
public:
    explicit CountingReceiver(int fd) : fd_(fd)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~CountingReceiver()
    {
        stop_ = true;
        thread_.join();
    }
    uint64_t received() const { return received_.load(std::memory_order_acquire); }

private:
    void run()
    {
        std::vector<uint8_t> buffers(batchSize * 2048);
        std::array<iovec, batchSize> vectors{};
        std::array<mmsghdr, batchSize> messages{};
        for (std::size_t i = 0; i < batchSize; ++i) {
            vectors[i] = iovec{buffers.data() + i * 2048, 2048};
        }
        while (!stop_.load()) {
            for (std::size_t i = 0; i < batchSize; ++i) {
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(fd_, messages.data(), batchSize, MSG_WAITFORONE, nullptr);
            if (n > 0) {
                received_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

template <class Received>
bool waitForWindow(uint64_t sent, Received received, uint64_t window)
{
    const auto deadline = std::chrono::steady_clock::now() + drainPatience;
    while (sent - received() > window) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

template <class Received>
void finish(benchmark::State& state, uint64_t sent, Received received)
{
    if (!waitForWindow(sent, received, 0)) {
        state.SkipWithError("datagrams were lost");
    }
    state.SetItemsProcessed(static_cast<int64_t>(received()));
}

// Receive: a client blasts batches at the wire, which delivers them on a serial queue.
void BM_WireReceive(benchmark::State& state)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    auto wire = SocketWire::create(0, std::nullopt, 512, delivery);
    std::atomic<uint64_t> delivered{0};
    wire->setOnDatagramBatch(
        [&](std::vector<InboundDatagram> batch) { delivered.fetch_add(batch.size(), std::memory_order_release); });
    uint16_t clientPort = 0;
    const int client = loopbackSocket(clientPort);
    BatchSender sender(client, loopbackAddress(wire->port()));
    const auto received = [&] { return delivered.load(std::memory_order_acquire); };
    uint64_t sent = 0;
    for (auto _ : state) {
        sent += sender.send();
        waitForWindow(sent, received, windowSize);
    }
    finish(state, sent, received);
    state.counters["staleIn"] = static_cast<double>(wire->staleInboundCount());
    wire->stop();
    delivery->sync([] {});
    ::close(client);
}

// Receive baseline: the same client, a bare recvmmsg loop.
void BM_BareRecvmmsg(benchmark::State& state)
{
    uint16_t serverPort = 0;
    const int server = loopbackSocket(serverPort);
    uint16_t clientPort = 0;
    const int client = loopbackSocket(clientPort);
    uint64_t sent = 0;
    {
        CountingReceiver receiver(server);
        BatchSender sender(client, loopbackAddress(serverPort));
        const auto received = [&] { return receiver.received(); };
        for (auto _ : state) {
            sent += sender.send();
            waitForWindow(sent, received, windowSize);
        }
        finish(state, sent, received);
    }
    ::close(client);
    ::close(server);
}

// Send: batches for one known peer through the wire's writer lane.
void BM_WireSend(benchmark::State& state)
{
    auto delivery = std::make_shared<SerialQueue>("rudodivo.server.net");
    auto wire = SocketWire::create(0, std::nullopt, 512, delivery);
    uint16_t peerPort = 0;
    const int peer = loopbackSocket(peerPort);
    // The wire sends only to peers it has heard from.
    const uint8_t hello = 1;
    const sockaddr_in to = loopbackAddress(wire->port());
    ::sendto(peer, &hello, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (wire->flowCount() == 0) {
        std::this_thread::yield();
    }
    const std::string address = "::ffff:127.0.0.1." + std::to_string(peerPort);
    uint64_t sent = 0;
    {
        CountingReceiver receiver(peer);
        const auto received = [&] { return receiver.received(); };
        const Bytes payload(datagramBytes, 0x42);
        for (auto _ : state) {
            std::vector<OutboundDatagram> batch(batchSize, OutboundDatagram{address, payload});
            sent += static_cast<uint64_t>(wire->send(std::move(batch)).sent);
            waitForWindow(sent, received, windowSize);
        }
        finish(state, sent, received);
        state.counters["laneDropped"] = static_cast<double>(wire->laneCounters(0).droppedByBackpressure +
                                                            wire->laneCounters(1).droppedByBackpressure);
    }
    wire->stop();
    ::close(peer);
}

// Send baseline: the same batches with a bare sendmmsg loop.
void BM_BareSendmmsg(benchmark::State& state)
{
    uint16_t peerPort = 0;
    const int peer = loopbackSocket(peerPort);
    uint16_t senderPort = 0;
    const int senderSocket = loopbackSocket(senderPort);
    uint64_t sent = 0;
    {
        CountingReceiver receiver(peer);
        BatchSender sender(senderSocket, loopbackAddress(peerPort));
        const auto received = [&] { return receiver.received(); };
        for (auto _ : state) {
            sent += sender.send();
            waitForWindow(sent, received, windowSize);
        }
        finish(state, sent, received);
    }
    ::close(senderSocket);
    ::close(peer);
}

BENCHMARK(BM_WireReceive)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareRecvmmsg)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WireSend)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareSendmmsg)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace rudodivo
