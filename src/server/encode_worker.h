#pragma once

// The encode thread "rudodivo.mix.encode": takes the newest batch the tick
// published and encodes, seals and sends it; a batch replaced before it was
// taken is lost (counted by the hand-off). Runs from construction until
// stop(); a batch waiting at stop is dropped.
//
// Threads: the tick thread publishes through handoff(); stop() from any
// thread but the encode thread. The sender is used by the encode thread only.

#include <atomic>
#include <cstdint>

#include "platform/named_thread.h"
#include "server/downlink_sender.h"
#include "server/encode_handoff.h"
#include "server/encode_job.h"

namespace rudodivo {

class EncodeWorker final {
public:
    explicit EncodeWorker(DownlinkSender& sender);
    ~EncodeWorker();
    EncodeWorker(const EncodeWorker&) = delete;
    EncodeWorker& operator=(const EncodeWorker&) = delete;

    EncodeHandoff<EncodeJobBatch>& handoff() { return handoff_; }
    // Ends the thread and waits for it; idempotent.
    void stop();
    // Batches encoded so far (any thread).
    int64_t encodedBatches() const { return encodedBatches_.load(std::memory_order_relaxed); }

private:
    void run();

    DownlinkSender& sender_;
    EncodeHandoff<EncodeJobBatch> handoff_;
    std::atomic<int64_t> encodedBatches_{0};
    NamedThread thread_;
};

}  // namespace rudodivo
