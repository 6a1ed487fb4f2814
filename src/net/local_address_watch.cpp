/*
 * Joins the kernel's IPv4 and IPv6 address-change groups on a netlink socket and, when asked,
 * drains it in search of a removal notice for the watched address. Opening yields either a
 * subscribed watch or nothing, with the socket closed again if the bind fails. Each answer covers
 * just the notices read in that call: no earlier removal is remembered, so the caller must act on
 * the first true.
 */
#include "net/local_address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace rudodivo {

std::unique_ptr<LocalAddressWatch> LocalAddressWatch::open(const in6_addr& address)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LocalAddressWatch>(new LocalAddressWatch(fd, address));
}

LocalAddressWatch::~LocalAddressWatch()
{
    ::close(fd_);
}

bool LocalAddressWatch::addressRemoved()
{
    const bool mapped = IN6_IS_ADDR_V4MAPPED(&address_);
    bool removed = false;
    std::array<char, 8192> buffer{};
    for (;;) {
        const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // An empty queue also ends here, as EAGAIN.
        if (received <= 0) {
            return removed;
        }
        auto remaining = static_cast<unsigned>(received);
        // One datagram may pack several messages; NLMSG_NEXT lowers remaining as it advances.
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type != RTM_DELADDR) {
                continue;
            }
            const auto* change = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
            if (change->ifa_family != (mapped ? AF_INET : AF_INET6)) {
                continue;
            }
            auto length = static_cast<unsigned>(IFA_PAYLOAD(header));
            for (auto* attribute = IFA_RTA(change); RTA_OK(attribute, length);
                 attribute = RTA_NEXT(attribute, length)) {
                // IPv4 names its own address IFA_LOCAL (IFA_ADDRESS is the
                // far end on point-to-point links); IPv6 uses IFA_ADDRESS.
                const bool own = mapped ? attribute->rta_type == IFA_LOCAL : attribute->rta_type == IFA_ADDRESS;
                if (!own) {
                    continue;
                }
                const std::size_t size = mapped ? 4 : 16;
                const uint8_t* wanted = address_.s6_addr + (mapped ? 12 : 0);
                if (RTA_PAYLOAD(attribute) == size && std::memcmp(RTA_DATA(attribute), wanted, size) == 0) {
                    // No early return: the remaining notices are still read, so they don't keep
                    // the descriptor readable.
                    removed = true;
                }
            }
        }
    }
}

}  // namespace rudodivo
