/*
 * Queues a stream's messages and keeps two byte counts, waiting and under way, which together
 * decide when the stream has overflowed.
 */
#include "control/presence_outbox.h"

#include <algorithm>
#include <utility>

namespace rudodivo {

bool PresenceOutbox::push(Kind kind, std::string json)
{
    if (overflowed_) {
        return false;
    }
    if (kind == Kind::snapshot) {
        // Only waiting messages are dropped; bytes already under way still count towards the
        // limit.
        waiting_.clear();
        waitingBytes_ = 0;
    }
    waitingBytes_ += json.size();
    waiting_.push_back(std::move(json));
    overflowed_ = heldBytes() > byteLimit;
    return !overflowed_;
}

std::optional<std::string> PresenceOutbox::nextToWrite()
{
    // Looks at the bytes already under way, not at the next message, so one longer than writeLimit
    // still gets its turn.
    if (overflowed_ || waiting_.empty() || writingBytes_ >= writeLimit) {
        return std::nullopt;
    }
    std::string json = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= json.size();
    return json;
}

void PresenceOutbox::writeFinished(std::size_t bytes)
{
    // Clamped, because the unsigned count would wrap if more were reported finished than started.
    writingBytes_ -= std::min(bytes, writingBytes_);
}

}  // namespace rudodivo
