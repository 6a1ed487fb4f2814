#pragma once

// SIGTERM and SIGINT as events of the main loop: blocked in every thread
// (call block() before any thread exists, so all inherit the mask) and read
// from a signalfd that the event loop watches.

#include <functional>

class QSocketNotifier;

namespace rudodivo {

class StopSignals {
public:
    // Blocks the stop signals in the calling thread and every thread made
    // after it.
    static void block();

    // Watches the signalfd on the running Qt event loop; `onStop` runs on
    // the main thread with the signal's number, once per signal. Throws
    // std::system_error when no signalfd can be made.
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    int fd_ = -1;
    std::function<void(int)> onStop_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace rudodivo
