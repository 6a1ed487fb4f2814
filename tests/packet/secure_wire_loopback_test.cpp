// A real key exchange between two UDP sockets on 127.0.0.1, then sealed packets
// delivered shuffled, duplicated and with one bit flipped: every original opens
// once, every duplicate is refused as replayed, every flipped copy fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "base/wire_error.h"
#include "packet/secure_wire.h"

namespace rudodivo {
namespace {

namespace SW = SecureWire;
using Bytes = std::vector<uint8_t>;

// Runs both ends in a single thread, so sending and receiving must alternate. After the key
// exchange all packets are sealed up front, then handled chunk by chunk: three copies of each
// packet are shuffled and sent, and the whole chunk is received before the next one starts. That
// bounds both the data waiting in the socket and the distance by which packets overtake each
// other. The opened vector remembers which packets have been through once, which decides whether
// an intact copy must open or be refused.
constexpr int receiveTimeoutMs = 5000;  // generous: loopback delivers at once
constexpr size_t packetCount = 10000;
constexpr size_t chunkPackets = 16;  // shuffling stays well inside the 64-packet window

// Owns one UDP socket bound to loopback. Failures throw, which ends the test with the name of the
// call.
class LoopbackSocket {
public:
    LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        if (fd_ < 0)
            throw std::runtime_error("socket");
        // The port stays 0, so the system picks a free one and parallel runs don't collide.
        // getsockname has to come after bind to learn which port it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind");
        socklen_t length = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
        // A whole chunk waits here before the first receive: 16 packets in 3 copies of at most 248
        // bytes (32 header, 200 payload, 16 tag), about 12 kB. UDP drops what doesn't fit.
        const int bufferBytes = 1 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    }
    ~LoopbackSocket() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    const sockaddr_in& address() const { return address_; }

    void sendTo(const Bytes& datagram, const sockaddr_in& to) const
    {
        const ssize_t sent =
            ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent != static_cast<ssize_t>(datagram.size()))
            throw std::runtime_error("sendto");
    }

    Bytes receive(sockaddr_in* from = nullptr) const
    {
        pollfd pfd{fd_, POLLIN, 0};
        // Both a timeout (0) and an error (-1) end up here, so a lost datagram fails the test
        // instead of blocking recvfrom forever.
        if (::poll(&pfd, 1, receiveTimeoutMs) != 1)
            throw std::runtime_error("nothing received");
        // Larger than any UDP payload, so recvfrom never cuts a datagram short; the buffer is then
        // shrunk to what arrived.
        Bytes buffer(65536);
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0)
            throw std::runtime_error("recvfrom");
        buffer.resize(static_cast<size_t>(n));
        if (from)
            *from = sender;
        return buffer;
    }

private:
    int fd_;
    sockaddr_in address_{};
};

// A datagram as sent, with the packet it came from and whether this copy was damaged, so the
// outcome can be judged after shuffling.
struct Delivery {
    size_t packet;
    bool flipped;
    Bytes datagram;
};

TEST(SecureWireLoopbackTest, KeyExchangeThenShuffledDuplicatedAndDamagedPackets)
{
    LoopbackSocket consoleSocket;
    LoopbackSocket serverSocket;

    // Key exchange: the console announces its key; the server answers with a fresh one.
    const X25519PrivateKey consoleKey = X25519PrivateKey::generate();
    consoleSocket.sendTo(SW::keyExchangeDatagram(consoleKey.publicKey()), serverSocket.address());
    sockaddr_in consoleAddress{};
    // The server learns where to answer from the sender address of the hello.
    const Bytes hello = serverSocket.receive(&consoleAddress);
    const PacketHeader helloHeader = PacketHeader::parse(hello);
    ASSERT_EQ(helloHeader.packetType(), PacketType::keyExchange);
    ASSERT_TRUE(helloHeader.hasExactPayloadLength(hello));
    const SW::KeyExchangeFields consoleFields =
        SW::parseKeyExchangeFields(std::span(hello).subspan(PacketHeader::byteCount));
    const X25519PrivateKey serverKey = X25519PrivateKey::generate();
    // Each side combines its own private key with the other's public key. The last argument tells
    // the two ends apart and must differ: true here, false for the console.
    SessionCrypto server(serverKey, consoleFields.key, true);
    serverSocket.sendTo(SW::keyExchangeDatagram(serverKey.publicKey()), consoleAddress);

    const Bytes answer = consoleSocket.receive();
    const auto serverPublic = SW::parseKeyExchange(std::span(answer).subspan(PacketHeader::byteCount));
    SessionCrypto console(consoleKey, serverPublic, false);

    // The console seals voice frames and, every fifth packet, a user state.
    std::mt19937 random(20261214);
    std::vector<Bytes> payloads(packetCount);
    std::vector<Bytes> sealed(packetCount);
    std::vector<uint8_t> streamOf(packetCount);
    for (size_t i = 0; i < packetCount; ++i) {
        payloads[i].resize(1 + random() % 200);
        for (uint8_t& b : payloads[i])
            b = static_cast<uint8_t>(random());
        // Audio frames and user states belong to different stream classes, each with its own
        // sequence numbers, so the 10000 packets advance two counters, to 8000 and 2000.
        const PacketType type = i % 5 == 4 ? PacketType::userState : PacketType::audioFrame;
        sealed[i].resize(SW::sealedDatagramBytes(payloads[i].size()));
        SW::sealNextInto(type, 0x5E55, static_cast<uint32_t>(i * 20000), payloads[i], 0, PacketFlags{}, console,
                         sealed[i]);
    }

    std::vector<bool> opened(packetCount, false);
    size_t openedCount = 0, replayedCount = 0, flippedRefused = 0;
    Bytes plaintext(65536);
    for (size_t first = 0; first < packetCount; first += chunkPackets) {
        std::vector<Delivery> chunk;
        for (size_t i = first; i < std::min(first + chunkPackets, packetCount); ++i) {
            Bytes damaged = sealed[i];
            // Any bit may be hit, header and tag included. Flipping exactly one with XOR
            // guarantees that the copy differs from the original.
            const size_t bit = random() % (damaged.size() * 8);
            damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            chunk.push_back({i, false, sealed[i]});
            chunk.push_back({i, false, sealed[i]});
            chunk.push_back({i, true, std::move(damaged)});
        }
        std::shuffle(chunk.begin(), chunk.end(), random);
        for (const Delivery& d : chunk)
            consoleSocket.sendTo(d.datagram, serverSocket.address());

        for (const Delivery& d : chunk) {
            const Bytes datagram = serverSocket.receive();
            // Results are matched to deliveries by position, so everything below depends on
            // loopback keeping the order.
            ASSERT_EQ(datagram, d.datagram) << "loopback changed or reordered a datagram";
            std::optional<CryptoError::Kind> error;
            size_t length = 0;
            try {
                const PacketHeader header = PacketHeader::parse(datagram);
                const CryptoResult result = SW::tryOpenInto(datagram, header, 0, server, plaintext);
                error = result.error();
                length = result.byteCount();
            } catch (const WireError&) {
                // A flip in, say, the magic makes parse throw before any decryption. It counts as
                // a refusal like a failed tag.
                error = CryptoError::Kind::openFailed;  // the flip hit a header check
            }
            if (d.flipped) {
                ASSERT_TRUE(error.has_value()) << "a damaged copy of packet " << d.packet << " opened";
                // The damaged copy may carry a sequence number that was already opened, yet it
                // must not be reported as replayed: failed authentication has to win over the
                // replay check.
                EXPECT_NE(*error, CryptoError::Kind::replayed);
                ++flippedRefused;
            } else if (!opened[d.packet]) {
                ASSERT_FALSE(error.has_value()) << "packet " << d.packet << " did not open";
                // The buffer is reused and far larger than a packet, so only the first length
                // bytes belong to this one.
                ASSERT_EQ(Bytes(plaintext.begin(), plaintext.begin() + static_cast<long>(length)), payloads[d.packet]);
                opened[d.packet] = true;
                ++openedCount;
            } else {
                ASSERT_EQ(error, CryptoError::Kind::replayed) << "duplicate of packet " << d.packet;
                ++replayedCount;
            }
        }
    }
    // Two intact copies and one damaged copy of each packet give one success, one replay and one
    // refusal apiece.
    EXPECT_EQ(openedCount, packetCount);
    EXPECT_EQ(replayedCount, packetCount);
    EXPECT_EQ(flippedRefused, packetCount);
}

}  // namespace
}  // namespace rudodivo
