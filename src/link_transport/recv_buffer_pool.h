#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/lock.h"

namespace rudodivo::link {

// A fixed set of receive buffers lent to received datagrams. take() gives a
// buffer that goes back to the pool when the lease ends (on any thread);
// when all are lent out a temporary buffer of the same size is made, and
// freed when its lease ends. The pool must outlive its leases. The pool's
// lock is held only to take or return a buffer.
class RecvBufferPool {
public:
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        uint8_t* data() const { return buffer_; }
        bool isPooled() const { return pool_ != nullptr; }

    private:
        friend class RecvBufferPool;
        Lease(RecvBufferPool* pool, uint8_t* buffer, std::unique_ptr<uint8_t[]> temporary)
            : pool_(pool), buffer_(buffer), temporary_(std::move(temporary))
        {
        }
        void release();

        RecvBufferPool* pool_ = nullptr;
        uint8_t* buffer_ = nullptr;
        std::unique_ptr<uint8_t[]> temporary_;
    };

    RecvBufferPool(size_t slotCount, size_t slotCapacity);

    RecvBufferPool(const RecvBufferPool&) = delete;
    RecvBufferPool& operator=(const RecvBufferPool&) = delete;

    Lease take();
    size_t slotCapacity() const { return slotCapacity_; }
    size_t availableCount();

private:
    void giveBack(uint8_t* buffer);

    Lock lock_;
    std::vector<uint8_t*> available_;
    const size_t slotCapacity_;
    std::vector<std::unique_ptr<uint8_t[]>> allocatedSlots_;
};

}  // namespace rudodivo::link
