#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/shared_bytes.h"
#include "platform/lock.h"

namespace rudodivo::link {

// A fixed set of receive buffers lent to received datagrams. take() gives a
// buffer that goes back to the pool when its lease ends; share() turns a
// lease into shared bytes (a received audio packet keeps its Opus data in
// the buffer it arrived in), whose buffer goes back when the last holder
// lets go, on any thread. When every buffer is lent out, take() makes a
// temporary buffer of the same size, freed when its lease or its last
// holder ends. The pool's lock is held only to take or return a buffer. The
// pool must outlive its leases and its shared bytes.
class RecvBufferPool {
    struct Slot;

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
        bool isPooled() const { return slot_ != nullptr; }

    private:
        friend class RecvBufferPool;
        Lease(Slot* slot, uint8_t* buffer, std::unique_ptr<uint8_t[]> temporary)
            : slot_(slot), buffer_(buffer), temporary_(std::move(temporary))
        {
        }
        void release();

        Slot* slot_ = nullptr;
        uint8_t* buffer_ = nullptr;
        std::unique_ptr<uint8_t[]> temporary_;
    };

    RecvBufferPool(size_t slotCount, size_t slotCapacity);
    ~RecvBufferPool();

    RecvBufferPool(const RecvBufferPool&) = delete;
    RecvBufferPool& operator=(const RecvBufferPool&) = delete;

    Lease take();
    // Bytes [offset, offset + length) of the lease's buffer, shared; the
    // lease is used up. Sharing a pooled buffer allocates nothing.
    SharedBytes share(Lease&& lease, size_t offset, size_t length);
    size_t slotCapacity() const { return slotCapacity_; }
    size_t availableCount();

private:
    template <class T>
    struct SlotBlockAllocator;

    void giveBack(Slot* slot);

    Lock lock_;
    std::vector<Slot*> available_;
    const size_t slotCapacity_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace rudodivo::link
