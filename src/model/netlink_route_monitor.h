#pragma once

// Follows the kernel's network configuration (links, IPv4 and IPv6
// addresses and routes) over a NETLINK_ROUTE socket and tells the main
// executor once per burst of changes; what changed is not looked at. A
// socket that overflows (ENOBUFS) counts as a change.
//
// Threads: made and destroyed on the main thread; its own thread
// ("app.korvel.rudodivo.pathmonitor") reads the socket; `onChange` runs on
// the main executor. Destroying it stops the thread.

#include <functional>
#include <memory>

#include "model/change_watch_loop.h"
#include "platform/executor.h"

namespace rudodivo {

class NetlinkRouteMonitor {
public:
    static constexpr const char* threadLabel = "app.korvel.rudodivo.pathmonitor";

    // Starts watching. Throws std::runtime_error when the socket cannot be
    // opened or bound.
    NetlinkRouteMonitor(MainExecutor& main, std::function<void()> onChange);
    ~NetlinkRouteMonitor();

    NetlinkRouteMonitor(const NetlinkRouteMonitor&) = delete;
    NetlinkRouteMonitor& operator=(const NetlinkRouteMonitor&) = delete;

private:
    int socket_ = -1;
    std::unique_ptr<ChangeWatchLoop> loop_;
};

}  // namespace rudodivo
