#pragma once

// The encode thread "rudodivo.mix.encode": takes the batches the tick
// published, oldest first, and encodes, seals and sends each; at most
// batchesWaitingAtMost wait, and a batch pushed out by a newer one before it
// was taken is lost (counted by the hand-off). Runs from construction until
// stop(); batches waiting at stop are dropped.
//
// A batch stuck in the wire (a send that never returns) must not hold up
// the engine's stop: stop(wait) gives up after `wait` and lets the thread
// run on by itself. The thread keeps its own share of the hand-off and the
// figures, and while it encodes a batch it holds what the keeper gives
// (the sender's owner), so a thread given up on finishes that batch
// against live objects and then ends without touching this one.
//
// Threads: the tick thread publishes through handoff(); stop() from any
// thread (on the encode thread itself it waits for nothing). The sender is
// used by the encode thread only. The longest figures of a window are
// taken by one reader (the diagnostic report); times come from the
// injected clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/named_thread.h"
#include "platform/window_maximum.h"
#include "server/downlink_sender.h"
#include "server/encode_handoff.h"
#include "server/encode_job.h"

namespace rudodivo {

class EncodeWorker final {
public:
    static constexpr const char* threadLabel = "rudodivo.mix.encode";

    // Keeps the sender, the clock and what they refer to alive while one
    // batch is encoded: called once per batch on the encode thread; null
    // when their owner is gone, and the thread then ends. Without a keeper
    // the caller keeps them alive until the thread has finished.
    using Keeper = std::function<std::shared_ptr<const void>()>;

    // Batches that may wait while one is encoded. A tick's encode takes about
    // half a tick of two busy cores, so one stalled for a few milliseconds
    // (preempted, or behind the wire) runs past the next hand-over; with one
    // batch waiting besides, the next one is still encoded after it and the
    // encode thread catches up instead of losing a frame for every
    // listener. Beyond that the oldest batch is lost.
    static constexpr size_t batchesWaitingAtMost = 2;
    // A batch that has waited this long while a newer one waits behind it
    // is dropped (counted as stale): one and a half ticks. A stall is
    // absorbed, but an encode that takes a whole tick does not keep the
    // downlink two ticks behind its mix for good; it is at most this much
    // behind, plus the encode.
    static constexpr std::chrono::milliseconds lateBatchAge{30};

    EncodeWorker(DownlinkSender& sender, const Clock& clock, Keeper keeper = {});
    // Stops the thread, waiting for it without limit.
    ~EncodeWorker();
    EncodeWorker(const EncodeWorker&) = delete;
    EncodeWorker& operator=(const EncodeWorker&) = delete;

    EncodeHandoff<EncodeJobBatch>& handoff() { return shared_->handoff; }
    // Ends the thread and waits for it; idempotent.
    void stop();
    // Ends the thread and waits at most `wait` for a batch it is encoding.
    // False: the thread is still in that batch and runs on by itself.
    bool stop(std::chrono::nanoseconds wait);
    // Batches encoded so far (any thread).
    int64_t encodedBatches() const { return shared_->encodedBatches.load(std::memory_order_relaxed); }
    // Since the last call, in nanoseconds: the longest a batch waited
    // between the tick's hand-over and the encode thread taking it, and the
    // longest from the hand-over until its datagrams went to the wire. A
    // batch pushed out of the hand-off, or late while a newer one waits, is
    // lost (counted by the hand-off).
    uint64_t takeLongestTakeWaitNanos() { return shared_->longestTakeWait.take(); }
    uint64_t takeLongestStageNanos() { return shared_->longestStage.take(); }

private:
    // What the thread and this object share.
    struct Shared {
        EncodeHandoff<EncodeJobBatch> handoff{batchesWaitingAtMost};
        std::atomic<int64_t> encodedBatches{0};
        WindowMaximum longestTakeWait;
        WindowMaximum longestStage;
    };

    static void run(Shared& shared, DownlinkSender& sender, const Clock& clock, const Keeper& keeper);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    NamedThread thread_;
};

}  // namespace rudodivo
