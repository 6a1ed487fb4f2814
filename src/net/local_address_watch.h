#pragma once

// Watches the kernel's routing notices (rtnetlink) for one local address
// leaving its interface, so a socket bound to that address can report that
// nothing can reach it any more. The watch is a non-blocking descriptor for
// the caller's poll or epoll loop; when it turns readable, addressRemoved()
// reads what arrived.
//
// Threads: one thread at a time reads the watch (the loop that polls it).
// Ownership: the watch owns its descriptor and closes it when destroyed.

#include <netinet/in.h>

#include <memory>

namespace rudodivo {

class LocalAddressWatch final {
public:
    // A watch for `address`: an IPv6 address, or an IPv4 address in its
    // mapped form (::ffff:a.b.c.d). Nothing when the system gives no routing
    // socket (the loss then goes unnoticed).
    static std::unique_ptr<LocalAddressWatch> open(const in6_addr& address);

    ~LocalAddressWatch();
    LocalAddressWatch(const LocalAddressWatch&) = delete;
    LocalAddressWatch& operator=(const LocalAddressWatch&) = delete;

    // The descriptor to wait on for readability.
    int descriptor() const { return fd_; }

    // Reads every notice waiting on the descriptor (never blocks); true when
    // one of them removed the watched address.
    bool addressRemoved();

private:
    LocalAddressWatch(int fd, const in6_addr& address) : fd_(fd), address_(address) {}

    const int fd_;
    const in6_addr address_;
};

}  // namespace rudodivo
