// CPU time per datagram of the socket wire's own threads on loopback, next to
// a bare recvmmsg / sendmmsg loop that moves the same datagrams, measured in
// one loop that takes turns between the two so that machine noise falls on
// both alike. Datagrams are 160 bytes (a voice frame with its header).
//
// Receive: one client sends rounds of datagrams; the wire's reader names and
// copies them and its delivery queue hands them over in batches, the bare
// loop receives them with recvmmsg. Counted: the reader and the delivery
// thread against the bare receiver thread. A second case hands the batches
// over on the reader, without the delivery queue.
//
// Send: rounds of datagrams spread over 1,000 peers the wire has heard from.
// The wire's caller queues them and its writer threads (one or two: the
// argument) look the peers up and send; the bare loop sends the same
// datagrams to the same addresses with sendmmsg. Counted: the caller and
// the writers against the bare sender. The 1,000 receiving sockets are the same for both and not counted.
//
// Routed against named: the send case's datagrams through the wire in
// turns, with and without the routes the wire resolved for their peers
// beforehand; the same datagrams reach the same peers either way.
//
// One lane against two: the send case's datagrams in turns through a wire
// with one writer lane and one with two.
//
// Payloads written on another core: the bare sender's CPU for a round of
// distinct payloads it wrote itself just before, against the same round
// written just before by a thread on another core (as the wire's writers
// send what the encode thread wrote). The same datagrams reach the same
// peers either way. Counters: hereNsPerDatagram, elsewhereNsPerDatagram and
// elsewhereOverHere.
//
// Runs segmented against plain: a tick's batch (1,000 peers; 125 of them,
// changing from tick to tick, first get 3 parity datagrams of 170 bytes
// each, then every peer one audio datagram of 160 bytes) in turns through
// a one-lane wire that sends each peer's run of parity as one UDP GSO send
// and through one that sends every datagram on its own (the engine's wire
// has one lane). The same datagrams reach the same peers either way.
// Counted: the caller and the writer (with the kernel's work charged to
// it, on loopback also the receiving side's). Counters: the means
// (segmentedMicrosPerBatch, plainMicrosPerBatch) and medians
// (segmentedMedianMicros, plainMedianMicros) of each way's CPU
// microseconds per batch, and the median over ticks of what segmenting
// saved (medianMicrosSaved).
//
// Counters: wireNsPerDatagram and bareNsPerDatagram (CPU nanoseconds of the
// counted threads per datagram), and their ratio; for routed against named,
// namedNsPerDatagram, routedNsPerDatagram and routedOverNamed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_wire.h"
#include "platform/serial_queue.h"
#include "support/by_turns.h"
#include "support/process_threads.h"

namespace rudodivo {
namespace {

using testing::threadCpuNanos;

constexpr std::size_t datagramBytes = 160;
constexpr std::size_t batchSize = 32;
// Datagrams per round of one side: small enough that no socket buffer
// overflows and nothing is lost.
constexpr std::size_t roundDatagrams = 2048;
constexpr int destinationCount = 1000;
constexpr std::chrono::seconds drainPatience{5};
// Thread names (at most 15 bytes on Linux) of the threads counted.
constexpr const char* wireThreadPrefix = "rudodivo.wire.";
constexpr const char* deliveryLabel = "bench.delivery";
constexpr const char* bareThreadName = "bench.bare";

int64_t nanosOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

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

// Sends datagrams with sendmmsg, batchSize at a time, to destinations taken
// in turn from a list, with payloads taken in turn from `payloadCount`
// distinct ones.
class BatchSender {
public:
    BatchSender(int fd, std::vector<sockaddr_in> destinations, std::size_t payloadCount = 1)
        : fd_(fd),
          destinations_(std::move(destinations)),
          payloadCount_(payloadCount),
          payloads_(payloadCount * datagramBytes, 0x42)
    {
    }

    // Writes every payload with `fill`.
    void write(uint8_t fill) { std::fill(payloads_.begin(), payloads_.end(), fill); }

    // Sends `count` datagrams; how many went.
    uint64_t send(std::size_t count)
    {
        uint64_t sent = 0;
        while (sent < count) {
            const std::size_t n = std::min(batchSize, count - static_cast<std::size_t>(sent));
            for (std::size_t i = 0; i < n; ++i) {
                vectors_[i] = iovec{payloads_.data() + nextPayload_ * datagramBytes, datagramBytes};
                nextPayload_ = (nextPayload_ + 1) % payloadCount_;
                messages_[i] = mmsghdr{};
                messages_[i].msg_hdr.msg_name = &destinations_[next_];
                messages_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
                messages_[i].msg_hdr.msg_iov = &vectors_[i];
                messages_[i].msg_hdr.msg_iovlen = 1;
                next_ = (next_ + 1) % destinations_.size();
            }
            std::size_t done = 0;
            while (done < n) {
                const int r = ::sendmmsg(fd_, messages_.data() + done, static_cast<unsigned>(n - done), 0);
                if (r <= 0) {
                    return sent + done;
                }
                done += static_cast<std::size_t>(r);
            }
            sent += n;
        }
        return sent;
    }

private:
    int fd_;
    std::vector<sockaddr_in> destinations_;
    std::size_t next_ = 0;
    std::size_t payloadCount_;
    std::size_t nextPayload_ = 0;
    std::vector<uint8_t> payloads_;
    std::array<iovec, batchSize> vectors_{};
    std::array<mmsghdr, batchSize> messages_{};
};

// A named thread counting what arrives on a set of sockets, with epoll and
// recvmmsg.
class CountingReceiver {
public:
    CountingReceiver(std::vector<int> fds, std::string name) : fds_(std::move(fds)), name_(std::move(name))
    {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, fds_[i], &event);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~CountingReceiver()
    {
        stop_ = true;
        thread_.join();
        ::close(epoll_);
    }
    uint64_t received() const { return received_.load(std::memory_order_acquire); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), name_.c_str());
        std::vector<uint8_t> buffers(batchSize * 2048);
        std::array<iovec, batchSize> vectors{};
        std::array<mmsghdr, batchSize> messages{};
        for (std::size_t i = 0; i < batchSize; ++i) {
            vectors[i] = iovec{buffers.data() + i * 2048, 2048};
        }
        std::array<epoll_event, 64> ready{};
        while (!stop_.load()) {
            const int n = epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 100);
            for (int e = 0; e < n; ++e) {
                const int fd = fds_[ready[static_cast<std::size_t>(e)].data.u64];
                for (;;) {
                    for (std::size_t i = 0; i < batchSize; ++i) {
                        messages[i] = mmsghdr{};
                        messages[i].msg_hdr.msg_iov = &vectors[i];
                        messages[i].msg_hdr.msg_iovlen = 1;
                    }
                    const int got = ::recvmmsg(fd, messages.data(), batchSize, MSG_DONTWAIT, nullptr);
                    if (got <= 0) {
                        break;
                    }
                    received_.fetch_add(static_cast<uint64_t>(got), std::memory_order_release);
                }
            }
        }
    }

    std::vector<int> fds_;
    std::string name_;
    int epoll_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

template <class Received>
bool waitFor(uint64_t target, Received received)
{
    const auto deadline = std::chrono::steady_clock::now() + drainPatience;
    while (received() < target) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// CPU time and datagrams of one side, summed over its rounds.
struct Side {
    int64_t cpuNanos = 0;
    // Of cpuNanos, the caller's (the wire's sides only).
    int64_t callerNanos = 0;
    uint64_t datagrams = 0;
    double nsPerDatagram() const
    {
        return datagrams == 0 ? 0.0 : static_cast<double>(cpuNanos) / static_cast<double>(datagrams);
    }
    double callerNsPerDatagram() const
    {
        return datagrams == 0 ? 0.0 : static_cast<double>(callerNanos) / static_cast<double>(datagrams);
    }
};

void report(benchmark::State& state, const Side& wire, const Side& bare)
{
    state.counters["wireNsPerDatagram"] = wire.nsPerDatagram();
    state.counters["bareNsPerDatagram"] = bare.nsPerDatagram();
    state.counters["wireOverBare"] = bare.nsPerDatagram() > 0 ? wire.nsPerDatagram() / bare.nsPerDatagram() : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(wire.datagrams + bare.datagrams));
}

// Argument 0: batches handed over through a delivery queue; 1: on the
// reader itself (SocketWireOptions::deliversOnReader).
void BM_ReceivePerDatagram(benchmark::State& state)
{
    auto delivery = std::make_shared<SerialQueue>(deliveryLabel);
    SocketWire::Options options;
    options.deliversOnReader = state.range(0) == 1;
    auto wire = SocketWire::create(0, std::nullopt, 512, delivery, options);
    std::atomic<uint64_t> delivered{0};
    wire->setOnDatagramBatch([&](const std::vector<InboundDatagram>& batch) {
        delivered.fetch_add(batch.size(), std::memory_order_release);
    });
    uint16_t barePort = 0;
    const int bareSocket = loopbackSocket(barePort);
    uint16_t clientPort = 0;
    const int client = loopbackSocket(clientPort);
    {
        CountingReceiver bare({bareSocket}, bareThreadName);
        BatchSender toWire(client, {loopbackAddress(wire->port())});
        BatchSender toBare(client, {loopbackAddress(barePort)});
        Side wireSide;
        Side bareSide;
        for (auto _ : state) {
            // The wire's turn, then the bare loop's.
            int64_t before = threadCpuNanos(wireThreadPrefix) + threadCpuNanos(deliveryLabel);
            const uint64_t wireSent = toWire.send(roundDatagrams);
            if (!waitFor(wireSide.datagrams + wireSent, [&] { return delivered.load(std::memory_order_acquire); })) {
                state.SkipWithError("the wire lost datagrams");
                break;
            }
            wireSide.cpuNanos += threadCpuNanos(wireThreadPrefix) + threadCpuNanos(deliveryLabel) - before;
            wireSide.datagrams += wireSent;

            before = threadCpuNanos(bareThreadName);
            const uint64_t bareSent = toBare.send(roundDatagrams);
            if (!waitFor(bareSide.datagrams + bareSent, [&] { return bare.received(); })) {
                state.SkipWithError("the bare loop lost datagrams");
                break;
            }
            bareSide.cpuNanos += threadCpuNanos(bareThreadName) - before;
            bareSide.datagrams += bareSent;
        }
        report(state, wireSide, bareSide);
        state.counters["staleIn"] = static_cast<double>(wire->staleInboundCount());
    }
    wire->stop();
    delivery->sync([] {});
    ::close(client);
    ::close(bareSocket);
}

// destinationCount loopback sockets, each heard from by every one of `wires`
// (a wire sends only to peers it knows), with their names and addresses.
struct HeardPeers {
    explicit HeardPeers(std::initializer_list<const SocketWire*> wires)
    {
        for (int i = 0; i < destinationCount; ++i) {
            uint16_t port = 0;
            fds.push_back(loopbackSocket(port));
            addresses.push_back(loopbackAddress(port));
            names.push_back("::ffff:127.0.0.1." + std::to_string(port));
            for (const SocketWire* wire : wires) {
                const sockaddr_in toWire = loopbackAddress(wire->port());
                const uint8_t hello = 1;
                ::sendto(fds.back(), &hello, 1, 0, reinterpret_cast<const sockaddr*>(&toWire), sizeof toWire);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + drainPatience;
        const auto allHeard = [&] {
            return std::all_of(wires.begin(), wires.end(),
                               [](const SocketWire* wire) { return wire->flowCount() == destinationCount; });
        };
        while (!allHeard() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        complete = allHeard();
    }
    ~HeardPeers()
    {
        for (const int fd : fds) {
            ::close(fd);
        }
    }
    HeardPeers(const HeardPeers&) = delete;
    HeardPeers& operator=(const HeardPeers&) = delete;

    std::vector<int> fds;
    std::vector<sockaddr_in> addresses;
    std::vector<std::string> names;
    bool complete = false;
};

// One turn of the wire: roundDatagrams to the peers in turn from `next`,
// batchSize per call, each with its peer's route from `routes` when given.
// The datagrams are made beforehand, as the bare loop's are; queueing them
// is counted with the writers. False when datagrams were lost.
bool sendWireRound(SocketWire& wire, const HeardPeers& peers, const std::vector<PeerRoute>* routes,
                   const CountingReceiver& receivers, std::size_t& next, uint64_t& received, Side& side)
{
    static const Bytes payload(datagramBytes, 0x42);
    std::vector<std::vector<OutboundDatagram>> calls(roundDatagrams / batchSize);
    for (auto& call : calls) {
        for (std::size_t i = 0; i < batchSize; ++i) {
            call.emplace_back(peers.names[next], payload, routes != nullptr ? (*routes)[next] : PeerRoute{});
            next = (next + 1) % peers.names.size();
        }
    }
    const int64_t before = threadCpuNanos(wireThreadPrefix);
    const int64_t callerBefore = nanosOf(CLOCK_THREAD_CPUTIME_ID);
    for (auto& call : calls) {
        wire.send(std::move(call));
    }
    const int64_t callerUsed = nanosOf(CLOCK_THREAD_CPUTIME_ID) - callerBefore;
    if (!waitFor(received + roundDatagrams, [&] { return receivers.received(); })) {
        return false;
    }
    received += roundDatagrams;
    side.cpuNanos += threadCpuNanos(wireThreadPrefix) - before + callerUsed;
    side.callerNanos += callerUsed;
    side.datagrams += roundDatagrams;
    return true;
}

SocketWire::Options lanesOption(std::size_t writerLanes)
{
    SocketWire::Options options;
    options.writerLanes = writerLanes;
    return options;
}

// A socket wire that has heard from its peers, stopped when it goes.
struct WireWithPeers {
    explicit WireWithPeers(benchmark::State& state, std::size_t writerLanes = defaultWriterLanes)
        : delivery(std::make_shared<SerialQueue>(deliveryLabel)),
          wire(SocketWire::create(0, std::nullopt, destinationCount, delivery, lanesOption(writerLanes))),
          peers({wire.get()})
    {
        if (!peers.complete) {
            state.SkipWithError("the wire did not hear from every peer");
        }
    }
    ~WireWithPeers() { wire->stop(); }
    WireWithPeers(const WireWithPeers&) = delete;
    WireWithPeers& operator=(const WireWithPeers&) = delete;

    std::shared_ptr<SerialQueue> delivery;
    std::shared_ptr<SocketWire> wire;
    HeardPeers peers;
};

void reportLaneDrops(benchmark::State& state, const SocketWire& wire)
{
    std::size_t dropped = 0;
    for (std::size_t lane = 0; lane < wire.laneCount(); ++lane) {
        dropped += wire.laneCounters(lane).droppedByBackpressure;
    }
    state.counters["laneDropped"] = static_cast<double>(dropped);
}

// Argument: the wire's writer lanes.
void BM_SendToAThousandPeersPerDatagram(benchmark::State& state)
{
    const WireWithPeers sending(state, static_cast<std::size_t>(state.range(0)));
    SocketWire& wire = *sending.wire;
    const HeardPeers& peers = sending.peers;
    uint16_t barePort = 0;
    const int bareSocket = loopbackSocket(barePort);
    {
        CountingReceiver receivers(peers.fds, "bench.peers");
        BatchSender bare(bareSocket, peers.addresses);
        Side wireSide;
        Side bareSide;
        uint64_t received = 0;
        std::size_t next = 0;
        for (auto _ : state) {
            if (!sendWireRound(wire, peers, nullptr, receivers, next, received, wireSide)) {
                state.SkipWithError("datagrams from the wire were lost");
                break;
            }

            // The bare loop's turn, on this thread.
            const int64_t before = nanosOf(CLOCK_THREAD_CPUTIME_ID);
            const uint64_t sent = bare.send(roundDatagrams);
            bareSide.cpuNanos += nanosOf(CLOCK_THREAD_CPUTIME_ID) - before;
            if (!waitFor(received + sent, [&] { return receivers.received(); })) {
                state.SkipWithError("datagrams from the bare loop were lost");
                break;
            }
            received += sent;
            bareSide.datagrams += sent;
        }
        report(state, wireSide, bareSide);
        reportLaneDrops(state, wire);
    }
    ::close(bareSocket);
}

// The same datagrams to the same 1,000 peers through the wire, in turns:
// named only (the wire hashes and looks up each text), then carrying the
// routes resolved once beforehand. Counters: namedNsPerDatagram,
// routedNsPerDatagram (CPU of the caller and both writers) and their ratio.
void BM_SendRoutedAgainstNamedPerDatagram(benchmark::State& state)
{
    const WireWithPeers sending(state);
    SocketWire& wire = *sending.wire;
    const HeardPeers& peers = sending.peers;
    std::vector<PeerRoute> routes;
    for (const auto& name : peers.names) {
        routes.push_back(wire.route(name));
    }
    CountingReceiver receivers(peers.fds, "bench.peers");
    Side named;
    Side routed;
    uint64_t received = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        if (!sendWireRound(wire, peers, nullptr, receivers, next, received, named) ||
            !sendWireRound(wire, peers, &routes, receivers, next, received, routed)) {
            state.SkipWithError("datagrams from the wire were lost");
            break;
        }
    }
    state.counters["namedNsPerDatagram"] = named.nsPerDatagram();
    state.counters["routedNsPerDatagram"] = routed.nsPerDatagram();
    state.counters["routedOverNamed"] =
        named.nsPerDatagram() > 0 ? routed.nsPerDatagram() / named.nsPerDatagram() : 0.0;
    state.SetItemsProcessed(static_cast<int64_t>(named.datagrams + routed.datagrams));
    reportLaneDrops(state, wire);
}

// Two socket wires that have both heard from the same peers, and a
// receiver counting what reaches the peers; both wires stopped when it goes.
struct TwoWiresWithPeers {
    TwoWiresWithPeers(benchmark::State& state, const SocketWire::Options& firstOptions,
                      const SocketWire::Options& secondOptions)
        : delivery(std::make_shared<SerialQueue>(deliveryLabel)),
          first(SocketWire::create(0, std::nullopt, destinationCount, delivery, firstOptions)),
          second(SocketWire::create(0, std::nullopt, destinationCount, delivery, secondOptions)),
          peers({first.get(), second.get()}),
          receivers(peers.fds, "bench.peers")
    {
        if (!peers.complete) {
            state.SkipWithError("the wires did not hear from every peer");
        }
    }
    ~TwoWiresWithPeers()
    {
        first->stop();
        second->stop();
    }
    TwoWiresWithPeers(const TwoWiresWithPeers&) = delete;
    TwoWiresWithPeers& operator=(const TwoWiresWithPeers&) = delete;

    std::shared_ptr<SerialQueue> delivery;
    std::shared_ptr<SocketWire> first;
    std::shared_ptr<SocketWire> second;
    HeardPeers peers;
    CountingReceiver receivers;
    // Datagrams the peers were seen to receive so far.
    uint64_t received = 0;
};

// Runs two turns each iteration, the one that goes first changing each
// time, then `afterBoth`; a turn that fails (datagrams were lost) ends the
// benchmark.
template <class First, class Second, class AfterBoth>
void inTurns(benchmark::State& state, First first, Second second, AfterBoth afterBoth)
{
    bool firstGoesFirst = true;
    for (auto _ : state) {
        const bool delivered = firstGoesFirst ? first() && second() : second() && first();
        if (!delivered) {
            state.SkipWithError("datagrams from a wire were lost");
            break;
        }
        firstGoesFirst = !firstGoesFirst;
        afterBoth();
    }
}

// The same datagrams to the same 1,000 peers, in turns, through a wire with
// one writer lane and through one with two (named only, as in the send
// case). The idle wire's threads sleep through the other's turn. Counters:
// oneLaneNsPerDatagram and twoLanesNsPerDatagram (CPU of the caller and the
// writers), their ratio, and the caller's share of each
// (oneLaneCallerNsPerDatagram, twoLanesCallerNsPerDatagram: the time until
// a batch is handed over).
void BM_SendOneLaneAgainstTwoPerDatagram(benchmark::State& state)
{
    TwoWiresWithPeers wires(state, lanesOption(1), lanesOption(defaultWriterLanes));
    SocketWire& oneLane = *wires.first;
    SocketWire& twoLanes = *wires.second;
    Side one;
    Side two;
    std::size_t next = 0;
    const auto turn = [&](SocketWire& wire, Side& side) {
        return sendWireRound(wire, wires.peers, nullptr, wires.receivers, next, wires.received, side);
    };
    inTurns(
        state, [&] { return turn(oneLane, one); }, [&] { return turn(twoLanes, two); }, [] {});
    state.counters["oneLaneNsPerDatagram"] = one.nsPerDatagram();
    state.counters["twoLanesNsPerDatagram"] = two.nsPerDatagram();
    state.counters["oneOverTwo"] = two.nsPerDatagram() > 0 ? one.nsPerDatagram() / two.nsPerDatagram() : 0.0;
    state.counters["oneLaneCallerNsPerDatagram"] = one.callerNsPerDatagram();
    state.counters["twoLanesCallerNsPerDatagram"] = two.callerNsPerDatagram();
    state.SetItemsProcessed(static_cast<int64_t>(one.datagrams + two.datagrams));
}

// Pins the calling thread to `cpu`; false when it may not run there.
bool pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// A CPU of this thread's affinity other than `cpu`; -1 when there is none.
int otherAllowedCpu(int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) {
        return -1;
    }
    for (int candidate = 0; candidate < CPU_SETSIZE; ++candidate) {
        if (candidate != cpu && CPU_ISSET(candidate, &allowed)) {
            return candidate;
        }
    }
    return -1;
}

void BM_SendPayloadsWrittenOnAnotherCore(benchmark::State& state)
{
    std::vector<int> fds;
    std::vector<sockaddr_in> addresses;
    for (int i = 0; i < destinationCount; ++i) {
        uint16_t port = 0;
        fds.push_back(loopbackSocket(port));
        addresses.push_back(loopbackAddress(port));
    }
    uint16_t senderPort = 0;
    const int senderSocket = loopbackSocket(senderPort);
    cpu_set_t original;
    pthread_getaffinity_np(pthread_self(), sizeof original, &original);
    const int here = sched_getcpu();
    const int elsewhere = otherAllowedCpu(here);
    if (elsewhere < 0 || !pinTo(here)) {
        state.SkipWithError("needs two CPUs");
    } else {
        CountingReceiver receivers(fds, "bench.peers");
        BatchSender hereRound(senderSocket, addresses, roundDatagrams);
        BatchSender elsewhereRound(senderSocket, addresses, roundDatagrams);
        uint8_t fill = 0;
        uint64_t sent = 0;
        const testing::TurnNanos nanos = testing::timeByTurnsPrepared(
            state, [&] { sent += hereRound.send(roundDatagrams); },
            [&] { sent += elsewhereRound.send(roundDatagrams); },
            [&] {
                if (!waitFor(sent, [&] { return receivers.received(); })) {
                    state.SkipWithError("datagrams were lost");
                }
            },
            [&] { hereRound.write(++fill); },
            [&] {
                std::thread writer([&, value = ++fill] {
                    pinTo(elsewhere);
                    elsewhereRound.write(value);
                });
                writer.join();
            });
        const double turns = static_cast<double>(state.iterations()) * static_cast<double>(roundDatagrams);
        const double hereNs = static_cast<double>(nanos.first) / turns;
        const double elsewhereNs = static_cast<double>(nanos.second) / turns;
        state.counters["hereNsPerDatagram"] = hereNs;
        state.counters["elsewhereNsPerDatagram"] = elsewhereNs;
        state.counters["elsewhereOverHere"] = hereNs > 0 ? elsewhereNs / hereNs : 0.0;
        state.SetItemsProcessed(static_cast<int64_t>(sent));
    }
    pthread_setaffinity_np(pthread_self(), sizeof original, &original);
    ::close(senderSocket);
    for (const int fd : fds) {
        ::close(fd);
    }
}

// A tick's batch as the downlink sends it: every parity datagram first,
// each listener's in a row, then every audio datagram.
constexpr std::size_t parityListeners = 125;
constexpr std::size_t paritiesPerListener = 3;
constexpr std::size_t parityBytes = 170;
constexpr std::size_t audioBytes = 160;
constexpr std::size_t tickBatchDatagrams = parityListeners * paritiesPerListener + destinationCount;

std::vector<OutboundDatagram> tickBatch(const HeardPeers& peers, std::size_t firstParityListener)
{
    std::vector<OutboundDatagram> batch;
    batch.reserve(tickBatchDatagrams);
    for (std::size_t i = 0; i < parityListeners; ++i) {
        const std::string& name = peers.names[(firstParityListener + i * 8) % peers.names.size()];
        for (std::size_t k = 0; k < paritiesPerListener; ++k) {
            batch.emplace_back(name, Bytes(parityBytes, static_cast<uint8_t>(k)));
        }
    }
    for (const std::string& name : peers.names) {
        batch.emplace_back(name, Bytes(audioBytes, 0x42));
    }
    return batch;
}

SocketWire::Options segmentingOption(bool segmentsRuns)
{
    SocketWire::Options options = lanesOption(1);
    options.segmentsRuns = segmentsRuns;
    return options;
}

void BM_SendTickBatchSegmentedAgainstPlain(benchmark::State& state)
{
    // First the wire that segments runs, then the one that does not.
    TwoWiresWithPeers wires(state, segmentingOption(true), segmentingOption(false));
    // CPU microseconds of each turn, by tick: a turn that another process
    // disturbed moves the means, hardly the medians.
    std::vector<double> segmentedMicros;
    std::vector<double> plainMicros;
    std::size_t tick = 0;
    // Both wires send the same tick's batch, made beforehand.
    const auto turn = [&](SocketWire& wire, std::vector<double>& micros) {
        std::vector<OutboundDatagram> batch = tickBatch(wires.peers, tick);
        const int64_t before = threadCpuNanos(wireThreadPrefix) + nanosOf(CLOCK_THREAD_CPUTIME_ID);
        wire.send(std::move(batch));
        const int64_t callerAfter = nanosOf(CLOCK_THREAD_CPUTIME_ID);
        if (!waitFor(wires.received + tickBatchDatagrams, [&] { return wires.receivers.received(); })) {
            return false;
        }
        wires.received += tickBatchDatagrams;
        micros.push_back(static_cast<double>(threadCpuNanos(wireThreadPrefix) + callerAfter - before) / 1000.0);
        return true;
    };
    inTurns(
        state, [&] { return turn(*wires.first, segmentedMicros); }, [&] { return turn(*wires.second, plainMicros); },
        [&] { ++tick; });
    const std::size_t ticks = std::min(segmentedMicros.size(), plainMicros.size());
    std::vector<double> saved;
    for (std::size_t i = 0; i < ticks; ++i) {
        saved.push_back(plainMicros[i] - segmentedMicros[i]);
    }
    const auto mean = [](const std::vector<double>& values) {
        return values.empty() ? 0.0
                              : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    };
    const auto median = [](std::vector<double> values) {
        if (values.empty()) {
            return 0.0;
        }
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    state.counters["segmentedMicrosPerBatch"] = mean(segmentedMicros);
    state.counters["plainMicrosPerBatch"] = mean(plainMicros);
    state.counters["segmentedMedianMicros"] = median(segmentedMicros);
    state.counters["plainMedianMicros"] = median(plainMicros);
    state.counters["medianMicrosSaved"] = median(saved);
    std::size_t failed = 0;
    for (const SocketWire* wire : {wires.first.get(), wires.second.get()}) {
        for (const auto& [error, count] : wire->writeFailures()) {
            failed += count;
        }
    }
    state.counters["writeFailures"] = static_cast<double>(failed);
    state.SetItemsProcessed(static_cast<int64_t>(2 * ticks * tickBatchDatagrams));
}

BENCHMARK(BM_ReceivePerDatagram)->ArgName("onReader")->Arg(0)->Arg(1)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendToAThousandPeersPerDatagram)->ArgName("lanes")->Arg(1)->Arg(2)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendRoutedAgainstNamedPerDatagram)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendPayloadsWrittenOnAnotherCore)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendOneLaneAgainstTwoPerDatagram)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SendTickBatchSegmentedAgainstPlain)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace rudodivo
