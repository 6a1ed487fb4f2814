#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace rudodivo::link {

// A dedicated real-time thread that runs one work closure over and over:
// each time a descriptor becomes readable (descriptor mode: epoll, ended by
// an eventfd), or, without a descriptor, each time signal() is called or the
// back-stop period runs out (semaphore mode).
//
// The owner calls start(), stop(), signal() and setBackstopPeriodNs() from
// one thread at a time; the work runs on the worker's own thread and never
// after stop() returns. stop() joins the thread, so it must not be called
// from the work closure. A running worker is stopped by its destructor.
class RealtimeWorkerThread {
public:
    // name: the thread's full label (the OS name keeps its first 15 bytes);
    // periodNs: the longest wait of semaphore mode, nanoseconds (0 is kept
    // as 1); frameCount: audio frames per cycle at 48 kHz, which give the
    // real-time period; waitFileDescriptor: the descriptor to wait on, or a
    // negative value for semaphore mode. Nothing runs until start().
    RealtimeWorkerThread(std::string name, uint64_t periodNs, uint32_t frameCount, int waitFileDescriptor,
                         std::function<void()> work);
    ~RealtimeWorkerThread();

    RealtimeWorkerThread(const RealtimeWorkerThread&) = delete;
    RealtimeWorkerThread& operator=(const RealtimeWorkerThread&) = delete;

    // Starts the thread. Signals left from an earlier run are dropped first.
    // False (with a log line) when the epoll set or the thread cannot be
    // made; the worker then stays stopped and startError() tells why.
    // Starting a running worker does nothing and returns true.
    bool start();
    // The error number of the last failed start(); 0 after a good one.
    int startError() const { return startError_; }
    // Ends the loop and joins the thread; does nothing when not running.
    void stop();
    // Semaphore mode: runs the work at once (when running).
    void signal();

    void setBackstopPeriodNs(uint64_t periodNs);
    uint64_t backstopPeriodNs() const { return backstopPeriodNs_.load(std::memory_order_acquire); }
    bool isRunning() const { return isRunning_.load(std::memory_order_acquire); }
    const std::string& name() const { return name_; }

    // The thread's loop; called by the thread entry only.
    void runLoop();

private:
    void runDescriptorLoop();
    void runSemaphoreLoop();
    bool shouldStop() const { return shouldStop_.load(std::memory_order_acquire); }
    void closeWaitSet();

    const std::string name_;
    std::atomic<uint64_t> backstopPeriodNs_;
    const uint32_t frameCount_;
    const std::function<void()> work_;
    const int waitFileDescriptor_;
    int epollFD_ = -1;
    int stopEventFD_ = -1;
    bool hasThread_ = false;
    int startError_ = 0;
    pthread_t threadHandle_{};
    sem_t semaphore_{};
    std::atomic<bool> shouldStop_{false};
    std::atomic<bool> isRunning_{false};
};

}  // namespace rudodivo::link
