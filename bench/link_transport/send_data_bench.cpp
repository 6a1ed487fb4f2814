// Datagrams per second through NativeDirectTransport::sendDataPOSIX (cached
// address, throttle-free success path, byte accounting under the lock) next
// to a bare sendto loop on a socket of its own to the same loopback peer,
// the two interleaved in batches of 64 in one loop. 200-byte datagrams, the
// size of an Opus frame with its link header.
// Counters: transport_dps, bare_dps and their ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "link_transport/native_direct_transport.h"
#include "platform/manual_executor.h"

namespace rudodivo::link {
namespace {

constexpr int batch = 64;

template <class F>
double secondsOfBatch(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i) {
        f();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A loopback socket that is read by nobody; its buffer fills and the kernel
// drops what does not fit, which costs both sides the same.
int sinkSocket(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    return fd;
}

void BM_SendDataPOSIXAgainstBareSend(benchmark::State& state)
{
    uint16_t sinkPort = 0;
    const int sink = sinkSocket(sinkPort);
    ManualExecutor timers;
    NativeDirectTransport transport(SystemClock::shared(), &timers);
    NativeDirectTransport::StartOptions options;
    options.bindHost = "127.0.0.1";
    transport.start(options);
    const std::string key = "127.0.0.1:" + std::to_string(sinkPort);

    const int bare = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto endpoint = PosixUDPEndpoint::resolve("127.0.0.1", sinkPort, true);
    const std::vector<uint8_t> datagram(200, 0x42);

    double transportSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        transportSeconds += secondsOfBatch([&] { benchmark::DoNotOptimize(transport.sendDataPOSIX(datagram, key)); });
        bareSeconds += secondsOfBatch([&] {
            benchmark::DoNotOptimize(sendto(bare, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                            reinterpret_cast<const sockaddr*>(&endpoint->storage), endpoint->length));
        });
    }
    const double datagrams = static_cast<double>(state.iterations()) * batch;
    state.counters["transport_dps"] = datagrams / transportSeconds;
    state.counters["bare_dps"] = datagrams / bareSeconds;
    state.counters["transport_to_bare"] = bareSeconds / transportSeconds;
    transport.stop();
    close(bare);
    close(sink);
}
BENCHMARK(BM_SendDataPOSIXAgainstBareSend)->UseRealTime();

}  // namespace
}  // namespace rudodivo::link
