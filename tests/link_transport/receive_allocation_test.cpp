// Once warmed up, the receive thread allocates per datagram of sealed Opus
// audio from a keyed peer, with FEC agreed, only the delivered packet's own
// list of its Opus ranges: the datagram is read into a pooled buffer,
// opened into another through the accept key's kept cipher context and
// delivered from there, and its copy in the FEC store takes the room of the
// wire it replaces. Counts, on the receive thread, every operator new( and
// delete through support/counting_allocator.h and every allocation of
// OpenSSL's through its memory hooks.

// The counting replacements are malloc/free underneath by design.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/korvel_packet.h"
#include "link/native_control_message.h"
#include "link_transport/native_direct_transport.h"
#include "loopback_socket.h"
#include "platform/manual_executor.h"
#include "support/counting_allocator.h"
#include "support/eventually.h"
#include "support/link_wires.h"

namespace rudodivo::link {
namespace {

// OpenSSL's allocations and frees on the calling thread.
constinit thread_local long opensslCallsOfThread = 0;

void* countedOpensslMalloc(size_t size, const char*, int)
{
    ++opensslCallsOfThread;
    return std::malloc(size);
}
void* countedOpensslRealloc(void* block, size_t size, const char*, int)
{
    ++opensslCallsOfThread;
    return std::realloc(block, size);
}
void countedOpensslFree(void* block, const char*, int)
{
    if (block != nullptr) {
        ++opensslCallsOfThread;
    }
    std::free(block);
}

// Set before anything of OpenSSL's runs: the library takes hooks only
// before its first allocation.
const bool opensslCounted =
    CRYPTO_set_mem_functions(countedOpensslMalloc, countedOpensslRealloc, countedOpensslFree) == 1;

constexpr uint32_t peerStream = 3;
constexpr uint32_t ownStream = 7;
// Past the FEC store's ring of 512 wires, so every counted wire replaces one.
constexpr uint32_t warmDatagrams = 600;
constexpr uint32_t countedDatagrams = 200;
constexpr uint32_t datagramsPerRound = 50;

const LinkKey& allocationTestKey()
{
    static const LinkKey key = rudodivo::testing::countingLinkKey(0xA0);
    return key;
}

TEST(ReceiveAllocationTest, SealedOpusWithFECAllocatesOnlyThePacketsRangeList)
{
    if (!hardwareAESAvailable()) {
        GTEST_SKIP() << "no hardware AES: nothing is sealed or opened";
    }
    ASSERT_TRUE(opensslCounted);
    ManualClock clock;
    ManualExecutor timers{clock};
    NativeDirectTransport transport(clock, &timers);
    // Calls counted on the receive thread when each packet reached the
    // client, kept without allocating.
    std::array<long, warmDatagrams + countedDatagrams> callsAt{};
    std::atomic<uint32_t> delivered{0};
    std::atomic<int> controls{0};
    transport.onPacketWithEndpoint = [&](const NativeAudioPacket&, const std::optional<std::string>&) {
        const uint32_t index = delivered.load(std::memory_order_relaxed);
        if (index < callsAt.size()) {
            callsAt[index] = rudodivo::testing::allocatorCallsOnThisThread() + opensslCallsOfThread;
        }
        delivered.store(index + 1, std::memory_order_release);
    };
    transport.onControlMessageWithEndpoint = [&](const NativeControlMessage&, const std::optional<std::string>&) {
        ++controls;
    };
    NativeDirectTransport::StartOptions options;
    options.bindHost = "127.0.0.1";
    transport.start(options);
    const uint16_t port = *transport.boundPort();
    rudodivo::testing::LoopbackSocket peer;
    transport.installEncryptionKeys("127.0.0.1", peer.port(), std::nullopt, {allocationTestKey()});
    transport.updateAcceptedDestinationStreamIDs({ownStream});
    transport.waitForQueue();
    NativeControlMessage offer;
    offer.streamID = peerStream;
    offer.fecProfile = KorvelFECProfile::standard();
    ASSERT_TRUE(peer.sendTo(
        port, rudodivo::testing::linkPacket(KorvelPacketType::control, peerStream, ownStream, offer.encode())));
    ASSERT_TRUE(rudodivo::testing::eventually([&] { return controls.load() == 1; }));

    std::vector<std::vector<uint8_t>> datagrams;
    for (uint32_t sequence = 0; sequence < warmDatagrams + countedDatagrams; ++sequence) {
        datagrams.push_back(
            rudodivo::testing::sealedOpusWire(peerStream, ownStream, sequence, 120, allocationTestKey()));
    }
    // In rounds the receive thread takes in before the next, so that none
    // is lost to a full socket buffer.
    for (uint32_t first = 0; first < datagrams.size(); first += datagramsPerRound) {
        for (uint32_t i = first; i < first + datagramsPerRound; ++i) {
            peer.sendTo(port, datagrams[i]);
        }
        ASSERT_TRUE(rudodivo::testing::eventually([&] { return delivered.load() == first + datagramsPerRound; }));
    }
    const long calls = callsAt.back() - callsAt[warmDatagrams - 1];
    std::printf("receive thread: %.2f allocator and OpenSSL calls per datagram\n",
                static_cast<double>(calls) / countedDatagrams);
    // The range list: one allocation and one free per packet.
    EXPECT_LE(calls, 2 * static_cast<long>(countedDatagrams));
    transport.stop();
}

}  // namespace
}  // namespace rudodivo::link
