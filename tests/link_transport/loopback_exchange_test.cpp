// Two started transports talk through a relay on loopback that drops one
// datagram in ten: control both ways, then sealed Opus audio with its FEC
// parity both ways. Every audio packet reaches the other side byte for byte,
// those the relay dropped rebuilt from their groups.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/korvel_packet.h"
#include "link/native_audio_packet.h"
#include "link/native_control_message.h"
#include "link_transport/native_direct_transport.h"
#include "loopback_socket.h"
#include "platform/manual_executor.h"
#include "support/eventually.h"
#include "support/link_wires.h"

// Both transports' receive threads log their cut thread names at once, and
// libsystemd opens its journal socket once behind an atomic of its own,
// which ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:sd_journal_sendv\n";
}

namespace rudodivo::link {
namespace {

using rudodivo::testing::LoopbackSocket;

// Forwards what one transport sends to the other: what arrives on `toA`'s
// far side (the socket A sends to) leaves from the socket B sends to, and
// back; every tenth datagram of each direction is dropped, once counting
// has begun. Records which datagrams of each direction it dropped.
class LossyRelay {
public:
    static constexpr size_t dropEvery = 10;

    LossyRelay()
    {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        for (int side = 0; side < 2; ++side) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<uint32_t>(side);
            epoll_ctl(epoll_, EPOLL_CTL_ADD, sockets_[side].fd(), &event);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~LossyRelay()
    {
        stop_ = true;
        thread_.join();
        ::close(epoll_);
    }

    // The port transport A sends to (side 0), and the one B sends to (side 1).
    uint16_t portFacing(int side) const { return sockets_[side].port(); }
    void setTransportPorts(uint16_t a, uint16_t b)
    {
        transportPorts_[0] = a;
        transportPorts_[1] = b;
    }
    // From now on, datagrams are numbered from 0 in each direction and every
    // tenth is dropped.
    void startDropping()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        dropping_ = true;
        forwarded_[0] = forwarded_[1] = 0;
    }
    // The numbers of the datagrams dropped of those sent by side `from`.
    std::vector<size_t> droppedFrom(int from)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return dropped_[from];
    }

private:
    void run()
    {
        std::vector<uint8_t> buffer(65536);
        while (!stop_) {
            epoll_event ready{};
            if (epoll_wait(epoll_, &ready, 1, 50) < 1) {
                continue;
            }
            const int from = static_cast<int>(ready.data.u32);
            const ssize_t got = ::recv(sockets_[from].fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 || !forwards(from)) {
                continue;
            }
            // What A sent leaves from the socket facing B, to B, and back.
            sockets_[1 - from].sendTo(transportPorts_[1 - from],
                                      std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)));
        }
    }
    bool forwards(int from)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!dropping_) {
            return true;
        }
        const size_t number = forwarded_[from]++;
        if ((number + 1) % dropEvery != 0) {
            return true;
        }
        dropped_[from].push_back(number);
        return false;
    }

    LoopbackSocket sockets_[2];
    uint16_t transportPorts_[2] = {0, 0};
    int epoll_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool dropping_ = false;
    size_t forwarded_[2] = {0, 0};
    std::vector<size_t> dropped_[2];
    std::thread thread_;
};

constexpr uint32_t exchangeGroups = 40;
constexpr uint32_t wiresPerGroup = 8;
constexpr uint32_t parityPerGroup = 3;  // a 2-channel stream under the standard profile
constexpr size_t opusBytesPerChannel = 90;

// One side of the exchange: a started transport, its stream, its peer at
// the relay, and the audio it received by sequence.
struct ExchangeSide {
    ExchangeSide(uint32_t ownStream, uint32_t peerStream, uint8_t sendKeyFirst, uint8_t acceptKeyFirst)
        : stream(ownStream),
          peer(peerStream),
          sendKey(testing::countingLinkKey(sendKeyFirst)),
          acceptKey(testing::countingLinkKey(acceptKeyFirst))
    {
        transport.onPacketWithEndpoint = [this](const NativeAudioPacket& packet, const std::optional<std::string>&) {
            std::lock_guard<std::mutex> guard(mutex);
            received[packet.sequenceNumber()].push_back(packet.encode());
        };
        transport.onControlMessageWithEndpoint = [this](const NativeControlMessage&,
                                                        const std::optional<std::string>&) { ++controls; };
        NativeDirectTransport::StartOptions options;
        options.bindHost = "127.0.0.1";
        transport.start(options);
        transport.updateAcceptedDestinationStreamIDs({stream});
    }
    void linkTo(uint16_t relayPort)
    {
        relayKey = "127.0.0.1:" + std::to_string(relayPort);
        transport.connect("127.0.0.1", relayPort);
        transport.installEncryptionKeys("127.0.0.1", relayPort, sendKey, {acceptKey});
        transport.waitForQueue();
    }
    void sendControl()
    {
        NativeControlMessage control;
        control.streamID = stream;
        control.sampleRate = 48000;
        control.transmitChannelCount = 2;
        transport.send(control, std::set<std::string>{relayKey});
        transport.waitForQueue();
    }
    // The audio payload of sequence `sequence`, as sent.
    std::vector<uint8_t> payloadOf(uint32_t sequence) const
    {
        NativeAudioPacketInit init;
        init.streamID = stream;
        init.sequenceNumber = sequence;
        init.codec = Codec::opus;
        init.sampleRate = 48000;
        init.frameCount = 960;
        init.payloadChannelCount = 2;
        init.opusPayloadData =
            std::make_shared<const std::vector<uint8_t>>(2 * opusBytesPerChannel, static_cast<uint8_t>(sequence * 7));
        init.opusBlobRanges = {{0, opusBytesPerChannel}, {opusBytesPerChannel, 2 * opusBytesPerChannel}};
        return NativeAudioPacket(init).encode();
    }
    void sendAudio(uint32_t sequence)
    {
        const auto wire =
            testing::linkPacket(KorvelPacketType::audio, stream, peer, payloadOf(sequence), 0, 48000, sequence);
        transport.sendPreparedAudio(wire, std::set<std::string>{relayKey});
    }
    // Whether every sequence below `count` arrived.
    bool holdsAll(uint32_t count)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (uint32_t sequence = 0; sequence < count; ++sequence) {
            if (!received.contains(sequence)) {
                return false;
            }
        }
        return true;
    }

    uint32_t stream;
    uint32_t peer;
    LinkKey sendKey;
    LinkKey acceptKey;
    std::string relayKey;
    std::atomic<int> controls{0};
    std::mutex mutex;
    std::map<uint32_t, std::vector<std::vector<uint8_t>>> received;
    ManualExecutor timers;
    // Last: destroyed first, so no late datagram reaches the fields above
    // once they are gone.
    NativeDirectTransport transport{SystemClock::shared(), &timers};
};

TEST(LoopbackExchangeTest, AudioBothWaysThroughALossyRelayArrivesWholeAndRebuiltByteForByte)
{
    if (!hardwareAESAvailable()) {
        GTEST_SKIP() << "no hardware AES: nothing is sealed or opened";
    }
    LossyRelay relay;
    ExchangeSide a(10, 20, 0x10, 0x50);
    ExchangeSide b(20, 10, 0x50, 0x10);
    relay.setTransportPorts(*a.transport.boundPort(), *b.transport.boundPort());
    a.linkTo(relay.portFacing(0));
    b.linkTo(relay.portFacing(1));
    // Control both ways agrees the FEC profile and announces 2 channels.
    a.sendControl();
    b.sendControl();
    ASSERT_TRUE(testing::eventually([&] { return a.controls > 0 && b.controls > 0; }));

    relay.startDropping();
    for (uint32_t group = 0; group < exchangeGroups; ++group) {
        for (uint32_t sequence = group * wiresPerGroup; sequence < (group + 1) * wiresPerGroup; ++sequence) {
            a.sendAudio(sequence);
            b.sendAudio(sequence);
        }
        // Past the reorder grace: the next group's first wire finishes this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    const uint32_t sent = exchangeGroups * wiresPerGroup;
    // A group is rebuilt by the first wire that comes after its reorder
    // grace: later wires, one every 6 ms, finish the last groups however
    // late the receive threads ran.
    uint32_t later = sent;
    EXPECT_TRUE(testing::eventually(
        [&] {
            a.sendAudio(later);
            b.sendAudio(later);
            ++later;
            return a.holdsAll(sent) && b.holdsAll(sent);
        },
        testing::defaultPatience, std::chrono::milliseconds(6)));

    const auto check = [&](ExchangeSide& receiver, const ExchangeSide& sender, int senderSide) {
        std::lock_guard<std::mutex> guard(receiver.mutex);
        for (uint32_t sequence = 0; sequence < sent; ++sequence) {
            const auto found = receiver.received.find(sequence);
            ASSERT_NE(found, receiver.received.end()) << "stream " << sender.stream << " sequence " << sequence;
            ASSERT_EQ(found->second.size(), 1u) << "stream " << sender.stream << " sequence " << sequence;
            EXPECT_EQ(found->second.front(), sender.payloadOf(sequence))
                << "stream " << sender.stream << " sequence " << sequence;
        }
        // The dropped datagrams in send order: 8 wires, then 3 parity, a group
        // after another.
        size_t rebuilt = 0;
        for (const size_t number : relay.droppedFrom(senderSide)) {
            const size_t inGroup = number % (wiresPerGroup + parityPerGroup);
            rebuilt += number / (wiresPerGroup + parityPerGroup) < exchangeGroups && inGroup < wiresPerGroup ? 1 : 0;
        }
        std::printf("stream %u: %zu datagrams dropped, %zu of them audio, every one rebuilt\n", sender.stream,
                    relay.droppedFrom(senderSide).size(), rebuilt);
        EXPECT_GT(rebuilt, exchangeGroups / 2);
    };
    check(b, a, 0);
    check(a, b, 1);
}

}  // namespace
}  // namespace rudodivo::link
