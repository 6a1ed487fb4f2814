/*
 * Keeps two idle threads waiting, one in poll() and one on a condition variable, until stop() ends
 * them. Each thread's lambda holds its own shared_ptr to Shared, which carries both stop signals,
 * and never touches the BallastThreads object. That is why stop(), which the destructor also
 * calls, can detach a thread that misses its deadline.
 */
#include "net/ballast_threads.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace rudodivo {

struct BallastThreads::Shared {
    Shared() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Shared()
    {
        // Runs when the last holder lets go, so a detached receiver never polls a descriptor
        // closed under it.
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const int wakeFd;
    std::mutex mutex;
    std::condition_variable condition;
    bool stopping = false;  // (mutex)
};

BallastThreads::BallastThreads() : shared_(std::make_shared<Shared>())
{
    receiver_ = NamedThread(
        "rudodivo.wire.ballast.receive",
        [shared = shared_] {
            // Never bound, so nothing ever arrives: the thread only waits.
            const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            std::vector<uint8_t> buffer(receiveBufferBytes, 0);
            std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {shared->wakeFd, POLLIN, 0}}};
            // Without a socket only the stop signal is waited for.
            const nfds_t count = fd >= 0 ? 2 : 1;
            pollfd* first = fd >= 0 ? &watched[0] : &watched[1];
            for (;;) {
                if (::poll(first, count, -1) < 0 && errno != EINTR) {
                    break;
                }
                // The eventfd is never read, so it stays readable after stop() writes to it, even
                // if that happened before this poll() began.
                if (watched[1].revents != 0) {
                    break;
                }
                if (fd >= 0 && watched[0].revents != 0) {
                    (void)::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                }
            }
            if (fd >= 0) {
                ::close(fd);
            }
        },
        ThreadQoS::userInitiated);
    waiter_ = NamedThread(
        "rudodivo.wire.ballast.wait",
        [shared = shared_] {
            std::unique_lock guard(shared->mutex);
            while (!shared->stopping) {
                shared->condition.wait_until(guard, std::chrono::steady_clock::now() + waitRound);
            }
        },
        ThreadQoS::userInitiated);
}

BallastThreads::~BallastThreads()
{
    stop();
}

bool BallastThreads::stop(std::chrono::nanoseconds deadline)
{
    {
        // Taking the mutex keeps the flag from changing between the waiter's check and its wait,
        // where the notification would be lost until the round ends.
        std::lock_guard guard(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->condition.notify_all();
    if (shared_->wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(shared_->wakeFd, &one, sizeof one);
    }
    bool ended = true;
    for (NamedThread* thread : {&receiver_, &waiter_}) {
        // Each thread gets the full deadline in turn: with the default 2 s, the call can take
        // about 4 s.
        if (thread->joinable() && !thread->joinFor(deadline)) {
            thread->detach();
            ended = false;
        }
    }
    return ended;
}

}  // namespace rudodivo
