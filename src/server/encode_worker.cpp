/*
 * Runs the loop that takes batches from the hand-off and passes each to the sender, and provides
 * two ways of ending it. Both stops first mark the hand-off stopped, which wakes a blocked take
 * and makes it return false. The loop works on state it co-owns, so it can outlast the worker
 * object.
 */
#include "server/encode_worker.h"

#include <algorithm>
#include <thread>

namespace rudodivo {

// shared_ is declared before thread_, so it already exists when the lambda copies it.
EncodeWorker::EncodeWorker(DownlinkSender& sender, const Clock& clock, Keeper keeper)
    : thread_(
          threadLabel,
          [shared = shared_, &sender, &clock, keeper = std::move(keeper)] { run(*shared, sender, clock, keeper); },
          OpusEncodeBatch::laneQoS)
{
}

EncodeWorker::~EncodeWorker()
{
    stop();
}

void EncodeWorker::stop()
{
    shared_->handoff.stop();
    if (thread_.joinable() && thread_.id() == std::this_thread::get_id())
        thread_.detach();
    thread_.join();
}

bool EncodeWorker::stop(std::chrono::nanoseconds wait)
{
    shared_->handoff.stop();
    if (!thread_.joinable())
        return true;
    // Stopped from its own batch (the keeper's hold was the owner's last):
    // the thread ends when that batch is done.
    if (thread_.id() == std::this_thread::get_id()) {
        thread_.detach();
        return true;
    }
    if (thread_.joinFor(wait))
        return true;
    thread_.detach();
    return false;
}

void EncodeWorker::run(Shared& shared, DownlinkSender& sender, const Clock& clock, const Keeper& keeper)
{
    EncodeJobBatch batch;
    uint64_t tick = 0;
    const auto late = [&clock](const EncodeJobBatch& waiting) {
        const uint64_t now = clock.nowNanoseconds();
        const auto lateNanos = static_cast<uint64_t>(std::chrono::nanoseconds(lateBatchAge).count());
        // Clamping to now keeps the unsigned difference from wrapping; a wait of exactly 30 ms is
        // not yet late.
        return now - std::min(waiting.handedOverAtNanos, now) > lateNanos;
    };
    while (shared.handoff.take(batch, tick, late)) {
        // Held for one pass only, so a thread blocked in take keeps no owner alive.
        const std::shared_ptr<const void> owner = keeper ? keeper() : nullptr;
        if (keeper && !owner)
            return;
        const uint64_t taken = clock.nowNanoseconds();
        sender.encodeSealAndSend(batch.jobs(), tick);
        const uint64_t sent = clock.nowNanoseconds();
        const uint64_t handedOver = std::min(batch.handedOverAtNanos, taken);
        shared.longestTakeWait.note(taken - handedOver);
        shared.longestStage.note(std::max(sent, taken) - handedOver);
        shared.encodedBatches.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace rudodivo
