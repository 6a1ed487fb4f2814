// The dispatcher's handling of one sealed audio datagram of a signed-in
// console next to a bare AES-256-GCM open of the same datagram through
// OpenSSL EVP (pre-keyed context, the 32 header bytes as associated data, the
// tag checked, the plaintext written): the cost the dispatcher adds to the
// decryption every voice packet needs anyway.
//
// One loop times both on the same packets, batch by batch, alternating which
// goes first; the counters give nanoseconds per packet of each and their
// ratio (goal: handle within 1.5x of the bare open). A third column, the
// header parse and the packet library's open (replay window included) of the
// same packets, shows how the difference splits between the packet library
// and the dispatcher.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <variant>
#include <vector>

#include "accounts/session_registry.h"
#include "console_kit/console_peer.h"
#include "engine/media_dispatch_engine.h"
#include "packet/packet_header.h"
#include "packet/secure_wire.h"

namespace {

using namespace rudodivo;

// CPU time of this thread, so that time the machine gives to other work does
// not count against either side.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    static duration now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }
};
using Clock = ThreadCpuClock;

const std::string consoleAddress = "::ffff:10.0.0.7.40000";
constexpr size_t batchSize = 256;
constexpr double frameSeconds = 0.02;  // 50 frames per second, as a talking console sends

std::vector<uint8_t> firstSend(const MediaDispatchEngine::Actions& actions)
{
    for (const auto& action : actions) {
        if (const auto* send = std::get_if<DispatchAction::Send>(&action))
            return send->datagram;
    }
    std::abort();
}

double nanosPerPacket(Clock::duration total, int64_t packets)
{
    return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(packets);
}

class BareOpen {
public:
    explicit BareOpen(const SessionCrypto& console) : ctx_(EVP_CIPHER_CTX_new())
    {
        EVP_DecryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, console.sendKey().data(), nullptr);
    }
    ~BareOpen() { EVP_CIPHER_CTX_free(ctx_); }

    // Opens one sealed audio datagram of stream 0; false when not authentic.
    bool open(const std::vector<uint8_t>& datagram, uint64_t sequence, std::vector<uint8_t>& out)
    {
        const auto nonce =
            SessionCrypto::nonce(SessionCrypto::Direction::clientToServer, CryptoStreamClass::audio, 0, sequence);
        const uint8_t* body = datagram.data() + PacketHeader::byteCount;
        const size_t sealed = datagram.size() - PacketHeader::byteCount;
        out.resize(sealed - SessionCrypto::tagBytes);
        int n = 0;
        EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data());
        EVP_DecryptUpdate(ctx_, nullptr, &n, datagram.data(), PacketHeader::byteCount);
        EVP_DecryptUpdate(ctx_, out.data(), &n, body, static_cast<int>(out.size()));
        uint8_t tag[SessionCrypto::tagBytes];
        std::copy(body + out.size(), body + sealed, tag);
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, sizeof tag, tag);
        return EVP_DecryptFinal_ex(ctx_, out.data() + n, &n) == 1;
    }

private:
    EVP_CIPHER_CTX* ctx_;
};

// A signed-in console and the dispatcher it signed in to.
struct SignedInConsole {
    std::vector<UserRecord> users = {UserRecord("anna", "alpha-1", UserRole::operator_, "Anna", true)};
    MediaDispatchEngine engine{SessionRegistry(users, "default", std::vector<std::string>{})};
    ConsolePeer console;

    SignedInConsole()
    {
        console.acceptKeyExchange(firstSend(engine.handle(console.keyExchangeDatagram(), consoleAddress, 0.0)));
        console.acceptLoginResult(
            firstSend(engine.handle(console.loginDatagram("anna", "alpha-1"), consoleAddress, 0.0)));
    }
};

void BM_HandleAudioNextToBareOpen(benchmark::State& state)
{
    const size_t opusBytes = static_cast<size_t>(state.range(0));
    SignedInConsole signedIn;
    MediaDispatchEngine& engine = signedIn.engine;
    ConsolePeer& console = signedIn.console;
    BareOpen bare(console.crypto());
    // The server's keys with a replay window of their own: the packet
    // library's open of the same packets, for the split of the difference.
    SessionCrypto serverKeys = *engine.cryptoSnapshot(console.sessionID());
    const std::vector<uint8_t> opus(opusBytes, 0x5A);

    uint64_t frame = 0;
    Clock::duration handleTime{};
    Clock::duration bareTime{};
    Clock::duration wireTime{};
    int64_t packets = 0;
    std::vector<std::vector<uint8_t>> batch(batchSize);
    std::vector<uint8_t> plain;
    bool bareFirst = true;
    for (auto _ : state) {
        const uint64_t first = frame;
        for (auto& datagram : batch)
            datagram = console.audioDatagram(frame++, opus, true);

        auto runBare = [&] {
            const auto start = Clock::now();
            for (size_t i = 0; i < batchSize; ++i) {
                if (!bare.open(batch[i], first + i, plain))
                    std::abort();
                benchmark::DoNotOptimize(plain.data());
            }
            bareTime += Clock::now() - start;
        };
        auto runHandle = [&] {
            const auto start = Clock::now();
            for (size_t i = 0; i < batchSize; ++i) {
                auto actions = engine.handle(batch[i], consoleAddress, static_cast<double>(first + i) * frameSeconds);
                if (actions.size() != 1)
                    std::abort();
                benchmark::DoNotOptimize(actions.data());
            }
            handleTime += Clock::now() - start;
        };
        auto runWire = [&] {
            const auto start = Clock::now();
            for (size_t i = 0; i < batchSize; ++i) {
                const PacketHeader header = PacketHeader::parse(batch[i]);
                plain.resize(batch[i].size() - PacketHeader::byteCount - SessionCrypto::tagBytes);
                if (!SecureWire::tryOpenInto(batch[i], header, 0, serverKeys, plain))
                    std::abort();
                benchmark::DoNotOptimize(plain.data());
            }
            wireTime += Clock::now() - start;
        };
        if (bareFirst) {
            runBare();
            runWire();
            runHandle();
        } else {
            runHandle();
            runWire();
            runBare();
        }
        bareFirst = !bareFirst;
        packets += batchSize;
    }
    const double handleNs = nanosPerPacket(handleTime, packets);
    const double bareNs = nanosPerPacket(bareTime, packets);
    state.counters["handle_ns"] = handleNs;
    state.counters["bare_open_ns"] = bareNs;
    state.counters["ratio"] = handleNs / bareNs;
    state.counters["header_and_wire_open_ns"] = nanosPerPacket(wireTime, packets);
    state.SetItemsProcessed(packets);
}
BENCHMARK(BM_HandleAudioNextToBareOpen)->Arg(80)->Arg(160)->Unit(benchmark::kMicrosecond);

// The intake's way (each datagram's actions appended to one vector the batch
// reuses) next to a fresh vector per datagram, on two dispatchers that open
// the same stream of 80-byte audio frames, batch by batch, alternating which
// goes first.
void BM_HandleIntoBatchVectorNextToReturned(benchmark::State& state)
{
    SignedInConsole returned;
    SignedInConsole appended;
    const std::vector<uint8_t> opus(80, 0x5A);
    uint64_t frame = 0;
    Clock::duration returnedTime{};
    Clock::duration appendedTime{};
    int64_t packets = 0;
    std::vector<std::vector<uint8_t>> returnedBatch(batchSize);
    std::vector<std::vector<uint8_t>> appendedBatch(batchSize);
    bool returnedFirst = true;
    for (auto _ : state) {
        const uint64_t first = frame;
        for (size_t i = 0; i < batchSize; ++i) {
            returnedBatch[i] = returned.console.audioDatagram(frame, opus, true);
            appendedBatch[i] = appended.console.audioDatagram(frame, opus, true);
            ++frame;
        }
        auto runReturned = [&] {
            const auto start = Clock::now();
            for (size_t i = 0; i < batchSize; ++i) {
                auto actions = returned.engine.handle(returnedBatch[i], consoleAddress,
                                                      static_cast<double>(first + i) * frameSeconds);
                if (actions.size() != 1)
                    std::abort();
                benchmark::DoNotOptimize(actions.data());
            }
            returnedTime += Clock::now() - start;
        };
        auto runAppended = [&] {
            const auto start = Clock::now();
            MediaDispatchEngine::Actions actions;
            for (size_t i = 0; i < batchSize; ++i) {
                actions.clear();
                appended.engine.handle(appendedBatch[i], consoleAddress, static_cast<double>(first + i) * frameSeconds,
                                       actions);
                if (actions.size() != 1)
                    std::abort();
                benchmark::DoNotOptimize(actions.data());
            }
            appendedTime += Clock::now() - start;
        };
        if (returnedFirst) {
            runReturned();
            runAppended();
        } else {
            runAppended();
            runReturned();
        }
        returnedFirst = !returnedFirst;
        packets += batchSize;
    }
    const double returnedNs = nanosPerPacket(returnedTime, packets);
    const double appendedNs = nanosPerPacket(appendedTime, packets);
    state.counters["returned_ns"] = returnedNs;
    state.counters["appended_ns"] = appendedNs;
    state.counters["ratio"] = appendedNs / returnedNs;
    state.SetItemsProcessed(packets);
}
BENCHMARK(BM_HandleIntoBatchVectorNextToReturned)->Unit(benchmark::kMicrosecond);

}  // namespace
