#pragma once

// When a datagram reached a socket, as the kernel noted it, on the
// monotonic clock that every process of the machine shares (the clock of
// std::chrono::steady_clock). A reader that runs late on a busy machine
// still learns when the datagram itself arrived.
// Threads: any; nothing is kept between calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rudodivo {

// Asks the kernel to stamp every datagram that `fd` receives from now on.
void stampArrivals(int fd);

struct StampedDatagram {
    std::size_t size = 0;
    int64_t arrivalNanos = 0;  // CLOCK_MONOTONIC
};

// One datagram into `buffer` (recvmsg with `flags`); none when the receive
// fails. The arrival is the kernel's stamp, or now for a datagram without one.
std::optional<StampedDatagram> receiveStamped(int fd, std::span<uint8_t> buffer, int flags = 0);

}  // namespace rudodivo
