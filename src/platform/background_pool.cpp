#include "platform/background_pool.h"

#include <algorithm>
#include <thread>

#include "platform/clock.h"
#include "platform/work_queue.h"

namespace rudodivo {

namespace {

// The shared pool keeps a few threads: enough that one slow job does not hold
// up the rest, few enough to leave the cores to the audio paths.
constexpr std::size_t sharedPoolMinThreads = 2;
constexpr std::size_t sharedPoolMaxThreads = 4;

std::size_t sharedPoolThreadCount()
{
    const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return std::clamp(cores / 2, sharedPoolMinThreads, sharedPoolMaxThreads);
}

}  // namespace

BackgroundPool& BackgroundPool::shared()
{
    // Never destroyed: jobs may still be running while the process exits.
    static BackgroundPool* const instance =
        new BackgroundPool("rudodivo.pool", sharedPoolThreadCount(), ThreadQoS::utility);
    return *instance;
}

BackgroundPool::BackgroundPool(std::string labelPrefix, std::size_t threadCount, ThreadQoS qos)
    : queue_(std::make_shared<WorkQueue>(labelPrefix, SystemClock::shared()))
{
    const std::size_t count = std::max<std::size_t>(1, threadCount);
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        threads_.emplace_back(
            labelPrefix + "." + std::to_string(i), [queue = queue_] { queue->runWorker(); }, qos);
    }
}

BackgroundPool::~BackgroundPool()
{
    queue_->close();
    for (NamedThread& thread : threads_) {
        thread.join();
    }
}

void BackgroundPool::async(std::function<void()> work)
{
    queue_->post(std::move(work));
}

void BackgroundPool::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work)
{
    queue_->postAfter(delay, std::move(work));
}

uint64_t BackgroundPool::nowNanoseconds() const
{
    return queue_->nowNanoseconds();
}

bool BackgroundPool::isCurrent() const
{
    return queue_->isCurrentWorker();
}

}  // namespace rudodivo
