/*
 * Runs an epoll loop on its own thread and calls the watcher registered for each ready descriptor.
 * watch() files the watcher under a new token and gives epoll that token; run() gets it back with
 * the event, and dispatch() looks it up. The lock guards the table and the token counter, not the
 * callbacks. The destructor sets `stopping` and then writes to the wake descriptor, which ends the
 * wait.
 */
#include "control/tcp_reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/lock.h"

namespace rudodivo {

namespace {

// The token of the loop's own wake-up descriptor; watchers get 1, 2, …
constexpr uint64_t wakeToken = 0;

struct Registration {
    int fd = -1;
    std::weak_ptr<ReactorWatcher> watcher;
};

}  // namespace

struct TcpReactor::Core {
    Core(int epoll, int wake) : epollFd(epoll), wakeFd(wake) {}
    ~Core()
    {
        ::close(epollFd);
        ::close(wakeFd);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    void run();
    void dispatch(uint64_t token, uint32_t events);

    const int epollFd;
    const int wakeFd;
    std::atomic<bool> stopping{false};
    std::atomic<std::thread::id> loopThread{};

    Lock lock;
    std::unordered_map<uint64_t, Registration> registrations;  // (lock)
    // Tokens are not reused, unlike descriptor numbers, so an old event cannot reach the watcher
    // of a newer descriptor with the same number. Starting at 1 also leaves 0 free for watch() to
    // report failure.
    uint64_t nextToken = wakeToken + 1;                        // (lock)
};

void TcpReactor::Core::dispatch(uint64_t token, uint32_t events)
{
    Registration registration;
    {
        std::lock_guard guard(lock);
        const auto found = registrations.find(token);
        if (found == registrations.end()) {
            return;
        }
        // Copied so that the lock is free during onReady(), where a watcher may call watch() or
        // unwatch().
        registration = found->second;
    }
    if (const auto watcher = registration.watcher.lock()) {
        watcher->onReady(registration.fd, events);
    }
}

void TcpReactor::Core::run()
{
    loopThread.store(std::this_thread::get_id());
    std::array<epoll_event, eventsPerWait> ready{};
    while (!stopping.load(std::memory_order_acquire)) {
        const int count = ::epoll_wait(epollFd, ready.data(), eventsPerWait, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = ready[static_cast<std::size_t>(i)];
            if (event.data.u64 == wakeToken) {
                continue;  // the loop condition reads why it was woken
            }
            dispatch(event.data.u64, event.events);
        }
    }
}

std::shared_ptr<TcpReactor> TcpReactor::start(std::string threadLabel)
{
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int error = errno;
        ::close(epoll);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    auto core = std::make_shared<Core>(epoll, wake);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.u64 = wakeToken;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &wakeEvent) != 0) {
        // Nothing to close by hand: the core owns both descriptors by now.
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
    std::shared_ptr<TcpReactor> reactor(new TcpReactor(core));
    reactor->thread_ = NamedThread(
        std::move(threadLabel), [core] { core->run(); }, ThreadQoS::userInitiated);
    return reactor;
}

TcpReactor::~TcpReactor()
{
    // Before the write, so that the woken loop finds it set.
    core_->stopping.store(true, std::memory_order_release);
    const uint64_t one = 1;
    (void)!::write(core_->wakeFd, &one, sizeof one);
    // A watcher released on the loop thread may hold the last reference to the reactor, and a
    // thread cannot join itself.
    if (isCurrent() || !thread_.joinFor(joinDeadline)) {
        thread_.detach();  // the thread holds the core and ends on its own
    }
}

bool TcpReactor::isCurrent() const
{
    return core_->loopThread.load() == std::this_thread::get_id();
}

uint64_t TcpReactor::watch(int fd, uint32_t events, std::weak_ptr<ReactorWatcher> watcher)
{
    uint64_t token = 0;
    {
        std::lock_guard guard(core_->lock);
        token = core_->nextToken++;
        // Filed before epoll knows the descriptor: an event arriving first would find no entry and
        // be dropped, and an edge is not repeated.
        core_->registrations.emplace(token, Registration{fd, std::move(watcher)});
    }
    epoll_event event{};
    event.events = events | EPOLLET;
    event.data.u64 = token;
    if (::epoll_ctl(core_->epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        const int error = errno;
        std::lock_guard guard(core_->lock);
        core_->registrations.erase(token);
        // Restored because unlocking and erasing may change errno, which the caller reads.
        errno = error;
        return 0;
    }
    return token;
}

void TcpReactor::unwatch(int fd, uint64_t token)
{
    (void)::epoll_ctl(core_->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    // Events already fetched for this token now find no entry; a dispatch() that has made its copy
    // still calls the watcher.
    std::lock_guard guard(core_->lock);
    core_->registrations.erase(token);
}

}  // namespace rudodivo
