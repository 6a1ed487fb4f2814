/*
 * Recycles batches of received datagrams and their single entries so that buffers outlive one
 * delivery. take() and give() pass whole batches through spare_ under lock_, the last one returned
 * going out first. The stash works without a lock: entry() supplies the slots as a batch fills,
 * and trim() afterwards keeps the unfilled ones.
 */
#include "net/inbound_batch_pool.h"

#include <mutex>
#include <utility>

namespace rudodivo {

InboundBatchPool::InboundBatchPool(std::size_t batchCapacity) : batchCapacity_(batchCapacity)
{
    // With room for spareLimit batches reserved here, push_back() in give() never reallocates
    // while the lock is held.
    spare_.reserve(spareLimit);
}

std::vector<InboundDatagram> InboundBatchPool::take()
{
    {
        std::lock_guard guard(lock_);
        if (!spare_.empty()) {
            std::vector<InboundDatagram> batch = std::move(spare_.back());
            spare_.pop_back();
            return batch;
        }
    }
    std::vector<InboundDatagram> batch;
    batch.reserve(batchCapacity_);
    return batch;
}

void InboundBatchPool::give(std::vector<InboundDatagram> batch)
{
    std::unique_lock guard(lock_);
    if (spare_.size() < spareLimit) {
        spare_.push_back(std::move(batch));
        return;
    }
    guard.unlock();
    // `batch` is freed here, outside the lock.
}

std::size_t InboundBatchPool::spareCount() const
{
    std::lock_guard guard(lock_);
    return spare_.size();
}

InboundEntryStash::InboundEntryStash(std::size_t limit) : limit_(limit)
{
    entries_.reserve(limit);
}

InboundDatagram& InboundEntryStash::entry(std::vector<InboundDatagram>& batch, std::size_t index)
{
    if (index < batch.size()) {
        return batch[index];
    }
    if (entries_.empty()) {
        return batch.emplace_back();
    }
    InboundDatagram& grown = batch.emplace_back(std::move(entries_.back()));
    entries_.pop_back();
    return grown;
}

void InboundEntryStash::trim(std::vector<InboundDatagram>& batch, std::size_t count)
{
    // With 10 entries, a count of 7, a limit of 2 and an empty stash, entries 7 and 8 are stashed
    // and resize() destroys the rest.
    for (std::size_t i = count; i < batch.size() && entries_.size() < limit_; ++i) {
        entries_.push_back(std::move(batch[i]));
    }
    if (count < batch.size()) {
        batch.resize(count);
    }
}

}  // namespace rudodivo
