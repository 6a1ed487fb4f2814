// CPU time per datagram of NativeDirectTransport's receive thread for sealed
// audio on loopback (drain into pooled buffers, sender lookup, opening with
// the endpoint's accept key, header and payload checks, delivery to the
// client's callback, and with FEC agreed the copy into the FEC store), next
// to a bare thread that takes the same datagrams with recvmmsg and opens
// each with AES-256-GCM through a kept cipher context. One loop takes turns
// between the two; each round is the same 256 datagrams from one client
// socket, sent with sendmmsg (the sender's CPU is the same for both and not
// counted).
//
// Arguments: the Opus bytes of each of the packet's 2 channels (120: a
// 330-byte datagram; 640: a 1,370-byte one), and whether the peer agreed FEC.
// Counters: transportNsPerDatagram and bareNsPerDatagram (CPU nanoseconds of
// the receiving thread per datagram), and transportOverBare.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aes_gcm_key.h"
#include "link/korvel_packet.h"
#include "link/native_control_message.h"
#include "link/native_secure_frame.h"
#include "link_transport/loopback_socket.h"
#include "link_transport/native_direct_transport.h"
#include "platform/manual_executor.h"
#include "support/eventually.h"
#include "support/link_wires.h"
#include "support/process_threads.h"

namespace rudodivo::link {
namespace {

constexpr size_t roundDatagrams = 256;
constexpr size_t bareBatch = 64;
constexpr size_t bareSlotBytes = 2048;
constexpr uint32_t senderStream = 3;
constexpr uint32_t receiverStream = 7;
constexpr const char* bareThreadName = "bare.recv.open";
// The receive thread's OS name: the first 15 bytes of its label.
constexpr const char* transportThreadName = "Korvel.NativeDi";
constexpr auto drainPatience = std::chrono::seconds(5);

const LinkKey& benchKey()
{
    static const LinkKey key = testing::countingLinkKey(0x30);
    return key;
}

// A round of sealed 2-channel Opus audio packets, sequences 0 to 255.
std::vector<std::vector<uint8_t>> sealedRound(size_t opusBytesPerChannel)
{
    std::vector<std::vector<uint8_t>> round;
    for (uint32_t sequence = 0; sequence < roundDatagrams; ++sequence) {
        round.push_back(
            testing::sealedOpusWire(senderStream, receiverStream, sequence, opusBytesPerChannel, benchKey()));
    }
    return round;
}

// Sends the datagrams with sendmmsg, a batch at a time, so that the
// receiver finds several at each wake-up.
void sendRound(int fd, uint16_t port, const std::vector<std::vector<uint8_t>>& round)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::array<iovec, bareBatch> vectors{};
    std::array<mmsghdr, bareBatch> messages{};
    for (size_t first = 0; first < round.size(); first += bareBatch) {
        const size_t count = std::min(bareBatch, round.size() - first);
        for (size_t i = 0; i < count; ++i) {
            const auto& datagram = round[first + i];
            vectors[i] = iovec{const_cast<uint8_t*>(datagram.data()), datagram.size()};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        for (size_t sent = 0; sent < count;) {
            const int r = ::sendmmsg(fd, messages.data() + sent, static_cast<unsigned>(count - sent), 0);
            if (r <= 0) {
                return;
            }
            sent += static_cast<size_t>(r);
        }
    }
}

// The bare loop: a thread woken by epoll that takes datagrams with recvmmsg
// and opens each with the kept context.
class BareOpener {
public:
    explicit BareOpener(int fd) : fd_(fd), key_(benchKey(), AesGcmKey::Use::open)
    {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &event);
        thread_ = std::thread([this] { run(); });
    }
    ~BareOpener()
    {
        stop_ = true;
        thread_.join();
        ::close(epoll_);
    }
    uint64_t opened() const { return opened_.load(std::memory_order_acquire); }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), bareThreadName);
        std::vector<uint8_t> buffers(bareBatch * bareSlotBytes);
        std::vector<uint8_t> plaintext(bareSlotBytes);
        std::array<iovec, bareBatch> vectors{};
        std::array<mmsghdr, bareBatch> messages{};
        std::array<sockaddr_storage, bareBatch> senders{};
        while (!stop_.load()) {
            epoll_event ready{};
            if (epoll_wait(epoll_, &ready, 1, 100) < 1) {
                continue;
            }
            for (;;) {
                for (size_t i = 0; i < bareBatch; ++i) {
                    vectors[i] = iovec{buffers.data() + i * bareSlotBytes, bareSlotBytes};
                    messages[i] = mmsghdr{};
                    messages[i].msg_hdr.msg_iov = &vectors[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                    messages[i].msg_hdr.msg_name = &senders[i];
                    messages[i].msg_hdr.msg_namelen = sizeof senders[i];
                }
                const int got = ::recvmmsg(fd_, messages.data(), bareBatch, MSG_DONTWAIT, nullptr);
                if (got <= 0) {
                    break;
                }
                uint64_t opened = 0;
                for (int i = 0; i < got; ++i) {
                    opened += openOne(buffers.data() + static_cast<size_t>(i) * bareSlotBytes,
                                      messages[static_cast<size_t>(i)].msg_len, plaintext);
                }
                opened_.fetch_add(opened, std::memory_order_release);
            }
        }
    }
    uint64_t openOne(const uint8_t* frame, size_t length, std::vector<uint8_t>& plaintext)
    {
        if (length < NativeSecureFrame::overheadBytes || frame[0] != NativeSecureFrame::packetMarker) {
            return 0;
        }
        AesGcmKey::Nonce nonce;
        std::copy_n(frame + 1, nonce.size(), nonce.begin());
        const std::span<const uint8_t> sealed(frame + 1 + nonce.size(), length - 1 - nonce.size());
        return key_.open(nonce, {}, sealed, plaintext) ? 1 : 0;
    }

    int fd_;
    AesGcmKey key_;
    int epoll_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> opened_{0};
    std::thread thread_;
};

template <class Count>
bool reaches(uint64_t target, Count count)
{
    return testing::eventually([&] { return count() >= target; }, drainPatience, std::chrono::milliseconds(0));
}

void BM_ReceivePathAgainstBareRecvmmsgAndOpen(benchmark::State& state)
{
    if (!hardwareAESAvailable()) {
        state.SkipWithError("no hardware AES: nothing is sealed or opened");
        return;
    }
    const auto round = sealedRound(static_cast<size_t>(state.range(0)));
    ManualExecutor timers;
    NativeDirectTransport transport(SystemClock::shared(), &timers);
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint64_t> controls{0};
    transport.onPacketWithEndpoint = [&delivered](const NativeAudioPacket&, const std::optional<std::string>&) {
        delivered.fetch_add(1, std::memory_order_release);
    };
    transport.onControlMessageWithEndpoint = [&controls](const NativeControlMessage&,
                                                         const std::optional<std::string>&) { ++controls; };
    NativeDirectTransport::StartOptions options;
    options.bindHost = "127.0.0.1";
    transport.start(options);
    const uint16_t transportPort = *transport.boundPort();
    const testing::LoopbackSocket client;
    transport.installEncryptionKeys("127.0.0.1", client.port(), std::nullopt, {benchKey()});
    transport.updateAcceptedDestinationStreamIDs({receiverStream});
    transport.waitForQueue();
    if (state.range(1) != 0) {
        NativeControlMessage offer;
        offer.streamID = senderStream;
        offer.fecProfile = KorvelFECProfile::standard();
        client.sendTo(transportPort,
                      testing::linkPacket(KorvelPacketType::control, senderStream, receiverStream, offer.encode()));
        reaches(1, [&] { return controls.load(); });
    }
    const testing::LoopbackSocket bareSocket;
    const uint16_t barePort = bareSocket.port();
    int64_t transportNanos = 0;
    int64_t bareNanos = 0;
    uint64_t rounds = 0;
    {
        BareOpener bare(bareSocket.fd());
        for (auto _ : state) {
            int64_t before = testing::threadCpuNanos(transportThreadName);
            sendRound(client.fd(), transportPort, round);
            if (!reaches((rounds + 1) * roundDatagrams, [&] { return delivered.load(std::memory_order_acquire); })) {
                state.SkipWithError("the transport lost datagrams");
                break;
            }
            transportNanos += testing::threadCpuNanos(transportThreadName) - before;

            before = testing::threadCpuNanos(bareThreadName);
            sendRound(client.fd(), barePort, round);
            if (!reaches((rounds + 1) * roundDatagrams, [&] { return bare.opened(); })) {
                state.SkipWithError("the bare loop lost datagrams");
                break;
            }
            bareNanos += testing::threadCpuNanos(bareThreadName) - before;
            ++rounds;
        }
    }
    const double datagrams = static_cast<double>(rounds * roundDatagrams);
    if (datagrams > 0) {
        state.counters["transportNsPerDatagram"] = static_cast<double>(transportNanos) / datagrams;
        state.counters["bareNsPerDatagram"] = static_cast<double>(bareNanos) / datagrams;
        state.counters["transportOverBare"] =
            bareNanos > 0 ? static_cast<double>(transportNanos) / static_cast<double>(bareNanos) : 0.0;
        state.counters["datagramBytes"] = static_cast<double>(round.front().size());
    }
    transport.stop();
}
BENCHMARK(BM_ReceivePathAgainstBareRecvmmsgAndOpen)
    ->ArgsProduct({{120, 640}, {0, 1}})
    ->ArgNames({"opusBytes", "fec"})
    ->UseRealTime();

}  // namespace
}  // namespace rudodivo::link
