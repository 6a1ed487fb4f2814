#pragma once

// The control plane's one epoll loop: a thread of its own ("rudodivo.control.io")
// that waits on every control socket at once and tells each socket's watcher
// when its descriptor is ready. Descriptors are watched edge-triggered, so a
// watcher reads or writes until the socket says EAGAIN and is told again when
// more can be done. Watchers do their I/O without blocking and post their
// completions to the control queue; nothing else runs on the reactor thread.
//
// Ownership: shared by the listener that made it and by every connection it
// watches; the loop ends when the last of them lets go. The table holds the
// watchers weakly, so a watcher may die while watched (its events are then
// dropped).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/named_thread.h"

namespace rudodivo {

class ReactorWatcher {
public:
    virtual ~ReactorWatcher() = default;
    // On the reactor thread: `fd` is ready; `events` are its epoll events.
    // Also called for an event that raced with unwatch(): a watcher checks
    // its own state first.
    virtual void onReady(int fd, uint32_t events) = 0;
};

class TcpReactor final {
public:
    static constexpr const char* defaultThreadLabel = "rudodivo.control.io";
    // Events taken per wait; more simply wait for the next round.
    static constexpr int eventsPerWait = 64;
    // How long destruction waits for the loop thread before leaving it to
    // finish on its own.
    static constexpr std::chrono::seconds joinDeadline{2};

    // Starts the loop. Throws std::system_error when the system gives no
    // epoll instance, event descriptor or thread.
    static std::shared_ptr<TcpReactor> start(std::string threadLabel = defaultThreadLabel);

    // Ends the loop and joins its thread (leaves it to finish when called on
    // the loop itself).
    ~TcpReactor();
    TcpReactor(const TcpReactor&) = delete;
    TcpReactor& operator=(const TcpReactor&) = delete;

    // Watches `fd` for `events` (EPOLLET is added). Returns a token for
    // unwatch(), or 0 with errno set when epoll refuses the descriptor.
    uint64_t watch(int fd, uint32_t events, std::weak_ptr<ReactorWatcher> watcher);

    // Stops watching; call before closing the descriptor.
    void unwatch(int fd, uint64_t token);

    // True on the loop thread.
    bool isCurrent() const;

    struct Core;

private:
    explicit TcpReactor(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    std::shared_ptr<Core> core_;
    NamedThread thread_;
};

}  // namespace rudodivo
