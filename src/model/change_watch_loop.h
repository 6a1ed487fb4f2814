#pragma once

// A thread that watches some kernel event sources (file descriptors made
// ready by the kernel, udev's device monitor) and tells the main executor
// that something changed: once per burst, after the sources have been quiet
// for `settleTime`, and never twice while a report still waits there. The
// content of the change is not looked at; the model only raises an epoch.
//
// Threads: made, started and destroyed on the main thread; the sources'
// handlers run on the loop's own thread; `onChange` runs on the main
// executor while the loop exists (a report queued when the loop is gone
// does nothing). The destructor stops and joins the thread.

#include <systemd/sd-event.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/executor.h"
#include "platform/named_thread.h"

namespace rudodivo {

class ChangeWatchLoop {
public:
    // A burst of kernel notifications for one change (a link coming up
    // brings its addresses and routes; a sound card brings its devices)
    // is over after this much quiet.
    static constexpr std::chrono::milliseconds settleTime{150};

    // Reads what is ready on `fd`; true when it held a change to report.
    using Drain = std::function<bool(int fd)>;

    ChangeWatchLoop(MainExecutor& main, std::function<void()> onChange, std::string threadLabel);
    ~ChangeWatchLoop();

    ChangeWatchLoop(const ChangeWatchLoop&) = delete;
    ChangeWatchLoop& operator=(const ChangeWatchLoop&) = delete;

    // Before start(): watch `fd` (owned by the caller, open while the loop
    // runs) for input. Throws std::runtime_error when the loop refuses it.
    void watch(int fd, Drain drain);
    // Before start(): the loop's event loop, for sources that attach
    // themselves (they call noteChange() from their handlers).
    sd_event* event() const { return event_; }
    // On the loop's thread: a change was seen; the report follows once
    // the sources have been quiet for settleTime.
    void noteChange();

    void start();

private:
    struct Watched {
        ChangeWatchLoop* loop;
        Drain drain;
    };

    static int onReadable(sd_event_source* source, int fd, uint32_t events, void* userdata);
    static int onSettled(sd_event_source* source, uint64_t usec, void* userdata);
    static int onStop(sd_event_source* source, int fd, uint32_t events, void* userdata);
    void report();

    MainExecutor& main_;
    std::function<void()> onChange_;
    std::string threadLabel_;
    sd_event* event_ = nullptr;
    sd_event_source* settleTimer_ = nullptr;
    int stopFd_ = -1;
    std::vector<std::unique_ptr<Watched>> watched_;
    // One report at a time waits on the main executor.
    std::shared_ptr<std::atomic<bool>> reportQueued_ = std::make_shared<std::atomic<bool>>(false);
    // Expires with the loop; queued reports hold it weakly.
    std::shared_ptr<ChangeWatchLoop*> alive_;
    NamedThread thread_;
};

}  // namespace rudodivo
