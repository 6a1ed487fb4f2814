#include "server/encode_worker.h"

namespace rudodivo {

EncodeWorker::EncodeWorker(DownlinkSender& sender)
    : sender_(sender),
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
        sender_.encodeSealAndSend(batch.jobs(), tick);
        encodedBatches_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace rudodivo
