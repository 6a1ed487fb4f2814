#pragma once

// Storage for the socket wire's received batches, used again and again: the
// reader fills a batch taken from the pool, the delivery queue gives it back
// once the engine's handler has seen it, and the next batch refills the same
// datagram and address buffers in place. Once warmed up, receiving allocates
// and frees nothing per datagram.
//
// InboundBatchPool is thread-safe (take() on the reader, give() on the
// delivery queue). InboundEntryStash belongs to the reader alone.

#include <cstddef>
#include <vector>

#include "net/media_wire.h"
#include "platform/lock.h"

namespace rudodivo {

class InboundBatchPool {
public:
    // Batches kept for reuse, at most: more than are ever in flight at once
    // while the delivery queue keeps up, and with datagrams of at most a few
    // kilobytes no more than a couple of megabytes.
    static constexpr std::size_t spareLimit = 16;

    // Batches made new get room for `batchCapacity` datagrams.
    explicit InboundBatchPool(std::size_t batchCapacity);

    // A batch given back before, or a new empty one. Its entries hold what
    // the last delivery left in them; the reader overwrites them.
    std::vector<InboundDatagram> take();
    // Keeps `batch` (whatever its handler moved out of it is simply gone)
    // while fewer than spareLimit wait; lets it go otherwise.
    void give(std::vector<InboundDatagram> batch);

    std::size_t spareCount() const;

private:
    const std::size_t batchCapacity_;
    mutable Lock lock_;
    std::vector<std::vector<InboundDatagram>> spare_;  // (lock_)
};

// The entries a batch had beyond what the reader filled, kept to grow a
// later batch without allocating.
class InboundEntryStash {
public:
    // Keeps at most `limit` entries; further ones are let go.
    explicit InboundEntryStash(std::size_t limit);

    // The entry of `batch` at `index`, which is at most batch.size(): an
    // existing one, or one appended (from the stash when it has one).
    InboundDatagram& entry(std::vector<InboundDatagram>& batch, std::size_t index);
    // Cuts `batch` to its first `count` entries, stashing the rest.
    void trim(std::vector<InboundDatagram>& batch, std::size_t count);

    std::size_t size() const { return entries_.size(); }

private:
    const std::size_t limit_;
    std::vector<InboundDatagram> entries_;
};

}  // namespace rudodivo
