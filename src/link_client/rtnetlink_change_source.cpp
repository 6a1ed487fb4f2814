/*
 * Turns the kernel's link, address and route notices into a descriptor to wait on and a yes-or-no
 * answer. The factory opens a non-blocking netlink socket, binds it to the wanted groups and hands
 * it to the source object, which closes it on destruction. A caller waits on descriptor(), then
 * calls drain() to empty the queue and learn whether any notice came.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "link_client/network_change_source.h"

namespace rudodivo::link {
namespace {

class RtnetlinkChangeSource final : public NetworkChangeSource {
public:
    explicit RtnetlinkChangeSource(int fd) : fd_(fd) {}
    ~RtnetlinkChangeSource() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    RtnetlinkChangeSource(const RtnetlinkChangeSource&) = delete;
    RtnetlinkChangeSource& operator=(const RtnetlinkChangeSource&) = delete;

    int descriptor() const override { return fd_; }

    bool drain() override
    {
        // The notices' content does not matter: any of them means "read the
        // state again", and the state is read whole.
        bool arrived = false;
        std::array<char, 16384> buffer;
        for (;;) {
            // Each round overwrites the buffer, and a notice cut off at its end still counts as
            // one.
            const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (received > 0) {
                arrived = true;
            } else if (received < 0 && errno == EINTR) {
                continue;
            } else if (received < 0 && errno == ENOBUFS) {
                arrived = true;  // notices were lost: the state may differ
            } else {
                // An empty queue (EAGAIN) is the usual way out. Other errors and a result of 0
                // also end the loop, keeping what was seen so far.
                return arrived;
            }
        }
    }

private:
    const int fd_;
};

}  // namespace

std::unique_ptr<NetworkChangeSource> openRtnetlinkChangeSource()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    // Joining these multicast groups is what makes the kernel send notices unasked.
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<RtnetlinkChangeSource>(fd);
}

}  // namespace rudodivo::link
