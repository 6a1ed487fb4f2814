#include "platform/repeating_timer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace rudodivo {

// Shared by the timer and the ticks queued on the executor, so a queued tick
// that outlives the timer finds it cancelled instead of freed.
struct RepeatingTimer::State {
    Executor* executor = nullptr;
    uint64_t intervalNs = 1;
    std::function<void()> handler;

    std::mutex mutex;
    std::condition_variable handlerDone;
    bool active = false;
    uint64_t generation = 0;  // bumped by start() and cancel(); stale ticks do nothing
    uint64_t startNs = 0;
    uint64_t nextTick = 1;  // tick n is due at startNs + n * intervalNs
    bool handlerRunning = false;
    std::thread::id handlerThread;
};

namespace {

using State = RepeatingTimer::State;

void fire(const std::shared_ptr<State>& state, uint64_t generation);

// Queues the tick `state->nextTick` on the executor. Called with the lock held.
void scheduleLocked(const std::shared_ptr<State>& state)
{
    const uint64_t due = state->startNs + state->nextTick * state->intervalNs;
    const uint64_t now = state->executor->nowNanoseconds();
    const auto delay = std::chrono::nanoseconds(due > now ? static_cast<int64_t>(due - now) : 0);
    const uint64_t generation = state->generation;
    state->executor->asyncAfter(delay, [state, generation] { fire(state, generation); });
}

// Ends one handler run: wakes a waiting cancel() and queues the next tick,
// skipping ticks whose time has already passed.
void finishTick(const std::shared_ptr<State>& state, uint64_t generation)
{
    std::lock_guard<std::mutex> guard(state->mutex);
    state->handlerRunning = false;
    state->handlerThread = std::thread::id();
    state->handlerDone.notify_all();
    if (!state->active || state->generation != generation) {
        return;
    }
    const uint64_t now = state->executor->nowNanoseconds();
    const uint64_t elapsedTicks = now > state->startNs ? (now - state->startNs) / state->intervalNs : 0;
    state->nextTick = std::max(state->nextTick + 1, elapsedTicks + 1);
    scheduleLocked(state);
}

void fire(const std::shared_ptr<State>& state, uint64_t generation)
{
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (!state->active || state->generation != generation) {
            return;
        }
        state->handlerRunning = true;
        state->handlerThread = std::this_thread::get_id();
    }
    // The handler is only replaced once no tick can start, so it is read
    // without the lock.
    try {
        state->handler();
    } catch (...) {
        finishTick(state, generation);
        throw;
    }
    finishTick(state, generation);
}

}  // namespace

RepeatingTimer::RepeatingTimer(Executor& executor, std::chrono::nanoseconds interval, std::function<void()> handler)
    : executor_(executor), interval_(std::max(interval, std::chrono::nanoseconds(1))), state_(std::make_shared<State>())
{
    state_->executor = &executor_;
    state_->intervalNs = static_cast<uint64_t>(interval_.count());
    state_->handler = std::move(handler);
}

RepeatingTimer::~RepeatingTimer()
{
    cancel();
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        if (state_->handlerRunning) {
            return;  // destroyed from its own handler: the handler goes with the state
        }
        handler.swap(state_->handler);
    }
    // What the handler captured is released here, not when the last queued
    // tick is discarded.
}

void RepeatingTimer::start()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->active = true;
    ++state_->generation;
    state_->startNs = executor_.nowNanoseconds();
    state_->nextTick = 1;
    scheduleLocked(state_);
}

void RepeatingTimer::cancel()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->active = false;
    ++state_->generation;
    if (state_->handlerRunning && state_->handlerThread != std::this_thread::get_id()) {
        state_->handlerDone.wait(lock, [this] { return !state_->handlerRunning; });
    }
}

bool RepeatingTimer::isRunning() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->active;
}

}  // namespace rudodivo
