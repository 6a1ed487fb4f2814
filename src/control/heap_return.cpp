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
    if (const auto next = schedule_.nextCheck(); next && !checkPending_) {
        checkAt(*next);
    }
}

void HeapReturn::checkAt(HeapReturnSchedule::Time when)
{
    checkPending_ = true;
    std::weak_ptr<HeapReturn> weak = weak_from_this();
    queue_->asyncAfter(when - now(), [weak] {
        if (const auto self = weak.lock()) {
            self->check();
        }
    });
}

void HeapReturn::check()
{
    checkPending_ = false;
    if (schedule_.due(now())) {
        trimmer_->async(trim_);
        return;
    }
    // More was let go since: the burst goes on.
    if (const auto next = schedule_.nextCheck()) {
        checkAt(*next);
    }
}

}  // namespace rudodivo
