#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/executor.h"
#include "platform/named_thread.h"

namespace rudodivo {

class WorkQueue;

// Worker threads for jobs that are not ordered against each other. Jobs start
// in submission order but run concurrently.
class BackgroundPool final : public Executor {
public:
    // The process-wide utility-priority pool ("rudodivo.pool.N" threads).
    // Never destroyed; its threads end with the process.
    static BackgroundPool& shared();

    BackgroundPool(std::string labelPrefix, std::size_t threadCount, ThreadQoS qos = ThreadQoS::utility);
    // Runs the queued jobs, then joins the threads.
    ~BackgroundPool() override;

    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    void async(std::function<void()> work) override;
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    uint64_t nowNanoseconds() const override;
    // True on any of the pool's threads.
    bool isCurrent() const override;

    std::size_t threadCount() const { return threads_.size(); }

private:
    std::shared_ptr<WorkQueue> queue_;
    std::vector<NamedThread> threads_;
};

}  // namespace rudodivo
