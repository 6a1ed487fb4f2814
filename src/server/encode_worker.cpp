#include "server/encode_worker.h"

#include <algorithm>

namespace rudodivo {

EncodeWorker::EncodeWorker(DownlinkSender& sender, const Clock& clock)
    : sender_(sender),
      clock_(clock),
      thread_(
          "rudodivo.mix.encode", [this] { run(); }, ThreadQoS::userInteractive)
{
}

EncodeWorker::~EncodeWorker()
{
    stop();
}

void EncodeWorker::stop()
{
    handoff_.stop();
    if (thread_.joinable())
        thread_.join();
}

void EncodeWorker::run()
{
    EncodeJobBatch batch;
    uint64_t tick = 0;
    while (handoff_.take(batch, tick)) {
        const uint64_t taken = clock_.nowNanoseconds();
        sender_.encodeSealAndSend(batch.jobs(), tick);
        const uint64_t sent = clock_.nowNanoseconds();
        const uint64_t handedOver = std::min(batch.handedOverAtNanos, taken);
        longestTakeWait_.note(taken - handedOver);
        longestStage_.note(std::max(sent, taken) - handedOver);
        encodedBatches_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace rudodivo
