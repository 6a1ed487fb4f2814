/*
 * Feeds the bytes of closed connections to the schedule and keeps one valid delayed check on the
 * queue for the time the schedule names. connectionEnded() and check() both finish in
 * scheduleCheck(), so checks follow one another until the schedule has no further time.
 */
#include "control/heap_return.h"

#include <malloc.h>

#include <utility>

#include "platform/background_pool.h"

namespace rudodivo {

std::shared_ptr<HeapReturn> HeapReturn::create(std::shared_ptr<Executor> queue, std::shared_ptr<Executor> trimmer,
                                               Trim trim)
{
    if (!trimmer) {
        trimmer = std::make_shared<BackgroundPool>(trimmerLabel, 1, ThreadQoS::utility);
    }
    if (!trim) {
        trim = [] { (void)::malloc_trim(0); };
    }
    return std::shared_ptr<HeapReturn>(new HeapReturn(std::move(queue), std::move(trimmer), std::move(trim)));
}

HeapReturn::HeapReturn(std::shared_ptr<Executor> queue, std::shared_ptr<Executor> trimmer, Trim trim)
    : queue_(std::move(queue)), trimmer_(std::move(trimmer)), trim_(std::move(trim))
{
}

HeapReturnSchedule::Time HeapReturn::now() const
{
    return HeapReturnSchedule::Time(queue_->nowNanoseconds());
}

void HeapReturn::connectionEnded(std::size_t requestBytes)
{
    schedule_.released(requestBytes + connectionFootprint, now());
    scheduleCheck();
}

void HeapReturn::scheduleCheck()
{
    const auto next = schedule_.nextCheck();
    // A check pending no later than the wanted time is enough, since check() asks again when it
    // runs. Closes that move the burst's end from 5 s to 6 s thus add no timer; only an earlier
    // time replaces the pending one.
    if (!next || (pendingAt_ && *pendingAt_ <= *next)) {
        return;
    }
    pendingAt_ = *next;
    const uint64_t generation = ++checkGeneration_;
    std::weak_ptr<HeapReturn> weak = weak_from_this();
    queue_->asyncAfter(*next - now(), [weak, generation] {
        // A check asked for later than an earlier one since is dropped.
        if (const auto self = weak.lock(); self && self->checkGeneration_ == generation) {
            self->check();
        }
    });
}

void HeapReturn::check()
{
    // Cleared first, or scheduleCheck() would take the check now running for one still to come and
    // ask for no other.
    pendingAt_.reset();
    if (schedule_.due(now())) {
        trimmer_->async(trim_);
    }
    // More was let go since (the burst goes on), or a trailing trim is due.
    scheduleCheck();
}

}  // namespace rudodivo
