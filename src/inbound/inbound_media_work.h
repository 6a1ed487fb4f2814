#pragma once

// One queued unit of inbound media work for a session's lane: an accepted
// audio frame, an FEC parity payload, or the periodic flush that settles
// missing frames at their deadline. perform() runs it; the lane executor
// calls it for every job, on the session's lane. Work for a session that has
// been detached meanwhile does nothing.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "inbound/inbound_media_session.h"
#include "net/session_lane_executor.h"

namespace rudodivo {

class InboundMediaWork {
public:
    struct Audio {
        std::shared_ptr<InboundMediaSession> session;
        std::vector<std::uint8_t> opus;  // one Opus frame
        std::int64_t position = 0;       // sender position: frame number x 960
        double arrivalSeconds = 0;       // seconds since the engine started
        bool keyed = false;
    };
    struct Parity {
        std::shared_ptr<InboundMediaSession> session;
        std::vector<std::uint8_t> payload;  // one FEC parity payload
        double arrivalSeconds = 0;
    };
    struct Flush {
        std::shared_ptr<InboundMediaSession> session;
        double arrivalSeconds = 0;
    };

    InboundMediaWork() = default;
    InboundMediaWork(Audio audio) : item_(std::move(audio)) {}
    InboundMediaWork(Parity parity) : item_(std::move(parity)) {}
    InboundMediaWork(Flush flush) : item_(std::move(flush)) {}

    void perform();

    const std::variant<Flush, Audio, Parity>& item() const { return item_; }

private:
    std::variant<Flush, Audio, Parity> item_;
};

// The engine's inbound lanes.
using InboundLaneExecutor = SessionLaneExecutor<InboundMediaWork>;

}  // namespace rudodivo
