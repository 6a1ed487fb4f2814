#include "link_transport/recv_buffer_pool.h"

#include <cstddef>
#include <new>
#include <utility>

namespace rudodivo::link {

// A buffer of the pool, with room for the one control block of the shared
// bytes it is lent to at a time: the library's block with a deleter and an
// allocator takes 40 to 64 bytes; a larger one would be allocated instead.
struct RecvBufferPool::Slot {
    static constexpr size_t controlBlockBytes = 128;

    alignas(std::max_align_t) std::byte controlBlock[controlBlockBytes];
    RecvBufferPool* pool = nullptr;
    std::unique_ptr<uint8_t[]> bytes;
};

// Places the control block of a slot's shared bytes in the slot itself and
// gives the slot back when the block is freed: after the last holder let go
// and the block was destroyed, so the room is free before the slot can be
// lent again.
template <class T>
struct RecvBufferPool::SlotBlockAllocator {
    using value_type = T;

    explicit SlotBlockAllocator(Slot* slot) noexcept : slot(slot) {}
    template <class U>
    SlotBlockAllocator(const SlotBlockAllocator<U>& other) noexcept : slot(other.slot)
    {
    }

    T* allocate(size_t count)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (count * sizeof(T) <= Slot::controlBlockBytes) {
            return reinterpret_cast<T*>(slot->controlBlock);
        }
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }
    void deallocate(T* block, size_t) noexcept
    {
        if (reinterpret_cast<std::byte*>(block) != slot->controlBlock) {
            ::operator delete(block);
        }
        slot->pool->giveBack(slot);
    }
    template <class U>
    bool operator==(const SlotBlockAllocator<U>& other) const noexcept
    {
        return slot == other.slot;
    }

    Slot* slot;
};

RecvBufferPool::Lease::Lease(Lease&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)),
      buffer_(std::exchange(other.buffer_, nullptr)),
      temporary_(std::move(other.temporary_))
{
}

RecvBufferPool::Lease& RecvBufferPool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, nullptr);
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
    if (slot_ != nullptr) {
        slot_->pool->giveBack(slot_);
    }
    slot_ = nullptr;
    buffer_ = nullptr;
    temporary_.reset();
}

RecvBufferPool::RecvBufferPool(size_t slotCount, size_t slotCapacity) : slotCapacity_(slotCapacity)
{
    slots_.reserve(slotCount);
    available_.reserve(slotCount);
    for (size_t i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->pool = this;
        slot->bytes = std::make_unique_for_overwrite<uint8_t[]>(slotCapacity);
        available_.push_back(slot.get());
        slots_.push_back(std::move(slot));
    }
}

RecvBufferPool::~RecvBufferPool() = default;

RecvBufferPool::Lease RecvBufferPool::take()
{
    Slot* slot = lock_.withLock([this]() -> Slot* {
        if (available_.empty()) {
            return nullptr;
        }
        Slot* last = available_.back();
        available_.pop_back();
        return last;
    });
    if (slot != nullptr) {
        return Lease(slot, slot->bytes.get(), nullptr);
    }
    auto temporary = std::make_unique_for_overwrite<uint8_t[]>(slotCapacity_);
    uint8_t* raw = temporary.get();
    return Lease(nullptr, raw, std::move(temporary));
}

SharedBytes RecvBufferPool::share(Lease&& lease, size_t offset, size_t length)
{
    const std::span<const uint8_t> bytes(lease.buffer_ + offset, length);
    lease.buffer_ = nullptr;
    if (Slot* slot = std::exchange(lease.slot_, nullptr)) {
        try {
            std::shared_ptr<const void> owner(
                slot->bytes.get(), [](const void*) {}, SlotBlockAllocator<void>(slot));
            return SharedBytes(std::move(owner), bytes);
        } catch (const std::bad_alloc&) {
            giveBack(slot);
            throw;
        }
    }
    std::shared_ptr<const void> owner(lease.temporary_.release(),
                                      [](const void* buffer) { delete[] static_cast<const uint8_t*>(buffer); });
    return SharedBytes(std::move(owner), bytes);
}

size_t RecvBufferPool::availableCount()
{
    return lock_.withLock([this] { return available_.size(); });
}

void RecvBufferPool::giveBack(Slot* slot)
{
    lock_.withLock([this, slot] { available_.push_back(slot); });
}

}  // namespace rudodivo::link
