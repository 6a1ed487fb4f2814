/*
 * Gives a test the far end of a datagram exchange and a place to gather what arrives at the near
 * end. UdpPeer sends from and receives on a blocking loopback socket. Inbox hands out handlers
 * that append to a shared state under its mutex; the test waits for a count and then takes copies.
 * The remaining helpers list threads by name and convert between text and bytes.
 */
#pragma once

// Loopback helpers for the wire tests: a UDP peer socket, an inbox that
// collects what the wire delivers, and a look at the process's threads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/media_wire.h"
#include "support/eventually.h"
#include "support/process_threads.h"

namespace rudodivo::testing {

// Owns its socket from construction until close() or destruction. It can be neither copied nor
// moved, so the descriptor is closed by one object.
class UdpPeer {
public:
    enum class Family {
        ipv4,
        ipv6
    };

    // An IPv4 peer may take another loopback address (127.0.0.0/8, host
    // order) as its own, to stand for another host.
    explicit UdpPeer(Family family = Family::ipv4, uint16_t port = 0, in_addr_t ipv4Host = INADDR_LOOPBACK)
        : family_(family), ipv4Host_(ipv4Host)
    {
        fd_ = ::socket(family == Family::ipv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Asks for 4 MiB so that a burst can queue up while the test is not reading; the system
        // may grant less.
        int size = 4 * 1024 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        timeval timeout{};
        timeout.tv_sec = 0;
        // Makes a blocked recv give up after 200 ms, which lets receive() look at its deadline
        // again.
        timeout.tv_usec = 200'000;
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_storage local{};
        socklen_t length = 0;
        if (family == Family::ipv4) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&local);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(ipv4Host);
            in4->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
            in6->sin6_family = AF_INET6;
            // Already in network byte order, so it needs no conversion, unlike the IPv4 host.
            in6->sin6_addr = in6addr_loopback;
            in6->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        }
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), length);
        // With port 0 the system picks one at bind, so the real number has to be read back.
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port_ = ntohs(family == Family::ipv4 ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }

    ~UdpPeer() { close(); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    void close()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            // Turns a second close(), such as the destructor's, into a no-op. The descriptor
            // number may by then belong to another socket.
            fd_ = -1;
        }
    }

    // Still gives the old number after close(), so a test can go on naming a peer that has gone.
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    // The name the dual-stack wire gives this peer.
    std::string wireName() const
    {
        if (family_ == Family::ipv6)
            return "::1." + std::to_string(port_);
        // An IPv4 host is written in IPv4-mapped IPv6 form, and the port follows after one more
        // dot, as it does for IPv6.
        char host[INET_ADDRSTRLEN] = {};
        const in_addr address{htonl(ipv4Host_)};
        inet_ntop(AF_INET, &address, host, sizeof host);
        return "::ffff:" + std::string(host) + "." + std::to_string(port_);
    }

    // Sends to the standard loopback host of the peer's family, even when the peer itself is bound
    // to another one. True means that the socket took the whole datagram, not that anyone received
    // it.
    bool sendTo(uint16_t port, const Bytes& datagram) const
    {
        sockaddr_storage to{};
        socklen_t length = 0;
        if (family_ == Family::ipv4) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&to);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), length) ==
               static_cast<ssize_t>(datagram.size());
    }

    // One datagram, or none after `patience`.
    std::optional<Bytes> receive(std::chrono::milliseconds patience = defaultPatience) const
    {
        // The deadline is checked only between reads, so the wait can overrun by about one read
        // timeout: a patience of 500 ms ends near 600 ms. A patience of zero returns none without
        // reading.
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // Larger than the largest UDP payload, so no datagram is cut short. Being thread-local, it
        // is allocated once per thread and not on each call.
        thread_local std::vector<uint8_t> buffer(65536);
        while (std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // Zero is an empty datagram, a valid result distinct from none. A negative result,
            // such as a timeout, leads to another try.
            if (n >= 0) {
                return Bytes(buffer.begin(), buffer.begin() + n);
            }
        }
        return std::nullopt;
    }

private:
    Family family_;
    in_addr_t ipv4Host_ = INADDR_LOOPBACK;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Collects delivered batches. The handlers hold what is collected, not the
// inbox: a batch the wire read before it stopped may still be handed over
// by the delivery queue after the test (and its inbox) has gone.
class Inbox {
public:
    // Records the size of each batch before moving its entries out, so a test can check how
    // datagrams were grouped. The caller's vector keeps its length but holds moved-from entries.
    MediaWire::DatagramBatchHandler batchHandler()
    {
        return [state = state_](std::vector<InboundDatagram>& batch) {
            std::lock_guard guard(state->mutex);
            state->batchSizes.push_back(batch.size());
            for (auto& entry : batch) {
                state->datagrams.push_back(std::move(entry));
            }
            state->changed.notify_all();
        };
    }

    // Adds to the same list as the batch handler but counts calls separately, which shows by which
    // route datagrams came.
    MediaWire::DatagramHandler singleHandler()
    {
        return [state = state_](Bytes datagram, const std::string& address) {
            std::lock_guard guard(state->mutex);
            state->singleCalls += 1;
            state->datagrams.push_back(InboundDatagram{std::move(datagram), address});
            state->changed.notify_all();
        };
    }

    // Counts everything gathered since the inbox was made, as nothing is ever removed. Returns
    // true at once if enough is already there, and false when patience runs out first.
    bool waitForDatagrams(std::size_t count, std::chrono::seconds patience = defaultPatience)
    {
        std::unique_lock guard(state_->mutex);
        return state_->changed.wait_for(guard, patience, [&] { return state_->datagrams.size() >= count; });
    }

    // Copies under the lock, so the test can inspect the result while handlers go on adding.
    std::vector<InboundDatagram> datagrams() const
    {
        std::lock_guard guard(state_->mutex);
        return state_->datagrams;
    }

    std::vector<std::size_t> batchSizes() const
    {
        std::lock_guard guard(state_->mutex);
        return state_->batchSizes;
    }

    std::size_t singleCalls() const
    {
        std::lock_guard guard(state_->mutex);
        return state_->singleCalls;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<InboundDatagram> datagrams;
        std::vector<std::size_t> batchSizes;
        std::size_t singleCalls = 0;
    };
    // Only the pointer is const, not the state, so the const getters can still lock the mutex.
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// OS names of this process's threads that begin with `prefix`.
inline std::vector<std::string> threadsNamed(const std::string& prefix)
{
    std::vector<std::string> names;
    for (auto& thread : processThreads()) {
        // Searching backwards from position 0 tests the start of the name alone. An empty prefix
        // matches every thread.
        if (thread.name.rfind(prefix, 0) == 0) {
            names.push_back(std::move(thread.name));
        }
    }
    return names;
}

// Copies by length, so zero bytes inside the text are kept; textOf() reverses it.
inline Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace rudodivo::testing
