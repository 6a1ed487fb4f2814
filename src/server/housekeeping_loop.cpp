#include "server/housekeeping_loop.h"

#include <thread>

namespace rudodivo {

void HousekeepingLoop::start(std::string label, ThreadQoS qos, std::chrono::nanoseconds period, Pass pass)
{
    // Made under the flags' lock, which the thread takes first: a pass that
    // stops the loop sees thread_ as assigned here.
    std::lock_guard guard(flags_->mutex);
    thread_ = NamedThread(
        std::move(label), [flags = flags_, period, pass = std::move(pass)] { run(*flags, period, pass); }, qos);
}

void HousekeepingLoop::run(Flags& flags, std::chrono::nanoseconds period, const Pass& pass)
{
    std::unique_lock guard(flags.mutex);
    uint64_t number = 1;
    while (!flags.stopped) {
        const auto deadline = std::chrono::steady_clock::now() + period;
        flags.wake.wait_until(guard, deadline, [&] { return flags.stopped; });
        if (flags.stopped)
            break;
        guard.unlock();
        pass(number);
        guard.lock();
        ++number;
    }
    flags.finished = true;
    flags.wake.notify_all();
}

bool HousekeepingLoop::stop(std::chrono::nanoseconds stopWait)
{
    if (!thread_.joinable())
        return true;
    bool finished = false;
    {
        std::unique_lock guard(flags_->mutex);
        flags_->stopped = true;
        flags_->wake.notify_all();
        // A pass that drops the loop's owner stops it from its own thread:
        // the loop ends after that pass, nobody waits for it.
        if (std::this_thread::get_id() == thread_.id()) {
            guard.unlock();
            thread_.detach();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + stopWait;
        finished = flags_->wake.wait_until(guard, deadline, [&] { return flags_->finished; });
    }
    if (finished)
        thread_.join();
    else
        thread_.detach();
    return finished;
}

}  // namespace rudodivo
