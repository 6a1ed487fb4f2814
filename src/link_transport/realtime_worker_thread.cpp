/*
 * Runs a work closure on its own thread, paced by a descriptor or by a semaphore with a time
 * limit. start() builds the wait set if a descriptor was given, then spawns the thread, whose
 * entry calls runLoop(). stop() sets the atomic stop flag first and wakes the wait second, so the
 * woken loop finds the flag set and leaves. The descriptors are closed only after the join,
 * because the loop uses them until it ends.
 */
#include "link_transport/realtime_worker_thread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "link_transport/realtime_scheduling.h"
#include "link_transport/realtime_worker_shims.h"
#include "platform/log.h"

namespace rudodivo::link {

namespace {

constexpr uint64_t workerNanosPerSecond = 1'000'000'000;

// The epoll data tag of the stop event; the wait descriptor is tagged 0.
constexpr uint64_t stopEventTag = 1;

// Builds the absolute monotonic time that sem_clockwait needs, carrying whole seconds so that
// tv_nsec stays below one second. With now at 5 s 900'000'000 ns and a wait of 1'200'000'000 ns,
// total is 1'100'000'000, so the deadline is 5 + 1 + 1 = 7 s and 100'000'000 ns.
timespec deadlineAfter(uint64_t nanoseconds)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t total = static_cast<uint64_t>(now.tv_nsec) + nanoseconds % workerNanosPerSecond;
    timespec deadline{};
    deadline.tv_sec =
        now.tv_sec + static_cast<time_t>(nanoseconds / workerNanosPerSecond + total / workerNanosPerSecond);
    deadline.tv_nsec = static_cast<long>(total % workerNanosPerSecond);
    return deadline;
}

void logWorkerFailure(const std::string& name, const char* what, int error)
{
    logLine(LogLevel::error, "link", "Real-time worker '" + name + "': " + what + " failed: " + std::strerror(error));
}

}  // namespace

RealtimeWorkerThread::RealtimeWorkerThread(std::string name, uint64_t periodNs, uint32_t frameCount,
                                           int waitFileDescriptor, std::function<void()> work)
    : name_(std::move(name)),
      backstopPeriodNs_(periodNs == 0 ? 1 : periodNs),
      frameCount_(frameCount),
      work_(std::move(work)),
      waitFileDescriptor_(waitFileDescriptor)
{
    // Starts at zero, so the first wait blocks until a signal or the back-stop period.
    sem_init(&semaphore_, 0, 0);
}

RealtimeWorkerThread::~RealtimeWorkerThread()
{
    stop();
    sem_destroy(&semaphore_);
}

bool RealtimeWorkerThread::start()
{
    if (isRunning()) {
        return true;
    }
    // Each count left over, from signal() or from the post in stop(), would otherwise run the work
    // once without a new signal.
    while (sem_trywait(&semaphore_) == 0) {
    }
    shouldStop_.store(false, std::memory_order_release);
    if (waitFileDescriptor_ >= 0) {
        epollFD_ = epoll_create1(EPOLL_CLOEXEC);
        stopEventFD_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Without EPOLLET the wait is level-triggered: the work must consume what made the
        // descriptor readable, or it runs again at once.
        epoll_event readable{};
        readable.events = EPOLLIN;
        readable.data.u64 = 0;
        epoll_event stopEvent{};
        stopEvent.events = EPOLLIN;
        stopEvent.data.u64 = stopEventTag;
        if (epollFD_ < 0 || stopEventFD_ < 0 ||
            epoll_ctl(epollFD_, EPOLL_CTL_ADD, waitFileDescriptor_, &readable) != 0 ||
            epoll_ctl(epollFD_, EPOLL_CTL_ADD, stopEventFD_, &stopEvent) != 0) {
            startError_ = errno;
            logWorkerFailure(name_, "epoll set-up", startError_);
            closeWaitSet();
            return false;
        }
    }
    // Set before the thread exists, so its first pass already sees isRunning() as true; a failed
    // spawn takes it back.
    isRunning_.store(true, std::memory_order_release);
    const int created = kv_rt_worker_spawn(&threadHandle_, korvelRTWorkerEntry, this);
    if (created != 0) {
        startError_ = created;
        logWorkerFailure(name_, "thread start", created);
        isRunning_.store(false, std::memory_order_release);
        closeWaitSet();
        return false;
    }
    hasThread_ = true;
    startError_ = 0;
    return true;
}

void RealtimeWorkerThread::stop()
{
    if (!isRunning()) {
        return;
    }
    shouldStop_.store(true, std::memory_order_release);
    // An open stop event means descriptor mode, where a semaphore post would not wake epoll_wait.
    if (stopEventFD_ >= 0) {
        const uint64_t one = 1;
        (void)!write(stopEventFD_, &one, sizeof one);
    } else {
        sem_post(&semaphore_);
    }
    // The join also covers a thread whose loop ended by itself after a failed epoll wait, since
    // isRunning() stays true until here.
    if (hasThread_) {
        pthread_join(threadHandle_, nullptr);
        hasThread_ = false;
    }
    isRunning_.store(false, std::memory_order_release);
    closeWaitSet();
}

void RealtimeWorkerThread::signal()
{
    if (isRunning()) {
        sem_post(&semaphore_);
    }
}

void RealtimeWorkerThread::setBackstopPeriodNs(uint64_t periodNs)
{
    backstopPeriodNs_.store(periodNs == 0 ? 1 : periodNs, std::memory_order_release);
}

void RealtimeWorkerThread::closeWaitSet()
{
    // Setting −1 after each close lets this run on a half-built set or a second time without
    // closing a number reused elsewhere.
    if (epollFD_ >= 0) {
        close(epollFD_);
        epollFD_ = -1;
    }
    if (stopEventFD_ >= 0) {
        close(stopEventFD_);
        stopEventFD_ = -1;
    }
}

void RealtimeWorkerThread::runLoop()
{
    kv_rt_worker_set_thread_name(name_.c_str());
    promoteCurrentThreadForFrames(frameCount_, name_);
    if (waitFileDescriptor_ >= 0) {
        runDescriptorLoop();
    } else {
        runSemaphoreLoop();
    }
}

void RealtimeWorkerThread::runDescriptorLoop()
{
    while (!shouldStop()) {
        epoll_event event{};
        const int count = epoll_wait(epollFD_, &event, 1, -1);
        // Only one event is fetched per wait, so the descriptor may be reported while a stop is
        // also pending; the flag keeps the work from running then.
        if (shouldStop()) {
            return;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            logWorkerFailure(name_, "epoll wait", errno);
            return;
        }
        if (count == 0) {
            continue;
        }
        if (event.data.u64 == stopEventTag) {
            return;
        }
        work_();
    }
}

// Each wait takes one count, so three signals during one pass give three more passes. The deadline
// is computed anew each time, so the back-stop runs from the end of the last work, and a changed
// period applies from the next wait.
void RealtimeWorkerThread::runSemaphoreLoop()
{
    if (shouldStop()) {
        return;
    }
    for (;;) {
        const timespec deadline = deadlineAfter(backstopPeriodNs());
        // Signalled or timed out, the work runs either way.
        (void)sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline);
        if (shouldStop()) {
            return;
        }
        work_();
        if (shouldStop()) {
            return;
        }
    }
}

}  // namespace rudodivo::link
