/*
 * Subscribes to the kernel's link, address and route notices and lets a watch loop report changes
 * through the given callback. Messages are drained but not parsed: their arrival alone is the
 * signal. The socket must outlive the loop that watches it, which sets the order of every cleanup
 * here.
 */
#include "model/netlink_route_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace rudodivo {

namespace {

// Links, addresses and routes of both families.
constexpr unsigned netlinkRouteGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

// Reads every queued message; true when any arrived or some were lost.
bool drainNetlinkRoute(int fd)
{
    alignas(nlmsghdr) char buffer[8192];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (length > 0) {
            changed = true;
            continue;
        }
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length < 0 && errno == ENOBUFS) {
            changed = true;  // messages were dropped: something changed
            continue;
        }
        // An empty queue ends the loop here, as does any other error or a zero length.
        return changed;
    }
}

}  // namespace

NetlinkRouteMonitor::NetlinkRouteMonitor(MainExecutor& main, std::function<void()> onChange)
{
    socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socket_ < 0) {
        throw std::runtime_error(std::string("netlink socket: ") + std::strerror(errno));
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = netlinkRouteGroups;
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since close may overwrite errno before the message is built.
        const int error = errno;
        ::close(socket_);
        throw std::runtime_error(std::string("netlink bind: ") + std::strerror(error));
    }
    // A throwing constructor never runs the destructor, so the socket has to be closed here.
    try {
        loop_ = std::make_unique<ChangeWatchLoop>(main, std::move(onChange), threadLabel);
        loop_->watch(socket_, drainNetlinkRoute);
        loop_->start();
    } catch (...) {
        loop_.reset();
        ::close(socket_);
        throw;
    }
}

NetlinkRouteMonitor::~NetlinkRouteMonitor()
{
    // The loop goes first: once closed, the descriptor's number could be reused for something else
    // while still being watched.
    loop_.reset();
    ::close(socket_);
}

}  // namespace rudodivo
