#pragma once

#include <memory>

namespace rudodivo::link {

// Where the network change monitor hears that something may have changed: a
// non-blocking descriptor that turns readable, and a way to take what
// arrived. Used by one thread at a time (the monitor's).
class NetworkChangeSource {
public:
    virtual ~NetworkChangeSource() = default;
    // The descriptor to wait on for readability.
    virtual int descriptor() const = 0;
    // Reads everything waiting (never blocks); true when anything arrived or
    // notices were lost, so the state is worth reading again.
    virtual bool drain() = 0;
};

// The kernel's routing notices (rtnetlink) about links, IPv4 and IPv6
// addresses and routes, in the calling thread's network namespace. None
// when the system gives no routing socket.
std::unique_ptr<NetworkChangeSource> openRtnetlinkChangeSource();

}  // namespace rudodivo::link
