#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/executor.h"
#include "platform/named_thread.h"

namespace rudodivo {

class WorkQueue;

// A labelled queue ("rudodivo.server.net") that runs its jobs one at a time,
// in submission order, on a named thread of its own.
class SerialQueue final : public Executor {
public:
    // How long destruction waits for queued work before letting the thread
    // finish on its own.
    static constexpr std::chrono::seconds destructorStopTimeout{5};

    explicit SerialQueue(std::string label, ThreadQoS qos = ThreadQoS::userInitiated);
    ~SerialQueue() override;

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> work) override;
    void asyncAfter(std::chrono::nanoseconds delay, std::function<void()> work) override;
    uint64_t nowNanoseconds() const override;
    bool isCurrent() const override;

    // Runs f on the queue and waits for it; returns f's result and rethrows
    // what f throws. Called from the queue itself (or once the queue has
    // stopped) it runs f inline, so it never deadlocks on its own queue.
    template <class F>
    std::invoke_result_t<F&> sync(F&& f)
    {
        using Result = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Result>) {
            runSync([&f] { f(); });
        } else {
            std::optional<Result> result;
            runSync([&f, &result] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    // Stops taking work, lets the queued jobs run, and waits at most
    // `timeout` for the thread to end. True when it has ended. Delayed work
    // not yet due is dropped. Safe to call more than once and from the queue
    // itself (then it returns false without waiting).
    bool stop(std::chrono::nanoseconds timeout);

    // Jobs queued and not yet started (delayed ones included).
    std::size_t pendingCount() const;

private:
    void runSync(const std::function<void()>& work);

    std::string label_;
    std::shared_ptr<WorkQueue> queue_;
    NamedThread thread_;
};

}  // namespace rudodivo
