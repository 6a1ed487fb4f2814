/*
 * Has the kernel stamp incoming datagrams and converts each stamp to monotonic time.
 * stampArrivals() goes first, once per socket; receiveStamped() then reads a datagram along with
 * its control data, from which arrivalOf() takes the stamp. A failure to turn stamping on is not
 * reported: the time of reading then stands in.
 */
#include "console_kit/datagram_arrival.h"

#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cstring>

namespace rudodivo {

namespace {

// The kernel stamps on the wall clock (CLOCK_REALTIME, the clock of
// std::chrono::system_clock): the datagram's age on it is taken off the
// monotonic now.
int64_t arrivalOf(msghdr& message)
{
    using std::chrono::nanoseconds;
    const nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
            const nanoseconds age = std::chrono::system_clock::now().time_since_epoch() -
                                    (std::chrono::seconds(stamp.tv_sec) + nanoseconds(stamp.tv_nsec));
            // With a monotonic now of 10 s, a stamp 3 ms old gives 9.997 s. If the wall clock was
            // set back in between, the age is negative, and now is used rather than a time in the
            // future.
            return (age > nanoseconds::zero() ? now - age : now).count();
        }
    }
    return now.count();
}

}  // namespace

void stampArrivals(int fd)
{
    const int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

std::optional<StampedDatagram> receiveStamped(int fd, std::span<uint8_t> buffer, int flags)
{
    iovec data{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &message, flags);
    if (n < 0)
        return std::nullopt;
    return StampedDatagram{static_cast<std::size_t>(n), arrivalOf(message)};
}

}  // namespace rudodivo
