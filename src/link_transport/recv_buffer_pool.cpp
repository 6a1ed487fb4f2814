#include "link_transport/recv_buffer_pool.h"

#include <utility>

namespace rudodivo::link {

RecvBufferPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      temporary_(std::move(other.temporary_))
{
}

RecvBufferPool::Lease& RecvBufferPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        pool_ = std::exchange(other.pool_, nullptr);
        buffer_ = std::exchange(other.buffer_, nullptr);
        temporary_ = std::move(other.temporary_);
    }
    return *this;
}

RecvBufferPool::Lease::~Lease()
{
    release();
}

void RecvBufferPool::Lease::release()
{
    if (pool_ != nullptr && buffer_ != nullptr) {
        pool_->giveBack(buffer_);
    }
    pool_ = nullptr;
    buffer_ = nullptr;
    temporary_.reset();
}

RecvBufferPool::RecvBufferPool(size_t slotCount, size_t slotCapacity) : slotCapacity_(slotCapacity)
{
    allocatedSlots_.reserve(slotCount);
    available_.reserve(slotCount);
    for (size_t i = 0; i < slotCount; ++i) {
        allocatedSlots_.push_back(std::make_unique<uint8_t[]>(slotCapacity));
        available_.push_back(allocatedSlots_.back().get());
    }
}

RecvBufferPool::Lease RecvBufferPool::take()
{
    uint8_t* buffer = lock_.withLock([this]() -> uint8_t* {
        if (available_.empty()) {
            return nullptr;
        }
        uint8_t* last = available_.back();
        available_.pop_back();
        return last;
    });
    if (buffer != nullptr) {
        return Lease(this, buffer, nullptr);
    }
    auto temporary = std::make_unique<uint8_t[]>(slotCapacity_);
    uint8_t* raw = temporary.get();
    return Lease(nullptr, raw, std::move(temporary));
}

size_t RecvBufferPool::availableCount()
{
    return lock_.withLock([this] { return available_.size(); });
}

void RecvBufferPool::giveBack(uint8_t* buffer)
{
    lock_.withLock([this, buffer] { available_.push_back(buffer); });
}

}  // namespace rudodivo::link
