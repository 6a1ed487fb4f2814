#pragma once

// Playout streams made ahead of the sign-ins that take them. A new stream
// costs its ring (about 200 kB, zeroed) and the page faults of touching it,
// about a millisecond, which on the network reader delayed every datagram
// queued behind a sign-in. Here a keeper thread of the pool's own makes the
// streams, and a sign-in only takes one; when none is ready the sign-in
// makes its own, as it did before, and is not refused.
//
// A stream taken from the pool comes back to it when its last owner lets it
// go (its session, queued lane work or the mix loop, whichever is last): the
// stream is pushed onto a list, on that owner's thread, without a lock and
// without freeing anything there. The keeper makes each returned stream
// anew in the same place (its ring zeroed, its reader and writer state as
// constructed) before it is handed out again, so a member never hears the
// member who had the stream before; past the ready target it frees it.
//
// Threads: take() and the return of a stream on any thread, neither waiting
// on a lock; refill() on one thread at a time (the keeper's, or a test's
// while no keeper runs); start() and stop() on the owner's thread.
//
// Ownership: the pool owns its ready streams; a taken stream is owned by its
// shared_ptr's holders. A stream let go after the pool is gone is freed by
// its last holder.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>

#include "inbound/engine_playout_stream.h"
#include "platform/named_thread.h"

namespace rudodivo {

class PlayoutStreamPool {
public:
    // The most streams a pool keeps ready.
    static constexpr std::size_t maxReadyStreams = 256;
    // How often the keeper looks at the returned streams while nothing is
    // taken: a stream let go waits at most this long to be remade or freed.
    static constexpr std::chrono::seconds returnsPollPeriod{1};

    struct Counts {
        std::int64_t takenReady = 0;  // takes that found a ready stream
        std::int64_t madeOnTake = 0;  // takes that made their own
        std::int64_t remade = 0;      // returned streams made anew for another take
        std::int64_t freed = 0;       // returned streams freed past the target
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    // Keeps up to `readyTarget` streams ready (at most maxReadyStreams),
    // none until the first refill().
    explicit PlayoutStreamPool(std::size_t readyTarget);
    ~PlayoutStreamPool();
    PlayoutStreamPool(const PlayoutStreamPool&) = delete;
    PlayoutStreamPool& operator=(const PlayoutStreamPool&) = delete;

    // Any thread: a stream as new, ready or made on the spot; wakes the keeper.
    std::shared_ptr<EnginePlayoutStream> take();

    // Makes the returned streams anew or frees them, then fills the ready
    // places up to the target. One thread at a time.
    void refill();

    // Starts the keeper thread `label`, which refills at once, after every
    // take and at least every returnsPollPeriod; stop() ends it (also the
    // destructor). Once.
    void start(const std::string& label);
    void stop();

    std::size_t readyCount() const;
    Counts counts() const;

private:
    struct Node;
    struct Returns;
    class Return;

    bool place(Node* node);
    std::shared_ptr<EnginePlayoutStream> handOut(Node* node);
    void keep();

    const std::size_t readyTarget_;
    std::array<std::atomic<Node*>, maxReadyStreams> ready_{};
    const std::shared_ptr<Returns> returns_;
    std::atomic<std::int64_t> takenReady_{0};
    std::atomic<std::int64_t> madeOnTake_{0};
    std::atomic<std::int64_t> remade_{0};
    std::atomic<std::int64_t> freed_{0};
    std::counting_semaphore<> demand_{0};
    std::atomic<bool> stopping_{false};
    NamedThread keeper_;
};

}  // namespace rudodivo
