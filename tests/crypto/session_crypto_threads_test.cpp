// Sealing is shared across threads (sequences are taken under the caller's
// lock, sealing happens outside it) while another thread opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "packet/secure_wire.h"

namespace rudodivo {
namespace {

namespace SW = SecureWire;
using Bytes = std::vector<uint8_t>;

TEST(SessionCryptoThreadsTest, ConcurrentSealsAllOpenOnce)
{
    const X25519PrivateKey a = X25519PrivateKey::generate();
    const X25519PrivateKey b = X25519PrivateKey::generate();
    SessionCrypto sender(a, b.publicKey(), true);
    SessionCrypto receiver(b, a.publicKey(), false);

    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::mutex sequenceLock;  // the caller's lock around taking sequences
    std::mutex outboxLock;
    std::vector<Bytes> outbox;
    std::vector<std::thread> sealers;
    for (int t = 0; t < threads; ++t) {
        sealers.emplace_back([&, t] {
            Bytes payload(160, static_cast<uint8_t>(t));
            Bytes datagram(SW::sealedDatagramBytes(payload.size()));
            for (int i = 0; i < perThread; ++i) {
                uint64_t sequence;
                {
                    std::lock_guard guard(sequenceLock);
                    sequence = sender.nextSendSequence(CryptoStreamClass::audio, 0);
                }
                SW::sealInto(PacketType::audioFrame, 1, sequence, 0, payload, 0, PacketFlags{}, sender, datagram);
                std::lock_guard guard(outboxLock);
                outbox.push_back(datagram);
            }
        });
    }
    for (std::thread& t : sealers)
        t.join();

    // Open in sequence order: the threads interleave by more than the window.
    std::sort(outbox.begin(), outbox.end(), [](const Bytes& x, const Bytes& y) {
        return PacketHeader::parse(x).sequence < PacketHeader::parse(y).sequence;
    });
    std::atomic<int> openedCount{0};
    std::thread opener([&] {
        Bytes plaintext(256);
        for (const Bytes& datagram : outbox) {
            if (SW::tryOpenInto(datagram, PacketHeader::parse(datagram), 0, receiver, plaintext))
                ++openedCount;
        }
    });
    // Sealing stays usable from another thread while the opener runs.
    Bytes datagram(SW::sealedDatagramBytes(4));
    for (int i = 0; i < 200; ++i) {
        SW::sealInto(PacketType::userState, 1, static_cast<uint64_t>(i), 0, Bytes(4), 0, PacketFlags{}, sender,
                     datagram);
    }
    opener.join();
    EXPECT_EQ(openedCount.load(), threads * perThread);
}

}  // namespace
}  // namespace rudodivo
