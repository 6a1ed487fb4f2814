#pragma once

// The encode thread "rudodivo.mix.encode": takes the newest batch the tick
// published and encodes, seals and sends it; a batch replaced before it was
// taken is lost (counted by the hand-off). Runs from construction until
// stop(); a batch waiting at stop is dropped.
//
// Threads: the tick thread publishes through handoff(); stop() from any
// thread but the encode thread. The sender is used by the encode thread only.
// The longest figures of a window are taken by one reader (the diagnostic
// report); times come from the injected clock.

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/named_thread.h"
#include "platform/window_maximum.h"
#include "server/downlink_sender.h"
#include "server/encode_handoff.h"
#include "server/encode_job.h"

namespace rudodivo {

class EncodeWorker final {
public:
    EncodeWorker(DownlinkSender& sender, const Clock& clock);
    ~EncodeWorker();
    EncodeWorker(const EncodeWorker&) = delete;
    EncodeWorker& operator=(const EncodeWorker&) = delete;

    EncodeHandoff<EncodeJobBatch>& handoff() { return handoff_; }
    // Ends the thread and waits for it; idempotent.
    void stop();
    // Batches encoded so far (any thread).
    int64_t encodedBatches() const { return encodedBatches_.load(std::memory_order_relaxed); }
    // Since the last call, in nanoseconds: the longest a batch waited
    // between the tick's hand-over and the encode thread taking it, and the
    // longest from the hand-over until its datagrams went to the wire. A
    // batch waiting longer than a tick is replaced and lost.
    uint64_t takeLongestTakeWaitNanos() { return longestTakeWait_.take(); }
    uint64_t takeLongestStageNanos() { return longestStage_.take(); }

private:
    void run();

    DownlinkSender& sender_;
    const Clock& clock_;
    EncodeHandoff<EncodeJobBatch> handoff_;
    std::atomic<int64_t> encodedBatches_{0};
    WindowMaximum longestTakeWait_;
    WindowMaximum longestStage_;
    NamedThread thread_;
};

}  // namespace rudodivo
