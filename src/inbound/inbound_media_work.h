#pragma once

// One queued unit of inbound media work for a session's lane: an accepted
// audio frame, an FEC parity payload, or the periodic flush that settles
// missing frames at their deadline. perform() runs it; the lane executor
// calls it for every job, on the session's lane. Work for a session that has
// been detached meanwhile does nothing. Destroyed, it gives its payload's
// storage to the destroying thread's PayloadBufferPool, which the receive
// path opens the next datagrams into.

#include <cstdint>
#include <memory>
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

    enum class Kind : std::uint8_t {
        flush,
        audio,
        parity,
    };

    InboundMediaWork() = default;
    InboundMediaWork(Audio audio);
    InboundMediaWork(Parity parity);
    InboundMediaWork(Flush flush);
    ~InboundMediaWork();
    InboundMediaWork(const InboundMediaWork&) = default;
    InboundMediaWork(InboundMediaWork&&) noexcept = default;
    InboundMediaWork& operator=(const InboundMediaWork&) = default;
    InboundMediaWork& operator=(InboundMediaWork&&) noexcept = default;

    void perform();

    Kind kind() const { return kind_; }
    const std::shared_ptr<InboundMediaSession>& session() const { return session_; }

private:
    // One flat record rather than a variant of the three: a job moves through
    // the lane executor's queues with every field initialised.
    Kind kind_ = Kind::flush;
    std::shared_ptr<InboundMediaSession> session_;
    std::vector<std::uint8_t> bytes_;  // the Opus frame or the parity payload
    std::int64_t position_ = 0;
    double arrivalSeconds_ = 0;
    bool keyed_ = false;
};

// The engine's inbound lanes.
using InboundLaneExecutor = SessionLaneExecutor<InboundMediaWork>;

}  // namespace rudodivo
