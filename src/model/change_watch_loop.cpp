/*
 * Turns bursts of kernel events into single reports on the main executor. A ready descriptor is
 * drained on the loop's thread; a real change sets or pushes back a settle timer, and its expiry
 * queues one report. Sources are added before the thread starts, and an eventfd wakes the loop to
 * end it.
 */
#include "model/change_watch_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/log.h"

namespace rudodivo {

namespace {

void throwIfFailed(int result, const char* what)
{
    if (result < 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
    }
}

}  // namespace

ChangeWatchLoop::ChangeWatchLoop(MainExecutor& main, std::function<void()> onChange, std::string threadLabel)
    : main_(main),
      onChange_(std::move(onChange)),
      threadLabel_(std::move(threadLabel)),
      alive_(std::make_shared<ChangeWatchLoop*>(this))
{
    throwIfFailed(sd_event_new(&event_), "event loop");
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        // The destructor does not run for a constructor that throws, so the event loop is released
        // here.
        sd_event_unref(event_);
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    }
    throwIfFailed(sd_event_add_io(event_, nullptr, stopFd_, EPOLLIN, &ChangeWatchLoop::onStop, this), "stop source");
}

ChangeWatchLoop::~ChangeWatchLoop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        // Joined first, because the thread's handlers use the timer, the event loop and the
        // descriptors released below.
        thread_.join();
    }
    if (settleTimer_ != nullptr) {
        sd_event_source_unref(settleTimer_);
    }
    sd_event_unref(event_);
    ::close(stopFd_);
}

void ChangeWatchLoop::watch(int fd, Drain drain)
{
    // Held by pointer so that the address given to sd-event stays valid when the vector grows.
    watched_.push_back(std::make_unique<Watched>(Watched{this, std::move(drain)}));
    throwIfFailed(sd_event_add_io(event_, nullptr, fd, EPOLLIN, &ChangeWatchLoop::onReadable, watched_.back().get()),
                  "watched source");
}

void ChangeWatchLoop::start()
{
    thread_ = NamedThread(
        threadLabel_, [this] { sd_event_loop(event_); }, ThreadQoS::utility);
}

int ChangeWatchLoop::onReadable(sd_event_source*, int fd, uint32_t, void* userdata)
{
    Watched& watched = *static_cast<Watched*>(userdata);
    if (watched.drain(fd)) {
        watched.loop->noteChange();
    }
    return 0;
}

int ChangeWatchLoop::onStop(sd_event_source* source, int, uint32_t, void*)
{
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

void ChangeWatchLoop::noteChange()
{
    const uint64_t settle = static_cast<uint64_t>(std::chrono::microseconds(settleTime).count());
    if (settleTimer_ == nullptr) {
        if (sd_event_add_time_relative(event_, &settleTimer_, CLOCK_MONOTONIC, settle, 0, &ChangeWatchLoop::onSettled,
                                       this) < 0) {
            report();  // no timer: report at once rather than never
        }
        return;
    }
    // Each further change moves the deadline: changes at 0, 100 and 200 ms make the timer due at
    // 350 ms, not 150. A one-shot source switches itself off after firing, so it must also be
    // enabled again for the next burst.
    sd_event_source_set_time_relative(settleTimer_, settle);
    sd_event_source_set_enabled(settleTimer_, SD_EVENT_ONESHOT);
}

int ChangeWatchLoop::onSettled(sd_event_source*, uint64_t, void* userdata)
{
    static_cast<ChangeWatchLoop*>(userdata)->report();
    return 0;
}

void ChangeWatchLoop::report()
{
    if (reportQueued_->exchange(true)) {
        return;
    }
    main_.async([alive = std::weak_ptr<ChangeWatchLoop*>(alive_), queued = reportQueued_] {
        // Lowered before the callback, so a change noted while it runs can queue another report.
        // The flag is shared because this task may outlive the loop.
        queued->store(false);
        if (const std::shared_ptr<ChangeWatchLoop*> loop = alive.lock()) {
            (*loop)->onChange_();
        }
    });
}

}  // namespace rudodivo
