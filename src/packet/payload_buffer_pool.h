#pragma once

// Buffers for opened packet payloads, kept for reuse instead of freed: the
// receive path takes one for every datagram it opens, and the media work
// that carried it gives it back when it is destroyed, so steady traffic
// allocates no payload memory.
//
// One pool per thread (local()): the socket reader both opens the datagrams
// and destroys the spent media work (the lanes hand it back to the thread
// that submits), so its buffers go round without any lock. A buffer given
// back on another thread simply joins that thread's pool.
//
// Bounded in count and in the capacity of each kept buffer: a burst or an
// odd large payload is freed rather than kept.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rudodivo {

class PayloadBufferPool {
public:
    using Buffer = std::vector<uint8_t>;

    // Room for the payloads the lanes may hold while they catch up: about
    // half a tick (10 ms) of uplink datagrams from a thousand consoles, each
    // sending 87.5 a second (50 frames and 37.5 parity). Steady traffic
    // gives back about as many as it takes.
    static constexpr std::size_t maxKeptBuffers = 1024;
    // A new buffer holds at least this much, so a buffer kept from a small
    // frame fits any later one: the largest Opus packet (1,275 bytes) with
    // room for the parity codec's few bytes of its own.
    static constexpr std::size_t freshCapacity = 1536;
    // Buffers that grew beyond this are freed rather than kept.
    static constexpr std::size_t maxKeptCapacity = 2048;

    PayloadBufferPool();

    // A buffer of `size` bytes (contents unspecified): a kept one when there
    // is one, else a new one of at least freshCapacity.
    Buffer take(std::size_t size);
    // Keeps the buffer's storage for a later take(), unless the pool is full,
    // the buffer holds none or holds too much.
    void give(Buffer&& buffer);

    std::size_t keptCount() const { return kept_.size(); }

    // The calling thread's pool.
    static PayloadBufferPool& local();

private:
    std::vector<Buffer> kept_;
};

}  // namespace rudodivo
